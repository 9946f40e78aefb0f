#include "core/unwrapping/Geometry.h"

#include "core/runtime/Checked.h"
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"

#include <cmath>
#include <numbers>

namespace anulex {

namespace {
    // 2 pi in full double precision; doubling pi is exact.
    constexpr double TwoPi = 2.0 * std::numbers::pi;

    // Round half to even (nearbyint under the default rounding mode), then store into 16 bits.
    int16_t RoundToInt16(double v)
    {
        double rounded = std::nearbyint(v);
        if (!(rounded >= -32768.0 && rounded <= 32767.0))
            RaiseFault(msg::RangeCheckError);
        return static_cast<int16_t>(rounded);
    }
}

void TUnwrapGeometry::Setup(int16_t Rows, int16_t Columns)
{
    // A strip without rows or columns has no step; the callers refuse it before they get here.
    if (Rows == 0 || Columns == 0)
        RaiseFault(msg::DivisionByZero);
    RadialRange = static_cast<double>(sub32(Outer, Inner));
    AngleStep = TwoPi / static_cast<double>(Columns);
    RadialStep = RadialRange / static_cast<double>(Rows);
}

void TUnwrapGeometry::UnwrapToSource(int16_t Column, int16_t Row, int16_t& x, int16_t& y) const
{
    // Each step is a separate IEEE double operation (no contraction into fused multiply-add), so
    // every build picks the same source pixels.
    double a = AngleStep * static_cast<double>(Column);
    double r = static_cast<double>(Inner) + RadialStep * static_cast<double>(Row);
    x = RoundToInt16(static_cast<double>(CentreX) + r * std::sin(a));
    y = RoundToInt16(static_cast<double>(CentreY) + r * std::cos(a));
}

void RoundToMultiple(int16_t& Value, int16_t Multiple)
{
    int16_t q = div16(Value, Multiple);
    int16_t e = mod16(Value, Multiple);
    if (e > div16(Multiple, 2))
        q = add16(q, 1);
    Value = mul16(q, Multiple);
}

} // namespace anulex
