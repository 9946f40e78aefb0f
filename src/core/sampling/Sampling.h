#pragma once
// Unwrapping an image in memory through the real-valued ring geometry, with a choice of sampling,
// and mapping a strip back onto a ring image.
//
// Sampling of one point (x, y) of the source (pixel centres at whole numbers, from 1):
// - Nearest: the pixel at (x, y) rounded half to even, as the classic mapping rounds.
// - Bilinear: the four pixels around the point.
// - Bicubic: the 4 x 4 pixels around it, with the Keys cubic of a = -0.5 (Catmull-Rom); the
//   result is clamped to the sample range.
// Antialias: each strip pixel is the mean of n_col x n_row points spread evenly over its footprint
// (see RingGeometry.h), each read with the chosen interpolation. n_col is the footprint's length
// along the circle in source pixels (|r| x |angle step| at the footprint's outer edge), n_row its
// radial length (|radial step|), each rounded up, at least 1 and at most MaxAntialiasSamples: many
// points where the ring is squeezed into few strip pixels, one where it is stretched. The points
// of the first and last columns of a full ring lie on the same circle, so the seam reads the same
// neighbourhood on both sides.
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
// output pixel is computed on its own, so every thread count gives the same bytes.
#include "core/sampling/Image.h"
#include "core/sampling/RingGeometry.h"

#include <cstdint>

namespace anulex {

enum class TInterpolation : uint8_t { Nearest, Bilinear, Bicubic };
enum class TOutside : uint8_t { Black, Edge, Transparent };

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
