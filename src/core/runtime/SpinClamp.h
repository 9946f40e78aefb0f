#pragma once
// How a spin edit keeps its value between two bounds. The desktop program's spin edits and the
// command line's ring options use the same rules, so that a value given to either lands on the
// same number.
#include <cstdint>
#include <string_view>

namespace anulex {

// A spin edit's clamping: whenever the two bounds differ, a value below MinValue becomes MinValue,
// else one above MaxValue becomes MaxValue (so a minimum above the maximum wins). Equal bounds
// leave the value alone.
int32_t ClampSpinValue(int32_t Value, int32_t MinValue, int32_t MaxValue);

// Text typed into a spin edit: its number, or MinValue when it is not a number (or does not fit
// 32 bits); then clamped.
int32_t SpinValueFromText(std::string_view Text, int32_t MinValue, int32_t MaxValue);

} // namespace anulex
