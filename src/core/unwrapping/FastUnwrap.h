#pragma once
// The fast pixel loop of the save of the unwrapped strip. It gives the same file, the same status
// texts and the same faults as the plain loop, UnwrapPixels (per output pixel one UnwrapToSource,
// one GetPixel and one PutPixel, and a Flush after each output storage strip), which stays the
// reference:
// - the fast loop: sine and cosine once per strip column and the radius once per strip row (the
//   same doubles), source strips read once into a bounded cache, the output's storage strips
//   computed on several threads and written in order, one WriteStrip each. Wherever a pixel is
//   not plainly served from the cache (a strip that failed to read, bytes beyond what GetPixel
//   can address, a position outside the 16-bit range), that output storage strip is redone by
//   the plain loop, which raises the fault with its own text after the same bytes were written.
#include "core/fastpath/FastPathSettings.h"
#include "core/imagefiles/Imgfiles.h"
#include "core/runtime/CommandUi.h"
#include "core/unwrapping/ConvertUnwrapped.h"
#include "core/unwrapping/Geometry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace anulex {

// How the last call of FastUnwrapPixels on this thread ran, for tests and benchmarks.
struct TUnwrapReport {
    bool Fast = false; // the fast loop ran (else the plain loop did the whole job)
    bool Bounded = false; // from a bounded strip cache
    int Threads = 0;
    int GatheredStrips = 0; // output storage strips computed from the cache
    int PlainStrips = 0; // output storage strips redone by the plain loop
};
const TUnwrapReport& LastUnwrapReport();

// Steps 6 and 7 of the save, as UnwrapPixels does them: every output row in file order, its
// status text "Converting row: %d " before its pixels, each output storage strip flushed once
// complete. Source is the reader on SourceName whose ReadHeader returned 0, and Output the writer
// whose header is written for the (rotated) size. Where the fast loop does not apply (settings,
// a layout it does not serve, no memory for its cache) UnwrapPixels does the job.
void FastUnwrapPixels(const TUnwrapGeometry& Geometry, const std::string& SourceName,
    TTiffFile& Source, TTiffFile& Output, int16_t Height, int16_t Width, bool Rotate,
    const TCommandUi& ui, const TFastPathSettings& Settings);

// UnwrapPixels for the output rows FirstRow to LastRow only: the fast loop redoes one output
// storage strip with it.
void PlainUnwrapRows(const TUnwrapGeometry& Geometry, TImageFile& Source, TImageFile& Output,
    int16_t Height, int16_t Width, bool Rotate, int16_t FirstRow, int16_t LastRow,
    const TCommandUi& ui);

// The mapping of every strip pixel from tables: sin and cos of AngleStep x c per strip column c,
// and Inner + RadialStep x k per strip row k, combined exactly as UnwrapToSource combines them.
class TUnwrapTable {
public:
    TUnwrapTable(const TUnwrapGeometry& Geometry, int16_t Rows, int16_t Columns);
    // The source position of strip pixel (Column, Row), both from 1; false where UnwrapToSource
    // raises "Range check error".
    bool Map(int Column, int Row, int& x, int& y) const
    {
        return MapAt(Sin_[size_t(Column)], Cos_[size_t(Column)], Radius_[size_t(Row)], x, y);
    }
    bool MapAt(double Sin, double Cos, double Radius, int& x, int& y) const
    {
        double fx, fy;
        if (!RoundToInt16(CentreX_ + Radius * Sin, fx)
            || !RoundToInt16(CentreY_ + Radius * Cos, fy))
            return false;
        x = int(fx);
        y = int(fy);
        return true;
    }

    double Sin(int Column) const { return Sin_[size_t(Column)]; }
    double Cos(int Column) const { return Cos_[size_t(Column)]; }
    double Radius(int Row) const { return Radius_[size_t(Row)]; }
    // The largest |radius| of any row.
    double MaxRadius() const { return MaxRadius_; }
    double CentreX() const { return CentreX_; }
    double CentreY() const { return CentreY_; }
    const double* SinTable() const { return Sin_.data(); }
    const double* CosTable() const { return Cos_.data(); }
    const double* RadiusTable() const { return Radius_.data(); }

    // Rounds to the nearest integer, an exact half to the even one (as std::nearbyint does under
    // the default rounding mode), and tells whether the result lies in -32768..32767. Adding and
    // taking away 1.5 x 2^52 rounds any |v| below 2^51 in this way, without a library call; the
    // build never reassociates floating-point sums (no -ffast-math), so both roundings happen.
    static bool RoundToInt16(double v, double& rounded)
    {
        if (!(v > -40000.0 && v < 40000.0)) // also false for a NaN
            return false;
        constexpr double shift = 6755399441055744.0; // 1.5 x 2^52
        double sum = v + shift;
        rounded = sum - shift;
        return rounded >= -32768.0 && rounded <= 32767.0;
    }

private:
    double CentreX_, CentreY_;
    std::vector<double> Sin_, Cos_, Radius_;
    double MaxRadius_ = 0;
};

} // namespace anulex
