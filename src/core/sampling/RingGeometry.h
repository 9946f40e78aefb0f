#pragma once
// The real-valued ring geometry: maps a point of the unwrapped strip (column, row, real, from 1)
// to a point of the source (column, row, real), and back.
//
// Conventions, in source pixels:
// - Source pixel (i, j), counted from 1, has its centre at (i, j) and covers [i - 0.5, i + 0.5] x
//   [j - 0.5, j + 0.5]. Columns grow to the right, rows downward.
// - An angle is measured from the centre, 0 pointing straight down (toward higher rows), growing
//   toward higher columns: the point at angle a and radius r is (cx + r sin a, cy + r cos a). On
//   the screen a growing angle runs counter-clockwise.
// - Strip column c lies at angle
//     a(c) = Step x c                          when no start angle is given (the classic position:
//                                              column 1 one step past straight down),
//     a(c) = Start + Step x (c - 1)            when it is given (column 1 at Start),
//   with Step = +-Arc / Columns (negative when Clockwise). With Arc = 360 and counter-clockwise,
//   Step is 2 pi / Columns in full precision and the last column lies exactly at 2 pi.
// - Strip row k lies at radius r(k) = Inner + ((Outer - Inner) / Rows) x k: row 1 one step outside
//   the inner circle, the last row on the outer one.
// - Strip pixel (c, k) covers columns [c - 0.5, c + 0.5] and rows [k - 0.5, k + 0.5] of these
//   real strip coordinates; the samplers average over that footprint.
// With integer centre and radii and no start angle, counter-clockwise and the full turn, ToSource
// of integer (c, k) gives exactly the doubles of the classic mapping (TUnwrapGeometry), so that
// rounding them half to even picks the classic source pixel.
#include <optional>

namespace anulex {

struct TRingGeometry {
    double CentreX = 1;
    double CentreY = 1;
    double Inner = 100;
    double Outer = 250;
    std::optional<double> StartAngle; // degrees: the angle of column 1; empty: the classic position
    bool Clockwise = false;
    double Arc = 360; // degrees, from the first column's side of the start
    int Rows = 1;
    int Columns = 1;

    // True with every option at the classic choice (no start angle, counter-clockwise, 360).
    bool ClassicAngles() const { return !StartAngle && !Clockwise && Arc == 360; }
    // True when the strip's columns go once round the whole ring (|Arc| = 360), so that column
    // Columns + 1 is column 1 again.
    bool FullTurn() const { return Arc == 360 || Arc == -360; }
};

// A geometry set up for mapping: the steps computed once. Rows and Columns must be at least 1 and
// the numbers finite (ValidRing tells).
class TRingMapping {
public:
    explicit TRingMapping(const TRingGeometry& Ring);

    const TRingGeometry& Ring() const { return Ring_; }
    // The signed angle between neighbouring columns, in radians, and the radius step between
    // neighbouring rows, in source pixels.
    double AngleStep() const { return AngleStep_; }
    double RadialStep() const { return RadialStep_; }

    double AngleOf(double Column) const
    {
        return HasStart_ ? Start_ + AngleStep_ * (Column - 1.0) : AngleStep_ * Column;
    }
    double RadiusOf(double Row) const { return Ring_.Inner + RadialStep_ * Row; }

    // The source position of strip point (Column, Row). Each step is one IEEE double operation.
    void ToSource(double Column, double Row, double& x, double& y) const;
    // The strip point of source position (x, y): Row from the distance to the centre, Column from
    // the angle, taken in [0.5, 0.5 + Period()) so that a full ring gives a column of the strip
    // (angle 0 of the classic geometry is column Columns, not 0). False where no point maps there:
    // at the centre itself, or when the inner and outer radii are equal. Where the radius of the
    // rows stays positive, ToStrip(ToSource(c, k)) gives (c, k) back (c within that period).
    bool ToStrip(double x, double y, double& Column, double& Row) const;
    // The number of columns in one whole turn: Columns x 360 / |Arc|.
    double Period() const { return Period_; }

private:
    TRingGeometry Ring_;
    bool HasStart_ = false;
    double Start_ = 0;
    double AngleStep_ = 0;
    double RadialStep_ = 0;
    double Period_ = 0;
};

// True when the geometry can be set up: finite numbers, Rows and Columns at least 1, an arc
// within -360..360 and not 0.
bool ValidRing(const TRingGeometry& Ring);

// Degrees to radians as (deg / 180) x pi, which is exact for the right angles and their halves.
double DegreesToRadians(double Degrees);

} // namespace anulex
