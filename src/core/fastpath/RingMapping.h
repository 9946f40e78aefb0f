#pragma once
// The ring mapping: where each pixel of the unwrapped strip comes from in the source.
//
// Design. Strip pixel (Column, Row), both from 1, lies at an angle that belongs to its column and
// a radius that belongs to its row; its source position is Centre + Radius x (sin, cos) of that
// angle, in real numbers. Which source bytes then make the pixel is the sampler's business
// (Sampler.h). A mapping is asked for the positions of a whole strip row (along a circle) or a
// whole strip column (down a radius) at once, never for one pixel through a virtual call.
//
// TExactRingMapping is today's mapping: sine and cosine once per column and the radius once per
// row, combined as TUnwrapGeometry::UnwrapToSource combines them, so that every position is the
// same double (the build never contracts into fused multiply-adds). A real-valued centre and
// radii, a start angle, a direction and an arc change only how its tables are filled.
#include "core/unwrapping/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace anulex {

class TRingPositions {
public:
    virtual ~TRingPositions() = default;

    int32_t Rows() const { return Rows_; }
    int32_t Columns() const { return Columns_; }

    // The source positions of strip row Row, columns 1..Columns(), into X[1..] and Y[1..].
    virtual void AlongCircle(int32_t Row, double* X, double* Y) const = 0;
    // The source positions of strip column Column, rows 1..Rows(), into X[1..] and Y[1..].
    virtual void AlongRadius(int32_t Column, double* X, double* Y) const = 0;
    // The least and the greatest source y that strip rows First..Last reach (Circles), or strip
    // columns First..Last (radii); Low > High when none.
    virtual void ReachY(
        bool Circles, int32_t First, int32_t Last, double& Low, double& High) const = 0;

protected:
    TRingPositions(int32_t Rows, int32_t Columns)
        : Rows_(Rows)
        , Columns_(Columns)
    {
    }

private:
    int32_t Rows_, Columns_;
};

class TExactRingMapping final : public TRingPositions {
public:
    // For a strip of Rows x Columns, from a geometry that Setup has set up for that size.
    TExactRingMapping(const TUnwrapGeometry& Geometry, int16_t Rows, int16_t Columns);

    void AlongCircle(int32_t Row, double* X, double* Y) const override;
    void AlongRadius(int32_t Column, double* X, double* Y) const override;
    void ReachY(
        bool Circles, int32_t First, int32_t Last, double& Low, double& High) const override;

    // The source pixel of strip pixel (Column, Row), rounded as UnwrapToSource rounds it; false
    // where UnwrapToSource raises "Range check error". For loops of their own (the preview).
    bool Map(int Column, int Row, int& x, int& y) const;

    // The largest |radius| of any row.
    double MaxRadius() const { return MaxRadius_; }
    double CentreX() const { return CentreX_; }
    double CentreY() const { return CentreY_; }
    // The tables' doubles: sine and cosine of strip column Column's angle, radius of strip row
    // Row (both from 1).
    double Sin(int Column) const { return Sin_[std::size_t(Column)]; }
    double Cos(int Column) const { return Cos_[std::size_t(Column)]; }
    double Radius(int Row) const { return Radius_[std::size_t(Row)]; }

private:
    double CentreX_, CentreY_;
    std::vector<double> Sin_, Cos_, Radius_; // per column, per column, per row (from 1)
    double MaxRadius_ = 0;
};

} // namespace anulex
