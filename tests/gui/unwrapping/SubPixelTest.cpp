// The image window's "Sub-pixel" check box: off, every control is the whole-pixel one; on, the
// spin edits, the clicks and drags at 1:1 and above, Find Ring and the ring files keep tenths of a
// pixel, the previews and the save use that ring (the save byte for byte what anulex-cli writes
// for the same decimals), and turning it off rounds the ring as one step that undo takes back.
// Also the status line, which shows a text longer than its place whole.
#include "UnwrapWindows.h"
#include "core/detect/RingDetect.h"
#include "core/imagefiles/Imgfiles.h"
#include "core/runtime/Messages.h"
#include "core/sampling/RingGeometry.h"
#include "platform/ImageControl.h"
#include "platform/SpinEdit.h"
#include "platform/StatusPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <cmath>

using namespace anulex;
using namespace anulex::test;

namespace {

using SubPixel = TUnwrapWindowsTest;

TSpinEdit* const TForm2::*const Spins[]
    = { &TForm2::SpinX, &TForm2::SpinY, &TForm2::SpinInner, &TForm2::SpinOuter };

// A bright annulus on a dark ground around a centre between pixels, each pixel the mean over 4 x 4
// points of it, so that its edges lie between whole pixels.
TRgb Annulus(int X, int Y)
{
    int inside = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const double dx = X - 0.375 + 0.25 * i - 150.3, dy = Y - 0.375 + 0.25 * j - 140.7;
            const double r = std::sqrt(dx * dx + dy * dy);
            inside += r > 40.4 && r < 90.6;
        }
    const auto v = uint8_t(30 + (200 - 30) * inside / 16);
    return { v, v, v };
}

// The detection on the file's pixels, as the window gives them to it.
TRingDetection DetectInFile(const std::string& path)
{
    TTiffFile file(path, false);
    EXPECT_EQ(file.ReadHeader(), 0);
    std::vector<uint8_t> pixels;
    for (int16_t y = 1; y <= file.Height; ++y)
        for (int16_t x = 1; x <= file.Width; ++x) {
            uint8_t r = 0, g = 0, b = 0;
            file.GetPixel(x, y, r, g, b);
            pixels.insert(pixels.end(), { r, g, b });
        }
    return DetectRing({ file.Width, file.Height, 3, 8, ptrdiff_t(file.Width) * 3, pixels.data() });
}

double ToATenth(double v) { return std::round(v * 10) / 10; }

// The pointer moved to At on the picture, wherever the view is scrolled.
void MovePointer(TForm2* window, QPoint At)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(At), window->Image1->mapToGlobal(QPointF(At)),
        Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(window->Image1, &move);
}

TEST_F(SubPixel, IsOffAtFirstAndLeavesEveryControlWhole)
{
    TForm2* window = Stretch(WriteGrey("image.tif", 320, 320)); // 1:1
    ASSERT_NE(window->SubPixelBox, nullptr);
    EXPECT_EQ(window->SubPixelBox->text().toStdString(), msg::SubPixelCheck);
    EXPECT_EQ(window->SubPixelBox->parentWidget(), window->StretchPanel);
    EXPECT_TRUE(window->SubPixelBox->isVisible());
    EXPECT_FALSE(window->SubPixelBox->isChecked());
    EXPECT_FALSE(window->SubPixel());
    // Between the centre's fields and the radii's heading, clear of both.
    EXPECT_GT(window->SubPixelBox->y(), window->SpinY->geometry().bottom());
    EXPECT_LT(window->SubPixelBox->geometry().bottom(), window->Label6->y());
    for (TSpinEdit* const TForm2::*spin : Spins) {
        SCOPED_TRACE((window->*spin)->objectName().toStdString());
        EXPECT_FALSE((window->*spin)->Tenths());
        EXPECT_EQ((window->*spin)->x(), 72);
        EXPECT_EQ((window->*spin)->width(), 65);
    }
    EXPECT_EQ(window->SpinX->text(), "160");
    // At 8:1 a click sets the whole pixel under the pointer, and the readout is the classic one.
    window->ZoomBy(5, QPoint(0, 0));
    ASSERT_EQ(window->Zoom(), (TForm2::TZoom { 8, 1 }));
    Status.clear();
    MovePointer(window, QPoint(1277, 168));
    ASSERT_FALSE(Status.empty());
    EXPECT_EQ(Status.back(), msg::PointerPosition(160, 22));
    QTest::mouseClick(window->Image1, Qt::LeftButton, Qt::NoModifier, QPoint(1277, 168));
    EXPECT_EQ(window->Ring(), (TForm2::TRing { 160, 22, 80, 160 }));
    EXPECT_TRUE(window->WholeRing());
}

struct ClickCase {
    const char* Name;
    int Width, Height; // of the file
    int ZoomSteps; // from the reduced view
    TForm2::TZoom Zoom;
    QPoint At; // on Image1
    double X, Y; // the centre that a click there sets
    const char* Readout;
};
void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.Name; }

const ClickCase ClickCases[] = {
    // At 1:1 each screen pixel is one source pixel: the click hits its middle.
    { "OneToOne", 320, 320, 0, { 1, 1 }, { 159, 20 }, 160.0, 21.0, "X= 160.0  Y=  21.0" },
    // At 2:1 a screen pixel holds the middle of a source pixel or its edge.
    { "TwoToOne", 320, 320, 1, { 2, 1 }, { 318, 41 }, 159.5, 21.0, "X= 159.5  Y=  21.0" },
    // At 3:1, the tenth nearest the middle of a screen pixel that holds no whole or half.
    { "ThreeToOne", 320, 320, 2, { 3, 1 }, { 479, 62 }, 160.3, 21.3, "X= 160.3  Y=  21.3" },
    // At 8:1, a pixel's middle, the tenths between, and its edge.
    { "EightToOneOnAPixelsMiddle", 320, 320, 5, { 8, 1 }, { 1276, 163 }, 160.0, 20.9,
        "X= 160.0  Y=  20.9" },
    { "EightToOneOnAnEdge", 320, 320, 5, { 8, 1 }, { 1277, 168 }, 160.2, 21.5,
        "X= 160.2  Y=  21.5" },
    // Below 1:1 a click sets the whole pixel that the screen shows, as without Sub-pixel.
    { "BelowOneToOneStaysWhole", 1000, 700, 0, { 1, 2 }, { 10, 20 }, 22, 42, "X =   22  Y =   42" },
};

class SubPixelClickTest : public SubPixel, public ::testing::WithParamInterface<ClickCase> { };

TEST_P(SubPixelClickTest, AClickAndTheReadoutHitATenthAtOneToOneAndAbove)
{
    const ClickCase& c = GetParam();
    TForm2* window = Stretch(WriteGrey("image.tif", c.Width, c.Height));
    window->SubPixelBox->click();
    ASSERT_TRUE(window->SubPixel());
    window->ZoomBy(c.ZoomSteps, QPoint(0, 0));
    ASSERT_EQ(window->Zoom(), c.Zoom);
    Status.clear();
    MovePointer(window, c.At);
    ASSERT_FALSE(Status.empty());
    EXPECT_EQ(Status.back(), c.Readout);
    EXPECT_EQ(window->SourcePointAt(c.At), QPointF(c.X, c.Y));
    QTest::mouseClick(window->Image1, Qt::LeftButton, Qt::NoModifier, c.At);
    EXPECT_EQ(window->SpinX->RealValue(), c.X);
    EXPECT_EQ(window->SpinY->RealValue(), c.Y);
    EXPECT_EQ(window->SpinX->text(), QString::number(c.X, 'f', 1));
    // The centre's handle is drawn where the click was.
    const QPointF handle = window->CentreHandle();
    EXPECT_LE(std::abs(handle.x() - (c.At.x() + 0.5)), 0.5 * c.Zoom.Num / c.Zoom.Den + 0.5);
    EXPECT_LE(std::abs(handle.y() - (c.At.y() + 0.5)), 0.5 * c.Zoom.Num / c.Zoom.Den + 0.5);
}

INSTANTIATE_TEST_SUITE_P(Zooms, SubPixelClickTest, ::testing::ValuesIn(ClickCases),
    [](const auto& test) { return std::string(test.param.Name); });

TEST_F(SubPixel, TypedTenthsDragsAndRadiusClicksKeepTenths)
{
    TForm2* window = Stretch(WriteGrey("image.tif", 320, 320));
    window->SubPixelBox->click();
    for (TSpinEdit* const TForm2::*spin : Spins) {
        SCOPED_TRACE((window->*spin)->objectName().toStdString());
        EXPECT_TRUE((window->*spin)->Tenths());
        EXPECT_EQ((window->*spin)->geometry().right(), window->StretchPanel->width() - 4)
            << "widened to the panel's edge for the tenths";
    }
    EXPECT_EQ(window->SpinInner->text(), "80.0");
    // Typed, to the nearest tenth.
    window->SpinX->setFocus();
    window->SpinX->selectAll();
    QTest::keyClicks(window->SpinX, "150.26");
    QTest::keyClick(window->SpinX, Qt::Key_Return);
    EXPECT_EQ(window->SpinX->RealValue(), 150.3);
    window->SetRing({ 160, 21, 40.5, 80.5 });
    window->ZoomBy(5, QPoint(0, 0)); // 8:1
    // Shift-click: the distance from the centre to (173.0, 25.0), to a tenth.
    QTest::mouseClick(window->Image1, Qt::LeftButton, Qt::ShiftModifier, QPoint(1380, 196));
    EXPECT_EQ(window->SpinInner->RealValue(), 13.6);
    // Dragging the outer circle's handle and the centre's.
    auto drag = [&](QPointF from, QPoint to) {
        const QPoint start = from.toPoint();
        QTest::mousePress(window->Image1, Qt::LeftButton, Qt::NoModifier, start);
        QTest::mouseMove(window->Image1, (start + to) / 2);
        QTest::mouseMove(window->Image1, to);
        QTest::mouseRelease(window->Image1, Qt::LeftButton, Qt::NoModifier, to);
    };
    drag(window->OuterHandle(), QPoint(1277 + 8 * 70, 163)); // to (230.2, 20.9)
    EXPECT_EQ(window->SpinOuter->RealValue(), ToATenth(std::hypot(70.2, 0.1)));
    drag(window->CentreHandle(), QPoint(1277, 168));
    EXPECT_EQ(window->Ring(), (TForm2::TRing { 160.2, 21.5, 13.6, 70.2 }));
}

TEST_F(SubPixel, TurningItOffRoundsHalfAwayFromZeroAsOneStepThatUndoTakesBack)
{
    TForm2* window = Stretch(WriteGrey("image.tif", 320, 320));
    const TForm2::TRing start = window->Ring();
    window->SubPixelBox->click();
    EXPECT_EQ(window->Ring(), start) << "turning it on changes no value";
    const TForm2::TRing tenths { 160.5, 20.4, 40.25, 80.56 };
    window->SetRing(tenths);
    const TForm2::TRing held { 160.5, 20.4, 40.3, 80.6 }; // each to the nearest tenth
    EXPECT_EQ(window->Ring(), held);
    EXPECT_FALSE(window->WholeRing());

    window->SubPixelBox->click();
    const TForm2::TRing rounded { 161, 20, 40, 81 };
    EXPECT_EQ(window->Ring(), rounded);
    EXPECT_TRUE(window->WholeRing());
    EXPECT_EQ(window->SpinX->text(), "161");
    EXPECT_EQ(window->SpinX->width(), 65) << "back to its place";

    window->UndoRing();
    EXPECT_TRUE(window->SubPixelBox->isChecked());
    EXPECT_EQ(window->Ring(), held);
    EXPECT_EQ(window->SpinOuter->text(), "80.6");
    window->RedoRing();
    EXPECT_FALSE(window->SubPixelBox->isChecked());
    EXPECT_EQ(window->Ring(), rounded);
    window->UndoRing();
    window->UndoRing();
    EXPECT_EQ(window->Ring(), start);
    EXPECT_TRUE(window->SubPixelBox->isChecked());
    window->UndoRing();
    EXPECT_FALSE(window->SubPixelBox->isChecked()) << "turning it on is a step too";
    EXPECT_FALSE(window->CanUndoRing());
    window->RedoRing();
    window->RedoRing();
    EXPECT_EQ(window->Ring(), held);
    // A whole ring loses nothing when it is turned off.
    window->SetRing({ 100, 90, 30, 70 });
    window->SubPixelBox->click();
    EXPECT_EQ(window->Ring(), (TForm2::TRing { 100, 90, 30, 70 }));
}

TEST_F(SubPixel, FindRingKeepsTenthsAndItsResultShowsWhole)
{
    const std::string path = WriteRgb("image.tif", 300, 280, Annulus);
    const TRingDetection found = DetectInFile(path);
    ASSERT_TRUE(found.Found);
    TForm2* window = Stretch(path);
    const QRect place = window->Panel2->geometry();
    window->SubPixelBox->click();
    window->FindRingButton->click();
    const TForm2::TRing want { ToATenth(found.CentreX), ToATenth(found.CentreY),
        ToATenth(found.Inner), ToATenth(found.Outer) };
    EXPECT_EQ(window->Ring(), want);
    EXPECT_FALSE(window->WholeRing()) << "a ring between whole pixels";
    EXPECT_NEAR(window->Ring().X, 150.3, 0.15);
    EXPECT_NEAR(window->Ring().Inner, 40.4, 0.25);

    // The result is wider than the status line's place: it widens to the left over the picture,
    // its right edge where it was, and shows the text whole.
    const QString text = QString::fromStdString(msg::RingFound(found.Residual, found.Confidence));
    EXPECT_EQ(window->Panel2->text(), text);
    const QRect wide = window->Panel2->geometry();
    EXPECT_LT(wide.left(), window->StretchPanel->x());
    EXPECT_EQ(wide.right(), place.right());
    EXPECT_EQ(wide.top(), place.top());
    EXPECT_EQ(wide.height(), place.height());
    EXPECT_GE(wide.width(), window->Panel2->sizeHint().width());
    EXPECT_TRUE(window->Panel2->toolTip().isEmpty());
    // Undo takes the found ring back in one step; the next short text gives the place back.
    window->UndoRing();
    EXPECT_EQ(window->Ring(), (TForm2::TRing { 150, 140, 72, 145 }));
    MovePointer(window, QPoint(10, 10));
    EXPECT_EQ(window->Panel2->geometry(), place);
}

TEST_F(SubPixel, AWholeStatusTextWiderThanTheWindowIsCutWithItsWholeTextInTheTooltip)
{
    TForm2* window = Stretch(WriteGrey("image.tif", 320, 320));
    const QRect place = window->Panel2->geometry();
    // The texts of the reading, the preview and the save keep the status line's place, as they
    // always have, also one that it cuts.
    window->ShowStatus(QString::fromStdString(msg::ConvertingRow(12345)));
    EXPECT_EQ(window->Panel2->geometry(), place);
    const QString text = QString(300, QLatin1Char('x'));
    window->ShowWholeStatus(text);
    EXPECT_EQ(window->Panel2->geometry(), QRect(1, place.top(), window->width() - 2, 25));
    EXPECT_EQ(window->Panel2->toolTip(), text);
    window->ShowStatus(QString::fromStdString(std::string(msg::Done)));
    EXPECT_EQ(window->Panel2->geometry(), place);
    EXPECT_TRUE(window->Panel2->toolTip().isEmpty());
}

TEST_F(SubPixel, RingFilesAndTheKeptRingKeepTenths)
{
    const std::string path = WriteGrey("image.tif", 400, 300);
    TForm2* first = Stretch(path);
    first->SubPixelBox->click();
    const TForm2::TRing ring { 160.5, 100.2, 40.3, 80.7 };
    first->SetRing(ring);
    const QString file = QString::fromStdString(Dir->File("camera.json"));
    Boxes->Then(TModalAnswer::Accepted, file);
    first->SaveRingAction->trigger();
    first->close();
    // The same file again: its ring and the Sub-pixel choice.
    TForm2* second = Stretch(path);
    EXPECT_TRUE(second->SubPixelBox->isChecked());
    EXPECT_EQ(second->Ring(), ring);
    // The ring file on another file of that size, into a window with Sub-pixel on.
    TForm2* other = Stretch(WriteGrey("other.tif", 400, 300));
    EXPECT_FALSE(other->SubPixelBox->isChecked());
    other->SubPixelBox->click();
    Boxes->Then(TModalAnswer::Accepted, file);
    other->LoadRingAction->trigger();
    EXPECT_EQ(other->Ring(), ring);
}

TEST_F(SubPixel, TheLivePreviewFollowsTheRingBetweenWholePixels)
{
    const std::string path = WriteRgb("image.tif", 120, 100, PositionColour);
    TForm2* window = Stretch(path);
    window->SubPixelBox->click();
    window->SetRing({ 60.5, 50.5, 10.3, 60.7 });
    window->PreviewButton->click();
    ASSERT_NE(PreviewForm, nullptr);
    PreviewForm->resize(300, 80);
    window->SpinX->SetRealValue(61.4); // a change of the ring redraws it at the new size
    QTest::qWait(1);
    QCoreApplication::processEvents();
    const QImage live = PreviewForm->Strip();
    ASSERT_EQ(live.size(), QSize(300, 80));
    // Every strip pixel is the source pixel nearest its position in the real-valued mapping.
    TRingGeometry ring;
    ring.CentreX = 61.4;
    ring.CentreY = 50.5;
    ring.Inner = 10.3;
    ring.Outer = 60.7;
    ring.Rows = 80;
    ring.Columns = 300;
    const TRingMapping mapping(ring);
    for (int k = 1; k < 80; ++k)
        for (int c = 1; c < 300; ++c) {
            double fx = 0, fy = 0;
            mapping.ToSource(c, k, fx, fy);
            const int x = int(std::nearbyint(fx)), y = int(std::nearbyint(fy));
            const TRgb p = PositionColour(x, y);
            const QRgb want
                = x >= 1 && x <= 120 && y >= 1 && y <= 100 ? qRgb(p.R, p.G, p.B) : qRgb(0, 0, 0);
            if (live.pixel(c, k) != want) {
                ADD_FAILURE() << "strip (" << c << ", " << k << ") from (" << fx << ", " << fy
                              << ")";
                return;
            }
        }
}

// The save with a ring to a tenth of a pixel, and anulex-cli unwrap with the same decimals.
struct CliCase {
    const char* Name;
    TForm2::TRing Ring;
    int32_t Height, Width;
    bool Round, Rotate;
    const char* Interpolate = "nearest";
};
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.Name; }

class SubPixelSaveTest : public SubPixel, public ::testing::WithParamInterface<CliCase> { };

TEST_P(SubPixelSaveTest, SavedFileIsByteIdenticalToTheCommandLineSave)
{
    const CliCase& c = GetParam();
    const std::string cli = std::string(ANULEX_BINARY_DIR) + "/src/cli/anulex-cli";
    ASSERT_TRUE(FileExists(cli)) << cli;
    const std::string source = WriteRgb("image.tif", 300, 200, PatternRgb);
    TForm2* window = Stretch(source);
    window->SubPixelBox->click();
    window->SetRing(c.Ring);
    ASSERT_EQ(window->Ring(), c.Ring);
    const std::string gui = Dir->File("gui.tif");
    Boxes
        ->ThenForm(
            [&](QDialog& form) {
                auto& dialog = dynamic_cast<TSaveStretchedForm&>(form);
                dialog.SpinYSave->SetValue(c.Height);
                dialog.SpinXSave->SetValue(c.Width);
                dialog.CheckRound->setChecked(c.Round);
                dialog.CheckRotate->setChecked(c.Rotate);
                dialog.ComboInterpolate->setCurrentText(c.Interpolate);
            },
            true)
        .Then(TModalAnswer::Accepted, QString::fromStdString(gui));
    window->SaveButton->click();
    SaveStretchedForm->ComboInterpolate->setCurrentIndex(0); // the next case starts classic

    auto decimal = [](double v) { return QString::number(v, 'f', 1).toStdString(); };
    std::string command = cli + " unwrap " + source + " " + Dir->File("cli.tif") + " --centre "
        + decimal(c.Ring.X) + "," + decimal(c.Ring.Y) + " --inner " + decimal(c.Ring.Inner)
        + " --outer " + decimal(c.Ring.Outer) + " --height " + std::to_string(c.Height)
        + " --width " + std::to_string(c.Width) + " --interpolate " + c.Interpolate;
    if (!c.Round)
        command += " --no-round";
    if (!c.Rotate)
        command += " --no-rotate";
    ASSERT_EQ(RunCommand(command), 0) << command;
    const TBytes fromGui = ReadBytes(gui);
    const TBytes fromCli = ReadBytes(Dir->File("cli.tif"));
    ASSERT_FALSE(fromGui.empty());
    EXPECT_EQ(FirstDifference(fromGui, fromCli), -1)
        << "sizes " << fromGui.size() << " and " << fromCli.size();
}

const CliCase SaveCases[] = {
    { "DecimalRingAtTheDefaults", { 150.5, 100.3, 40.3, 90.7 }, 76, 384, true, true },
    { "DecimalRingPartlyOffThePictureUnrotated", { 40.2, 150.5, 20.5, 90.1 }, 50, 100, false,
        false },
    { "DecimalRingBilinear", { 120.7, 90.1, 10.4, 80.6 }, 40, 200, false, true, "bilinear" },
    // Whole values with Sub-pixel on: the classic save, as the CLI makes it for whole values.
    { "WholeValuesGiveTheClassicSave", { 150, 100, 30, 95 }, 78, 433, true, false },
};
INSTANTIATE_TEST_SUITE_P(Cli, SubPixelSaveTest, ::testing::ValuesIn(SaveCases),
    [](const auto& test) { return std::string(test.param.Name); });

} // namespace
