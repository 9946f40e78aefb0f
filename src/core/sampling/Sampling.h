#pragma once
// Unwrapping an image in memory through the real-valued ring geometry, with a choice of sampling,
// and mapping a strip back onto a ring image.
//
// Sampling of one point (x, y) of the source (pixel centres at whole numbers, from 1):
// - Nearest: the pixel at (x, y) rounded half to even, as the classic mapping rounds.
// - Bilinear: the four pixels around the point, the point's offsets from them taken down to
//   1/256 of a pixel for 8-bit samples and 1/65536 for 16-bit ones: then every product and sum is
//   exact (in float, in double, or in integers, which the loop over the picture's interior uses),
//   so that each way of computing gives the same bytes.
// - Bicubic: the 4 x 4 pixels around it, with the Keys cubic of a = -0.5 (Catmull-Rom); the
//   result is clamped to the sample range.
// - BSpline: the cubic B-spline through the pixels (their values at the pixel centres), read from
//   the 4 x 4 coefficients around the point; the coefficients come from the recursive prefilter
//   (pole sqrt(3) - 2, mirrored at the ends) run once over the part of the source that the ring
//   covers, widened by 24 pixels read as the outside choice says, so that within the ring they are
//   those of the infinite picture to float precision. Sharper than Bicubic, and exact for
//   polynomials up to the third degree. With Antialias, the spline is instead the one whose mean
//   over each source pixel's square is that pixel (the prefilter of the quartic B-spline's values
//   at the integers, 1 76 230 76 1 over 384): a pixel is taken as the mean of the picture over
//   its square, as a strip pixel is the mean over its footprint. Clamped to the sample range.
//   The coefficients are float for 8-bit sources, double for 16-bit ones (4 or 8 bytes per sample
//   of the covered part).
// Antialias: each strip pixel is the mean of n_col x n_row points spread evenly over its footprint
// (see RingGeometry.h), each read with the chosen interpolation. n_col is the footprint's length
// along the circle in source pixels (|r| x |angle step| at the footprint's outer edge), n_row its
// radial length (|radial step|), each rounded up, at least 1 and at most MaxAntialiasSamples: many
// points where the ring is squeezed into few strip pixels, one where it is stretched (for BSpline,
// three points per source pixel of those lengths, so that they estimate the mean of its spline
// over the footprint). The points of the first and last columns of a full ring lie on the same
// circle, so the seam reads the same neighbourhood on both sides.
//
// Outside the picture (a pixel that a tap needs lies outside 1..Width x 1..Height):
// - Black: such a tap reads 0 in every channel (nearest: the classic black).
// - Edge: the tap reads the nearest edge pixel.
// - Transparent: taps read as Edge; the strip gets an alpha channel (grey+alpha, RGBA; a source
//   with alpha keeps its own), 0 where every point lies outside the picture (a point is outside
//   when its nearest pixel is), else the mean of the points' alpha with outside points counting
//   0; the colour is the mean over the inside points only.
// Results are rounded to the nearest integer (an exact half upward), never truncated. Every
// step is IEEE double (float for the weights of 8-bit samples) without contraction, and each
// output pixel (and each line of the prefilter) is computed on its own, so every thread count gives
// the same bytes. The strip is computed in tiles of 64 columns by 64 rows (the rotated bilinear
// reading without antialias: runs of 16 columns down whole radii), so that the source pixels
// that neighbouring strip pixels read stay in the cache.
#include "core/fastpath/Workers.h"
#include "core/sampling/Image.h"
#include "core/sampling/RingGeometry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace anulex {

enum class TInterpolation : uint8_t { Nearest, Bilinear, Bicubic, BSpline };
enum class TOutside : uint8_t { Black, Edge, Transparent };

// The choices' names, as the fronts take them and the strip's description writes them, in the
// enumerations' order.
template <typename T> struct TNamedChoice {
    std::string_view Name;
    T Mode;
};
inline constexpr TNamedChoice<TInterpolation> InterpolationNames[] = {
    { "nearest", TInterpolation::Nearest },
    { "bilinear", TInterpolation::Bilinear },
    { "bicubic", TInterpolation::Bicubic },
    { "bspline", TInterpolation::BSpline },
};
inline constexpr TNamedChoice<TOutside> OutsideNames[] = {
    { "black", TOutside::Black },
    { "edge", TOutside::Edge },
    { "transparent", TOutside::Transparent },
};

// The choice of that name; none for another name.
template <typename T, size_t N>
constexpr std::optional<T> ChoiceNamed(const TNamedChoice<T> (&Names)[N], std::string_view Name)
{
    for (const TNamedChoice<T>& c : Names)
        if (c.Name == Name)
            return c.Mode;
    return std::nullopt;
}
// The name of a choice.
template <typename T, size_t N>
constexpr std::string_view NameOfChoice(const TNamedChoice<T> (&Names)[N], T Mode)
{
    for (const TNamedChoice<T>& c : Names)
        if (c.Mode == Mode)
            return c.Name;
    return Names[0].Name;
}

inline constexpr int MaxAntialiasSamples = 32; // points per axis at most

struct TSamplingOptions {
    TInterpolation Interpolation = TInterpolation::Nearest;
    bool Antialias = false;
    TOutside Outside = TOutside::Black;
    // The strip's layout: false, strip column c and row k at pixel (c, k) (Columns x Rows); true,
    // as the classic save with rotation writes it: at pixel (k, Columns - c + 1) (Rows x Columns).
    bool Rotate = false;

    bool Classic() const
    {
        return Interpolation == TInterpolation::Nearest && !Antialias && Outside == TOutside::Black;
    }
};

// The worker threads of one call of the samplers: a pool of Count threads (TWorkers; 1 or less:
// none, the calling thread works). When the process keeps pools (KeepWorkerThreads), one that a
// call gives back waits for the next call that asks for as many threads, instead of threads
// being started and ended for each call. A pool kept before the process forked is not used.
class TLentWorkers {
public:
    explicit TLentWorkers(int Count);
    ~TLentWorkers();
    TLentWorkers(const TLentWorkers&) = delete;
    TLentWorkers& operator=(const TLentWorkers&) = delete;
    TWorkers& operator*() { return *Workers_; }
    TWorkers* operator->() { return Workers_.get(); }

private:
    std::unique_ptr<TWorkers> Workers_;
};

// From now on, up to Pools pools of threads that calls give back are kept (0, the start: none,
// and those kept end). For a process whose unwraps come one after another (the Python module).
void KeepWorkerThreads(int Pools);

// Whether the samplers' loops take AVX2: where the processor has it, unless the process turned it
// off (SetSamplersUseAvx2(false), for the tests of the loops that other processors take). The
// bytes are the same either way.
bool SamplersUseAvx2();
void SetSamplersUseAvx2(bool Use);

// The number of channels that a strip of a source with SourceChannels channels gets.
int StripChannels(int SourceChannels, TOutside Outside);

// Unwraps Source through Ring into Out (sized here; the source's bits, StripChannels channels).
// Threads: 0 for the process's setting (ANULEX_THREADS; core/fastpath/FastPathSettings.h), else
// DefaultThreadCount(); 1 for the calling thread only. Ring must be ValidRing and
// Source ValidView (std::invalid_argument otherwise); std::bad_alloc without memory.
void UnwrapImage(const TImageView& Source, const TRingGeometry& Ring,
    const TSamplingOptions& Options, TStripImage& Out, int Threads = 0);

// Maps Strip (laid out as Options.Rotate says, made by UnwrapImage with Ring) back onto an image
// of Width x Height source pixels: each pixel takes the strip at its strip point (ToStrip), read
// with the chosen interpolation (across the seam of a full ring, clamped at the strip's other
// edges); with Antialias, the mean of n x n points over the pixel, n from the strip's scale there.
// A point outside the strip's footprint (rows 0.5 to Rows + 0.5, and for a partial arc columns 0.5
// to Columns + 0.5) counts as black, or with Transparent as alpha 0 (Edge counts as Black here).
void RewrapImage(const TImageView& Strip, const TRingGeometry& Ring,
    const TSamplingOptions& Options, int Width, int Height, TStripImage& Out, int Threads = 0);

} // namespace anulex
