/*
 * Checks how a pixel of the unwrapped strip maps to a pixel of the source picture, and how a strip
 * size is rounded to a multiple. A mapping test fills in the centre and radii, lets Setup derive
 * the angle and radius steps from the strip size, and then asks UnwrapToSource for single points,
 * so Setup has to come first. Expected points are worked by hand, largely at quarter turns, where
 * sine and cosine are 0, 1 or -1. For input that cannot be handled, FaultOf gives the text of the
 * fault raised, which is compared with the expected message.
 */
#include "core/unwrapping/Geometry.h"

#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"
#include "support/FaultText.h"

#include <gtest/gtest.h>

#include <limits>

namespace anulex {
namespace {

    using test::FaultOf;

    // Sets the four inputs only; the steps are still to be derived by Setup.
    TUnwrapGeometry Ring(int32_t cx, int32_t cy, int32_t inner, int32_t outer)
    {
        TUnwrapGeometry g;
        g.CentreX = cx;
        g.CentreY = cy;
        g.Inner = inner;
        g.Outer = outer;
        return g;
    }

    struct MapCase {
        const char* Name;
        int Rows, Columns;
        int32_t Inner, Outer;
        int16_t Column, Row;
        int16_t X, Y;
    };

    // The radius is Inner + Row x (Outer - Inner) / Rows and the angle Column x 2 pi / Columns; x
    // adds the sine part to the centre and y the cosine part. Row 1 of 10 lies at 50 + 10 = 60, so
    // column 1 gives x = 100 + 60 = 160. Nothing is clipped to a picture: a point above or left of
    // it comes back negative, as in 100 - 150 = -50.
    const MapCase MapCases[] = {
        // Centre (100, 100), radii 50 and 150, 4 columns and 10 rows.
        { "LastColumnPointsDown", 10, 4, 50, 150, 4, 10, 100, 250 },
        { "FirstColumnPointsToHigherColumns", 10, 4, 50, 150, 1, 10, 250, 100 },
        { "SecondColumnPointsUp", 10, 4, 50, 150, 2, 10, 100, -50 },
        { "ThirdColumnPointsToLowerColumns", 10, 4, 50, 150, 3, 10, -50, 100 },
        { "FirstRowIsOneStepOutsideTheInnerCircle", 10, 4, 50, 150, 1, 1, 160, 100 },
        // The same ring in 2 rows: row 1 at radius 100, row 2 on the outer circle.
        { "TwoRowsFirstAtRadius100", 2, 4, 50, 150, 1, 1, 200, 100 },
        { "TwoRowsSecondAtRadius150", 2, 4, 50, 150, 1, 2, 250, 100 },
        { "TwoRowsDownAtRadius100", 2, 4, 50, 150, 4, 1, 100, 200 },
        // An outer radius below the inner one runs the rows inward.
        { "RowsRunInward", 2, 4, 150, 50, 1, 2, 150, 100 },
    };

    class UnwrapMapping : public testing::TestWithParam<MapCase> { };

    TEST_P(UnwrapMapping, MapsStripPixelToSourcePixel)
    {
        const MapCase& c = GetParam();
        TUnwrapGeometry g = Ring(100, 100, c.Inner, c.Outer);
        // Rows come before columns here, while UnwrapToSource takes the column before the row.
        g.Setup(static_cast<int16_t>(c.Rows), static_cast<int16_t>(c.Columns));
        int16_t x = 0, y = 0;
        g.UnwrapToSource(c.Column, c.Row, x, y);
        EXPECT_EQ(x, c.X);
        EXPECT_EQ(y, c.Y);
    }

    INSTANTIATE_TEST_SUITE_P(Geometry, UnwrapMapping, testing::ValuesIn(MapCases),
        [](const testing::TestParamInfo<MapCase>& test) { return std::string(test.param.Name); });

    TEST(Geometry, SetupStoresRangeAndSteps)
    {
        TUnwrapGeometry g = Ring(100, 100, 50, 150);
        g.Setup(10, 4);
        EXPECT_EQ(g.RadialRange, 100.0);
        // Dividing by 4 is exact in binary, so the steps can be compared without a tolerance.
        EXPECT_EQ(g.AngleStep, 6.283185307179586 / 4);
        EXPECT_EQ(g.RadialStep, 10.0);
    }

    TEST(Geometry, EqualRadiiSampleOneCircle)
    {
        // The radius step is 0, so each row of a column must land on the point of row 1.
        TUnwrapGeometry g = Ring(100, 100, 80, 80);
        g.Setup(7, 9);
        for (int16_t c = 1; c <= 9; ++c) {
            SCOPED_TRACE(c);
            int16_t x1 = 0, y1 = 0;
            g.UnwrapToSource(c, 1, x1, y1);
            for (int16_t k = 2; k <= 7; ++k) {
                int16_t x = 0, y = 0;
                g.UnwrapToSource(c, k, x, y);
                EXPECT_EQ(x, x1);
                EXPECT_EQ(y, y1);
            }
        }
    }

    TEST(Geometry, ExactHalvesRoundToEven)
    {
        // Column 1 of 4 lies at angle pi/2, whose sine is exactly 1; rows of half a pixel put the
        // point exactly between two columns.
        int16_t x = 0, y = 0;
        TUnwrapGeometry g = Ring(100, 100, 10, 11);
        g.Setup(2, 4);
        g.UnwrapToSource(1, 1, x, y); // 100 + 10.5
        EXPECT_EQ(x, 110);
        EXPECT_EQ(y, 100);
        // The odd centre tells rounding to even from rounding down: 111.5 goes up to 112, whereas
        // 110.5 went down to 110.
        g.CentreX = 101; // 101 + 10.5
        g.UnwrapToSource(1, 1, x, y);
        EXPECT_EQ(x, 112);
    }

    TEST(Geometry, TheInputsAreReadAtEveryMapping)
    {
        TUnwrapGeometry g = Ring(100, 100, 50, 150);
        g.Setup(10, 4);
        g.CentreX = 200; // the steps stay; centre and inner radius are read afresh
        g.Inner = 60;
        int16_t x = 0, y = 0;
        g.UnwrapToSource(1, 1, x, y);
        // 200 + 60 + the old step of 10; a step derived again from the new inner radius would be 9
        // and give 269.
        EXPECT_EQ(x, 270);
        EXPECT_EQ(y, 100);
    }

    TEST(Geometry, PositionsBeyondSixteenBitsAreRangeErrors)
    {
        int16_t x = 0, y = 0;
        // Row 10 is on the outer circle, so column 1 needs x = 32618 + 150 = 32768, one more than
        // 16 bits hold.
        TUnwrapGeometry g = Ring(32618, 100, 50, 150);
        g.Setup(10, 4);
        EXPECT_EQ(FaultOf([&] { g.UnwrapToSource(1, 10, x, y); }), msg::RangeCheckError);
        // 32617 + 150 is the last column that fits.
        g.CentreX = 32617;
        g.UnwrapToSource(1, 10, x, y);
        EXPECT_EQ(x, 32767);
        g.CentreX = 100;
        g.CentreY = -32620; // row 2 of 4 points up: -32620 - 150
        EXPECT_EQ(FaultOf([&] { g.UnwrapToSource(2, 10, x, y); }), msg::RangeCheckError);
    }

    TEST(Geometry, RadiusDifferenceOverflowIsAnError)
    {
        // Outer - Inner is 1 + 2147483648, which no signed 32-bit integer holds, so Setup itself
        // must fail.
        TUnwrapGeometry g = Ring(1, 1, std::numeric_limits<int32_t>::min(), 1);
        EXPECT_EQ(FaultOf([&] { g.Setup(10, 10); }), msg::IntegerOverflow);
    }

    TEST(Geometry, ZeroSizeIsRefusedBeforeDividing)
    {
        TUnwrapGeometry g = Ring(100, 100, 50, 150);
        EXPECT_EQ(FaultOf([&] { g.Setup(0, 4); }), msg::DivisionByZero);
        EXPECT_EQ(FaultOf([&] { g.Setup(4, 0); }), msg::DivisionByZero);
    }

    struct RoundCase {
        int16_t Value, Multiple, Expected;
    };

    TEST(Geometry, RoundToMultipleExamples)
    {
        // A remainder of up to half the multiple is dropped and a larger one rounds up: 432 is 4 x
        // 96 + 48 and gives 384, 433 leaves 49 and gives 480. A value of at most half the multiple
        // therefore becomes 0, which callers have to expect.
        const RoundCase cases[] = {
            { 384, 96, 384 },
            { 400, 96, 384 },
            { 432, 96, 384 }, // an exact half rounds down
            { 433, 96, 480 },
            { 48, 96, 0 },
            { 49, 96, 96 },
            { 6000, 96, 5952 }, // 62 x 96
            { 76, 4, 76 },
            { 78, 4, 76 },
            { 79, 4, 80 },
            { 2, 4, 0 },
            { 3, 4, 4 },
            { 1, 4, 0 },
            { 32767, 96, 32736 },
        };
        for (const RoundCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.Value << " by " << c.Multiple);
            // RoundToMultiple changes its argument in place, so it works on a copy of the constant
            // case.
            int16_t v = c.Value;
            RoundToMultiple(v, c.Multiple);
            EXPECT_EQ(v, c.Expected);
        }
    }

    TEST(Geometry, RoundToMultipleOverflowIsAnError)
    {
        int16_t v = 32767; // 8191 x 4 + 3 rounds up to 8192 x 4
        EXPECT_EQ(FaultOf([&] { RoundToMultiple(v, 4); }), msg::IntegerOverflow);
        int16_t w = 5;
        EXPECT_EQ(FaultOf([&] { RoundToMultiple(w, 0); }), msg::DivisionByZero);
    }

} // namespace
} // namespace anulex
