// The reader's and the writer's limits in the desktop program: after the error box of a fault that
// met a limit, the main window's status bar tells what gets past it; a save that cannot
// succeed is refused before its file dialog; and the save-options dialog shows the width limit.
#include "gui/shell/ShellFixture.h"

#include "core/runtime/Messages.h"
#include "gui/unwrapping/Rdtiff2.h"
#include "gui/unwrapping/Savestrd.h"
#include "platform/ImageControl.h"
#include "platform/SpinEdit.h"
#include "support/TiffBuilder.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

#include <filesystem>

namespace {

using namespace anulex;
using namespace anulex::test;

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

class GuiLimits : public ShellTest {
protected:
    // Opens the file and stretches it, with the boxes that the stretch brings up answered OK.
    void OpenAndStretch(const std::string& name, int boxes = 0)
    {
        Open(Path(name));
        for (int i = 0; i < boxes; ++i)
            Script.Then(TModalAnswer::Ok);
        Form1->Stretch1->trigger();
        ASSERT_NE(Form2, nullptr);
    }

    // The text of the last box, which must be of this kind.
    QString LastBox(TModalKind kind) const
    {
        if (Script.Requests.empty())
            return QStringLiteral("(no box)");
        EXPECT_EQ(Script.Requests.back().Kind, kind);
        return Script.Requests.back().Text;
    }
};

// Strips of 4 rows of 3000 bytes: every fourth row lies partly beyond a strip buffer.
TBytes TallStrips() { return MakeRgbTiff(1000, 100, PatternRgb, { .RowsPerStrip = 4 }); }
TBytes OneRowStrips() { return MakeRgbTiff(1000, 100, PatternRgb, { .RowsPerStrip = 1 }); }

// Strips beyond the classic reader's bound go to the full decoders, which show the picture that
// the same pixels in one-row strips give the classic display.
TEST_F(GuiLimits, AStretchOfStripsBeyondTheClassicBoundShowsThePictureThroughTheFullDecoder)
{
    WriteBytes(Dir.File("rows.tif"), OneRowStrips());
    WriteBytes(Dir.File("tall.tif"), TallStrips());
    OpenAndStretch("rows.tif");
    const QImage classic = Form2->Image1->Picture();
    EXPECT_FALSE(Form2->Decoded);
    Form2->close();
    OpenAndStretch("tall.tif");
    EXPECT_TRUE(Form2->Decoded);
    EXPECT_TRUE(Form2->windowTitle().endsWith(Q(msg::FullDecoderCaption)));
    EXPECT_EQ(Form2->Image1->Picture(), classic);
}

// A file that changes after it was shown, into strips that the classic reader does not serve:
// the save goes to the full path and writes the strip of the same pixels.
TEST_F(GuiLimits, ASaveFromAFileThatNoLongerSuitsTheClassicReaderGoesToTheFullPath)
{
    WriteBytes(Dir.File("src.tif"), OneRowStrips());
    OpenAndStretch("src.tif");
    auto options = [](QDialog&) {
        SaveStretchedForm->SpinXSave->SetValue(384);
        SaveStretchedForm->CheckRotate->setChecked(true);
    };
    Script.ThenForm(options, true).Then(TModalAnswer::Accepted, Path("classic.tif"));
    Form2->SaveButton->click();
    // The file changes: its strips now hold 4 rows.
    WriteBytes(Dir.File("src.tif"), TallStrips());
    Script.ThenForm(options, true).Then(TModalAnswer::Accepted, Path("out.tif"));
    Form2->SaveButton->click();
    EXPECT_EQ(Script.Requests.back().Kind, TModalKind::SaveFile);
    const TBytes classic = ReadBytes(Dir.File("classic.tif"));
    ASSERT_FALSE(classic.empty());
    EXPECT_EQ(FirstDifference(ReadBytes(Dir.File("out.tif")), classic), -1);
}

TEST_F(GuiLimits, APlainPpmThatMeetsTheStripLimitTellsItInTheMainStatusBar)
{
    WriteBytes(Dir.File("tall.tif"), TallStrips());
    Open(Path("tall.tif"));
    Script.Then(TModalAnswer::No)
        .Then(TModalAnswer::Accepted, Path("out.ppm"))
        .Then(TModalAnswer::Ok);
    Form1->SaveasPPM1->trigger();
    EXPECT_EQ(LastBox(TModalKind::ErrorBox), Q(msg::RangeCheckError));
    EXPECT_EQ(Form1->Panel1->currentMessage(), Q(msg::LimitPlainPpmStrip));
}

TEST_F(GuiLimits, AnUnrotatedRgbStripWiderThanTheClassicWriterHoldsIsWrittenAsTheCliWritesIt)
{
    WriteBytes(Dir.File("src.tif"), OneRowStrips());
    WriteBytes(Dir.File("grey.tif"), MakeGreyTiff(100, 100, PatternGrey, { .RowsPerStrip = 8 }));
    auto wide = [](int width, bool round) {
        return [width, round](QDialog&) {
            SaveStretchedForm->SpinYSave->SetValue(4);
            SaveStretchedForm->SpinXSave->SetValue(width);
            SaveStretchedForm->CheckRound->setChecked(round);
            SaveStretchedForm->CheckRotate->setChecked(false);
        };
    };
    OpenAndStretch("src.tif");
    const std::string cli = std::string(ANULEX_BINARY_DIR) + "/src/cli/anulex-cli";
    // Both ways into the save, at and beyond the classic writer's limit: the classic save up to
    // it, the full path's writer beyond, as anulex-cli does.
    struct Case {
        const char* Name;
        int Width;
        bool Round;
    } cases[] = {
        { "6000", 6000, true },
        { "3414, not rounded", 3414, false },
        { "3409, rounded to 3456", 3409, true },
        { "3413, not rounded", 3413, false },
    };
    const TForm2::TRing ring = Form2->Ring();
    for (const Case& c : cases) {
        std::string command = cli + " unwrap " + Dir.File("src.tif") + " " + Dir.File("cli.tif")
            + " --centre " + std::to_string(int(ring.X)) + "," + std::to_string(int(ring.Y))
            + " --inner " + std::to_string(int(ring.Inner)) + " --outer "
            + std::to_string(int(ring.Outer)) + " --height 4 --width " + std::to_string(c.Width)
            + " --no-rotate" + (c.Round ? "" : " --no-round");
        ASSERT_EQ(RunCommand(command), 0) << command;
        for (bool menu : { false, true }) {
            SCOPED_TRACE(std::string(c.Name) + (menu ? ", File > Save Stretched..." : ", Save..."));
            std::filesystem::remove(Dir.File("out.tif"));
            const size_t asked = Script.Requests.size();
            Script.ThenForm(wide(c.Width, c.Round), true)
                .Then(TModalAnswer::Accepted, Path("out.tif"));
            if (menu)
                Form1->SaveStretched1->trigger();
            else
                Form2->SaveButton->click();
            ASSERT_EQ(Script.Requests.size(), asked + 2);
            EXPECT_EQ(Script.Requests.back().Kind, TModalKind::SaveFile);
            EXPECT_EQ(
                FirstDifference(ReadBytes(Dir.File("out.tif")), ReadBytes(Dir.File("cli.tif"))),
                -1);
        }
    }
    // A greyscale strip of that width is written.
    Form2->close();
    Open(Path("grey.tif"));
    Form1->Stretch1->trigger();
    Script.ThenForm(wide(6000, true), true).Then(TModalAnswer::Accepted, Path("grey-out.tif"));
    Form2->SaveButton->click();
    EXPECT_EQ(Script.Requests.back().Kind, TModalKind::SaveFile);
    EXPECT_TRUE(FileExists(Dir.File("grey-out.tif")));
}

TEST_F(GuiLimits, TheSaveDialogShowsTheWidthLimitWhileTheStripIsNotRotated)
{
    TSaveStretchedForm* form = SaveStretchedForm;
    ASSERT_NE(form->WidthLimitLabel, nullptr);
    EXPECT_EQ(form->WidthLimitLabel->objectName(), QStringLiteral("WidthLimitLabel"));
    EXPECT_EQ(form->WidthLimitLabel->text(), Q(msg::SaveWidthLimit));
    EXPECT_TRUE(form->CheckRotate->isChecked());
    EXPECT_FALSE(form->WidthLimitLabel->isVisibleTo(form));
    form->CheckRotate->setChecked(false);
    EXPECT_TRUE(form->WidthLimitLabel->isVisibleTo(form));
    form->CheckRotate->setChecked(true);
    EXPECT_FALSE(form->WidthLimitLabel->isVisibleTo(form));
}

} // namespace
