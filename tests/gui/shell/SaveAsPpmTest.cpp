// File > Save as .PPM... and File > Save Stretched...: the question, the proposed name, the save
// dialogs, the conversion with its status texts, and the refusals in the message box.
#include "ShellFixture.h"

#include "gui/unwrapping/Rdtiff2.h"
#include "gui/unwrapping/Savestrd.h"
#include "support/TiffBuilder.h"

#include "core/runtime/Messages.h"

#include <QCheckBox>
#include <QSignalSpy>

#include "platform/SpinEdit.h"

#include <filesystem>
#include <set>

namespace {

using namespace anulex;
using namespace anulex::test;

// The view carries its own length and need not end in a zero byte, so the length goes along to the
// conversion.
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// A set is used because the order of a directory listing is not defined. Comparing two of them
// shows files that were added or removed, but not a change of contents, and subfolders are not
// entered.
std::set<std::string> FilesIn(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class SaveAsPpm : public ShellTest {
protected:
    // An RGB file of 3 x 4 pixels in two strips of 2 rows (18 bytes each), opened.
    void OpenRgb()
    {
        // The samples given to the builder are kept, 3 x 4 pixels of 3 bytes or 36 in all, so that
        // a test can look for them in the converted file.
        Samples = RgbSamples(3, 4, PatternRgb);
        WriteBytes(Dir.File("pic.tif"), MakeRgbTiff(3, 4, Samples, { .RowsPerStrip = 2 }));
        Open(Path("pic.tif"));
    }

    // Runs the command with these answers to the question and the save dialog, and then OK to
    // the given number of message or error boxes.
    void SaveAsPpm1(TModalAnswer question, const QString& output, int boxes = 0)
    {
        // The answers are used in the order they are queued, which has to be the order of the
        // command: the question, the save dialog, then the boxes.
        Script.Then(question);
        // An empty output name stands for cancelling the save dialog.
        if (output.isEmpty())
            Script.Then(TModalAnswer::Cancelled);
        else
            Script.Then(TModalAnswer::Accepted, output);
        for (int box = 0; box < boxes; ++box)
            Script.Then(TModalAnswer::Ok);
        Form1->SaveasPPM1->trigger();
    }

    TBytes Samples;
};

// Magic is the second character of the written file, which tells raw PPM ("P6") from plain PPM
// ("P3").
struct VariantCase {
    const char* Name;
    TModalAnswer Answer;
    char Magic;
};

TEST_F(SaveAsPpm, TheQuestionChoosesRawOnYesPlainOnNoAndRawWhenClosed)
{
    OpenRgb();
    const VariantCase cases[] = {
        { "Yes", TModalAnswer::Yes, '6' },
        { "No", TModalAnswer::No, '3' },
        { "closed", TModalAnswer::Closed, '6' },
    };
    for (const VariantCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The command switches the pictures off for the whole program. They are switched on again
        // for each case, so that the check below shows this command doing it and not the one
        // before.
        ResetButtonPicturesForTests();
        // The requests of earlier cases stay in the list, so this count is the index of the
        // question, and the save dialog follows at the next one.
        const size_t asked = Script.Requests.size();
        const QString output = Path(std::string(c.Name) + ".PPM");
        SaveAsPpm1(c.Answer, output);
        ASSERT_EQ(Script.Requests.size(), asked + 2);
        const TModalRequest& question = Script.Requests[asked];
        EXPECT_EQ(question.Kind, TModalKind::Confirmation);
        EXPECT_EQ(question.Text,
            QStringLiteral("Save in PPM P6 raw format?\r\r(Press \"No\" for P3 ASCII format)"));
        EXPECT_EQ(question.Title, QStringLiteral("anulex"));
        // The pictures on the buttons are switched off before the question comes up.
        EXPECT_FALSE(question.ButtonPictures);
        const TBytes ppm = ReadBytes(output.toStdString());
        ASSERT_GE(ppm.size(), 2u);
        EXPECT_EQ(ppm[0], 'P');
        EXPECT_EQ(ppm[1], c.Magic);
    }
    EXPECT_FALSE(ButtonPicturesOn());
}

TEST_F(SaveAsPpm, TheRawFileHoldsTheTiffSamplesAndTheStatusCountsTheStrips)
{
    OpenRgb();
    // A known text is put in the panel before the spy is connected, so it is not among the
    // recorded texts.
    Form1->ShowStatus(QStringLiteral("before"));
    QSignalSpy status(Form1->Panel2, &TStatusPanel::TextSet);
    SaveAsPpm1(TModalAnswer::Yes, Path("out.PPM"));
    QStringList texts;
    for (const QList<QVariant>& call : status)
        texts << call[0].toString();
    // Four rows at 2 rows a strip make two strips, counted from 1. Each has 3 pixels x 3 bytes x 2
    // rows = 18 bytes. The exact list also shows that no other text comes between them.
    EXPECT_EQ(texts,
        QStringList({ QStringLiteral("Converting strip: 1 size (bytes): 18"),
            QStringLiteral("Converting strip: 2 size (bytes): 18"), QStringLiteral("Done") }));
    EXPECT_EQ(Form1->Panel2->text(), QStringLiteral("Done"));
    const TBytes ppm = ReadBytes(Dir.File("out.PPM"));
    ASSERT_GE(ppm.size(), Samples.size());
    // The last 36 bytes are compared, counted from the end, so the test does not depend on how
    // long the PPM header is. The size check above keeps the iterator inside the file.
    EXPECT_EQ(TBytes(ppm.end() - qsizetype(Samples.size()), ppm.end()), Samples);
}

TEST_F(SaveAsPpm, TheSaveDialogIsSetUpForPpmFiles)
{
    OpenRgb();
    // The dialog is cancelled, since its settings are recorded when it is asked. Nothing is shown
    // after a cancel, so the last request is the save dialog.
    SaveAsPpm1(TModalAnswer::Yes, QString());
    const TModalRequest& save = Script.Requests.back();
    EXPECT_EQ(save.Kind, TModalKind::SaveFile);
    EXPECT_EQ(save.DefaultExt, QStringLiteral("PPM"));
    EXPECT_EQ(save.Filter, QStringLiteral("PPM |*.PPM"));
    EXPECT_TRUE(save.OverwritePrompt);
    EXPECT_TRUE(save.Title.isEmpty());
}

struct ProposalCase {
    const char* Current;
    const char* Proposed;
};

// Only a dot in the last part of the path starts an extension. In "C:\A.B\PIC" the dot belongs to
// the folder, so ".PPM" is appended and "A.B" stays whole. Both kinds of slash count as
// separators.
TEST_F(SaveAsPpm, TheProposedNameIsTheCurrentFileWithThePpmExtension)
{
    const ProposalCase cases[] = {
        { "C:\\IMG\\PIC.TIF", "C:\\IMG\\PIC.PPM" },
        { "C:\\A.B\\PIC", "C:\\A.B\\PIC.PPM" },
        { "PIC", "PIC.PPM" },
        { "/home/ann/scans.v2/ring.tif", "/home/ann/scans.v2/ring.PPM" },
        { "/home/ann/scans.v2/ring", "/home/ann/scans.v2/ring.PPM" },
    };
    // A disabled action ignores trigger(). This event brings the menu to its state after Open
    // without a file, so the names below need not exist on the disk.
    Form1->MenuEvent(TMenuEvent::Opened);
    const std::set<std::string> before = FilesIn(Dir.Path());
    for (const ProposalCase& c : cases) {
        SCOPED_TRACE(c.Current);
        Form1->CurrentFileName = QString::fromUtf8(c.Current);
        SaveAsPpm1(TModalAnswer::Yes, QString());
        EXPECT_EQ(Script.Requests.back().FileName, QString::fromUtf8(c.Proposed));
    }
    // Cancelling the dialog writes nothing, and says nothing.
    EXPECT_EQ(FilesIn(Dir.Path()), before);
    // Two requests for each case, the question and the save dialog, make 10 for the five cases. A
    // message after the cancel would raise the count.
    EXPECT_EQ(Script.Requests.size(), 2 * std::size(cases));
}

TEST_F(SaveAsPpm, CancellingTheSaveDialogWritesNothing)
{
    OpenRgb();
    Form1->ShowStatus(QStringLiteral("before"));
    const std::set<std::string> before = FilesIn(Dir.Path());
    SaveAsPpm1(TModalAnswer::No, QString());
    EXPECT_EQ(FilesIn(Dir.Path()), before);
    // The status panel keeps its text too, so a cancelled command leaves no trace on the screen.
    EXPECT_EQ(Form1->Panel2->text(), QStringLiteral("before"));
}

struct RefusalCase {
    const char* Name;
    // The bytes are made by a function, when the case runs.
    std::function<TBytes()> File;
    QString Message;
};

TEST_F(SaveAsPpm, ARefusedFileShowsItsErrorInThePlainBoxAndWritesNoPpm)
{
    TTiffBuilder compressed = ImageBuilder(3, 4, false, RgbSamples(3, 4, PatternRgb));
    // Tag 259 is the Compression entry of TIFF. Replacing it in a picture that is otherwise in
    // order makes it the one ground for refusal, and the message names that tag.
    compressed.SetEntry(259, ttShort, 1, 5);
    const RefusalCase cases[] = {
        { "not a TIFF",
            [] {
                return TBytes { 'h', 'e', 'l', 'l', 'o', ' ', 'P', 'P', 'M', '!' };
            },
            QStringLiteral("ERROR: cannot process this file, refer TAG 1") },
        { "compressed", [&] { return compressed.Build(); },
            QStringLiteral("ERROR: cannot process this file, refer TAG 259") },
        { "greyscale", [] { return MakeGreyTiff(3, 4, PatternGrey); },
            QStringLiteral("ERROR: can only copy RGB images") },
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The output is removed before each case, so that its absence afterwards belongs to this
        // case.
        std::filesystem::remove(Dir.File("out.PPM"));
        WriteBytes(Dir.File("in.tif"), c.File());
        Open(Path("in.tif"));
        // The text is set after Open, right before the command, so that whatever Open does to the
        // panel plays no part.
        Form1->ShowStatus(QStringLiteral("before"));
        SaveAsPpm1(TModalAnswer::Yes, Path("out.PPM"), 1);
        const TModalRequest& box = Script.Requests.back();
        EXPECT_EQ(box.Kind, TModalKind::Message);
        EXPECT_EQ(box.Text, c.Message);
        EXPECT_EQ(box.Title, QStringLiteral("anulex"));
        EXPECT_FALSE(FileExists(Dir.File("out.PPM")));
        // The status panel keeps its previous text.
        EXPECT_EQ(Form1->Panel2->text(), QStringLiteral("before"));
    }
}

TEST_F(SaveAsPpm, AnOutputNameThatIsTheSourceIsRefusedAndTheSourceKept)
{
    OpenRgb();
    const TBytes source = ReadBytes(Dir.File("pic.tif"));
    // The save dialog accepts the name, so the refusal has to come from the command afterwards.
    // One answer is queued for its message.
    SaveAsPpm1(TModalAnswer::Yes, Path("pic.tif"), 1);
    EXPECT_EQ(Script.Requests.back().Kind, TModalKind::Message);
    EXPECT_EQ(Script.Requests.back().Text, Q(msg::OutputIsSource));
    // The bytes are compared and not just the existence of the file, since opening the output for
    // writing would already have emptied the source.
    EXPECT_EQ(ReadBytes(Dir.File("pic.tif")), source);
}

TEST_F(SaveAsPpm, ASourceThatIsGoneEndsTheCommandWithTheErrorBox)
{
    Form1->OpenFile(Path("absent.tif")); // as from the command line: the dialog refuses it
    SaveAsPpm1(TModalAnswer::Yes, Path("out.PPM"), 1);
    // A missing source raises a fault and ends in the error box, unlike a file that is read and
    // refused, which gets a plain message.
    EXPECT_EQ(Script.Requests.back().Kind, TModalKind::ErrorBox);
    EXPECT_EQ(Script.Requests.back().Text, Q(msg::FileNotFound));
    EXPECT_FALSE(FileExists(Dir.File("out.PPM")));
}

// File > Save Stretched... shows the save options and then SaveDialog1, and saves the newest
// image window's strip.
using SaveStretched = ShellTest;

TEST_F(SaveStretched, CancellingEitherDialogWritesNothing)
{
    WriteBytes(Dir.File("ring.tif"), MakeRgbTiff(60, 40, PatternRgb));
    Open(Path("ring.tif"));
    Form1->Stretch1->trigger();
    ASSERT_TRUE(Form1->SaveStretched1->isEnabled());
    const std::set<std::string> before = FilesIn(Dir.Path());

    // The save options form is cancelled, with no function to fill it in. The last request is then
    // the form itself, which shows that the save dialog did not follow.
    Script.ThenForm(nullptr, false);
    Form1->SaveStretched1->trigger();
    EXPECT_EQ(Script.Requests.back().Kind, TModalKind::Form);
    EXPECT_EQ(Script.Requests.back().Form, SaveStretchedForm);

    // This time the options are accepted, so the save dialog comes up and is the one cancelled.
    Script.ThenForm(nullptr, true).Then(TModalAnswer::Cancelled);
    Form1->SaveStretched1->trigger();
    const TModalRequest& save = Script.Requests.back();
    EXPECT_EQ(save.Kind, TModalKind::SaveFile);
    EXPECT_EQ(save.Title, QStringLiteral("Save Stretched Image"));
    EXPECT_EQ(save.DefaultExt, QStringLiteral("TIF"));
    EXPECT_EQ(save.Filter, QStringLiteral("TIFF Files|*.TIF"));
    EXPECT_TRUE(save.OverwritePrompt);
    EXPECT_EQ(save.FileName, Path("ring.strip.tif")) << "<source stem>.strip.tif beside the source";
    EXPECT_EQ(FilesIn(Dir.Path()), before);
}

TEST_F(SaveStretched, TheChosenNameGetsTheStripOfTheNewestImageWindow)
{
    WriteBytes(Dir.File("ring.tif"), MakeRgbTiff(60, 40, PatternRgb));
    Open(Path("ring.tif"));
    Form1->Stretch1->trigger();
    Script
        .ThenForm(
            [](QDialog&) {
                // The function runs on the options form when the command shows it, and sets the
                // fields through the global pointer. Y is the height of the strip and X its width.
                SaveStretchedForm->SpinYSave->SetValue(8);
                SaveStretchedForm->SpinXSave->SetValue(20);
                SaveStretchedForm->CheckRound->setChecked(false);
                SaveStretchedForm->CheckRotate->setChecked(false);
            },
            true)
        .Then(TModalAnswer::Accepted, Path("strip.tif"));
    Form1->SaveStretched1->trigger();
    ASSERT_TRUE(FileExists(Dir.File("strip.tif")));
    // An independent look at the result: a 20 x 8 TIFF.
    Open(Path("strip.tif"));
    // The strip was opened last, so its report is in the last window.
    const QString report = MemoText(ReportWindows().last());
    // The line feeds on both sides make the whole line match. Without the one at the end, a width
    // of 200 would pass as 20.
    EXPECT_TRUE(report.contains(QStringLiteral("\n256  Width  = 20\n")));
    EXPECT_TRUE(report.contains(QStringLiteral("\n257  Height = 8\n")));
    // The dialog keeps the name for the next time.
    EXPECT_EQ(Form1->SaveDialog1->FileName(), Path("strip.tif"));
}

} // namespace
