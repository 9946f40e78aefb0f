/*
 * Turns strip columns and rows into source positions by way of angle and radius, and back. The
 * constructor reduces the ring's options to signed steps and a period, and both directions work
 * from the same steps. A ring should pass ValidRing first, since the constructor divides by Rows,
 * Columns and the angle step unchecked.
 */
#include "core/sampling/RingGeometry.h"

#include <cmath>
#include <numbers>

namespace anulex {

namespace {
    constexpr double TwoPi = 2.0 * std::numbers::pi;

    bool Finite(double v) { return std::isfinite(v); }
}

double DegreesToRadians(double Degrees) { return (Degrees / 180.0) * std::numbers::pi; }

bool ValidRing(const TRingGeometry& Ring)
{
    return Finite(Ring.CentreX) && Finite(Ring.CentreY) && Finite(Ring.Inner) && Finite(Ring.Outer)
        && (!Ring.StartAngle || Finite(*Ring.StartAngle)) && Finite(Ring.Arc) && Ring.Arc != 0
        && Ring.Arc >= -360 && Ring.Arc <= 360 && Ring.Rows >= 1 && Ring.Columns >= 1;
}

TRingMapping::TRingMapping(const TRingGeometry& Ring)
    : Ring_(Ring)
    , HasStart_(Ring.StartAngle.has_value())
{
    if (HasStart_)
        Start_ = DegreesToRadians(*Ring.StartAngle);
    // The full turn in full precision, as the classic 2 pi / Columns.
    double arc = Ring.Arc == 360 ? TwoPi : DegreesToRadians(Ring.Arc);
    AngleStep_ = arc / static_cast<double>(Ring.Columns);
    // The flip applies to the sign Arc already has, so a clockwise ring with Arc -90 steps the
    // same way as a counter-clockwise one with 90.
    if (Ring.Clockwise)
        AngleStep_ = -AngleStep_;
    RadialStep_ = (Ring.Outer - Ring.Inner) / static_cast<double>(Ring.Rows);
    // A whole turn is exactly Columns columns when the arc is one.
    Period_ = Ring.FullTurn() ? static_cast<double>(Ring.Columns) : TwoPi / std::fabs(AngleStep_);
}

void TRingMapping::ToSource(double Column, double Row, double& x, double& y) const
{
    double a = AngleOf(Column);
    double r = RadiusOf(Row);
    x = Ring_.CentreX + r * std::sin(a);
    y = Ring_.CentreY + r * std::cos(a);
}

bool TRingMapping::ToStrip(double x, double y, double& Column, double& Row) const
{
    double dx = x - Ring_.CentreX;
    double dy = y - Ring_.CentreY;
    if ((dx == 0 && dy == 0) || RadialStep_ == 0)
        return false;
    double r = std::hypot(dx, dy);
    double a = std::atan2(dx, dy);
    Row = (r - Ring_.Inner) / RadialStep_;
    double t = HasStart_ ? (a - Start_) / AngleStep_ + 1.0 : a / AngleStep_;
    // With 360 columns, a counter-clockwise full turn and no start angle, a point at -90 degrees
    // has t = -90; the floor gives -1, so t becomes 270.
    t -= Period_ * std::floor((t - 0.5) / Period_);
    // The floor can leave t a rounding error outside the period's ends.
    if (t < 0.5)
        t += Period_;
    else if (t >= 0.5 + Period_)
        t -= Period_;
    Column = t;
    return true;
}

} // namespace anulex
