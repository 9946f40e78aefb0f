#include "core/unwrapping/RingDefaults.h"

#include <gtest/gtest.h>

namespace anulex {
namespace {

    struct DefaultsCase {
        const char* Name;
        int16_t W, H;
        int16_t Reduction;
        int32_t X, Y, InnerMax, Inner, Outer;
    };

    const DefaultsCase DefaultsCases[] = {
        { "Square500ShownOneToOne", 500, 500, 1, 250, 250, 500, 125, 250 },
        { "Wide501HalvedAcross", 501, 10, 2, 250, 5, 255, 63, 127 },
        { "File1000x700", 1000, 700, 2, 500, 350, 850, 212, 425 },
        { "Square1501ReducedFourTimes", 1501, 1501, 4, 750, 750, 1501, 375, 750 },
        // Both radius maxima are 40: the inner radius is its minimum 10, and the outer radius
        // its minimum 50, which exceeds the maximum.
        { "Tiny40x40", 40, 40, 1, 20, 20, 40, 10, 50 },
        // A single pixel: the centre's bounds are equal, so its value is left at 0.
        { "OnePixel", 1, 1, 1, 0, 0, 1, 10, 50 },
        { "Largest", 32767, 32767, 66, 16383, 16383, 32767, 8191, 16383 },
    };

    class RingDefaults : public testing::TestWithParam<DefaultsCase> { };

    TEST_P(RingDefaults, SetsMaximaAndValuesForTheFileSize)
    {
        const DefaultsCase& c = GetParam();
        TRingDefaults ring = DefaultRing(c.W, c.H);
        EXPECT_EQ(ring.Reduction, c.Reduction);
        EXPECT_EQ(ring.X.MinValue, 1);
        EXPECT_EQ(ring.X.MaxValue, c.W);
        EXPECT_EQ(ring.X.Value, c.X);
        EXPECT_EQ(ring.Y.MinValue, 1);
        EXPECT_EQ(ring.Y.MaxValue, c.H);
        EXPECT_EQ(ring.Y.Value, c.Y);
        EXPECT_EQ(ring.Inner.MinValue, 10);
        EXPECT_EQ(ring.Inner.MaxValue, c.InnerMax);
        EXPECT_EQ(ring.Inner.Value, c.Inner);
        EXPECT_EQ(ring.Outer.MinValue, 50);
        EXPECT_EQ(ring.Outer.MaxValue, c.InnerMax);
        EXPECT_EQ(ring.Outer.Value, c.Outer);
    }

    INSTANTIATE_TEST_SUITE_P(Unwrapping, RingDefaults, testing::ValuesIn(DefaultsCases),
        [](const testing::TestParamInfo<DefaultsCase>& test) {
            return std::string(test.param.Name);
        });

} // namespace
} // namespace anulex
