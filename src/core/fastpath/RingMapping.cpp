/*
 * Tabulates the sine and cosine of each column's angle and the radius of each row once, then forms
 * source positions as centre plus radius times sine (x) or cosine (y). The walks along a circle or
 * a radius hold one factor fixed and run through the other's table. The tables do not change after
 * construction.
 */
#include "core/fastpath/RingMapping.h"

#include "core/fastpath/Sampler.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace anulex {

// Negative sizes become 0, which leaves the loops below with nothing to do and MaxRadius_ at 0.
TExactRingMapping::TExactRingMapping(const TUnwrapGeometry& Geometry, int16_t Rows, int16_t Columns)
    : TRingPositions(std::max<int16_t>(Rows, 0), std::max<int16_t>(Columns, 0))
    , CentreX_(Geometry.CentreX)
    , CentreY_(Geometry.CentreY)
    , Sin_(size_t(this->Columns()) + 1)
    , Cos_(size_t(this->Columns()) + 1)
    , Radius_(size_t(this->Rows()) + 1)
{
    for (int c = 1; c <= this->Columns(); ++c) {
        const double a = Geometry.AngleStep * c;
        Sin_[size_t(c)] = std::sin(a);
        Cos_[size_t(c)] = std::cos(a);
    }
    for (int k = 1; k <= this->Rows(); ++k) {
        // Row 1 lies one step from Inner: with Inner 100 and RadialStep 0.5 it gets 100.5, and row
        // 4 gets 102.
        const double r = Geometry.Inner + Geometry.RadialStep * k;
        Radius_[size_t(k)] = r;
        MaxRadius_ = std::max(MaxRadius_, std::fabs(r));
    }
}

void TExactRingMapping::AlongCircle(int32_t Row, double* X, double* Y) const
{
    const double r = Radius_[size_t(Row)];
    const double *sines = Sin_.data(), *cosines = Cos_.data();
    for (int32_t c = 1; c <= Columns(); ++c) {
        X[c] = CentreX_ + r * sines[c];
        Y[c] = CentreY_ + r * cosines[c];
    }
}

void TExactRingMapping::AlongRadius(int32_t Column, double* X, double* Y) const
{
    const double s = Sin_[size_t(Column)], co = Cos_[size_t(Column)];
    const double* radii = Radius_.data();
    for (int32_t k = 1; k <= Rows(); ++k) {
        X[k] = CentreX_ + radii[k] * s;
        Y[k] = CentreY_ + radii[k] * co;
    }
}

void TExactRingMapping::ReachY(
    bool Circles, int32_t First, int32_t Last, double& Low, double& High) const
{
    // An empty range to start from, so First > Last returns Low > High.
    Low = std::numeric_limits<double>::infinity();
    High = -Low;
    for (int32_t i = First; i <= Last; ++i) {
        if (Circles) {
            // Bounds the full circle, whatever arc the columns cover: centre 20 and radius -5 give
            // 15 to 25.
            const double r = std::fabs(Radius_[size_t(i)]);
            Low = std::min(Low, CentreY_ - r);
            High = std::max(High, CentreY_ + r);
        } else {
            const double co = Cos_[size_t(i)];
            // Along a column y changes linearly with the row, so the two end rows hold its
            // extremes.
            for (double r : { Radius_[1], Radius_[size_t(Rows())] }) {
                Low = std::min(Low, CentreY_ + r * co);
                High = std::max(High, CentreY_ + r * co);
            }
        }
    }
}

bool TExactRingMapping::Map(int Column, int Row, int& x, int& y) const
{
    const double r = Radius_[size_t(Row)];
    double fx, fy;
    if (!RoundToInt16(CentreX_ + r * Sin_[size_t(Column)], fx)
        || !RoundToInt16(CentreY_ + r * Cos_[size_t(Column)], fy))
        return false;
    x = int(fx);
    y = int(fy);
    return true;
}

} // namespace anulex
