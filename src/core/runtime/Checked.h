#pragma once
// Checked 16-bit and 32-bit signed arithmetic. Every store into a 16-bit or 32-bit field and every
// product that must stay in range goes through these helpers: a value that does not fit raises
// "Range check error", arithmetic whose result leaves its range raises "Integer overflow", and an
// integer division by zero raises "Division by zero" before it happens. The work is done in a wider
// type, so no signed overflow is ever undefined behaviour.
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"

#include <cstdint>
#include <limits>

namespace anulex {

namespace checked_detail {
    template <typename T> constexpr bool Fits(int64_t v)
    {
        return v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
    }
    template <typename T> constexpr T Overflowing(int64_t v)
    {
        if (!Fits<T>(v))
            throw TFault(msg::IntegerOverflow);
        return static_cast<T>(v);
    }
    template <typename T> constexpr T Ranged(int64_t v)
    {
        if (!Fits<T>(v))
            throw TFault(msg::RangeCheckError);
        return static_cast<T>(v);
    }
}

// Stores: "Range check error" when the value does not fit.
constexpr int16_t toInt16(int64_t v) { return checked_detail::Ranged<int16_t>(v); }
constexpr int32_t toInt32(int64_t v) { return checked_detail::Ranged<int32_t>(v); }
constexpr uint8_t toUInt8(int64_t v) { return checked_detail::Ranged<uint8_t>(v); }
constexpr uint16_t toUInt16(int64_t v) { return checked_detail::Ranged<uint16_t>(v); }

namespace checked_detail {
    // Wide arithmetic that cannot itself overflow: a result outside int64_t is surely outside
    // the narrow range too, so it raises "Integer overflow" as well.
    constexpr int64_t Add(int64_t a, int64_t b)
    {
        int64_t r = 0;
        if (__builtin_add_overflow(a, b, &r))
            throw TFault(msg::IntegerOverflow);
        return r;
    }
    constexpr int64_t Sub(int64_t a, int64_t b)
    {
        int64_t r = 0;
        if (__builtin_sub_overflow(a, b, &r))
            throw TFault(msg::IntegerOverflow);
        return r;
    }
    constexpr int64_t Mul(int64_t a, int64_t b)
    {
        int64_t r = 0;
        if (__builtin_mul_overflow(a, b, &r))
            throw TFault(msg::IntegerOverflow);
        return r;
    }
    constexpr int64_t Div(int64_t a, int64_t b)
    {
        if (b == 0)
            throw TFault(msg::DivisionByZero);
        if (b == -1)
            return Sub(0, a);
        return a / b;
    }
    constexpr int64_t Mod(int64_t a, int64_t b)
    {
        if (b == 0)
            throw TFault(msg::DivisionByZero);
        if (b == -1)
            return 0;
        return a % b;
    }
}

// 16-bit arithmetic: "Integer overflow" when the result leaves -32768..32767.
constexpr int16_t add16(int64_t a, int64_t b)
{
    return checked_detail::Overflowing<int16_t>(checked_detail::Add(a, b));
}
constexpr int16_t sub16(int64_t a, int64_t b)
{
    return checked_detail::Overflowing<int16_t>(checked_detail::Sub(a, b));
}
constexpr int16_t mul16(int64_t a, int64_t b)
{
    return checked_detail::Overflowing<int16_t>(checked_detail::Mul(a, b));
}

// 32-bit arithmetic: "Integer overflow" when the result leaves the 32-bit signed range.
constexpr int32_t add32(int64_t a, int64_t b)
{
    return checked_detail::Overflowing<int32_t>(checked_detail::Add(a, b));
}
constexpr int32_t sub32(int64_t a, int64_t b)
{
    return checked_detail::Overflowing<int32_t>(checked_detail::Sub(a, b));
}
constexpr int32_t mul32(int64_t a, int64_t b)
{
    return checked_detail::Overflowing<int32_t>(checked_detail::Mul(a, b));
}

// Integer division truncating toward zero, and the remainder with the sign of the dividend;
// "Division by zero" before a division by zero happens.
constexpr int16_t div16(int64_t a, int64_t b)
{
    return checked_detail::Overflowing<int16_t>(checked_detail::Div(a, b));
}
constexpr int16_t mod16(int64_t a, int64_t b)
{
    return checked_detail::Overflowing<int16_t>(checked_detail::Mod(a, b));
}
constexpr int32_t div32(int64_t a, int64_t b)
{
    return checked_detail::Overflowing<int32_t>(checked_detail::Div(a, b));
}
constexpr int32_t mod32(int64_t a, int64_t b)
{
    return checked_detail::Overflowing<int32_t>(checked_detail::Mod(a, b));
}

} // namespace anulex
