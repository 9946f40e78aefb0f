#pragma once
// The centre and radii (with the spin edits' bounds) that the image window gives a freshly
// displayed file of W x H, and that the command line takes as its defaults.
#include "core/runtime/SpinClamp.h"

#include <cstdint>

namespace anulex {

struct TSpinSetting {
    int32_t MinValue;
    int32_t MaxValue;
    int32_t Value; // after clamping
};

struct TRingDefaults {
    TSpinSetting X, Y, Inner, Outer;
    int16_t Reduction; // the display reduction factor
};

// The minima that the image window's form gives its four spin edits.
inline constexpr int32_t SpinXMin = 1, SpinYMin = 1, SpinInnerMin = 10, SpinOuterMin = 50;

// What the image window sets for a file of Width x Height, in checked 16-bit arithmetic where the
// window computes in 16 bits.
TRingDefaults DefaultRing(int16_t Width, int16_t Height);

} // namespace anulex
