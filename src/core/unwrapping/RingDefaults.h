#pragma once
// The rules of the image window that the CLI shares: the value clamping of a spin edit, and the
// centre and radii (with the spin edits' maxima) that a freshly displayed file of W x H gets.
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

struct TSpinSetting {
    int32_t MinValue;
    int32_t MaxValue;
    int32_t Value; // after clamping
};

struct TRingDefaults {
    TSpinSetting X, Y, Inner, Outer;
    int16_t Reduction; // the display reduction factor
};

// The design minima of the four spin edits.
inline constexpr int32_t SpinXMin = 1, SpinYMin = 1, SpinInnerMin = 10, SpinOuterMin = 50;

// What the image window sets for a file of Width x Height, in checked 16-bit arithmetic where the
// window computes in 16 bits.
TRingDefaults DefaultRing(int16_t Width, int16_t Height);

} // namespace anulex
