// Placing the ring by hand: the zoom drawn from the source, clicks at the zoomed scale, the drag
// handles, undo and redo, the ring kept across a new window on the same file, the ring files,
// the live preview, the picture's bitmap against the per-pixel fill, and the windows' places.
#include "UnwrapWindows.h"
#include "codecs/ImageSource.h"
#include "core/imagefiles/Imgfiles.h"
#include "core/runtime/Messages.h"
#include "core/unwrapping/RingFile.h"
#include "gui/shell/HelpViewer.h"
#include "gui/shell/Rdtiff3.h"
#include "gui/unwrapping/Savestrd.h"
#include "platform/ImageControl.h"
#include "platform/SpinEdit.h"
#include "platform/StatusPanel.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSpinBox>
#include <QTest>
#include <cmath>
#include <optional>

using namespace anulex;
using namespace anulex::test;

namespace {

using PlacingTheRing = TUnwrapWindowsTest;

TForm2::TRing RingOf(TForm2* w) { return w->Ring(); }

// The screen's pixel at on the picture, without the ring.
QRgb PlainScreen(TForm2* window, QPoint at)
{
    // Moving the overlay out need not leave it empty, so it is set to null before the grab and put
    // back right after. The ring is then missing from this one grab, and later grabs on the same
    // window draw it again.
    auto overlay = std::move(window->Image1->Overlay);
    window->Image1->Overlay = nullptr;
    const QImage screen = window->Image1->grab(QRect(at, QSize(1, 1))).toImage();
    window->Image1->Overlay = std::move(overlay);
    return screen.pixel(0, 0);
}

// PositionColour gives a pixel a colour that PositionOf turns back into its coordinates, so a
// colour read off the screen tells which source pixel was drawn there. The test compares that
// position, the mapping by SourceAt and the values that a real click leaves in the spin edits.
TEST_F(PlacingTheRing, ZoomedViewsShowTheSourceAndClicksHitThePixelUnderThePointer)
{
    // 1400 x 900 is shown at 3:1; the levels run 1:3, 1:2, 1:1, 2:1, 3:1, 4:1, 6:1, 8:1.
    TForm2* window = Stretch(WriteRgb("image.tif", 1400, 900, PositionColour));
    ASSERT_EQ(window->Reduction, 3);
    ASSERT_EQ(window->ZoomLevels(), 8);
    // Level is an index into the list above, counted from 0 for 1:3, so 2 is 1:1 and 7 is 8:1.
    const struct {
        int Level, Num, Den;
    } levels[] = { { 1, 1, 2 }, { 2, 1, 1 }, { 3, 2, 1 }, { 7, 8, 1 } };
    for (const auto& l : levels) {
        SCOPED_TRACE(testing::Message() << l.Num << ":" << l.Den);
        // ZoomBy takes a number of steps, not a level, so the current level is subtracted. Going
        // from level 3 to level 7 is a call with 4.
        window->ZoomBy(l.Level - window->ZoomLevel(), QPoint(10, 10));
        EXPECT_EQ(window->Zoom(), (TForm2::TZoom { l.Num, l.Den }));
        // Multiplying before dividing keeps the integer arithmetic right: at 1:2 the size is 700 x
        // 450, while 1 / 2 taken first would give 0.
        EXPECT_EQ(window->Image1->size(), QSize(1400 * l.Num / l.Den, 900 * l.Num / l.Den));
        EXPECT_EQ(window->Panel2->text().toStdString(), msg::ZoomScale(l.Num, l.Den));
        // A point in view: what it shows is the source pixel that a click there sets.
        const QPoint viewport = window->ScrollBox1->viewport()->rect().center();
        // The image is larger than the viewport at high zoom and may be scrolled, so the
        // viewport's centre has to be mapped into the image's own coordinates before it is grabbed
        // and clicked.
        const QPoint at = window->Image1->mapFrom(window->ScrollBox1->viewport(), viewport);
        const QPoint source = PositionOf(PlainScreen(window, at));
        QTest::mouseClick(window->Image1, Qt::RightButton, Qt::NoModifier, at);
        EXPECT_EQ(QPoint(window->SpinX->Value(), window->SpinY->Value()), window->SourceAt(at));
        // Screen points count from 0 and source pixels from 1, hence the + 1: at 8:1 the screen
        // columns 16 to 23 give source column 3. Below 1:1 several source pixels share one screen
        // pixel, so the colour is not compared there.
        if (l.Num >= l.Den) {
            // One source pixel spans Num screen pixels: each of them selects it.
            EXPECT_EQ(window->SourceAt(at), QPoint(at.x() / l.Num + 1, at.y() / l.Num + 1));
            EXPECT_EQ(window->SourceAt(at), source);
        }
    }
    EXPECT_FALSE(window->Image1->Picture().isNull()) << "the bitmap stays as read";
}

// One set of choices in the save form, followed by the two angles expected from them. The angles
// are in degrees, and the test turns them into screen points with its own sine and cosine.
struct StartMarkCase {
    const char* Name;
    int Width;
    bool Round;
    // Empty leaves the start angle unticked, which is not the same as 0: the unticked classic
    // strip begins one column step past straight down.
    std::optional<double> StartAngle;
    bool Clockwise;
    double Arc;
    double MarkDegrees; // the angle of the first column: 0 straight down, counter-clockwise
    double TipDegrees; // where the arrow ends
};

// The mark and the arrow are read from the window after the save form's controls have been set,
// with no strip saved in between. They are checked twice: as computed coordinates, and as pixels
// drawn on the screen.
TEST_F(PlacingTheRing, TheStartMarkAndArrowShowWhereTheStripBeginsAndWhichWayItRuns)
{
    // 300 x 200 is shown at 1:1.
    TForm2* window = Stretch(WriteRgb("image.tif", 300, 200, [](int, int) {
        return TRgb { 90, 90, 90 };
    }));
    ASSERT_EQ(window->Reduction, 1);
    window->SpinX->SetValue(150);
    window->SpinY->SetValue(100);
    window->SpinInner->SetValue(30);
    window->SpinOuter->SetValue(80);
    ASSERT_NE(SaveStretchedForm, nullptr);
    // The arrow ends 60 degrees on from the mark, or at the end of the arc if that is shorter.
    // Clockwise subtracts: a start at 90 ends at 30. The 25 degree arc from 180 ends at 205. For a
    // classic width of 96 the mark is at 360 / 96 = 3.75 and the tip at 63.75.
    const StartMarkCase cases[] = {
        // The classic first column: one step of 360 / 384 degrees past straight down.
        { "Classic", 384, true, {}, false, 360, 360.0 / 384, 360.0 / 384 + 60 },
        // The width as the save rounds it: 100 columns round to 96.
        { "ClassicRounded", 100, true, {}, false, 360, 360.0 / 96, 360.0 / 96 + 60 },
        { "ClassicUnrounded", 100, false, {}, false, 360, 3.6, 63.6 },
        { "ClassicClockwise", 384, true, {}, true, 360, -360.0 / 384, -360.0 / 384 - 60 },
        { "StartRightCounterClockwise", 384, true, 90, false, 360, 90, 150 },
        { "StartRightClockwise", 384, true, 90, true, 360, 90, 30 },
        { "ShortArc", 384, true, 180, false, 25, 180, 205 },
    };
    // Sine goes to x and cosine to y because 0 degrees points down the picture, where y grows. At
    // 90 degrees and radius 30 the point is (180, 100), to the right of the centre.
    auto screenAt = [&](double degrees, double r) {
        const double a = degrees / 180 * M_PI;
        return window->ScreenAt(150 + r * std::sin(a), 100 + r * std::cos(a));
    };
    // The window and the test may round their floating point steps differently, so points are
    // compared by distance and not for equality.
    auto near = [](QPointF a, QPointF b) { return QLineF(a, b).length() < 1e-9; };
    // The screen pixel that holds a point.
    auto pixelAt = [](QPointF p) { return QPoint(int(std::floor(p.x())), int(std::floor(p.y()))); };
    for (const StartMarkCase& c : cases) {
        SCOPED_TRACE(c.Name);
        SaveStretchedForm->SpinXSave->SetValue(c.Width);
        SaveStretchedForm->CheckRound->setChecked(c.Round);
        SaveStretchedForm->CheckStartAngle->setChecked(bool(c.StartAngle));
        // The value is set even when the box is unticked, so an angle from the case before does
        // not linger in the control.
        SaveStretchedForm->SpinStartAngle->setValue(c.StartAngle.value_or(0));
        SaveStretchedForm->CheckClockwise->setChecked(c.Clockwise);
        SaveStretchedForm->SpinArc->setValue(c.Arc);
        const QLineF mark = window->StartMark();
        EXPECT_TRUE(near(mark.p1(), screenAt(c.MarkDegrees, 30)))
            << mark.p1().x() << "," << mark.p1().y();
        EXPECT_TRUE(near(mark.p2(), screenAt(c.MarkDegrees, 80)))
            << mark.p2().x() << "," << mark.p2().y();
        const QPointF tip = window->DirectionArrowTip();
        // The arrow runs midway between the circles: (30 + 80) / 2 = 55.
        EXPECT_TRUE(near(tip, screenAt(c.TipDegrees, 55))) << tip.x() << "," << tip.y();

        // The mark and the arrow's tip are drawn there in their colour, which the plain picture
        // does not have.
        const QImage screen = window->Image1->grab().toImage();
        const QPoint middle = pixelAt(mark.center());
        for (const QPoint at : { middle, pixelAt(tip) }) {
            const QColor seen = screen.pixelColor(at);
            // These are limits and not an exact colour, because a slanted line can cover a pixel
            // partly and mix with the grey behind it. Grey 90 on its own fails all three: it is
            // below 150 in red and blue and above 60 in green.
            EXPECT_GT(seen.red(), 150) << at.x() << "," << at.y();
            EXPECT_LT(seen.green(), 60) << at.x() << "," << at.y();
            EXPECT_GT(seen.blue(), 150) << at.x() << "," << at.y();
            // The same pixel without the overlay is still the picture's grey, so the colour seen
            // above comes from the overlay and not from the bitmap.
            EXPECT_EQ(PlainScreen(window, at), qRgb(90, 90, 90));
        }
    }
    // Straight up from the centre, along a whole pixel's column: the mark's own colour exactly.
    const QImage screen = window->Image1->grab().toImage();
    // This relies on the last case of the table still being set: its start angle of 180 puts the
    // mark straight up, so the order of the cases matters here.
    EXPECT_EQ(screen.pixel(pixelAt(window->StartMark().center())), qRgb(255, 0, 255));

    // Back to the classic choices for the tests that follow.
    SaveStretchedForm->SpinXSave->SetValue(384);
    SaveStretchedForm->CheckRound->setChecked(true);
    SaveStretchedForm->CheckStartAngle->setChecked(false);
    SaveStretchedForm->SpinStartAngle->setValue(0);
    SaveStretchedForm->CheckClockwise->setChecked(false);
    SaveStretchedForm->SpinArc->setValue(360);
}

TEST_F(PlacingTheRing, ZoomKeepsThePointUnderThePointer)
{
    TForm2* window = Stretch(WriteRgb("image.tif", 1400, 900, PositionColour));
    // A small scroll box leaves the enlarged picture room to scroll, which is what lets the zoom
    // bring the point back under the pointer.
    window->ScrollBox1->resize(400, 400);
    const QPoint at(200, 150);
    const QPoint before = window->SourceAt(at);
    // The point is remembered in viewport coordinates, since the pointer stays put on the screen
    // while the image under it changes size and scrolls. After the zoom it is mapped back into the
    // image, where it has other coordinates.
    const QPoint onViewport = window->Image1->mapTo(window->ScrollBox1->viewport(), at);
    window->ZoomBy(5, at); // 1:3 to 6:1
    const QPoint after = window->Image1->mapFrom(window->ScrollBox1->viewport(), onViewport);
    // Within the three source pixels that one screen pixel spans at 1:3.
    EXPECT_LE(std::abs(window->SourceAt(after).x() - before.x()), 3);
    EXPECT_LE(std::abs(window->SourceAt(after).y() - before.y()), 3);
    // The wheel zooms one level a notch; + and - do the same.
    const int level = window->ZoomLevel();
    // Qt reports 120 units of angle for one usual wheel notch, and a negative value is a turn
    // towards the user, which zooms out.
    QWheelEvent wheel(QPointF(after), window->Image1->mapToGlobal(QPointF(after)), QPoint(),
        QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(window->Image1, &wheel);
    EXPECT_EQ(window->ZoomLevel(), level - 1);
    window->ZoomInAction->trigger();
    EXPECT_EQ(window->ZoomLevel(), level);
    // Steps beyond the ends of the list are cut off, so -100 stops at level 0.
    window->ZoomBy(-100, at);
    EXPECT_EQ(window->ZoomLevel(), 0);
    // 1400 / 3 is 466.67 and is cut down to 466; 900 / 3 is exactly 300.
    EXPECT_EQ(window->Image1->size(), QSize(466, 300));
}

TEST_F(PlacingTheRing, HandlesDragTheCentreAndEachCircle)
{
    TForm2* window = Stretch(WriteGrey("image.tif", 400, 300)); // 1:1, centre (200, 150)
    window->SetRing({ 200, 150, 40, 100 });
    // The drag goes through the midpoint, so the ring changes on more than one mouse move. The
    // undo check at the end needs this: however many moves a drag has, it must count as one step.
    auto drag = [&](QPointF from, QPoint to) {
        const QPoint start = from.toPoint();
        QTest::mousePress(window->Image1, Qt::LeftButton, Qt::NoModifier, start);
        QTest::mouseMove(window->Image1, (start + to) / 2);
        QTest::mouseMove(window->Image1, to);
        QTest::mouseRelease(window->Image1, Qt::LeftButton, Qt::NoModifier, to);
    };
    // At 1:1 a widget position is one less than its source pixel. Releasing at x = 319 means
    // column 320, and 320 - 200 gives the radius 120. The inner handle works the same way
    // downwards: y = 209 is row 210, and 210 - 150 gives 60.
    drag(window->OuterHandle(), QPoint(199 + 120, 149));
    EXPECT_EQ(RingOf(window), (TForm2::TRing { 200, 150, 40, 120 }));
    drag(window->InnerHandle(), QPoint(199, 149 + 60));
    EXPECT_EQ(RingOf(window), (TForm2::TRing { 200, 150, 60, 120 }));
    // Moving the centre takes the circles along with their radii unchanged, here to source pixel
    // (250, 100).
    drag(window->CentreHandle(), QPoint(249, 99));
    EXPECT_EQ(RingOf(window), (TForm2::TRing { 250, 100, 60, 120 }));
    // A press on a handle that does not move is a plain click.
    const QPoint near = window->CentreHandle().toPoint() + QPoint(2, 1);
    // The press is 2 right and 1 down of the handle, close enough to grab it. Without a move the
    // centre goes to the pixel under the pointer, as with a click elsewhere on the picture.
    QTest::mouseClick(window->Image1, Qt::LeftButton, Qt::NoModifier, near);
    EXPECT_EQ(RingOf(window),
        (TForm2::TRing {
            double(window->SourceAt(near).x()), double(window->SourceAt(near).y()), 60, 120 }));
    // Each drag is one step back.
    window->UndoRing();
    // The first undo takes back the plain click and the second the centre drag, which leaves the
    // radii from the two earlier drags in place.
    window->UndoRing();
    EXPECT_EQ(RingOf(window), (TForm2::TRing { 200, 150, 60, 120 }));
}

TEST_F(PlacingTheRing, UndoAndRedoTakeRingChangesBackAndForth)
{
    TForm2* window = Stretch(WriteGrey("image.tif", 400, 300));
    const TForm2::TRing start = RingOf(window);
    EXPECT_FALSE(window->CanUndoRing()) << "showing the file is no step";
    EXPECT_FALSE(window->UndoAction->isEnabled());
    window->SpinInner->SetValue(30); // a spin edit
    // Widget point (99, 49) is source pixel (100, 50). The click sets X and Y, two spin edits, yet
    // has to be recorded as a single step.
    QTest::mouseClick(window->Image1, Qt::LeftButton, Qt::NoModifier, QPoint(99, 49)); // a click
    const TForm2::TRing last = RingOf(window);
    EXPECT_EQ(last, (TForm2::TRing { 100, 50, 30, start.Outer }));

    window->activateWindow();
    window->setFocus();
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(RingOf(window), (TForm2::TRing { start.X, start.Y, 30, start.Outer }))
        << "the click's two values go back as one";
    // Ctrl+Z works with the focus in a spin edit too.
    window->SpinX->setFocus();
    QTest::keyClick(window->SpinX, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(RingOf(window), start);
    EXPECT_FALSE(window->CanUndoRing());
    // The two redo keys go to different widgets, one to the spin edit and one to the window, so
    // both routes are covered. Together they restore the spin edit's step and then the click.
    QTest::keyClick(window->SpinX, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(RingOf(window), last);
    EXPECT_FALSE(window->CanRedoRing());
    // A new change after an undo drops what could be redone.
    window->UndoRing();
    // The undo just before leaves one step to redo, so the change made here really has something
    // to drop.
    window->SpinOuter->SetValue(200);
    EXPECT_FALSE(window->CanRedoRing());
}

TEST_F(PlacingTheRing, AFileKeepsItsRingWhenItsWindowClosesAndOpensAgain)
{
    const std::string path = WriteGrey("image.tif", 400, 300);
    TForm2* first = Stretch(path);
    first->SetRing({ 123, 45, 67, 89 });
    // The window is closed before the file is opened again, so the second window can only get the
    // ring from what was kept for the file. Restoring it is not an undo step.
    first->close();
    TForm2* second = Stretch(path);
    EXPECT_EQ(RingOf(second), (TForm2::TRing { 123, 45, 67, 89 }));
    EXPECT_FALSE(second->CanUndoRing());
    // Another file gets its defaults.
    TForm2* other = Stretch(WriteGrey("other.tif", 400, 300));
    // The defaults follow from the size: the centre is half of each side, the outer radius is (400
    // + 300) / 4 = 175, and the inner radius is half of that, 87.5, cut down to 87.
    EXPECT_EQ(RingOf(other), (TForm2::TRing { 200, 150, 87, 175 }));
}

TEST_F(PlacingTheRing, ARingFileFitsAnotherFileOfTheCameraAndRefusesWhatIsNoRing)
{
    TForm2* small = Stretch(WriteGrey("small.tif", 400, 300));
    small->SetRing({ 100, 75, 35, 70 });
    const QString ring = QString::fromStdString(Dir->File("camera.json"));
    // Answers are queued before the action is triggered, because the dialog asks for one while the
    // trigger call is still running.
    Boxes->Then(TModalAnswer::Accepted, ring);
    small->SaveRingAction->trigger();
    EXPECT_EQ(Boxes->Requests.back().Kind, TModalKind::SaveFile);
    EXPECT_EQ(Boxes->Requests.back().DefaultExt, "json");
    TRelativeRing relative;
    std::string refusal;
    ASSERT_TRUE(ReadRingFile(Dir->File("camera.json"), relative, refusal));
    // The file holds fractions, not pixels. Column 100 has its middle 99.5 pixels from the left
    // edge, so it is stored as 99.5 / 400. Radii are divided by the mean of the two sides, (400 +
    // 300) / 2 = 350.
    EXPECT_DOUBLE_EQ(relative.CentreX, 99.5 / 400);
    EXPECT_DOUBLE_EQ(relative.Inner, 35.0 / 350);

    TForm2* large = Stretch(WriteGrey("large.tif", 800, 600));
    Boxes->Then(TModalAnswer::Accepted, ring);
    large->LoadRingAction->trigger();
    // At twice the size the centre comes to 99.5 / 400 * 800 + 0.5 = 199.5, which rounds to 200.
    // The radii are fractions of the new mean side of 700: 0.1 gives 70 and 0.2 gives 140.
    EXPECT_EQ(RingOf(large), (TForm2::TRing { 200, 150, 70, 140 }));
    large->UndoRing();
    EXPECT_EQ(RingOf(large), (TForm2::TRing { 400, 300, 175, 350 })) << "a load is one step";

    // An empty array is valid JSON but holds no ring, so the refusal has to come from looking at
    // the content. Two answers are queued, one for the file dialog and one for the message, and
    // the ring must stay as it was.
    WriteBytes(Dir->File("bad.json"), TBytes { '[', ']' });
    Boxes->Then(TModalAnswer::Accepted, QString::fromStdString(Dir->File("bad.json")))
        .Then(TModalAnswer::Ok);
    large->LoadRingAction->trigger();
    EXPECT_EQ(Boxes->Requests.back().Kind, TModalKind::Message);
    EXPECT_EQ(Boxes->Requests.back().Text.toStdString(), msg::RingFileRefused);
    EXPECT_EQ(RingOf(large), (TForm2::TRing { 400, 300, 175, 350 }));
}

TEST_F(PlacingTheRing, TheLivePreviewFollowsEveryChangeFromTheSource)
{
    TForm2* window = Stretch(WriteRgb("image.tif", 1000, 700, PositionColour)); // 2:1
    window->PreviewButton->click();
    ASSERT_NE(PreviewForm, nullptr);
    const QImage pressed = PreviewForm->Strip();
    window->SetRing({ 501, 351, 101, 301 });
    // Runs the event loop so that a redraw waiting there is done before the strip is read.
    QTest::qWait(1);
    QCoreApplication::processEvents();
    const QImage live = PreviewForm->Strip();
    ASSERT_EQ(live.size(), PreviewForm->size());
    EXPECT_NE(live, pressed);
    // Each strip pixel holds the source pixel (odd columns and rows too: not the 2:1 bitmap's).
    TUnwrapGeometry geometry = window->CurrentGeometry();
    // Setup takes the height first and then the width, the reverse of the usual Qt order.
    geometry.Setup(int16_t(live.height()), int16_t(live.width()));
    bool oddSeen = false;
    // Strip rows and columns count from 1 here, so row 0 and column 0 are left out. The samples
    // take in both ends and the middle, where the ring's far sides are reached.
    for (int k : { 1, live.height() / 2, live.height() - 1 })
        for (int c : { 1, 7, live.width() / 3, live.width() - 1 }) {
            SCOPED_TRACE(testing::Message() << "strip (" << c << ", " << k << ")");
            int16_t x = 0, y = 0;
            geometry.UnwrapToSource(int16_t(c), int16_t(k), x, y);
            EXPECT_EQ(PositionOf(live.pixel(c, k)), QPoint(x, y));
            // The 2:1 bitmap is filled from even source columns, so an odd column that matches can
            // only have come from the source. The flag makes sure that the samples did include
            // one.
            oddSeen = oddSeen || (x % 2 == 1);
        }
    EXPECT_TRUE(oddSeen);
    // Closed, it follows no more.
    PreviewForm->hide();
    // The ring does change here, but a hidden preview must keep the strip it had.
    window->SpinOuter->SetValue(250);
    QCoreApplication::processEvents();
    EXPECT_EQ(PreviewForm->Strip(), live);
}

TEST_F(PlacingTheRing, TheLivePreviewShowsTheStripThatTheSaveMakesWithTheMoreSectionsChoices)
{
    struct Case {
        const char* Name;
        const char* Interpolate;
        bool Antialias;
        bool Clockwise;
        std::optional<double> StartAngle;
        const char* Outside;
    };
    const Case cases[] = {
        { "Bilinear", "bilinear", false, false, {}, "black" },
        { "BicubicAntialiasedClockwiseFromAStart", "bicubic", true, true, 45, "edge" },
        { "NearestFromAStart", "nearest", false, false, 200, "black" },
        { "TransparentOverBlack", "bspline", false, false, {}, "transparent" },
    };
    // The ring reaches past the picture's left edge.
    TForm2* window = Stretch(WriteRgb("image.tif", 300, 200, PositionColour));
    // The outer circle runs to column 70 - 90 = -20, so part of the strip lies outside the picture
    // and the choice for outside pixels has an effect.
    window->SetRing({ 70, 100, 20, 90 });
    window->PreviewButton->click();
    ASSERT_NE(PreviewForm, nullptr);
    const QImage classic = PreviewForm->Strip();
    const int w = classic.width(), h = classic.height();
    ASSERT_LE(w, 6000);
    ASSERT_LE(h, 1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The save is given the preview's own size, with rounding and rotation off, so that the
        // saved file and the live strip can be compared pixel by pixel without scaling.
        SaveStretchedForm->SpinXSave->SetValue(w);
        SaveStretchedForm->SpinYSave->SetValue(h);
        SaveStretchedForm->CheckRound->setChecked(false);
        SaveStretchedForm->CheckRotate->setChecked(false);
        SaveStretchedForm->ComboInterpolate->setCurrentText(c.Interpolate);
        SaveStretchedForm->CheckAntialias->setChecked(c.Antialias);
        SaveStretchedForm->CheckClockwise->setChecked(c.Clockwise);
        SaveStretchedForm->CheckStartAngle->setChecked(bool(c.StartAngle));
        SaveStretchedForm->SpinStartAngle->setValue(c.StartAngle.value_or(0));
        SaveStretchedForm->ComboOutside->setCurrentText(c.Outside);
        // The dialog's choices show when it closes.
        SaveStretchedForm->done(QDialog::Accepted);
        QTest::qWait(1);
        QCoreApplication::processEvents();
        const QImage live = PreviewForm->Strip();
        ASSERT_EQ(live.size(), QSize(w, h));
        EXPECT_NE(live, classic);

        const std::string out = Dir->File(std::string(c.Name) + ".tif");
        window->SaveStrip(QString::fromStdString(out));
        auto saved = codecs::OpenImageSource(out).Source;
        ASSERT_NE(saved, nullptr);
        const int channels = saved->Info().Channels;
        ASSERT_EQ(saved->Info().Width, w);
        ASSERT_EQ(saved->Info().Height, h);
        std::vector<uint8_t> row(size_t(w) * size_t(channels));
        int differences = 0;
        for (int k = 1; k < h; ++k) {
            // The file's rows and columns count from 0 and the preview's from 1, so preview row k
            // is read as row k - 1, and column col starts at byte (col - 1) * channels.
            saved->ReadRows(k - 1, 1, 0, w, row.data(), row.size());
            for (int col = 1; col < w; ++col) {
                const uint8_t* p = row.data() + size_t(col - 1) * size_t(channels);
                // Without alpha as it is; with alpha, over black.
                const unsigned a = channels == 4 ? p[3] : 255;
                // Adding 127 before the division rounds to the nearest value: 200 at alpha 128
                // gives 25727 / 255 = 100. At alpha 255 the value comes out unchanged, so files
                // with and without alpha share this step.
                auto over = [&](unsigned v) { return int((v * a + 127) / 255); };
                if (live.pixel(col, k) != qRgb(over(p[0]), over(p[1]), over(p[2])))
                    ++differences;
            }
        }
        // Differences are counted and checked once, so a mismatch gives one number and not a
        // failure for thousands of pixels.
        EXPECT_EQ(differences, 0);
    }
    // The classic choices again: the classic preview, exactly as the Preview button draws it.
    SaveStretchedForm->ComboInterpolate->setCurrentText("nearest");
    SaveStretchedForm->CheckAntialias->setChecked(false);
    SaveStretchedForm->CheckClockwise->setChecked(false);
    SaveStretchedForm->CheckStartAngle->setChecked(false);
    SaveStretchedForm->ComboOutside->setCurrentText("black");
    SaveStretchedForm->done(QDialog::Accepted);
    window->PreviewButton->click();
    EXPECT_EQ(PreviewForm->Strip(), classic);
}

TEST_F(PlacingTheRing, ThePictureIsTheOnePixelByPixelFillOnEverySize)
{
    struct Case {
        int Width, Height, Samples;
    };
    // The sizes mix colour and grey, and some do not divide evenly, which brings the leftover rows
    // and columns at the edges into the comparison.
    for (const Case c : { Case { 500, 500, 3 }, Case { 501, 10, 1 }, Case { 1001, 703, 3 },
             Case { 1600, 1200, 1 } }) {
        SCOPED_TRACE(testing::Message() << c.Width << " x " << c.Height << " x " << c.Samples);
        const std::string path = c.Samples == 3
            ? WriteRgb("image.tif", c.Width, c.Height, PositionColour)
            : WriteGrey("image.tif", c.Width, c.Height);
        TForm2* window = Stretch(path);
        // The bitmap as GetPixel and SetPixel fill it, one pixel at a time.
        const int R = window->Reduction;
        TImage expected;
        expected.SetPictureSize(c.Width / R, c.Height / R);
        TTiffFile reader(path, false);
        ASSERT_EQ(reader.ReadHeader(), 0);
        // The source counts from 1, and the last pixel of a block stands for the whole block. With
        // a reduction of 2, columns 2, 4, 6 go to 1, 2, 3, and an odd last column is dropped.
        for (int r = R; r <= c.Height; r += R)
            for (int col = R; col <= c.Width; col += R) {
                uint8_t red = 0, green = 0, blue = 0;
                reader.GetPixel(int16_t(col), int16_t(r), red, green, blue);
                expected.SetPixel(col / R, r / R, qRgb(red, green, blue));
            }
        EXPECT_EQ(window->Image1->Picture(), expected.Picture());
        // The window is closed before the next case writes image.tif again under the same name.
        window->close();
    }
}

TEST_F(PlacingTheRing, WindowsOpenInPlacesOfTheirOwnAndFitTheScreen)
{
    TForm2* first = Stretch(WriteGrey("a.tif", 500, 500));
    TForm2* second = Stretch(WriteGrey("b.tif", 60, 40));
    EXPECT_NE(first->pos(), second->pos()) << "cascaded";
    // The 500 x 500 picture is shown whole at 1:1.
    EXPECT_GE(first->ScrollBox1->viewport()->width(), 500);
    EXPECT_GE(first->ScrollBox1->viewport()->height(), 500);
    // The available geometry leaves out what the desktop keeps for itself, such as a taskbar, so
    // it can be smaller than the screen.
    const QRect room = first->screen()->availableGeometry();
    EXPECT_TRUE(room.contains(first->geometry()));
    // The preview opens beside the image window, not over it.
    second->PreviewButton->click();
    EXPECT_FALSE(PreviewForm->geometry().intersects(second->geometry()));
    // The help window fits the screen.
    Form1->Contents1->trigger();
    EXPECT_LE(Form1->HelpViewer()->height(), room.height());
}

TEST_F(PlacingTheRing, SaveStretchedSavesTheImageWindowInFront)
{
    TForm2* older = Stretch(WriteRgb("older.tif", 60, 40, PositionColour));
    TForm2* newer = Stretch(WriteRgb("newer.tif", 80, 50, PositionColour));
    ASSERT_EQ(Form2, newer);
    QApplication::setActiveWindow(older);
    // The activation event is sent by hand, so the test does not depend on a window system that
    // really activates windows.
    QEvent change(QEvent::ActivationChange);
    QApplication::sendEvent(older, &change);
    ASSERT_EQ(TForm2::FrontImageWindow(), older);
    // The save form is accepted untouched and the file dialog after it is cancelled. Nothing is
    // written, but the dialog's suggested name has been recorded and shows which window was being
    // saved.
    Boxes->ThenForm([](QDialog&) {}, true).Then(TModalAnswer::Cancelled);
    Form1->SaveStretched1->trigger();
    ASSERT_EQ(Boxes->Requests.size(), 2u);
    EXPECT_EQ(Boxes->Requests[1].FileName.toStdString(), Dir->File("older.strip.tif"));
}

TEST_F(PlacingTheRing, SpinArrowsFollowAValueSetByAClick)
{
    TForm2* window = Stretch(WriteGrey("image.tif", 400, 300));
    window->SpinX->SetValue(1); // the down arrow greys
    // The click at x = 399 sets column 400, the largest value, straight from the smallest. Both
    // arrows have to change their look: down becomes usable and up greys.
    QTest::mouseClick(window->Image1, Qt::LeftButton, Qt::NoModifier, QPoint(399, 20));
    ASSERT_EQ(window->SpinX->Value(), 400);
    // Drawn as a spin edit that holds 400 of at most 400 from the start.
    TSpinEdit fresh(window->StretchPanel);
    // The size must equal that of the real spin edit for the two images to be comparable. The
    // shift of 200 down keeps the copy from covering it.
    fresh.setGeometry(window->SpinX->geometry().translated(0, 200));
    fresh.SetMinValue(1);
    fresh.SetMaxValue(400);
    fresh.SetValue(400);
    // A child widget made after its parent is already on screen stays hidden until it is shown.
    fresh.show();
    QApplication::processEvents();
    EXPECT_EQ(window->SpinX->grab().toImage(), fresh.grab().toImage());
}

TEST_F(PlacingTheRing, AFailedSaveLeavesNoRowInTheStatusLine)
{
    TForm2* window = Stretch(WriteRgb("image.tif", 60, 40, PositionColour));
    // The answers are used in order: the save form is accepted, the file name points into a folder
    // that does not exist, and the error box that follows is closed with OK.
    Boxes->ThenForm([](QDialog&) {}, true)
        .Then(TModalAnswer::Accepted, QString::fromStdString(Dir->File("no/such/folder/out.tif")))
        .Then(TModalAnswer::Ok);
    window->SaveButton->click();
    EXPECT_EQ(Boxes->Requests.back().Kind, TModalKind::ErrorBox);
    EXPECT_EQ(window->Panel2->text(), "");
}

TEST_F(PlacingTheRing, TheReportUsesTheFixedPitchFont)
{
    TEditForm report;
    EXPECT_EQ(report.Memo1->font().family(),
        QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
}

} // namespace
