#include "core/runtime/SpinClamp.h"

#include <gtest/gtest.h>

namespace anulex {
namespace {

    TEST(SpinClamping, ClampsWheneverTheBoundsDiffer)
    {
        struct Case {
            int32_t Value, Min, Max, Expected;
        };
        const Case cases[] = {
            { 5, 10, 200, 10 },
            { 250, 10, 200, 200 },
            { 100, 10, 200, 100 },
            { 10, 10, 200, 10 },
            { 200, 10, 200, 200 },
            // A minimum above the maximum: below the minimum gives the minimum, else above the
            // maximum gives the maximum.
            { 20, 50, 40, 50 },
            { 45, 50, 40, 50 },
            { 60, 50, 40, 40 },
            // Equal bounds leave the value alone.
            { 5, 0, 0, 5 },
            { -7, 3, 3, -7 },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.Value << " in " << c.Min << ".." << c.Max);
            EXPECT_EQ(ClampSpinValue(c.Value, c.Min, c.Max), c.Expected);
        }
    }

    TEST(SpinClamping, TextThatIsNotANumberReadsAsTheMinimum)
    {
        struct Case {
            const char* Text;
            int32_t Expected;
        };
        const Case cases[] = {
            { "42", 42 }, { " 42 ", 42 }, { "+7", 10 }, // a number, clamped to the minimum
            { "150", 150 }, { "9999", 200 }, { "-3", 10 }, { "", 10 }, { "abc", 10 }, { "12x", 10 },
            { "1 2", 10 }, { "-", 10 }, { "+", 10 }, { "99999999999", 10 }, // does not fit 32 bits
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Text);
            EXPECT_EQ(SpinValueFromText(c.Text, 10, 200), c.Expected);
        }
        EXPECT_EQ(SpinValueFromText("+77", 10, 200), 77);
        EXPECT_EQ(SpinValueFromText("-2147483648", -2147483647 - 1, 0), -2147483647 - 1);
    }

} // namespace
} // namespace anulex
