// The save: the options dialog and the file dialog, then the strip written from the source file
// with this window's ring, byte for byte what the command-line program writes.
#include "UnwrapWindows.h"
#include "core/fastpath/FastPathSettings.h"
#include "core/imagefiles/Imgfiles.h"
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"
#include "core/unwrapping/ConvertUnwrapped.h"
#include "platform/SpinEdit.h"
#include "platform/StatusPanel.h"
#include "support/FileSizeLimit.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <filesystem>
#include <optional>

using namespace anulex;
using namespace anulex::test;

namespace {

// Height comes first here, while QSize takes the width first: { 50, 200, false, false } is saved
// as QSize(200, 50). The defaults are those the dialog starts with.
struct TSaveOptions {
    int32_t Height = 76, Width = 384;
    bool Round = true, Rotate = true;
};

// The cast to a reference throws if the scripted form is another dialog, so a save that opens the
// wrong form cannot pass unnoticed.
void Fill(QDialog& form, const TSaveOptions& o)
{
    auto& dialog = dynamic_cast<TSaveStretchedForm&>(form);
    dialog.SpinYSave->SetValue(o.Height);
    dialog.SpinXSave->SetValue(o.Width);
    dialog.CheckRound->setChecked(o.Round);
    dialog.CheckRotate->setChecked(o.Rotate);
}

// Reads the one shared dialog, which keeps its values between saves; a test can call this while
// the dialog is open or after it has closed.
TSaveOptions Held()
{
    return { SaveStretchedForm->SpinYSave->Value(), SaveStretchedForm->SpinXSave->Value(),
        SaveStretchedForm->CheckRound->isChecked(), SaveStretchedForm->CheckRotate->isChecked() };
}

void ExpectHeld(const TSaveOptions& want)
{
    const TSaveOptions held = Held();
    EXPECT_EQ(held.Height, want.Height);
    EXPECT_EQ(held.Width, want.Width);
    EXPECT_EQ(held.Round, want.Round);
    EXPECT_EQ(held.Rotate, want.Rotate);
}

// A header that cannot be read gives the default QSize, which is -1 x -1 and matches no real
// strip, so the comparison in the test fails.
QSize SizeOf(const std::string& path)
{
    TTiffFile reader(path, false);
    if (reader.ReadHeader() != 0)
        return {};
    return { reader.Width, reader.Height };
}

// Sorted because a directory iterator promises no order. Tests compare the whole list, so a
// leftover partial or temporary file shows up as well as a missing one.
std::vector<std::string> FilesIn(const TTempDir& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class SaveTest : public TUnwrapWindowsTest {
protected:
    TForm2* ShowImage() { return Stretch(WriteRgb("image.tif", 300, 200, PatternRgb)); }
};

TEST_F(SaveTest, OptionsDialogDesign)
{
    TSaveStretchedForm* dialog = SaveStretchedForm;
    EXPECT_EQ(dialog->objectName(), "SaveStretchedForm");
    EXPECT_EQ(dialog->windowTitle(), "Save Stretched Image");
    EXPECT_FALSE(dialog->isVisible());
    ExpectHeld({ 76, 384, true, true });
    EXPECT_EQ(dialog->SpinYSave->MinValue(), 1);
    EXPECT_EQ(dialog->SpinYSave->MaxValue(), 1000);
    EXPECT_EQ(dialog->SpinXSave->MinValue(), 1);
    EXPECT_EQ(dialog->SpinXSave->MaxValue(), 6000);
    EXPECT_EQ(dialog->HeightLabel->text(), "Height");
    EXPECT_EQ(dialog->WidthLabel->text(), "Width");
    EXPECT_EQ(dialog->Label1->text(), "Round to multiples of 4 and 96");
    EXPECT_EQ(dialog->Label2->text(), "Rotate 90 deg. CCW");
    EXPECT_EQ(dialog->OKButton->text(), "OK");
    EXPECT_EQ(dialog->CancelButton->text(), "Cancel");
}

TEST_F(SaveTest, OkAndCancelButtonsCloseTheDialogWithTheirResult)
{
    // Both buttons have to close the dialog by themselves; it is shown without a modal loop, so
    // the result can be read straight after the click.
    for (auto [button, result] : { std::pair { SaveStretchedForm->OKButton, QDialog::Accepted },
             { SaveStretchedForm->CancelButton, QDialog::Rejected } }) {
        SaveStretchedForm->show();
        button->click();
        EXPECT_FALSE(SaveStretchedForm->isVisible());
        EXPECT_EQ(SaveStretchedForm->result(), result);
    }
    SaveStretchedForm->show();
    QTest::keyClick(SaveStretchedForm, Qt::Key_Escape);
    EXPECT_FALSE(SaveStretchedForm->isVisible());
    EXPECT_EQ(SaveStretchedForm->result(), QDialog::Rejected);
}

TEST_F(SaveTest, DefaultsGiveA76By384OutputWithTheRowsCounted)
{
    TForm2* window = ShowImage();
    const std::string out = Dir->File("strip.tif");
    // The answers are used in the order they are queued: the empty handler accepts the options as
    // they stand, then the file dialog returns the path.
    Boxes->ThenForm([](QDialog&) {}, true)
        .Then(TModalAnswer::Accepted, QString::fromStdString(out));
    Status.clear();
    QTest::mouseClick(window->SaveButton, Qt::LeftButton);

    ASSERT_EQ(Boxes->Requests.size(), 2u);
    EXPECT_EQ(Boxes->Requests[0].Kind, TModalKind::Form);
    EXPECT_EQ(Boxes->Requests[0].Form, SaveStretchedForm);
    EXPECT_EQ(Boxes->Requests[1].Kind, TModalKind::SaveFile);
    EXPECT_EQ(Boxes->Requests[1].Title, "Save Stretched Image");

    // 76 is 19 x 4 and 384 is 4 x 96, so rounding changes neither. The rotation turns the strip of
    // height 76 and width 384 into a file 76 wide with 384 rows.
    EXPECT_EQ(SizeOf(out), QSize(76, 384));
    std::vector<std::string> expected;
    // The rows counted are those of the rotated file, 384, not the 76 of the strip before its
    // rotation.
    for (int row = 1; row <= 384; ++row)
        expected.push_back(msg::ConvertingRow(row));
    expected.emplace_back(msg::Done);
    EXPECT_EQ(Status, expected);
    // The list above is built with ConvertingRow itself and would follow a change in it; this
    // literal pins the wording, down to the space at the end.
    EXPECT_EQ(msg::ConvertingRow(1), "Converting row: 1 ");

    // An independent reader agrees on the size.
    const std::string python = SystemPython();
    // Where no Python is found this check is left out. The output goes through a file, as
    // RunCommand gives back the exit code; Pillow prints the width before the height.
    if (!python.empty()) {
        const std::string size = Dir->File("size.txt");
        ASSERT_EQ(RunCommand(python + " -c \"from PIL import Image; print(Image.open('" + out
                          + "').size)\"",
                      size),
            0);
        EXPECT_EQ(ReadText(size), "(76, 384)\n");
    }
}

// Records the text of a status line at each of its paints.
class TPanelPaints : public QObject {
public:
    explicit TPanelPaints(QLabel* panel)
        : Panel(panel)
    {
        panel->installEventFilter(this);
    }
    // A filter sees the event before the label does, so the text recorded is the one about to be
    // painted. Returning false lets the paint go on; true would swallow it and leave the label
    // undrawn.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            Texts.push_back(Panel->text().toStdString());
        return false;
    }
    QLabel* Panel;
    std::vector<std::string> Texts;
};

TEST_F(SaveTest, TheStatusLinePaintsSomeRowsInOrderAndEndsOnDone)
{
    TForm2* window = ShowImage();
    // A text that widened the status line (Find Ring's result) before: the save's texts take its
    // own place again, even where only its last one is painted.
    const QRect place = window->Panel2->geometry();
    window->ShowWholeStatus(QString(60, QLatin1Char('x')));
    // Makes sure that the long text really moved or widened the line; otherwise the geometry check
    // at the end would prove nothing.
    ASSERT_NE(window->Panel2->geometry(), place);
    QApplication::processEvents(); // the window is on the screen, as when Save... is clicked
    // Installed only after the pending events have run, so the paint of the long text is not
    // recorded as one of the save's.
    TPanelPaints paints(window->Panel2);
    Status.clear();
    window->SaveStrip(QString::fromStdString(Dir->File("strip.tif")));

    // 384 rows and the final Done. The status line may paint fewer texts than are given, so its
    // paints are checked for order and not for number.
    ASSERT_EQ(Status.size(), 385u);
    EXPECT_EQ(window->Panel2->text(), "Done");
    ASSERT_FALSE(paints.Texts.empty());
    EXPECT_EQ(paints.Texts.back(), msg::Done);
    // Every text that was painted is one of the save's texts, in their order.
    auto next = Status.begin();
    for (const std::string& text : paints.Texts) {
        // The search starts at the last match and not after it, so the same text may be painted
        // twice in a row. Paints of rows 5, 5, 9 pass; 9 and then 5 finds nothing from row 9 on
        // and fails.
        next = std::find(next, Status.end(), text);
        ASSERT_NE(next, Status.end()) << "painted out of order or never given: " << text;
    }
    EXPECT_EQ(window->Panel2->geometry(), place);
}

// The program itself has no receiver of StatusShown; the status line then makes the texts that
// it shows itself, and still ends on the last one.
TEST_F(SaveTest, WithoutAReceiverOfTheTextsTheStatusLineStillEndsOnDone)
{
    TForm2* window = ShowImage();
    // Null for the signal's receiver and slot cuts every connection of StatusShown, the fixture's
    // own included, which is why Status has to stay empty below.
    QObject::disconnect(window, &TForm2::StatusShown, nullptr, nullptr);
    ASSERT_FALSE(window->StatusListened());
    Status.clear();
    window->DisplayFile(QString::fromStdString(Dir->File("image.tif")));
    EXPECT_EQ(window->Panel2->text(), "Done");
    // Lets the paints that DisplayFile left waiting run before the recorder is installed; its Done
    // could otherwise be taken for the save's.
    QApplication::processEvents();
    TPanelPaints paints(window->Panel2);
    window->SaveStrip(QString::fromStdString(Dir->File("strip.tif")));
    EXPECT_TRUE(Status.empty());
    EXPECT_EQ(window->Panel2->text(), "Done");
    // No events are processed between the save and this check, so a paint that was merely posted
    // would not be in the list.
    ASSERT_FALSE(paints.Texts.empty()) << "Done is painted before the save returns";
    EXPECT_EQ(paints.Texts.back(), msg::Done);
}

struct CancelCase {
    const char* Name;
    bool AcceptOptions; // false: cancelled in the options dialog, true: in the file dialog
};
// GoogleTest finds this by its name and prints the case's name in a failure instead of the bytes
// of the struct.
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.Name; }

class SaveCancelTest : public SaveTest, public ::testing::WithParamInterface<CancelCase> { };

TEST_P(SaveCancelTest, WritesNothingAndKeepsTheChangedValues)
{
    TForm2* window = ShowImage();
    const TSaveOptions changed { 50, 200, false, false };
    // The handler changes the values before the dialog is closed, so they are entered in both
    // cases, also where the options dialog itself is then cancelled.
    Boxes->ThenForm([&](QDialog& form) { Fill(form, changed); }, GetParam().AcceptOptions);
    // The file dialog comes up only after accepted options, so the other case queues no answer for
    // it and expects a single request.
    if (GetParam().AcceptOptions)
        Boxes->Then(TModalAnswer::Cancelled);
    Status.clear();
    window->SaveButton->click();

    EXPECT_EQ(Boxes->Requests.size(), GetParam().AcceptOptions ? 2u : 1u);
    EXPECT_EQ(FilesIn(*Dir), std::vector<std::string> { "image.tif" });
    EXPECT_EQ(Status, std::vector<std::string> {});
    ExpectHeld(changed);

    // The next save starts from them.
    const std::string out = Dir->File("strip.tif");
    // Its defaults differ from the changed values in all four fields, so the checks below also
    // fail if the handler is never called.
    TSaveOptions seen;
    Boxes->ThenForm([&](QDialog&) { seen = Held(); }, true)
        .Then(TModalAnswer::Accepted, QString::fromStdString(out));
    window->SaveButton->click();
    EXPECT_EQ(seen.Height, 50);
    EXPECT_EQ(seen.Width, 200);
    EXPECT_FALSE(seen.Round);
    EXPECT_FALSE(seen.Rotate);
    // 200 is not a multiple of 96, nor 50 of 4, and the wider side stays the width: the file's
    // size shows that both rounding and rotation were off.
    EXPECT_EQ(SizeOf(out), QSize(200, 50));
}

const CancelCase CancelCases[] = { { "InTheOptionsDialog", false }, { "InTheFileDialog", true } };
// The case names become part of the test names, so they may hold only letters, digits and
// underscores and must differ from each other.
INSTANTIATE_TEST_SUITE_P(Cancel, SaveCancelTest, ::testing::ValuesIn(CancelCases),
    [](const auto& test) { return std::string(test.param.Name); });

// The More section's choices; each default is the classic one.
struct TMoreOptions {
    // This text is both the entry chosen in the dialog and the word given to the command line, so
    // the two have to be spelled alike.
    const char* Interpolate = "nearest";
    bool Antialias = false;
    // Empty means that no start angle is given, which is not the same as 0: an empty value clears
    // the check box and leaves out --start-angle, while 0 sets the one and passes the other.
    std::optional<double> StartAngle;
    bool Clockwise = false;
    double Arc = 360;
    const char* Outside = "black";
};

void FillMore(TSaveStretchedForm& dialog, const TMoreOptions& m)
{
    dialog.ComboInterpolate->setCurrentText(m.Interpolate);
    // A combo box that is not editable ignores a text it does not hold and keeps its old choice.
    // Reading it back stops a misspelt name from testing the wrong method.
    ASSERT_EQ(dialog.ComboInterpolate->currentText().toStdString(), m.Interpolate);
    dialog.CheckAntialias->setChecked(m.Antialias);
    dialog.CheckStartAngle->setChecked(bool(m.StartAngle));
    // Without a start angle the field goes back to 0, so that no number from an earlier case stays
    // behind the cleared check box.
    dialog.SpinStartAngle->setValue(m.StartAngle.value_or(0));
    dialog.CheckClockwise->setChecked(m.Clockwise);
    dialog.SpinArc->setValue(m.Arc);
    dialog.ComboOutside->setCurrentText(m.Outside);
    ASSERT_EQ(dialog.ComboOutside->currentText().toStdString(), m.Outside);
}

// The options that anulex-cli unwrap takes for m.
std::string CliOptions(const TMoreOptions& m)
{
    // These three are passed even at their defaults, the switches below only when set. to_string
    // writes six decimals, so an arc of 270.5 becomes 270.500000, which names the same number.
    std::string options = std::string(" --interpolate ") + m.Interpolate + " --outside " + m.Outside
        + " --arc " + std::to_string(m.Arc);
    if (m.Antialias)
        options += " --antialias";
    if (m.StartAngle)
        options += " --start-angle " + std::to_string(*m.StartAngle);
    if (m.Clockwise)
        options += " --clockwise";
    return options;
}

struct CliCase {
    const char* Name;
    int32_t X, Y, Inner, Outer;
    TSaveOptions Options;
    TMoreOptions More = {};
};
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.Name; }

class SaveLikeTheCliTest : public SaveTest, public ::testing::WithParamInterface<CliCase> { };

TEST_P(SaveLikeTheCliTest, SavedFileIsByteIdenticalToTheCommandLineSave)
{
    const CliCase& c = GetParam();
    // The program is run from the build tree, so it has to be built before this test; the check on
    // the next line names the path when it is not there.
    const std::string cli = std::string(ANULEX_BINARY_DIR) + "/src/cli/anulex-cli";
    ASSERT_TRUE(FileExists(cli)) << cli;
    const std::string source = WriteRgb("image.tif", 300, 200, PatternRgb);
    TForm2* window = Stretch(source);
    window->SpinX->SetValue(c.X);
    window->SpinY->SetValue(c.Y);
    window->SpinInner->SetValue(c.Inner);
    window->SpinOuter->SetValue(c.Outer);
    const std::string gui = Dir->File("gui.tif");
    Boxes
        ->ThenForm(
            [&](QDialog& form) {
                // Both halves of the dialog are filled in one handler, since the form is accepted
                // as soon as it returns.
                Fill(form, c.Options);
                FillMore(dynamic_cast<TSaveStretchedForm&>(form), c.More);
            },
            true)
        .Then(TModalAnswer::Accepted, QString::fromStdString(gui));
    window->SaveButton->click();
    // The next case starts from the classic choices again.
    FillMore(*SaveStretchedForm, {});

    // Built from the case's numbers and not read back from the window, so a spin box that limits
    // or alters a value can show up as a difference between the files.
    std::string command = cli + " unwrap " + source + " " + Dir->File("cli.tif") + " --centre "
        + std::to_string(c.X) + "," + std::to_string(c.Y) + " --inner " + std::to_string(c.Inner)
        + " --outer " + std::to_string(c.Outer) + " --height " + std::to_string(c.Options.Height)
        + " --width " + std::to_string(c.Options.Width);
    if (!c.Options.Round)
        command += " --no-round";
    if (!c.Options.Rotate)
        command += " --no-rotate";
    command += CliOptions(c.More);
    ASSERT_EQ(RunCommand(command), 0) << command;
    const TBytes fromGui = ReadBytes(gui);
    const TBytes fromCli = ReadBytes(Dir->File("cli.tif"));
    // Two empty results would compare as equal, so the GUI's file must hold something before the
    // comparison means anything.
    ASSERT_FALSE(fromGui.empty());
    EXPECT_EQ(FirstDifference(fromGui, fromCli), -1)
        << "sizes " << fromGui.size() << " and " << fromCli.size();
}

// The second ring leaves the 300 x 200 picture on two sides: from centre (40, 150) a radius of 90
// reaches x -50 and y 240. The third probes the rounding: 78 is halfway between 76 and 80, and 433
// is just past 432, the middle between 384 and 480. The last gives a start angle of 0 where the
// first gives none.
const CliCase CliCases[] = {
    { "DisplayDefaults", 150, 100, 125, 250, {} },
    { "RingPartlyOffThePictureUnrotated", 40, 150, 20, 90, { 50, 100, false, false } },
    { "RoundedNotRotated", 200, 60, 15, 70, { 78, 433, true, false } },
    // Through the sampling library: the same ring in a strip the CLI makes with the same options.
    { "BilinearFromAStartAngle", 150, 100, 30, 95, { 40, 200, false, true },
        { "bilinear", false, 37.5, false, 360, "black" } },
    { "BicubicAntialiasedClockwiseHalfRing", 120, 90, 10, 80, { 76, 384, true, false },
        { "bicubic", true, {}, true, 180, "edge" } },
    { "BsplineTransparentOffThePicture", 40, 150, 20, 90, { 50, 100, false, true },
        { "bspline", false, -90, false, 270.5, "transparent" } },
    { "NearestWithTheClassicStartGiven", 150, 100, 125, 250, { 76, 384, true, true },
        { "nearest", false, 0, false, 360, "black" } },
};
INSTANTIATE_TEST_SUITE_P(Cli, SaveLikeTheCliTest, ::testing::ValuesIn(CliCases),
    [](const auto& test) { return std::string(test.param.Name); });

TEST_F(SaveTest, TheMoreSectionIsCollapsedAtFirstAndHoldsTheClassicChoices)
{
    ShowImage();
    TSaveStretchedForm* dialog = SaveStretchedForm;
    ASSERT_NE(dialog, nullptr);
    // A child of a hidden dialog is never visible, so the dialog must be on the screen before the
    // checks on MoreFrame say anything.
    dialog->show();
    EXPECT_FALSE(dialog->MoreButton->isChecked());
    EXPECT_FALSE(dialog->MoreFrame->isVisible());
    EXPECT_EQ(dialog->ComboInterpolate->currentText(), "nearest");
    EXPECT_FALSE(dialog->CheckAntialias->isChecked());
    EXPECT_FALSE(dialog->CheckStartAngle->isChecked());
    EXPECT_FALSE(dialog->SpinStartAngle->isEnabled());
    EXPECT_FALSE(dialog->CheckClockwise->isChecked());
    EXPECT_EQ(dialog->SpinArc->value(), 360);
    EXPECT_EQ(dialog->ComboOutside->currentText(), "black");
    EXPECT_TRUE(dialog->ClassicChoices());

    // Kept so that closing the section can be seen to bring back the exact height and button
    // position, with no growth left over.
    const int height = dialog->height();
    const int okY = dialog->OKButton->y();
    dialog->MoreButton->click();
    EXPECT_TRUE(dialog->MoreFrame->isVisible());
    EXPECT_GT(dialog->OKButton->y(), dialog->MoreFrame->geometry().bottom());
    EXPECT_LE(dialog->OKButton->geometry().bottom(), dialog->height());
    dialog->CheckStartAngle->setChecked(true);
    EXPECT_TRUE(dialog->SpinStartAngle->isEnabled());
    // Ticking the box is enough, whatever angle the field holds; nothing sets the angle here.
    EXPECT_FALSE(dialog->ClassicChoices()) << "a start angle given is no longer the classic one";
    dialog->CheckStartAngle->setChecked(false);
    dialog->MoreButton->click();
    EXPECT_FALSE(dialog->MoreFrame->isVisible());
    EXPECT_EQ(dialog->height(), height);
    EXPECT_EQ(dialog->OKButton->y(), okY);
    dialog->hide();
}

TEST_F(SaveTest, RefusalsShowInThePlainMessageBox)
{
    TForm2* window = ShowImage();
    const TBytes source = ReadBytes(Dir->File("image.tif"));
    // Three answers: the options, the source's own path as the output, and the OK of the message
    // that refuses it.
    Boxes->ThenForm([](QDialog&) {}, true)
        .Then(TModalAnswer::Accepted, QString::fromStdString(Dir->File("image.tif")))
        .Then(TModalAnswer::Ok);
    window->SaveButton->click();
    ASSERT_EQ(Boxes->Requests.size(), 3u);
    EXPECT_EQ(Boxes->Requests[2].Kind, TModalKind::Message);
    EXPECT_EQ(Boxes->Requests[2].Text.toStdString(), msg::OutputIsSource);
    EXPECT_EQ(ReadBytes(Dir->File("image.tif")), source) << "the source is left alone";

    Boxes->ThenForm(
             [](QDialog& form) {
                 // With rounding on, 2 goes to 0 as a multiple of 4 and 48 to 0 as a multiple of
                 // 96.
                 Fill(form, { 2, 48, true, true });
             },
             true)
        .Then(TModalAnswer::Ok);
    window->SaveButton->click();
    // A strip that rounds to nothing is refused before the file dialog.
    ASSERT_EQ(Boxes->Requests.size(), 5u);
    // Requests keeps growing over the test: three from the first save, then the options form at
    // index 3 and this message at 4, with no file dialog between them.
    EXPECT_EQ(Boxes->Requests[4].Kind, TModalKind::Message);
    EXPECT_EQ(Boxes->Requests[4].Text.toStdString(), msg::StripSizeZero);
}

TEST_F(SaveTest, TheOptionsDialogRefusesAStripThatRoundsToNothingAndStaysOpen)
{
    struct Case {
        int Height, Width;
        bool Round;
        bool Refused;
    };
    // One side that rounds to 0 is enough for a refusal. A half goes down, so 2 of 4 and 48 of 96
    // give 0, while 3 and 49 go up to 4 and 96. The last case is taken because its sizes are used
    // as they are.
    const Case cases[] = { { 2, 384, true, true }, { 76, 48, true, true }, { 3, 49, true, false },
        { 2, 48, false, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Height << " x " << c.Width << " round " << c.Round);
        SaveStretchedForm->SpinYSave->SetValue(c.Height);
        SaveStretchedForm->SpinXSave->SetValue(c.Width);
        SaveStretchedForm->CheckRound->setChecked(c.Round);
        // -1 is neither Accepted nor Rejected, so a refusal that quietly set a result would be
        // noticed.
        SaveStretchedForm->setResult(-1);
        SaveStretchedForm->show();
        if (c.Refused)
            Boxes->Then(TModalAnswer::Ok);
        SaveStretchedForm->OKButton->click();
        EXPECT_EQ(SaveStretchedForm->isVisible(), c.Refused);
        EXPECT_EQ(SaveStretchedForm->result(), c.Refused ? -1 : int(QDialog::Accepted));
        if (c.Refused) {
            ASSERT_FALSE(Boxes->Requests.empty());
            EXPECT_EQ(Boxes->Requests.back().Text.toStdString(), msg::StripSizeZero);
        }
        // A refused dialog is still open here; the next case has to start from a closed one.
        SaveStretchedForm->hide();
    }
    // The last case left rounding off in the shared dialog.
    SaveStretchedForm->CheckRound->setChecked(true);
}

TEST_F(SaveTest, TheOptionsDialogsLabelsAreNotCutShort)
{
    for (QLabel* label : { SaveStretchedForm->Label1, SaveStretchedForm->Label2 }) {
        SCOPED_TRACE(label->text().toStdString());
        // sizeHint is the width the text needs in the font in use, so this holds on systems with
        // wider fonts too; the next check keeps the label from running under the check box.
        EXPECT_GE(label->width(), label->sizeHint().width());
        EXPECT_LT(label->geometry().right(), SaveStretchedForm->CheckRound->x());
    }
    EXPECT_EQ(SaveStretchedForm->Label1->text(), "Round to multiples of 4 and 96");
    EXPECT_LE(SaveStretchedForm->CheckRound->geometry().right(), SaveStretchedForm->width());
}

TEST_F(SaveTest, TheStripsNameIsProposedBesideTheSource)
{
    TForm2* window = ShowImage();
    // The proposed name is part of the request, so the file dialog can be cancelled and nothing
    // needs to be written.
    Boxes->ThenForm([](QDialog&) {}, true).Then(TModalAnswer::Cancelled);
    window->SaveButton->click();
    ASSERT_EQ(Boxes->Requests.size(), 2u);
    EXPECT_EQ(Boxes->Requests[1].Kind, TModalKind::SaveFile);
    EXPECT_EQ(Boxes->Requests[1].FileName.toStdString(), Dir->File("image.strip.tif"));
}

TEST_F(SaveTest, AFaultEndsTheCommandInTheErrorBox)
{
    TForm2* window = ShowImage();
    Boxes->ThenForm([](QDialog&) {}, true)
        .Then(TModalAnswer::Accepted, QString::fromStdString(Dir->File("no/such/dir/out.tif")))
        .Then(TModalAnswer::Ok);
    window->SaveButton->click();
    ASSERT_EQ(Boxes->Requests.size(), 3u);
    // A fault comes up in the error box, unlike the refusals, which use the plain message; the
    // window stays open after it.
    EXPECT_EQ(Boxes->Requests[2].Kind, TModalKind::ErrorBox);
    EXPECT_EQ(Boxes->Requests[2].Text.toStdString(), msg::FileNotFound);
    EXPECT_TRUE(window->isVisible());
}

// A save that fails part of the way (the disk full after 20000 bytes), answered "replace" over an
// earlier strip, leaves that strip as it was and nothing else in the folder.
TEST_F(SaveTest, AFailingSaveLeavesTheStripItWasToReplace)
{
    TForm2* window = ShowImage();
    const std::string out = Dir->File("strip.tif");
    Boxes->ThenForm([](QDialog&) {}, true)
        .Then(TModalAnswer::Accepted, QString::fromStdString(out));
    window->SaveButton->click();
    ASSERT_EQ(SizeOf(out), QSize(76, 384));
    const TBytes old = ReadBytes(out);
    const std::vector<std::string> files = FilesIn(*Dir);

    Boxes->ThenForm(
             [](QDialog& form) {
                 // 40 and 480 are already multiples of 4 and 96. At three bytes a pixel the strip
                 // takes 57600 bytes, well over the limit, so the write has to fail.
                 Fill(form, { 40, 480, true, true });
             },
             true)
        .Then(TModalAnswer::Accepted, QString::fromStdString(out))
        .Then(TModalAnswer::Ok);
    {
        // The limit ends with this block, before the files are read back and compared.
        TFileSizeLimit full(20000);
        window->SaveButton->click();
    }
    // Two requests from the first save, then the options, the file dialog and the error box.
    ASSERT_EQ(Boxes->Requests.size(), 5u);
    EXPECT_EQ(Boxes->Requests[4].Kind, TModalKind::ErrorBox);
    EXPECT_EQ(Boxes->Requests[4].Text.toStdString(), msg::DiskFull);
    EXPECT_EQ(ReadBytes(out), old);
    // The same list as before the failed save: the partly written output was cleared away and the
    // old strip is still there under its name.
    EXPECT_EQ(FilesIn(*Dir), files);
}

// A disk that fills part of the way through a save of many strips: the status texts are those
// of the reference loop up to the strip where the disk fills, none beyond, and the status line
// is left without a row.
TEST_F(SaveTest, AFullDiskShowsTheRowsUpToItsStripAndLeavesNoRowInTheStatusLine)
{
    TForm2* window = ShowImage();
    const std::string source = Dir->File("image.tif");
    // 200 x 1536 pixels of three bytes are 921600 bytes. A row of the rotated file takes 600, so
    // the room is used up at around row 500.
    constexpr rlim_t room = 300000; // the disk fills at about a third of the 920 KB strip
    std::vector<std::string> reference;
    {
        anulex::TCommandUi ui;
        ui.ShowStatus = [&](std::string_view text) { reference.emplace_back(text); };
        anulex::TFastPathSettings settings;
        // Makes this run the measure for the one below, which goes through the window with the
        // same ring, sizes and limit.
        settings.Reference = true;
        TFileSizeLimit full(room);
        EXPECT_THROW(anulex::ConvertUnwrapped(window->CurrentGeometry(), source,
                         Dir->File("reference.tif"), 200, 1536, true, true, ui, settings),
            anulex::TFault);
    }
    // The disk must fill well inside the rows; a fault at the very start or after the last row
    // would make the comparison below say little.
    ASSERT_GT(reference.size(), 100u);
    ASSERT_LT(reference.size(), 1536u);

    Boxes->ThenForm(
             [](QDialog& form) {
                 Fill(form, { 200, 1536, true, true });
             },
             true)
        .Then(TModalAnswer::Accepted, QString::fromStdString(Dir->File("strip.tif")))
        .Then(TModalAnswer::Ok);
    // Drops the texts from opening the image, so Status can be compared with the reference from
    // its first row.
    Status.clear();
    {
        TFileSizeLimit full(room);
        window->SaveButton->click();
    }
    EXPECT_EQ(Boxes->Requests.back().Kind, TModalKind::ErrorBox);
    EXPECT_EQ(Boxes->Requests.back().Text.toStdString(), msg::DiskFull);
    // An empty text is expected last, where a finished save would give Done.
    reference.emplace_back(); // the row leaves the status line
    EXPECT_EQ(Status, reference);
    EXPECT_EQ(window->Panel2->text(), "");
    EXPECT_FALSE(std::filesystem::exists(Dir->File("strip.tif")));
}

TEST_F(SaveTest, SaveStretchedMenuCommandSavesTheNewestImageWindow)
{
    TForm2* window = ShowImage();
    // A radius other than the one the window opened with, so that the menu command has to take the
    // ring from the window's present values.
    window->SpinInner->SetValue(30);
    const std::string out = Dir->File("menu.tif");
    Boxes->ThenForm(
             [](QDialog& form) {
                 Fill(form, { 40, 120, false, false });
             },
             true)
        .Then(TModalAnswer::Accepted, QString::fromStdString(out));
    Form1->SaveStretched1->trigger();
    EXPECT_EQ(SizeOf(out), QSize(120, 40));

    // The same as the window's own Save... button writes.
    const std::string button = Dir->File("button.tif");
    // The empty handler leaves the dialog at 40 x 120 without rounding or rotation, as the menu
    // save set it, so both files come from the same options and can be compared byte for byte.
    Boxes->ThenForm([](QDialog&) {}, true)
        .Then(TModalAnswer::Accepted, QString::fromStdString(button));
    window->SaveButton->click();
    EXPECT_EQ(ReadBytes(out), ReadBytes(button));
}

} // namespace
