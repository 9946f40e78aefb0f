/*
 * Works out a starting centre, radii and display reduction from a picture's size alone, passing
 * each spin value through ClampSpinValue with the bounds it is stored with.
 */
#include "core/unwrapping/RingDefaults.h"

#include "core/runtime/Checked.h"

#include <algorithm>

namespace anulex {

namespace {
    TSpinSetting Spin(int32_t MinValue, int32_t MaxValue, int32_t Value)
    {
        return { MinValue, MaxValue, ClampSpinValue(Value, MinValue, MaxValue) };
    }
}

TRingDefaults DefaultRing(int16_t Width, int16_t Height)
{
    TRingDefaults ring {};
    // The reduction is a 16-bit size computation; the radius maximum is radius arithmetic, 32-bit.
    int16_t longer = std::max(Width, Height);
    // Sizes 1 to 500 give 1 and 501 gives 2, so the longer side divided by it stays within 500.
    ring.Reduction = add16(div16(sub16(longer, 1), 500), 1);
    ring.Y = Spin(SpinYMin, Height, div16(Height, 2));
    ring.X = Spin(SpinXMin, Width, div16(Width, 2));
    int32_t radiusMax = div32(add32(Height, Width), 2);
    ring.Inner = Spin(SpinInnerMin, radiusMax, div32(radiusMax, 4));
    ring.Outer = Spin(SpinOuterMin, radiusMax, div32(radiusMax, 2));
    return ring;
}

} // namespace anulex
