// The save's pixel loop, driven with an in-memory source and an output that records every call, so
// that the order of pixels, flushes and status texts shows exactly.
#include "core/unwrapping/ConvertUnwrapped.h"

#include "core/runtime/Messages.h"
#include "support/PlainTiff.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace anulex {
namespace {

    using test::TPlainImage;

    // A source that answers GetPixel from memory: black and 2 outside the image.
    class TMemorySource : public TImageFile {
    public:
        // The argument is moved into the Image member, so the body takes its sizes from Image; the
        // moved-from parameter may no longer hold its pixels.
        TMemorySource(const std::string& name, TPlainImage image)
            : TImageFile(name, true)
            , Image(std::move(image))
        {
            Width = static_cast<int16_t>(Image.Width);
            Height = static_cast<int16_t>(Image.Height);
        }
        TPlainImage Image;

        int16_t ReadHeader() override { return 0; }
        int16_t ReadStrip(int16_t, const TStripBuffer*&, int16_t&) override { return 0; }
        // Coordinates are 1-based: on a 40 x 30 image, X runs from 1 to 40 and Y from 1 to 30. The
        // colour is set to black before 2 is returned, so a caller that goes on after the 2 still
        // has a defined colour to put.
        int16_t GetPixel(int16_t X, int16_t Y, uint8_t& R, uint8_t& G, uint8_t& B) override
        {
            if (X < 1 || X > Width || Y < 1 || Y > Height) {
                R = G = B = 0;
                return 2;
            }
            Image.At(X, Y, R, G, B);
            return 0;
        }
        int16_t WriteHeader(TImageKind, int16_t, int16_t) override { return 0; }
        int16_t WriteStrip(int16_t, const TStripBuffer*, int16_t) override { return 0; }
        int16_t PutPixel(int16_t, int16_t, uint8_t, uint8_t, uint8_t) override { return 0; }
        void Flush() override { }
    };

    struct TPut {
        int X, Y;
        uint8_t R, G, B;
    };

    // An output that records its pixels, its flushes (as the row of the last pixel put before
    // each) and, through the ui, the status texts, all in one sequence.
    class TRecordingOutput : public TImageFile {
    public:
        // Height comes before width here, the reverse of the X, Y order in PutPixel: ("out", 25,
        // 3, 10) is 25 rows of 3 pixels in strips of 10 rows.
        TRecordingOutput(
            const std::string& name, int16_t height, int16_t width, int16_t rowsPerStrip)
            : TImageFile(name, true)
        {
            Height = height;
            Width = width;
            RowsPerStrip = rowsPerStrip;
        }
        std::vector<TPut> Puts;
        std::vector<int> FlushedAfterRow;
        std::vector<std::string> Events;

        int16_t ReadHeader() override { return 0; }
        int16_t ReadStrip(int16_t, const TStripBuffer*&, int16_t&) override { return 0; }
        int16_t GetPixel(int16_t, int16_t, uint8_t&, uint8_t&, uint8_t&) override { return 0; }
        int16_t WriteHeader(TImageKind, int16_t, int16_t) override { return 0; }
        int16_t WriteStrip(int16_t, const TStripBuffer*, int16_t) override { return 0; }
        int16_t PutPixel(int16_t X, int16_t Y, uint8_t R, uint8_t G, uint8_t B) override
        {
            // Neighbouring puts into the same row collapse into one event. A flush, a status text
            // or a pixel of another row in between starts a new one, so a row that is interrupted
            // shows up twice in Events.
            if (Events.empty() || Events.back() != "put row " + std::to_string(Y))
                Events.push_back("put row " + std::to_string(Y));
            Puts.push_back({ X, Y, R, G, B });
            return 0;
        }
        void Flush() override
        {
            Events.push_back("flush");
            // A flush before the first pixel is recorded as row 0, which no real row has, since
            // rows count from 1.
            FlushedAfterRow.push_back(Puts.empty() ? 0 : Puts.back().Y);
        }
    };

    // The mapping, evaluated directly from its definition: column c at angle 2 pi c / Columns
    // from straight down toward higher columns, row k at radius r0 + k (r1 - r0) / Rows, each
    // coordinate rounded to the nearest integer with halves to even.
    void Expected(
        int cx, int cy, int r0, int r1, int rows, int columns, int c, int k, int& x, int& y)
    {
        double angleStep = 2 * std::numbers::pi / columns;
        // The cast keeps the fraction: radii 8 to 35 over 20 rows give a step of 1.35, where
        // integer division would give 1. With r1 below r0 the step is negative and the rows run
        // inward.
        double radialStep = static_cast<double>(r1 - r0) / rows;
        double angle = angleStep * c;
        double radius = r0 + radialStep * k;
        // With centre (100, 100), radii 50 to 90, 5 rows and 8 columns, column 8 and row 1 give a
        // full turn and radius 58, so (100, 158). nearbyint follows the current rounding mode, by
        // default halves to even; std::round would take 2.5 to 3 instead of 2.
        x = static_cast<int>(std::nearbyint(cx + radius * std::sin(angle)));
        y = static_cast<int>(std::nearbyint(cy + radius * std::cos(angle)));
    }

    class UnwrapPixelsTest : public testing::Test {
    protected:
        test::TTempDir Dir;

        // Each text goes both to status, for checks on the texts alone, and to out.Events, where
        // it is interleaved with puts and flushes. The callback holds references, so out and
        // status must outlive the returned ui.
        TCommandUi Ui(TRecordingOutput& out, std::vector<std::string>& status)
        {
            TCommandUi ui;
            ui.ShowStatus = [&out, &status](std::string_view text) {
                status.emplace_back(text);
                out.Events.emplace_back(text);
            };
            return ui;
        }
    };

    TEST_F(UnwrapPixelsTest, UnrotatedPixelsComeInFileOrderAndStripsFlushWhenComplete)
    {
        TMemorySource source("source", test::RandomImage(40, 30, false, 1));
        // Centre (20, 15), radii 10 to 30. The outer circle leaves the 40 x 30 image: column 3 of
        // row 25 falls on y = 45. Such pixels must still be put, or the count of 75 below would
        // not be reached.
        TUnwrapGeometry g { 20, 15, 10, 30 };
        g.Setup(25, 3);
        TRecordingOutput out("out", 25, 3, 10);
        std::vector<std::string> status;
        UnwrapPixels(g, source, out, 25, 3, false, Ui(out, status));

        // A fatal check, because the order test below is only meaningful with all 25 x 3 pixels
        // there.
        ASSERT_EQ(out.Puts.size(), 75u);
        for (size_t i = 0; i < out.Puts.size(); ++i) {
            // For i = 7 this expects X = 7 % 3 + 1 = 2 and Y = 7 / 3 + 1 = 3, so X runs fastest
            // and both start at 1.
            EXPECT_EQ(out.Puts[i].X, static_cast<int>(i % 3) + 1);
            EXPECT_EQ(out.Puts[i].Y, static_cast<int>(i / 3) + 1);
        }
        // 25 rows in strips of 10 make two full strips and a last one of 5, which has to be
        // flushed too, and just once.
        EXPECT_EQ(out.FlushedAfterRow, (std::vector<int> { 10, 20, 25 }));
        ASSERT_EQ(status.size(), 25u);
        for (int k = 1; k <= 25; ++k)
            EXPECT_EQ(status[static_cast<size_t>(k - 1)], msg::ConvertingRow(k));
    }

    TEST_F(UnwrapPixelsTest, RotatedPixelsComeInFileOrderAndStripsFlushWhenComplete)
    {
        // A strip 25 wide and 3 high, rotated: an output of 3 columns and 25 rows.
        TMemorySource source("source", test::RandomImage(40, 30, false, 2));
        TUnwrapGeometry g { 20, 15, 10, 30 };
        // Setup takes the strip's rows and columns before rotation, as UnwrapPixels does below,
        // while the output gets its own height and width, here swapped.
        g.Setup(3, 25);
        TRecordingOutput out("out", 25, 3, 10);
        std::vector<std::string> status;
        UnwrapPixels(g, source, out, 3, 25, true, Ui(out, status));

        ASSERT_EQ(out.Puts.size(), 75u);
        for (size_t i = 0; i < out.Puts.size(); ++i) {
            EXPECT_EQ(out.Puts[i].X, static_cast<int>(i % 3) + 1);
            EXPECT_EQ(out.Puts[i].Y, static_cast<int>(i / 3) + 1);
        }
        // Strips are counted in output rows. Rotated, these are the 25 strip columns, so counting
        // the 3 strip rows instead would never fill a strip of 10.
        EXPECT_EQ(out.FlushedAfterRow, (std::vector<int> { 10, 20, 25 }));
        ASSERT_EQ(status.size(), 25u);
        for (int y = 1; y <= 25; ++y)
            EXPECT_EQ(status[static_cast<size_t>(y - 1)], msg::ConvertingRow(y));
    }

    TEST_F(UnwrapPixelsTest, StatusPrecedesEachRowAndFlushFollowsIt)
    {
        TMemorySource source("source", test::RandomImage(10, 10, true, 3));
        // With 2 rows the radii used are 30 and 50, so on a 10 x 10 image every sample lies
        // outside. The sequence of events must be the same for rows that are entirely black.
        TUnwrapGeometry g { 5, 5, 10, 50 };
        g.Setup(2, 4);
        TRecordingOutput out("out", 4, 2, 3);
        std::vector<std::string> status;
        UnwrapPixels(g, source, out, 2, 4, true, Ui(out, status));
        const std::vector<std::string> expected = {
            msg::ConvertingRow(1),
            "put row 1",
            msg::ConvertingRow(2),
            "put row 2",
            msg::ConvertingRow(3),
            "put row 3",
            "flush",
            msg::ConvertingRow(4),
            "put row 4",
            "flush",
        };
        // The whole sequence is compared, so an extra flush, a late status text or a row begun
        // twice fails as surely as a missing event.
        EXPECT_EQ(out.Events, expected);
    }

    // Rows and Columns describe the strip before rotation. Name becomes part of the test's name,
    // so it may hold only letters, digits and underscores and must be unique in the table.
    struct MappingCase {
        const char* Name;
        bool Rotate;
        bool Grey;
        int Rows, Columns;
        int Cx, Cy, R0, R1;
    };

    const MappingCase MappingCases[] = {
        { "UnrotatedRgb", false, false, 17, 96, 30, 22, 5, 19 },
        { "RotatedRgb", true, false, 17, 96, 30, 22, 5, 19 },
        { "RotatedGrey", true, true, 12, 61, 25, 20, 3, 40 },
        // A ring larger than the image: the parts outside come back black.
        { "RingPartlyOutside", false, false, 20, 50, 10, 40, 8, 35 },
        { "InwardRows", true, false, 9, 33, 30, 22, 19, 4 },
    };

    class UnwrapMappingCheck : public testing::TestWithParam<MappingCase> { };

    TEST_P(UnwrapMappingCheck, EveryOutputPixelIsTheSourcePixelOfTheFormula)
    {
        const MappingCase& c = GetParam();
        test::TTempDir dir;
        // The size 60 x 45 is repeated in the bounds check in the loop below; the two have to
        // change together.
        TMemorySource source("source", test::RandomImage(60, 45, c.Grey, 7));
        TUnwrapGeometry g { c.Cx, c.Cy, c.R0, c.R1 };
        g.Setup(static_cast<int16_t>(c.Rows), static_cast<int16_t>(c.Columns));
        // RotatedRgb, with 17 rows and 96 columns, needs an output 96 high and 17 wide;
        // UnrotatedRgb keeps 17 high and 96 wide.
        int outHeight = c.Rotate ? c.Columns : c.Rows;
        int outWidth = c.Rotate ? c.Rows : c.Columns;
        TRecordingOutput out(
            "out", static_cast<int16_t>(outHeight), static_cast<int16_t>(outWidth), 7);
        UnwrapPixels(g, source, out, static_cast<int16_t>(c.Rows), static_cast<int16_t>(c.Columns),
            c.Rotate, TCommandUi {});

        ASSERT_EQ(out.Puts.size(), static_cast<size_t>(outHeight) * outWidth);
        int outside = 0;
        for (const TPut& put : out.Puts) {
            // Rotated, output pixel (X, Y) holds strip column (width - Y + 1), row X.
            int column = c.Rotate ? c.Columns - put.Y + 1 : put.X;
            // In RotatedRgb the pixel put at (5, 1) is checked against column 96 - 1 + 1 = 96 and
            // row 5.
            int row = c.Rotate ? put.X : put.Y;
            int x = 0, y = 0;
            Expected(c.Cx, c.Cy, c.R0, c.R1, c.Rows, c.Columns, column, row, x, y);
            uint8_t r = 0, gr = 0, b = 0;
            if (x >= 1 && x <= 60 && y >= 1 && y <= 45)
                source.Image.At(x, y, r, gr, b);
            else
                ++outside;
            SCOPED_TRACE(testing::Message() << "output (" << put.X << ", " << put.Y << ")");
            // Fatal checks stop at the first wrong pixel, which the trace names; a wrong formula
            // would otherwise report up to 1632 pixels for the 17 x 96 strip.
            ASSERT_EQ(put.R, r);
            ASSERT_EQ(put.G, gr);
            ASSERT_EQ(put.B, b);
        }
        // Makes sure the case really leaves the image, as at column 50, row 20, where y = 40 + 35
        // = 75. The case is found by its name, so renaming it in the table would silently drop
        // this check.
        if (std::string(c.Name) == "RingPartlyOutside") {
            EXPECT_GT(outside, 0);
        }
    }

    INSTANTIATE_TEST_SUITE_P(Unwrapping, UnwrapMappingCheck, testing::ValuesIn(MappingCases),
        [](const testing::TestParamInfo<MappingCase>& test) {
            return std::string(test.param.Name);
        });

    TEST_F(UnwrapPixelsTest, RotatedCornersHoldTheStripsEnds)
    {
        // Source pixels carry their own position, so each output pixel tells where it came from.
        TPlainImage image { 200, 200, false, {} };
        // Pixels are appended row by row as R, G, B, the layout Image.At reads. Positions up to
        // 200 fit a byte; an image beyond 255 either way would wrap and make positions ambiguous.
        for (int y = 1; y <= 200; ++y)
            for (int x = 1; x <= 200; ++x) {
                image.Pixels.push_back(static_cast<uint8_t>(x));
                image.Pixels.push_back(static_cast<uint8_t>(y));
                image.Pixels.push_back(0);
            }
        TMemorySource source("source", image);
        // 8 columns give steps of 45 degrees, and 5 rows between radii 50 and 90 give steps of 8.
        const int w = 8, h = 5;
        TUnwrapGeometry g { 100, 100, 50, 90 };
        g.Setup(h, w);
        TRecordingOutput out("out", w, h, 100);
        UnwrapPixels(g, source, out, h, w, true, TCommandUi {});
        // Output (1, 1): strip column w (straight below the centre), row 1 (radius 58).
        EXPECT_EQ(out.Puts.front().X, 1);
        EXPECT_EQ(out.Puts.front().Y, 1);
        EXPECT_EQ(out.Puts.front().R, 100);
        EXPECT_EQ(out.Puts.front().G, 158);
        // Output (h, w): strip column 1 (one angle step, 45 degrees, past straight below), row h
        // on the outer circle.
        EXPECT_EQ(out.Puts.back().X, h);
        EXPECT_EQ(out.Puts.back().Y, w);
        EXPECT_EQ(
            out.Puts.back().R, static_cast<uint8_t>(std::nearbyint(100 + 90 * std::sqrt(0.5))));
        // 90 * sqrt(0.5) is about 63.64, so both coordinates round to 164. Columns running the
        // other way round would give 36 in R and leave G at 164, so it is R that pins the
        // direction.
        EXPECT_EQ(
            out.Puts.back().G, static_cast<uint8_t>(std::nearbyint(100 + 90 * std::sqrt(0.5))));
    }

} // namespace
} // namespace anulex
