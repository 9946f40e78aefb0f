/*
 * Exercises the checked 16-bit and 32-bit arithmetic at the edges of its ranges. A result that
 * does not fit raises an integer overflow, a conversion that does not fit raises a range check
 * error, and a zero divisor has a fault of its own.
 */
#include "core/runtime/Checked.h"

#include "support/FaultText.h"

#include <gtest/gtest.h>

namespace anulex {
namespace {

    using test::FaultOf;

    TEST(Checked, ProductsAtTheSixteenBitBoundary)
    {
        // 181 * 181 is 32761 and fits below 32767, while 181 * 182 is 32942 and does not.
        EXPECT_EQ(mul16(181, 181), 32761);
        EXPECT_EQ(FaultOf([] { mul16(181, 182); }), msg::IntegerOverflow);
        EXPECT_EQ(mul16(3, 10922), 32766);
        EXPECT_EQ(FaultOf([] { mul16(3, 10923); }), msg::IntegerOverflow);
        EXPECT_EQ(mul16(-32768, 1), -32768);
        EXPECT_EQ(FaultOf([] { mul16(4, 8192); }), msg::IntegerOverflow);
        EXPECT_EQ(mul16(4, 8191), 32764);
    }

    TEST(Checked, StoresRaiseRangeCheckError)
    {
        EXPECT_EQ(toInt16(32767), 32767);
        EXPECT_EQ(toInt16(-32768), -32768);
        EXPECT_EQ(FaultOf([] { toInt16(32768); }), msg::RangeCheckError);
        EXPECT_EQ(FaultOf([] { toInt16(-32769); }), msg::RangeCheckError);
        EXPECT_EQ(FaultOf([] { toInt32(int64_t { 1 } << 31); }), msg::RangeCheckError);
    }

    TEST(Checked, DivisionTruncatesAndRefusesZero)
    {
        EXPECT_EQ(div16(-7, 2), -3);
        EXPECT_EQ(mod16(-7, 2), -1);
        EXPECT_EQ(FaultOf([] { div16(1, 0); }), msg::DivisionByZero);
        EXPECT_EQ(FaultOf([] { mod32(1, 0); }), msg::DivisionByZero);
        // The quotient would be 32768, one more than 16 bits hold.
        EXPECT_EQ(FaultOf([] { div16(-32768, -1); }), msg::IntegerOverflow);
        EXPECT_EQ(FaultOf([] { add32(INT32_MAX, 1); }), msg::IntegerOverflow);
        EXPECT_EQ(FaultOf([] { sub32(INT32_MIN, 1); }), msg::IntegerOverflow);
    }

    TEST(Checked, WideOperandsNeverOverflowSilently)
    {
        // The operands are 64 bits wide, so the calculation itself can overflow before the result
        // is narrowed; that too must raise the fault.
        EXPECT_EQ(FaultOf([] { add16(INT64_MAX, 1); }), msg::IntegerOverflow);
        EXPECT_EQ(FaultOf([] { sub32(INT64_MIN, 1); }), msg::IntegerOverflow);
        EXPECT_EQ(FaultOf([] { mul32(INT64_MAX, 2); }), msg::IntegerOverflow);
        EXPECT_EQ(FaultOf([] { div32(INT64_MIN, -1); }), msg::IntegerOverflow);
        // The remainder is 0, although the matching quotient overflows.
        EXPECT_EQ(mod32(INT64_MIN, -1), 0);
        EXPECT_EQ(mul16(INT64_MIN, 0), 0);
        EXPECT_EQ(add32(INT64_MAX, INT64_MIN + 1), 0);
        static_assert(mul16(181, 181) == 32761);
        static_assert(div16(-7, 2) == -3);
    }

} // namespace
} // namespace anulex
