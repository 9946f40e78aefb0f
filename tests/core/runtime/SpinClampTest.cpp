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

    TEST(SpinClamping, TenthsAreReadFromTheDecimalTextAndClampedLikeWholeValues)
    {
        struct Case {
            const char* Text;
            int32_t Min, Max;
            int64_t Expected; // tenths
        };
        const Case cases[] = {
            { "160.5", 1, 320, 1605 },
            { " 160 ", 1, 320, 1600 },
            { "40,3", 10, 200, 403 }, // a comma as the decimal mark
            { "+7.25", 1, 320, 73 }, // the decimal text's half, away from zero
            { "7.249", 1, 320, 72 },
            { "160.45", 1, 320, 1605 }, // 160.45 as a double lies below the half
            { ".5", 0, 10, 5 },
            { "3.", 0, 10, 30 },
            { "-0.05", -10, 10, -1 },
            { "-0.04", -10, 10, 0 },
            { "319.96", 1, 320, 3200 },
            { "320.05", 1, 320, 3200 }, // above the maximum
            { "0.95", 1, 320, 10 }, // below the minimum
            { "", 10, 200, 100 }, // not a number: the minimum
            { ".", 10, 200, 100 },
            { "-", 10, 200, 100 },
            { "1.2.3", 10, 200, 100 },
            { "1e2", 10, 200, 100 },
            { "12 .5", 10, 200, 100 },
            { "99999999999.5", 10, 200, 100 }, // does not fit 32 bits
            { "2147483647.4", 0, 0, 21474836474 }, // equal bounds: no clamping
            { "2147483648", 0, 0, 0 },
            { "x", 50, 40, 400 }, // as SpinValueFromText with the minimum above the maximum
            { "45.5", 50, 40, 500 },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << '"' << c.Text << "\" in " << c.Min << ".." << c.Max);
            EXPECT_EQ(SpinTenthsFromText(c.Text, c.Min, c.Max), c.Expected);
        }
    }

    TEST(SpinClamping, TenthsRoundToWholeNumbersHalfAwayFromZero)
    {
        const std::pair<int64_t, int64_t> cases[] = { { 1605, 161 }, { 1604, 160 }, { 1596, 160 },
            { 1600, 160 }, { 5, 1 }, { 4, 0 }, { -5, -1 }, { -4, 0 }, { -1605, -161 } };
        for (auto [tenths, whole] : cases) {
            SCOPED_TRACE(tenths);
            EXPECT_EQ(WholeFromTenths(tenths), whole);
        }
        EXPECT_EQ(ClampSpinTenths(5, 1, 320), 10);
        EXPECT_EQ(ClampSpinTenths(3201, 1, 320), 3200);
        EXPECT_EQ(ClampSpinTenths(-123, 7, 7), -123);
    }

} // namespace
} // namespace anulex
