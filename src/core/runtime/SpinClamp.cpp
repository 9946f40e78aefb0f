#include "core/runtime/SpinClamp.h"

#include <charconv>
#include <cstdint>

namespace anulex {

int32_t ClampSpinValue(int32_t Value, int32_t MinValue, int32_t MaxValue)
{
    if (MinValue == MaxValue)
        return Value;
    if (Value < MinValue)
        return MinValue;
    if (Value > MaxValue)
        return MaxValue;
    return Value;
}

namespace {

    // The text without the blanks around it.
    std::string_view Trimmed(std::string_view Text)
    {
        const size_t first = Text.find_first_not_of(' ');
        const size_t last = Text.find_last_not_of(' ');
        return first == std::string_view::npos ? std::string_view {}
                                               : Text.substr(first, last - first + 1);
    }

} // namespace

int32_t SpinValueFromText(std::string_view Text, int32_t MinValue, int32_t MaxValue)
{
    // Blanks around the number are allowed, and a sign; anything else is not a number.
    std::string_view number = Trimmed(Text);
    if (number.size() > 1 && number.front() == '+' && number[1] != '-')
        number.remove_prefix(1);
    int32_t value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (number.empty() || error != std::errc {} || end != number.data() + number.size())
        value = MinValue;
    return ClampSpinValue(value, MinValue, MaxValue);
}

int64_t ClampSpinTenths(int64_t Tenths, int32_t MinValue, int32_t MaxValue)
{
    if (MinValue == MaxValue)
        return Tenths;
    if (Tenths < int64_t { MinValue } * 10)
        return int64_t { MinValue } * 10;
    if (Tenths > int64_t { MaxValue } * 10)
        return int64_t { MaxValue } * 10;
    return Tenths;
}

int64_t SpinTenthsFromText(std::string_view Text, int32_t MinValue, int32_t MaxValue)
{
    // [sign] digits [(. or ,) digits], with digits on at least one side; read digit by digit, so
    // that the rounding to a tenth is that of the decimal text, not of a binary fraction.
    std::string_view number = Trimmed(Text);
    bool negative = false;
    if (!number.empty() && (number.front() == '-' || number.front() == '+')) {
        negative = number.front() == '-';
        number.remove_prefix(1);
    }
    const size_t point = number.find_first_of(".,");
    const std::string_view whole = number.substr(0, point);
    const std::string_view decimals
        = point == std::string_view::npos ? std::string_view {} : number.substr(point + 1);
    auto digits = [](std::string_view part) {
        return part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    int64_t tenths = int64_t { MinValue } * 10;
    if (!(whole.empty() && decimals.empty()) && digits(whole) && digits(decimals)) {
        int64_t units = 0;
        bool fits = true;
        for (char c : whole) {
            units = units * 10 + (c - '0');
            if (units > int64_t { 1 } << 31) {
                fits = false;
                break;
            }
        }
        // The whole part within 32 bits, as a whole number must be.
        if (fits && units <= (negative ? int64_t { 1 } << 31 : int64_t { INT32_MAX })) {
            int64_t magnitude = units * 10 + (decimals.empty() ? 0 : decimals[0] - '0');
            if (decimals.size() > 1 && decimals[1] >= '5')
                ++magnitude;
            tenths = negative ? -magnitude : magnitude;
        }
    }
    return ClampSpinTenths(tenths, MinValue, MaxValue);
}

int64_t WholeFromTenths(int64_t Tenths)
{
    return Tenths >= 0 ? (Tenths + 5) / 10 : -((-Tenths + 5) / 10);
}

} // namespace anulex
