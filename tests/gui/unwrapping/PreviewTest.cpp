// The preview: one window per image window, reused; the strip drawn at the client size from the
// displayed bitmap, kept so that it survives a repaint; black outside the bitmap.
#include "UnwrapWindows.h"
#include "core/runtime/Messages.h"
#include "platform/ImageControl.h"
#include "platform/SpinEdit.h"

#include <QPushButton>
#include <QTest>
#include <cmath>
#include <numbers>

using namespace anulex;
using namespace anulex::test;

namespace {

// PositionColour puts a pixel's place in the file into its colour and PositionOf reads it back, so
// these tests can tell which source pixel a strip pixel was drawn from.
class PreviewTest : public TUnwrapWindowsTest {
protected:
    // A 1000 x 700 file shown at 2:1 whose colours tell their source positions; the centre is
    // (500, 350), the inner radius 212 and the outer 425.
    TForm2* ShowPositions() { return Stretch(WriteRgb("image.tif", 1000, 700, PositionColour)); }

    // Hidden windows count too, since topLevelWidgets lists them; a closed preview that still
    // exists adds to the result.
    static int PreviewWindows()
    {
        int count = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            count += qobject_cast<TPreviewForm*>(w) != nullptr;
        return count;
    }
};

TEST_F(PreviewTest, TwoPressesUseOneWindow)
{
    TForm2* window = ShowPositions();
    EXPECT_EQ(PreviewForm, nullptr);
    QTest::mouseClick(window->PreviewButton, Qt::LeftButton);
    TPreviewForm* first = PreviewForm;
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(window->PreviewCreated);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->isWindow());
    // The preview has a parent and is still a window of its own, which is why PreviewWindows finds
    // it among the top-level widgets.
    EXPECT_EQ(first->parentWidget(), window);
    EXPECT_EQ(first->objectName(), "PreviewForm");
    EXPECT_EQ(first->windowTitle(), "Stretch Preview");

    QTest::mouseClick(window->PreviewButton, Qt::LeftButton);
    EXPECT_EQ(PreviewForm, first);
    EXPECT_EQ(PreviewWindows(), 1);
}

TEST_F(PreviewTest, ANewImageWindowGetsANewPreview)
{
    TForm2* window = ShowPositions();
    window->PreviewButton->click();
    TPreviewForm* first = PreviewForm;
    window->close();
    EXPECT_FALSE(first->isVisible()) << "closing the image window closes its preview";
    EXPECT_FALSE(window->PreviewCreated);

    TForm2* second = ShowPositions();
    second->PreviewButton->click();
    EXPECT_NE(PreviewForm, first);
    EXPECT_EQ(PreviewForm->parentWidget(), second);
    EXPECT_TRUE(PreviewForm->isVisible());
    EXPECT_FALSE(first->isVisible());
    // Closing hid the first preview without destroying it, so it is counted beside the new one.
    EXPECT_EQ(PreviewWindows(), 2);
}

TEST_F(PreviewTest, ANewPreviewIsOwnedByTheNewestImageWindow)
{
    TForm2* older = ShowPositions();
    TForm2* newer = ShowPositions();
    ASSERT_EQ(Form2, newer);
    older->PreviewButton->click();
    // The parent is Form2, the newest image window, while PreviewCreated is set on the window
    // whose button was pressed.
    EXPECT_EQ(PreviewForm->parentWidget(), newer);
    EXPECT_TRUE(older->PreviewCreated);
    EXPECT_FALSE(newer->PreviewCreated);
}

TEST_F(PreviewTest, APreviewThatAnotherWindowHidShowsAgainOnTheNextPress)
{
    TForm2* older = ShowPositions();
    older->PreviewButton->click();
    TForm2* newer = ShowPositions();
    // The newer window has no preview yet, so its press makes a second one and PreviewForm moves
    // on to it. The older window keeps PreviewCreated set and later reuses whatever PreviewForm
    // points to.
    newer->PreviewButton->click();
    TPreviewForm* current = PreviewForm;
    newer->close(); // hides the current preview
    ASSERT_FALSE(current->isVisible());

    // Gives the older window a ring of its own, so the pixel check below fails if the strip still
    // holds what the newer window drew.
    older->SpinInner->SetValue(100);
    older->PreviewButton->click();
    EXPECT_EQ(PreviewForm, current);
    EXPECT_TRUE(current->isVisible());
    int16_t x = 0, y = 0;
    older->Geometry.UnwrapToSource(1, 1, x, y);
    // The bitmap keeps one pixel in two, so an odd position folds to the even one below it: source
    // x 301 is bitmap column 150, whose colour tells 300.
    EXPECT_EQ(PositionOf(current->Strip().pixel(1, 1)), QPoint(2 * (x / 2), 2 * (y / 2)));
}

TEST_F(PreviewTest, StripTakesTheClientSizeOfEachPress)
{
    TForm2* window = ShowPositions();
    window->PreviewButton->click();
    const QSize designed = PreviewForm->size();
    EXPECT_EQ(PreviewForm->Strip().size(), designed);

    PreviewForm->resize(420, 130);
    Status.clear();
    window->PreviewButton->click();
    EXPECT_EQ(PreviewForm->Strip().size(), QSize(420, 130));
    EXPECT_DOUBLE_EQ(window->Geometry.AngleStep, 2 * std::numbers::pi / 420);
    // The ring is 425 - 212 = 213 source pixels wide, so each of the 130 rows moves out by about
    // 1.64.
    EXPECT_DOUBLE_EQ(window->Geometry.RadialStep, 213.0 / 130);

    std::vector<std::string> expected;
    for (int k = 1; k <= 130; ++k)
        expected.push_back(msg::ProcessingRow(k));
    expected.emplace_back(msg::Done);
    EXPECT_EQ(Status, expected);
}

double DistanceFromCentre(QPoint p) { return std::hypot(p.x() - 500.0, p.y() - 350.0); }

TEST_F(PreviewTest, RowsRunFromTheInnerToTheOuterCircleAroundTheCentre)
{
    TForm2* window = ShowPositions();
    window->PreviewButton->click();
    PreviewForm->resize(360, 60);
    window->PreviewButton->click();
    const QImage& strip = PreviewForm->Strip();
    ASSERT_EQ(strip.size(), QSize(360, 60));
    // 213 / 60 = 3.55 source pixels a row: row 1 lies at radius 215.55, row 30 at 318.5 and row 59
    // at 421.45.
    const double step = (425.0 - 212.0) / 60;

    // Every painted strip pixel comes from the bitmap pixel under its mapped source position,
    // which lies at this row's radius (within the 2:1 decimation); black off the picture.
    int inside = 0, outside = 0;
    // Columns start at 1 because column 0 is not painted. 52 columns in 3 rows make 156 samples,
    // enough for the minimum counts inside and outside below.
    for (int k : { 1, 30, 59 })
        for (int c = 1; c < 360; c += 7) {
            SCOPED_TRACE(testing::Message() << "column " << c << ", row " << k);
            int16_t x = 0, y = 0;
            window->Geometry.UnwrapToSource(int16_t(c), int16_t(k), x, y);
            const QPoint bitmap(x / 2, y / 2);
            if (bitmap.x() < 0 || bitmap.y() < 0 || bitmap.x() >= 500 || bitmap.y() >= 350) {
                EXPECT_EQ(strip.pixel(c, k), qRgb(0, 0, 0));
                ++outside;
                continue;
            }
            ++inside;
            const QPoint source = PositionOf(strip.pixel(c, k));
            EXPECT_EQ(source, 2 * bitmap);
            // Folding to even positions moves a point by at most 1 on each axis, 1.41 in all, and
            // rounding to whole pixels by at most 0.71; together 2.12, just under the tolerance.
            EXPECT_NEAR(DistanceFromCentre(source), 212 + k * step, 2.2);
        }
    EXPECT_GT(inside, 100);
    EXPECT_GT(outside, 10);
    EXPECT_EQ(strip.pixel(0, 0), PreviewForm->palette().window().color().rgb()) << "not painted";
    // Row 1 is one radius step outside 212; the last row (just outside the client) is on 425.
    for (int c : { 1, 90, 200, 360 }) {
        int16_t x = 0, y = 0;
        window->Geometry.UnwrapToSource(int16_t(c), 1, x, y);
        EXPECT_NEAR(DistanceFromCentre(QPoint(x, y)), 212 + step, 0.75);
        window->Geometry.UnwrapToSource(int16_t(c), 60, x, y);
        EXPECT_NEAR(DistanceFromCentre(QPoint(x, y)), 425, 0.75);
    }
    // Angle 0 points down, and the angle grows toward higher columns.
    EXPECT_GT(PositionOf(strip.pixel(90, 30)).x(), 700); // a quarter turn: right of the centre
    // With 360 columns a column is one degree, and row 30 has radius 318.5. Column 90 therefore
    // lands near (818, 350), column 180 near y 31 and column 359 near y 668.
    EXPECT_NEAR(PositionOf(strip.pixel(90, 30)).y(), 350, 2);
    EXPECT_LT(PositionOf(strip.pixel(180, 30)).y(), 100); // half a turn: above
    EXPECT_GT(PositionOf(strip.pixel(359, 30)).y(), 600); // a full turn: below again
}

TEST_F(PreviewTest, PositionsOutsideTheBitmapAreBlack)
{
    TForm2* window = ShowPositions();
    // With the inner radius at 212, a row is now (850 - 212) / 60 = 10.63 wide. Row 59 reaches
    // radius 839, so columns 90 and 270 fall near x 1339 and -339, outside the 1000 pixel picture,
    // while row 1 stays inside at x 722.
    window->SpinOuter->SetValue(850);
    window->PreviewButton->click();
    PreviewForm->resize(360, 60);
    window->PreviewButton->click();
    const QImage& strip = PreviewForm->Strip();
    EXPECT_EQ(strip.pixel(90, 59), qRgb(0, 0, 0)) << "right of the picture";
    EXPECT_EQ(strip.pixel(270, 59), qRgb(0, 0, 0)) << "left of the picture";
    EXPECT_NE(strip.pixel(90, 1), qRgb(0, 0, 0)) << "inside the picture";
}

TEST_F(PreviewTest, StripSurvivesARepaint)
{
    TForm2* window = ShowPositions();
    window->PreviewButton->click();
    // grab() makes the widget paint itself again, so the picture comes from the kept strip and not
    // from what the press left on the screen.
    const QImage screen = PreviewForm->grab().toImage();
    const QImage& strip = PreviewForm->Strip();
    for (auto [c, k] :
        { std::pair { 1, 1 }, { 100, 30 }, { strip.width() - 1, strip.height() - 1 } })
        EXPECT_EQ(screen.pixel(c, k), strip.pixel(c, k)) << c << ", " << k;
}

TEST_F(PreviewTest, EmptyClientAreaOnlyBringsTheWindowToTheFront)
{
    TForm2* window = ShowPositions();
    window->PreviewButton->click();
    // A QImage copy keeps its pixels when the other one is drawn on later, so this stays the strip
    // of the first press.
    const QImage before = PreviewForm->Strip();
    // Without this a minimum size would hold the height above 0 and the empty case would not be
    // reached.
    PreviewForm->setMinimumSize(0, 0);
    PreviewForm->resize(200, 0);
    if (PreviewForm->height() != 0)
        GTEST_SKIP() << "the window system keeps a client area";
    Status.clear();
    window->PreviewButton->click();
    EXPECT_TRUE(PreviewForm->isVisible());
    EXPECT_EQ(PreviewForm->Strip(), before);
    EXPECT_EQ(Status, std::vector<std::string> {});
}

} // namespace
