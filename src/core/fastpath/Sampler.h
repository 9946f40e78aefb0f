#pragma once
// The sampler: turns source positions into the bytes of output pixels, a row at a time.
//
// Design. A sampler reads the source rows that the strip cache holds (TSourceRows) and fills one
// output row per call, never a pixel per virtual call. Where it cannot serve a pixel as the
// reference loop would (a row not held, bytes beyond what the classic reader can address, a
// position that the classic arithmetic refuses), it declines the row, and the reference loop
// redoes the output strip and raises any fault. TNearestSampler is the classic one: the position
// rounded half to even, black outside the image, and a coordinate outside -32768..32767 declined
// (the reference loop's "Range check error"). Interpolating samplers fit the same call.
#include <atomic>
#include <cstdint>
#include <vector>

namespace anulex {

// The rows of the source that a sampler may read: Data[y] and Avail[y] for y = 1..Height, as the
// strip cache keeps them (StripCache.h).
struct TSourceRows {
    int32_t Width = 0, Height = 0;
    const uint8_t* const* Data = nullptr;
    const std::atomic<int32_t>* Avail = nullptr;
};

class TSampler {
public:
    virtual ~TSampler() = default;
    // Fills Count pixels at Out from the positions X[1..Count], Y[1..Count]; false when a pixel is
    // not served.
    virtual bool SampleRow(const double* X, const double* Y, int32_t Count, const TSourceRows& Rows,
        uint8_t* Out) const = 0;
};

// Rounds to the nearest integer, an exact half to the even one (as std::nearbyint does under the
// default rounding mode), and tells whether the result lies in -32768..32767. Adding and taking
// away 1.5 x 2^52 rounds any |v| below 2^51 in this way, without a library call; the build never
// reassociates floating-point sums (no -ffast-math), so both roundings happen.
inline bool RoundToInt16(double v, double& rounded)
{
    if (!(v > -40000.0 && v < 40000.0)) // also false for a NaN
        return false;
    constexpr double shift = 6755399441055744.0; // 1.5 x 2^52
    const double sum = v + shift;
    rounded = sum - shift;
    return rounded >= -32768.0 && rounded <= 32767.0;
}

// The nearest source pixel, of Bytes bytes (1: grey, 3: RGB).
template <int Bytes> class TNearestSampler final : public TSampler {
public:
    bool SampleRow(const double* X, const double* Y, int32_t Count, const TSourceRows& Rows,
        uint8_t* Out) const override
    {
        static const uint8_t black[3] = { 0, 0, 0 };
        // The row's source pixels are found first and their cache lines asked for, then copied:
        // the lines arrive side by side instead of one after another.
        thread_local std::vector<const uint8_t*> from;
        from.resize(size_t(Count) + 1);
        const uint8_t** at = from.data();
        for (int32_t i = 1; i <= Count; ++i) {
            double fx, fy;
            if (!RoundToInt16(X[i], fx) || !RoundToInt16(Y[i], fy))
                return false;
            const int x = int(fx), y = int(fy);
            if (x < 1 || x > Rows.Width || y < 1 || y > Rows.Height) {
                at[i] = black;
                continue;
            }
            const int32_t offset = (x - 1) * Bytes;
            if (offset + Bytes > Rows.Avail[y].load(std::memory_order_acquire))
                return false;
            at[i] = Rows.Data[y] + offset;
            __builtin_prefetch(at[i]);
        }
        for (int32_t i = 1; i <= Count; ++i, Out += Bytes)
            for (int b = 0; b < Bytes; ++b)
                Out[b] = at[i][b];
        return true;
    }
};

} // namespace anulex
