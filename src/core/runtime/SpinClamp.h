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

// A spin edit that holds tenths of a unit: its value in tenths, clamped as ClampSpinValue clamps
// a whole value, against the tenths of the bounds.
int64_t ClampSpinTenths(int64_t Tenths, int32_t MinValue, int32_t MaxValue);

// Text typed into a spin edit that holds tenths: its number to the nearest tenth (an exact half
// away from zero), with '.' or ',' before the decimals; MinValue when it is not a number (or its
// whole part does not fit 32 bits); then clamped.
int64_t SpinTenthsFromText(std::string_view Text, int32_t MinValue, int32_t MaxValue);

// A value in tenths to the nearest whole number, an exact half away from zero.
int64_t WholeFromTenths(int64_t Tenths);

} // namespace anulex
