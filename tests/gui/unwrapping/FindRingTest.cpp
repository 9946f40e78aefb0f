// Find Ring on the image window, and the live preview drawn from the whole source picture.
#include "UnwrapWindows.h"
#include "core/detect/RingDetect.h"
#include "core/fastpath/RingMapping.h"
#include "core/imagefiles/Imgfiles.h"
#include "core/runtime/Messages.h"
#include "platform/StatusPanel.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QTest>

using namespace anulex;
using namespace anulex::test;

namespace {

using FindRing = TUnwrapWindowsTest;

// The detection on the file's pixels as GetPixel gives them.
TRingDetection DetectInFile(const std::string& path)
{
    TTiffFile file(path, false);
    EXPECT_EQ(file.ReadHeader(), 0);
    const int channels = file.Kind == ikRgb ? 3 : 1;
    std::vector<uint8_t> pixels;
    // GetPixel counts from 1. Samples are appended row by row with no padding, and a grey file
    // keeps just the red value of each pixel.
    for (int16_t y = 1; y <= file.Height; ++y)
        for (int16_t x = 1; x <= file.Width; ++x) {
            uint8_t r = 0, g = 0, b = 0;
            file.GetPixel(x, y, r, g, b);
            pixels.push_back(r);
            if (channels == 3) {
                pixels.push_back(g);
                pixels.push_back(b);
            }
        }
    // The view points into the vector without owning it, so the vector must live until the
    // detection returns. With no padding a row's stride is width times channels: 600 bytes for 200
    // colour pixels.
    const TImageView view { file.Width, file.Height, channels, 8, ptrdiff_t(file.Width) * channels,
        pixels.data() };
    return DetectRing(view);
}

TEST_F(FindRing, SetsTheSamplesRingAsOneStepThatUndoTakesBack)
{
    // The samples' ring lies between radius 80 and 160 around (160, 160).
    const TForm2::TRing truth { 160, 160, 80, 160 };
    for (const char* name : { "ring-rgb.tif", "ring-grey.tif" }) {
        SCOPED_TRACE(name);
        const std::string path = std::string(ANULEX_SOURCE_DIR) + "/samples/" + name;
        TForm2* window = Stretch(path);
        // Differs from the true ring in all four values, so the detection has to change each of
        // them, and undo has a distinct ring to come back to.
        const TForm2::TRing placed { 100, 120, 30, 90 };
        window->SetRing(placed);
        // The button on the panel for the colour sample, the Ring menu's item for the grey one.
        if (std::string(name) == "ring-rgb.tif") {
            window->FindRingButton->click();
        } else {
            ASSERT_TRUE(window->RingButton->menu()->actions().contains(window->FindRingAction));
            window->FindRingAction->trigger();
        }
        EXPECT_EQ(window->Ring(), truth);
        // A second detection, run straight on the file, supplies the residual and confidence for
        // the expected text, so no measured numbers are fixed here.
        const TRingDetection found = DetectInFile(path);
        ASSERT_TRUE(found.Found);
        EXPECT_EQ(
            window->Panel2->text().toStdString(), msg::RingFound(found.Residual, found.Confidence));
        // One undo must bring back all four placed values together; a search that set the spin
        // edits as separate steps would stop at a mixture.
        window->UndoRing();
        EXPECT_EQ(window->Ring(), placed);
        window->RedoRing();
        EXPECT_EQ(window->Ring(), truth);
        window->close();
    }
}

TEST_F(FindRing, RingFoundShowsTwoDecimalsWithAPoint)
{
    // The first number rounds down, 0.0449 to 0.04, and the second rounds up, 0.675 to 0.68. The
    // next line checks that trailing zeros are kept.
    EXPECT_EQ(msg::RingFound(0.0449, 0.675), "Ring found: residual 0.04 px, confidence 0.68");
    EXPECT_EQ(msg::RingFound(12.5, 1), "Ring found: residual 12.50 px, confidence 1.00");
}

TEST_F(FindRing, APictureWithoutARingIsRefusedInTheMessageBoxAndKeepsTheRing)
{
    TForm2* window = Stretch(WriteRgb("flat.tif", 200, 150, [](int, int) {
        return TRgb { 90, 90, 90 };
    }));
    const TForm2::TRing before = window->Ring();
    Boxes->Then(TModalAnswer::Ok);
    window->FindRingButton->click();
    ASSERT_FALSE(Boxes->Requests.empty());
    EXPECT_EQ(Boxes->Requests.back().Kind, TModalKind::Message);
    EXPECT_EQ(Boxes->Requests.back().Text.toStdString(), msg::FindRingNoRing);
    EXPECT_EQ(window->Ring(), before);
    // A refused search must leave no undo step either, or the user could undo something that
    // changed nothing.
    EXPECT_FALSE(window->CanUndoRing());
    EXPECT_EQ(window->Panel2->text().toStdString(), "");
}

TEST_F(FindRing, ALargeLivePreviewIsEveryPixelOfTheSourceAndBlackBeyondIt)
{
    // The preview's 900 x 300 is drawn on several threads from the whole picture; pixels
    // outside the picture are black.
    const std::string path = WriteRgb("image.tif", 120, 100, PositionColour);
    TForm2* window = Stretch(path);
    window->PreviewButton->click();
    ASSERT_NE(PreviewForm, nullptr);
    PreviewForm->resize(900, 300);
    // Around (61, 50) the outer circle reaches from x = -9 to 131 and y = -20 to 120 in a 120 x
    // 100 picture, while the inner circle stays inside it, so the strip has both kinds of pixel.
    window->SetRing({ 61, 50, 10, 70 }); // the outer circle runs beyond the picture
    // The event loop gets a turn so that the preview can redraw for the new size and ring before
    // its strip is taken.
    QTest::qWait(1);
    QCoreApplication::processEvents();
    const QImage live = PreviewForm->Strip();
    ASSERT_EQ(live.size(), QSize(900, 300));
    TUnwrapGeometry geometry = window->CurrentGeometry();
    // Setup takes the strip's height before its width, while Map below takes the column before the
    // row.
    geometry.Setup(300, 900);
    const TExactRingMapping table(geometry, 300, 900);
    int black = 0, shown = 0;
    // Starts at 1, so the strip's row 0 and column 0 are not compared.
    for (int k = 1; k < 300; ++k)
        for (int c = 1; c < 900; ++c) {
            int x = 0, y = 0;
            ASSERT_TRUE(table.Map(c, k, x, y));
            const bool inside = x >= 1 && x <= 120 && y >= 1 && y <= 100;
            const QRgb want = inside
                ? qRgb(PositionColour(x, y).R, PositionColour(x, y).G, PositionColour(x, y).B)
                : qRgb(0, 0, 0);
            if (live.pixel(c, k) != want) {
                ADD_FAILURE() << "strip (" << c << ", " << k << ") from (" << x << ", " << y << ")";
                // Stops at the first wrong pixel; otherwise a shifted picture could report up to
                // 299 x 899 failures.
                return;
            }
            (inside ? shown : black) += 1;
        }
    // Guards the comparison itself: a mapping that stayed wholly inside or wholly outside the
    // picture would leave one of the two cases untested.
    EXPECT_GT(black, 0);
    EXPECT_GT(shown, 0);
}

} // namespace
