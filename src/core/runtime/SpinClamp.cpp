#include "core/runtime/SpinClamp.h"

#include <charconv>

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

int32_t SpinValueFromText(std::string_view Text, int32_t MinValue, int32_t MaxValue)
{
    // Blanks around the number are allowed, and a sign; anything else is not a number.
    size_t first = Text.find_first_not_of(' ');
    size_t last = Text.find_last_not_of(' ');
    std::string_view number = first == std::string_view::npos
        ? std::string_view {}
        : Text.substr(first, last - first + 1);
    if (number.size() > 1 && number.front() == '+' && number[1] != '-')
        number.remove_prefix(1);
    int32_t value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (number.empty() || error != std::errc {} || end != number.data() + number.size())
        value = MinValue;
    return ClampSpinValue(value, MinValue, MaxValue);
}

} // namespace anulex
