// The platform's modal boxes and file dialogs: the real Qt boxes answered from their own event
// loop, and the seam that answers them in every other test.
#include "platform/Dialogs.h"
#include "core/runtime/Messages.h"
#include "gui/support/ModalScript.h"
#include "gui/support/ModalTimer.h"
#include "gui/support/QtPrinters.h"
#include "platform/Text.h"
#include "support/TestFiles.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace {

using anulex::test::WhenModalShows;

// What a box looked like, copied while it is up, because the tests check it after the blocking
// call has returned. Seen stays false if the handler did not run or met something other than a
// message box.
struct TSeenBox {
    bool Seen = false;
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    int VisibleButtons = 0;
    bool AnyButtonPicture = false;
};

TSeenBox Inspect(QWidget* modal)
{
    TSeenBox seen;
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box)
        return seen;
    seen.Seen = true;
    seen.Title = box->windowTitle();
    seen.Text = box->text();
    seen.Icon = box->icon();
    for (QAbstractButton* button : box->buttons()) {
        // isHidden tells whether the button itself was hidden, whatever the state of its parents,
        // so a button the box keeps but does not show is left out of the count.
        if (!button->isHidden())
            ++seen.VisibleButtons;
        if (!button->icon().isNull())
            seen.AnyButtonPicture = true;
    }
    return seen;
}

class RealBoxes : public testing::Test {
protected:
    // The picture setting outlives a single box, so it is put back after each test. TearDown also
    // runs when a fatal check has ended the test body early.
    void TearDown() override { ResetButtonPicturesForTests(); }
};

TEST_F(RealBoxes, PlainMessageHasOneOkButtonNoIconAndTheProgramsTitle)
{
    TSeenBox seen;
    // The handler has to be arranged before ShowMessage, which does not return until the box is
    // closed. It inspects first and presses the key last, since the key closes the box.
    WhenModalShows([&](QWidget* modal) {
        seen = Inspect(modal);
        QTest::keyClick(modal, Qt::Key_Return);
    });
    ShowMessage(QStringLiteral("First\rSecond"));
    ASSERT_TRUE(seen.Seen);
    EXPECT_EQ(seen.Title, QStringLiteral("anulex"));
    // The carriage return breaks the line on screen.
    EXPECT_EQ(seen.Text, QStringLiteral("First\nSecond"));
    EXPECT_EQ(seen.Icon, QMessageBox::NoIcon);
    EXPECT_EQ(seen.VisibleButtons, 1);
}

TEST_F(RealBoxes, ErrorBoxShowsTheTextWithAnErrorIcon)
{
    TSeenBox seen;
    WhenModalShows([&](QWidget* modal) {
        seen = Inspect(modal);
        // Esc here and Return in the test above cover both keys that dismiss a box with one
        // button.
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    ShowErrorBox(QStringLiteral("Disk full"));
    ASSERT_TRUE(seen.Seen);
    EXPECT_EQ(seen.Title, QStringLiteral("anulex"));
    EXPECT_EQ(seen.Text, QStringLiteral("Disk full"));
    EXPECT_EQ(seen.Icon, QMessageBox::Critical);
    EXPECT_EQ(seen.VisibleButtons, 1);
}

// One way of ending the confirmation. Act must close the box, because ConfirmYesNo waits for that
// before it returns an answer to compare with Expected.
struct ConfirmCase {
    const char* Name;
    std::function<void(QMessageBox*)> Act;
    TConfirmAnswer Expected;
};

TEST_F(RealBoxes, ConfirmationTellsYesNoAndClosedApart)
{
    // Esc and the close box must give Closed and not No, so that a caller can tell a refusal from
    // a dismissal.
    const ConfirmCase cases[] = {
        { "click Yes", [](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); },
            TConfirmAnswer::Yes },
        { "click No", [](QMessageBox* box) { box->button(QMessageBox::No)->click(); },
            TConfirmAnswer::No },
        { "Esc", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); },
            TConfirmAnswer::Closed },
        { "close box", [](QMessageBox* box) { box->close(); }, TConfirmAnswer::Closed },
        { "Return takes the default, Yes",
            [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); }, TConfirmAnswer::Yes },
    };
    for (const ConfirmCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh record for each case; one shared by the loop would keep Seen true from the case
        // before and hide a box that did not come up.
        TSeenBox seen;
        WhenModalShows([&](QWidget* modal) {
            seen = Inspect(modal);
            if (auto* box = qobject_cast<QMessageBox*>(modal))
                c.Act(box);
        });
        EXPECT_EQ(ConfirmYesNo(QStringLiteral("Go on?")), c.Expected);
        ASSERT_TRUE(seen.Seen);
        EXPECT_EQ(seen.VisibleButtons, 2);
        EXPECT_EQ(seen.Title, QStringLiteral("anulex"));
    }
}

TEST_F(RealBoxes, SwitchingOffPicturesLeavesButtonsWithTheirCaptionsOnly)
{
    SwitchOffButtonPictures();
    EXPECT_FALSE(ButtonPicturesOn());
    TSeenBox seen;
    WhenModalShows([&](QWidget* modal) {
        seen = Inspect(modal);
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    // The answer is ignored, as only the look of the buttons matters here. The pictures were
    // switched off before this call creates its box.
    ConfirmYesNo(QStringLiteral("Go on?"));
    ASSERT_TRUE(seen.Seen);
    EXPECT_FALSE(seen.AnyButtonPicture);
}

TEST(ModalSeam, RecordsEveryRequestAndAnswersInOrder)
{
    // While script exists, the calls below are answered from its queue instead of showing a box.
    // Three answers are queued for four requests, so the last one finds the queue empty.
    TModalScript script;
    script.Then(TModalAnswer::Ok)
        .Then(TModalAnswer::No)
        .Then(TModalAnswer::Accepted, QStringLiteral("/x/pic.tif"));
    ShowMessage(QStringLiteral("one"));
    EXPECT_EQ(ConfirmYesNo(QStringLiteral("two")), TConfirmAnswer::No);
    TOpenDialog open(nullptr);
    open.DefaultExt = QStringLiteral("TIF");
    open.Filter = QStringLiteral("TIFF files|*.TIF");
    ASSERT_TRUE(open.Execute());
    EXPECT_EQ(open.FileName(), QStringLiteral("/x/pic.tif"));
    // The queue is empty now: a file dialog is cancelled, and the surprise is counted.
    EXPECT_FALSE(open.Execute());
    // The cancelled second Execute leaves the name that the first one accepted.
    EXPECT_EQ(open.FileName(), QStringLiteral("/x/pic.tif"));
    EXPECT_EQ(script.Unexpected, 1);

    // The request without an answer is recorded too, hence 4 and not 3. The check is fatal because
    // the lines below index the list.
    ASSERT_EQ(script.Requests.size(), 4u);
    EXPECT_EQ(script.Requests[0].Kind, TModalKind::Message);
    EXPECT_EQ(script.Requests[0].Text, QStringLiteral("one"));
    EXPECT_EQ(script.Requests[1].Kind, TModalKind::Confirmation);
    EXPECT_EQ(script.Requests[2].Kind, TModalKind::OpenFile);
    EXPECT_EQ(script.Requests[2].DefaultExt, QStringLiteral("TIF"));
    // The second Execute proposes the name chosen in the first, so a dialog object carries its
    // file name from one run to the next.
    EXPECT_EQ(script.Requests[3].FileName, QStringLiteral("/x/pic.tif"));
}

// The real file dialogs, driven through their name field.
class RealFileDialogs : public testing::Test {
protected:
    // Dir must stay declared before Folder: members are initialised in this order, and Folder's
    // initialiser reads Dir.
    anulex::test::TTempDir Dir;
    QString Folder = QString::fromStdString(Dir.Path().string());

    // Types name into the dialog's name field and confirms it.
    static void TypeAndAccept(QWidget* modal, const QString& name, QString* shownName = nullptr,
        QStringList* filters = nullptr, QStringList* listed = nullptr)
    {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog)
            return;
        // fileNameEdit and listView are the object names inside Qt's own file dialog. A native
        // dialog has no such child widgets, and the lookup would give null.
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // The proposed name is read before setText below replaces it.
        if (shownName && edit)
            *shownName = edit->text();
        if (filters)
            *filters = dialog->nameFilters();
        if (listed) {
            auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
            if (view) {
                // The folder's model fills in the background, so the rows are awaited for up to 5
                // seconds. A caller that passes listed needs at least two matching files, or the
                // wait fails. The macro returns on failure, which needs a function returning void.
                QTRY_VERIFY_WITH_TIMEOUT(view->model()->rowCount(view->rootIndex()) >= 2, 5000);
                for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
                    *listed << view->model()->index(row, 0, view->rootIndex()).data().toString();
            }
        }
        if (edit) {
            // As when the user types a name: what was selected in the list gives way to it.
            if (auto* view = dialog->findChild<QListView*>(QStringLiteral("listView")))
                view->clearSelection();
            edit->setText(name);
            QTest::keyClick(edit, Qt::Key_Return);
        }
    }
};

TEST_F(RealFileDialogs, OpenAcceptsANameThatDoesNotExistAndAddsTheDefaultExtension)
{
    // Two files that the TIFF filter must list, one for each case of the extension, and one that
    // it must leave out.
    anulex::test::WriteText(Dir.File("lower.tif"), "x");
    anulex::test::WriteText(Dir.File("UPPER.TIF"), "x");
    anulex::test::WriteText(Dir.File("other.txt"), "x");
    TOpenDialog open(nullptr);
    open.DefaultExt = QStringLiteral("TIF");
    open.Filter = QStringLiteral("TIFF files|*.TIF|All Files|*.*");
    open.SetFileName(Folder + QStringLiteral("/UPPER.TIF"));
    QStringList filters;
    QStringList listed;
    WhenModalShows([&](QWidget* modal) {
        TypeAndAccept(modal, QStringLiteral("missing"), nullptr, &filters, &listed);
    });
    ASSERT_TRUE(open.Execute());
    // The typed name has no extension, so DefaultExt is added with a dot: missing becomes
    // missing.TIF. No such file exists, and the dialog accepts it all the same.
    EXPECT_EQ(open.FileName(), Folder + QStringLiteral("/missing.TIF"));
    // The pairs of description and pattern divided by bars become Qt's form with the pattern in
    // brackets. *.* turns into *, which also matches names without a dot.
    EXPECT_EQ(filters,
        QStringList({ QStringLiteral("TIFF files (*.TIF)"), QStringLiteral("All Files (*)") }));
    // The TIFF filter matches both cases of the extension, and only TIFF files.
    listed.sort();
    // The plain sort is case-sensitive and puts capitals first, so UPPER.TIF comes before
    // lower.tif whatever order the view had.
    EXPECT_EQ(listed, QStringList({ QStringLiteral("UPPER.TIF"), QStringLiteral("lower.tif") }));
}

TEST_F(RealFileDialogs, TheOpenDialogsImagesFilterListsEveryImageKindInAnyLetterCase)
{
    // Seven of the nine names are images; h.txt and i.ppm must drop out, which is why the wait
    // below is for exactly 7 rows.
    for (const char* name :
        { "a.tif", "B.TIFF", "c.png", "D.PNG", "e.jpg", "F.JPEG", "g.Jpeg", "h.txt", "i.ppm" })
        anulex::test::WriteText(Dir.File(name), "x");
    TOpenDialog open(nullptr);
    open.Filter = ToQString(anulex::msg::OpenFileFilter);
    open.SetFileName(Folder + QStringLiteral("/a.tif"));
    QStringList filters;
    QStringList listed;
    WhenModalShows([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        // A fatal check inside the lambda leaves the lambda but not the test, and it compiles only
        // because the lambda returns void.
        ASSERT_NE(dialog, nullptr);
        filters = dialog->nameFilters();
        // The images filter is the second of the three. value(1) gives an empty string if the list
        // is shorter, where indexing would go out of range.
        dialog->selectNameFilter(filters.value(1));
        auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
        ASSERT_NE(view, nullptr);
        // The list follows the filter once the folder's model has filtered it again.
        QTRY_VERIFY_WITH_TIMEOUT(view->model()->rowCount(view->rootIndex()) == 7, 5000);
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
            listed << view->model()->index(row, 0, view->rootIndex()).data().toString();
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    EXPECT_FALSE(open.Execute());
    EXPECT_EQ(filters,
        QStringList({ QStringLiteral("TIFF files (*.TIF)"),
            QStringLiteral("Images (*.tif *.tiff *.png *.jpg *.jpeg)"),
            QStringLiteral("All Files (*)") }));
    // Sorted without regard to case, the names come out in the order a to g; a plain sort would
    // put B, D and F first.
    listed.sort(Qt::CaseInsensitive);
    EXPECT_EQ(listed,
        QStringList({ QStringLiteral("a.tif"), QStringLiteral("B.TIFF"), QStringLiteral("c.png"),
            QStringLiteral("D.PNG"), QStringLiteral("e.jpg"), QStringLiteral("F.JPEG"),
            QStringLiteral("g.Jpeg") }));
}

TEST_F(RealFileDialogs, SaveProposesTheInitialNameAndCancelKeepsIt)
{
    TSaveDialog save(nullptr);
    save.DefaultExt = QStringLiteral("PPM");
    save.Filter = QStringLiteral("PPM |*.PPM");
    save.OverwritePrompt = true;
    const QString proposal = Folder + QStringLiteral("/PIC.PPM");
    save.SetFileName(proposal);
    QString shown;
    WhenModalShows([&](QWidget* modal) {
        if (auto* edit = modal->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            shown = edit->text();
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    EXPECT_FALSE(save.Execute());
    // The proposal is a full path, but the name field shows just its last part; the folder part
    // decides where the dialog opens.
    EXPECT_EQ(shown, QStringLiteral("PIC.PPM"));
    // Cancelling must leave the full proposed path, not the short name shown in the field.
    EXPECT_EQ(save.FileName(), proposal);
}

TEST_F(RealFileDialogs, SaveAsksBeforeReplacingAnExistingFile)
{
    // The content is compared at the end, so a file that was emptied or rewritten is noticed as
    // well as one that was removed.
    anulex::test::WriteText(Dir.File("old.PPM"), "keep");
    TSaveDialog save(nullptr);
    save.DefaultExt = QStringLiteral("PPM");
    save.Filter = QStringLiteral("PPM |*.PPM");
    save.OverwritePrompt = true;
    save.SetFileName(Folder + QStringLiteral("/x.PPM"));
    bool asked = false;
    // The type argument says which kind of modal window each handler waits for. Every handler is
    // arranged before the key or click that leads to its window, because that step may not return
    // until the window has been dealt with.
    WhenModalShows<QFileDialog>([&](QWidget* modal) {
        // The question about replacing old.PPM comes up inside the dialog's accept; answering
        // No leaves the dialog open, and Esc then cancels it.
        WhenModalShows<QMessageBox>([&](QWidget* question) {
            asked = true;
            WhenModalShows<QFileDialog>(
                [](QWidget* again) { QTest::keyClick(again, Qt::Key_Escape); });
            qobject_cast<QMessageBox*>(question)->button(QMessageBox::No)->click();
        });
        // Typing old has to raise the question about old.PPM, so the default extension must be
        // added before the dialog looks for an existing file.
        TypeAndAccept(modal, QStringLiteral("old"));
    });
    EXPECT_FALSE(save.Execute());
    EXPECT_TRUE(asked);
    EXPECT_EQ(anulex::test::ReadText(Dir.File("old.PPM")), "keep");
}

} // namespace
