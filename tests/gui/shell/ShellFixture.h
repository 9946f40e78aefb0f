#pragma once
// The fixture of the shell tests: the program's start-up forms, a temporary folder made current,
// and a modal script that answers every box and dialog. Every test ends with no modal request left
// unanswered or unexpected.
#include "gui/shell/Rdtiff1.h"
#include "gui/shell/Rdtiff3.h"
#include "gui/support/ModalScript.h"
#include "gui/support/QtPrinters.h"
#include "platform/Dialogs.h"
#include "platform/StatusPanel.h"
#include "support/TestFiles.h"

#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace anulex::test {

class ShellTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Each test's reports go into a cache folder of its own, inside its temporary folder.
        const char* cache = std::getenv("XDG_CACHE_HOME");
        SavedCache_ = cache ? cache : "";
        ::setenv("XDG_CACHE_HOME", Dir.File("cache").c_str(), 1);
        ResetButtonPicturesForTests();
        CreateStartupForms();
    }
    void TearDown() override
    {
        DestroyStartupForms();
        ::setenv("XDG_CACHE_HOME", SavedCache_.c_str(), 1);
        EXPECT_EQ(Script.Unexpected, 0) << "a box or dialog came up that the test did not expect";
        EXPECT_EQ(Script.StepsLeft(), 0u) << "a box or dialog that the test expected did not come";
    }

    QString Path(const std::string& name) const { return QString::fromStdString(Dir.File(name)); }
    // Where Open writes the report in this test.
    std::string ReportPath() const { return Dir.File("cache/anulex/Temp.txt"); }

    // File > Open... with the name chosen in the dialog.
    void Open(const QString& name)
    {
        Script.Then(TModalAnswer::Accepted, name);
        Form1->Open1->trigger();
    }

    static QList<QMdiSubWindow*> ReportWindows()
    {
        return Form1->MdiArea->subWindowList(QMdiArea::CreationOrder);
    }
    static TEditForm* Report(QMdiSubWindow* window)
    {
        return qobject_cast<TEditForm*>(window->widget());
    }
    static QString MemoText(QMdiSubWindow* window) { return Report(window)->Memo1->toPlainText(); }

    // The Enabled states of Save as .PPM..., Stretch... and Save Stretched..., as "PPM Str Sav"
    // with a capital for an enabled item.
    static std::string MenuState()
    {
        std::string state;
        state += Form1->SaveasPPM1->isEnabled() ? "PPM " : "ppm ";
        state += Form1->Stretch1->isEnabled() ? "Str " : "str ";
        state += Form1->SaveStretched1->isEnabled() ? "Sav" : "sav";
        return state;
    }

    TTempDir Dir;
    TModalScript Script;

private:
    std::string SavedCache_;
};

} // namespace anulex::test
