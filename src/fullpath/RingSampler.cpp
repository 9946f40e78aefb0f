#include "fullpath/RingSampler.h"

#include "core/fastpath/RingMapping.h"
#include "core/sampling/Sampling.h"

#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace anulex::fullpath {

namespace {

    // Blocks of this size and more are mapped from the system, aligned to huge pages.
    constexpr size_t MappedBytes = size_t(4) << 20;
    constexpr size_t HugePage = size_t(2) << 20;

    size_t MappedSize(size_t Bytes) { return (Bytes + HugePage - 1) / HugePage * HugePage; }

    constexpr double RoundShift = 6755399441055744.0; // 1.5 x 2^52

    // RoundHalfEven for |v| below 2^51, without a branch.
    inline double RoundSmall(double v)
    {
        const double sum = v + RoundShift;
        return sum - RoundShift;
    }

    // Rounds half to even, as std::nearbyint does under the default rounding mode: adding and
    // taking away 1.5 x 2^52 rounds any |v| below 2^51 so, without a library call (the build never
    // reassociates floating-point sums); larger values go to the library.
    inline double RoundHalfEven(double v)
    {
        if (std::fabs(v) < 2251799813685248.0) // 2^51
            return RoundSmall(v);
        return std::nearbyint(v);
    }

#if defined(__x86_64__)
    // The 32-bit offsets of the sampler's narrow loop (TNearestSampler::Offsets), four at a time
    // with the same operations in the same order, for the first Count / 4 x 4 points; gives how
    // many it did.
    [[gnu::target("avx2")]] int NarrowOffsetsAvx2(double Cx, double Cy, double Sin, double Cos,
        const double* Radii, int Count, double Width, double Height, double Stride, double Bytes,
        int32_t* Offsets)
    {
        const __m256d vs = _mm256_set1_pd(Sin), vco = _mm256_set1_pd(Cos);
        const __m256d vcx = _mm256_set1_pd(Cx), vcy = _mm256_set1_pd(Cy);
        const __m256d shift = _mm256_set1_pd(RoundShift), one = _mm256_set1_pd(1.0);
        const __m256d vw = _mm256_set1_pd(Width), vh = _mm256_set1_pd(Height);
        const __m256d vstride = _mm256_set1_pd(Stride), vbytes = _mm256_set1_pd(Bytes);
        const __m256d outside = _mm256_set1_pd(-1.0);
        int i = 0;
        for (; i + 4 <= Count; i += 4) {
            const __m256d r = _mm256_loadu_pd(Radii + i);
            const __m256d x = _mm256_sub_pd(
                _mm256_add_pd(_mm256_add_pd(vcx, _mm256_mul_pd(r, vs)), shift), shift);
            const __m256d y = _mm256_sub_pd(
                _mm256_add_pd(_mm256_add_pd(vcy, _mm256_mul_pd(r, vco)), shift), shift);
            const __m256d in = _mm256_and_pd(
                _mm256_and_pd(_mm256_cmp_pd(x, one, _CMP_GE_OQ), _mm256_cmp_pd(x, vw, _CMP_LE_OQ)),
                _mm256_and_pd(_mm256_cmp_pd(y, one, _CMP_GE_OQ), _mm256_cmp_pd(y, vh, _CMP_LE_OQ)));
            const __m256d at = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(y, one), vstride),
                _mm256_mul_pd(_mm256_sub_pd(x, one), vbytes));
            const __m256d chosen = _mm256_blendv_pd(outside, at, in);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Offsets + i), _mm256_cvttpd_epi32(chosen));
        }
        return i;
    }
#endif

    // Where the pixels of a strip lie in a block of memory, as TStripImage lays them out.
    // Data may hold the output rows from FirstRow on only.
    struct TStripLayout {
        uint8_t* Data = nullptr;
        int32_t StripWidth = 0, StripHeight = 0;
        bool Rotate = false;
        size_t BytesPerPixel = 0;
        int32_t FirstRow = 0;

        size_t RowBytes() const
        {
            return size_t(Rotate ? StripHeight : StripWidth) * BytesPerPixel;
        }
        uint8_t* Pixel(int32_t Column, int32_t Row) const
        {
            const size_t y = size_t((Rotate ? StripWidth - Column : Row - 1) - FirstRow);
            const size_t x = size_t(Rotate ? Row - 1 : Column - 1);
            return Data + y * RowBytes() + x * BytesPerPixel;
        }
    };

    // The classic mapping without its 16-bit store: each step a separate IEEE double operation
    // (the build contracts nothing into fused multiply-adds), rounded half to even.
    class TNearestSampler final : public TStripSampler {
    public:
        TNearestSampler(const TUnwrapGeometry& Geometry, int16_t Rows, int16_t Columns)
            : Table_(Geometry, Rows, Columns)
            , Rows_(Rows)
            , Columns_(Columns)
            , Ends_(size_t(std::max<int16_t>(Columns, 0)) + 1)
            , Radii_(size_t(std::max<int16_t>(Rows, 0)) + 1)
        {
            double radius = 0;
            for (int k = 1; k <= Rows_; ++k) {
                Radii_[size_t(k)] = Table_.Radius(k);
                radius = std::max(radius, std::fabs(Radii_[size_t(k)]));
            }
            // Every position of a centre and radii below 2^30 lies within +-2^31 (|sin|, |cos|
            // <= 1) and rounds without the library.
            Small_
                = std::fabs(Table_.CentreX()) + std::fabs(Table_.CentreY()) + radius < 1073741824.0;
            for (int c = 1; c <= Columns_; ++c) {
                // Along one column the radius grows (or shrinks) with the row, and rounding keeps
                // the order, so each coordinate is monotonic in the row: its ends bound it.
                TEnds& ends = Ends_[size_t(c)];
                ends.FirstY = Y(c, 1);
                ends.LastY = Y(c, Rows_);
                for (int k : { 1, int(Rows_) }) {
                    const double x = X(c, k), y = Y(c, k);
                    Reach_.X0 = std::min(Reach_.X0, int64_t(x));
                    Reach_.X1 = std::max(Reach_.X1, int64_t(x));
                    Reach_.Y0 = std::min(Reach_.Y0, int64_t(y));
                    Reach_.Y1 = std::max(Reach_.Y1, int64_t(y));
                }
            }
        }

        TSourceBox Reach() const override { return Reach_; }
        int32_t Margin() const override { return 0; }

        void SampleBand(const TSourceBand& Band, int64_t OwnY0, int64_t OwnY1,
            TStripImage& Strip) const override
        {
            switch (Band.BytesPerPixel) {
            case 1:
                return Sample<1>(Band, OwnY0, OwnY1, Strip);
            case 2:
                return Sample<2>(Band, OwnY0, OwnY1, Strip);
            case 3:
                return Sample<3>(Band, OwnY0, OwnY1, Strip);
            case 6:
                return Sample<6>(Band, OwnY0, OwnY1, Strip);
            default:
                return Sample<0>(Band, OwnY0, OwnY1, Strip);
            }
        }

        // Strip columns C0..C1 from Pixels, where each position lies: a pixel inside the
        // picture, else black; every byte of the columns is written. Work holds WorkSize()
        // values.
        void SampleColumns(const TPixelsInMemory& Pixels, int C0, int C1, const TStripLayout& Strip,
            int64_t* Work) const
        {
            // Offsets of 32 bits where the picture is smaller than 2 GiB and every position
            // rounds without the library.
            const bool narrow = Small_ && Pixels.Height * Pixels.Stride < (int64_t(1) << 31);
            switch (Pixels.BytesPerPixel) {
            case 1:
                return narrow ? Columns<1, int32_t>(Pixels, C0, C1, Strip, Work)
                              : Columns<1, int64_t>(Pixels, C0, C1, Strip, Work);
            case 2:
                return narrow ? Columns<2, int32_t>(Pixels, C0, C1, Strip, Work)
                              : Columns<2, int64_t>(Pixels, C0, C1, Strip, Work);
            case 3:
                return narrow ? Columns<3, int32_t>(Pixels, C0, C1, Strip, Work)
                              : Columns<3, int64_t>(Pixels, C0, C1, Strip, Work);
            case 6:
                return narrow ? Columns<6, int32_t>(Pixels, C0, C1, Strip, Work)
                              : Columns<6, int64_t>(Pixels, C0, C1, Strip, Work);
            default:
                return Columns<0, int64_t>(Pixels, C0, C1, Strip, Work);
            }
        }
        size_t WorkSize() const { return size_t(std::max(2 * Rows_, ColumnBlock * RowBlock)); }

    private:
        // The strip unrotated is filled in tiles of this many columns and rows, so that each row
        // of a tile is written in one piece.
        static constexpr int ColumnBlock = 16, RowBlock = 256;

        // The byte offsets in Pixels of the source pixels of strip column c, rows K0 to K1 - 1,
        // into Offsets; -1 where the pixel lies outside the picture.
        template <typename TOffset>
        void Offsets(
            const TPixelsInMemory& Pixels, int c, int K0, int K1, TOffset* __restrict Offsets) const
        {
            const double s = Table_.Sin(c), co = Table_.Cos(c);
            const double cx = Table_.CentreX(), cy = Table_.CentreY();
            const double* __restrict radii = Radii_.data() + K0;
            const int count = K1 - K0;
            if constexpr (sizeof(TOffset) == 4) {
                // In doubles: the offsets lie below 2^31, so that every step is exact.
                const double width = double(Pixels.Width), height = double(Pixels.Height);
                const double stride = double(Pixels.Stride), bytes = double(Pixels.BytesPerPixel);
                int i = 0;
#if defined(__x86_64__)
                if (SamplersUseAvx2())
                    i = NarrowOffsetsAvx2(cx, cy, s, co, radii, count, width, height, stride, bytes,
                        reinterpret_cast<int32_t*>(Offsets));
#endif
#if defined(__SSE2__)
                // Two at a time, the same operations in the same order.
                const __m128d vs = _mm_set1_pd(s), vco = _mm_set1_pd(co);
                const __m128d vcx = _mm_set1_pd(cx), vcy = _mm_set1_pd(cy);
                const __m128d shift = _mm_set1_pd(RoundShift), one = _mm_set1_pd(1.0);
                const __m128d vw = _mm_set1_pd(width), vh = _mm_set1_pd(height);
                const __m128d vstride = _mm_set1_pd(stride), vbytes = _mm_set1_pd(bytes);
                const __m128d outside = _mm_set1_pd(-1.0);
                for (; i + 2 <= count; i += 2) {
                    const __m128d r = _mm_loadu_pd(radii + i);
                    const __m128d x
                        = _mm_sub_pd(_mm_add_pd(_mm_add_pd(vcx, _mm_mul_pd(r, vs)), shift), shift);
                    const __m128d y
                        = _mm_sub_pd(_mm_add_pd(_mm_add_pd(vcy, _mm_mul_pd(r, vco)), shift), shift);
                    const __m128d in
                        = _mm_and_pd(_mm_and_pd(_mm_cmpge_pd(x, one), _mm_cmple_pd(x, vw)),
                            _mm_and_pd(_mm_cmpge_pd(y, one), _mm_cmple_pd(y, vh)));
                    const __m128d at = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(y, one), vstride),
                        _mm_mul_pd(_mm_sub_pd(x, one), vbytes));
                    const __m128d chosen
                        = _mm_or_pd(_mm_and_pd(in, at), _mm_andnot_pd(in, outside));
                    _mm_storel_epi64(
                        reinterpret_cast<__m128i*>(Offsets + i), _mm_cvttpd_epi32(chosen));
                }
#endif
                for (; i < count; ++i) {
                    const double x = RoundSmall(cx + radii[i] * s);
                    const double y = RoundSmall(cy + radii[i] * co);
                    const bool in = x >= 1.0 && x <= width && y >= 1.0 && y <= height;
                    Offsets[i] = TOffset(in ? (y - 1.0) * stride + (x - 1.0) * bytes : -1.0);
                }
            } else {
                // Pixel (x, y) from 1 is there when x - 1 and y - 1, taken unsigned, lie below
                // the width and the height.
                const auto width = uint64_t(Pixels.Width), height = uint64_t(Pixels.Height);
                const auto bytes = int64_t(Pixels.BytesPerPixel);
                const auto stride = int64_t(Pixels.Stride);
                for (int i = 0; i < count; ++i) {
                    const auto x = int64_t(RoundHalfEven(cx + radii[i] * s)) - 1;
                    const auto y = int64_t(RoundHalfEven(cy + radii[i] * co)) - 1;
                    const bool in = uint64_t(x) < width && uint64_t(y) < height;
                    Offsets[i] = in ? y * stride + x * bytes : -1;
                }
            }
        }

        template <int Bytes, typename TOffset>
        void Columns(const TPixelsInMemory& Pixels, int C0, int C1, const TStripLayout& Strip,
            int64_t* Work) const
        {
            const size_t bytes = Bytes > 0 ? size_t(Bytes) : size_t(Pixels.BytesPerPixel);
            const uint8_t* origin = Pixels.Data;
            const int rows = Rows_;
            auto* work = reinterpret_cast<TOffset*>(Work);
            if (!Strip.Rotate) {
                // Tiles: the offsets of their columns, then their rows, each along the strip row.
                const size_t rowBytes = Strip.RowBytes();
                for (int c0 = C0; c0 <= C1; c0 += ColumnBlock) {
                    const int n = std::min(ColumnBlock, C1 - c0 + 1);
                    for (int k0 = 1; k0 <= rows; k0 += RowBlock) {
                        const int m = std::min(RowBlock, rows - k0 + 1);
                        for (int j = 0; j < n; ++j)
                            Offsets(Pixels, c0 + j, k0, k0 + m, work + j * RowBlock);
                        uint8_t* row = Strip.Pixel(c0, k0);
                        for (int i = 0; i < m; ++i, row += rowBytes)
                            for (int j = 0; j < n; ++j)
                                Put<Bytes>(
                                    row + size_t(j) * bytes, origin, work[j * RowBlock + i], bytes);
                    }
                }
                return;
            }
            // Rotated, each strip column is an output row. Its radius crosses the source's rows,
            // a cache line each; the next column's radius reads nearly the same lines, so that
            // they are asked for a column ahead, and only the first column waits for them.
            TOffset* now = work;
            TOffset* ahead = work + rows;
            Offsets(Pixels, C0, 1, rows + 1, now);
            for (int k = 0; k < rows; ++k)
                if (now[k] >= 0)
                    __builtin_prefetch(origin + now[k]);
            for (int c = C0; c <= C1; ++c) {
                uint8_t* out = Strip.Pixel(c, 1);
                if (c < C1) {
                    Offsets(Pixels, c + 1, 1, rows + 1, ahead);
                    for (int k = 0; k < rows; ++k, out += bytes) {
                        if (ahead[k] >= 0)
                            __builtin_prefetch(origin + ahead[k]);
                        Put<Bytes>(out, origin, now[k], bytes);
                    }
                } else {
                    for (int k = 0; k < rows; ++k, out += bytes)
                        Put<Bytes>(out, origin, now[k], bytes);
                }
                std::swap(now, ahead);
            }
        }

        struct TEnds {
            double FirstY = 0, LastY = 0; // the source y of rows 1 and Rows_
        };

        // Bytes a pixel, or 0 for any other count (Band.BytesPerPixel).
        template <int Bytes>
        void Sample(const TSourceBand& Band, int64_t OwnY0, int64_t OwnY1, TStripImage& Strip) const
        {
            const size_t bytes = Bytes > 0 ? size_t(Bytes) : size_t(Band.BytesPerPixel);
            // From one strip row to the next: the next pixel of the output row (rotated), or the
            // same pixel of the next output row.
            const size_t step = Strip.Rotate ? bytes : Strip.RowBytes();
            const double low = double(OwnY0), high = double(OwnY1);
            const double cx = Table_.CentreX(), cy = Table_.CentreY();
            std::vector<int32_t> xs(size_t(Small_ ? Rows_ : 0)), ys(xs.size());
            for (int c = 1; c <= Columns_; ++c) {
                const TEnds& ends = Ends_[size_t(c)];
                const bool rising = ends.LastY >= ends.FirstY;
                const double top = rising ? ends.FirstY : ends.LastY;
                const double bottom = rising ? ends.LastY : ends.FirstY;
                if (bottom < low || top > high)
                    continue; // no row of this column lies in the band
                // The rows k whose y lies in OwnY0..OwnY1 form one run, whose ends are looked for
                // from the rows whose radii would put y half a pixel beyond the band's rows.
                int first = 1, end = Rows_ + 1;
                if (top < low || bottom > high) {
                    const double co = Table_.Cos(c);
                    auto before = [&](int k) {
                        const double y = Y(c, k);
                        return rising ? y < low : y > high;
                    };
                    auto upTo = [&](int k) {
                        const double y = Y(c, k);
                        return rising ? y <= high : y >= low;
                    };
                    first = Find(
                        1, Rows_ + 1, Guess(rising ? low - 0.5 : high + 0.5, cy, co), before);
                    end = Find(
                        first, Rows_ + 1, Guess(rising ? high + 0.5 : low - 0.5, cy, co), upTo);
                }
                if (first >= end)
                    continue;
                const double s = Table_.Sin(c), co = Table_.Cos(c);
                uint8_t* out = Strip.Pixel(c, first);
                const int count = end - first;
                // The run's positions first, in a loop that the compiler does two or four at a
                // time; then the pixels.
                if (Small_) {
                    const double* radii = Radii_.data() + first;
                    for (int i = 0; i < count; ++i) {
                        xs[size_t(i)] = int32_t(RoundSmall(cx + radii[i] * s));
                        ys[size_t(i)] = int32_t(RoundSmall(cy + radii[i] * co));
                    }
                    for (int i = 0; i < count; ++i, out += step) {
                        const int64_t x = xs[size_t(i)];
                        if (x < Band.Box.X0 || x > Band.Box.X1)
                            continue; // outside the image: black
                        Copy<Bytes>(out, Band.At(x, ys[size_t(i)]), bytes);
                    }
                    continue;
                }
                for (int k = first; k < end; ++k, out += step) {
                    const double r = Radii_[size_t(k)];
                    const auto x = int64_t(RoundHalfEven(cx + r * s));
                    if (x < Band.Box.X0 || x > Band.Box.X1)
                        continue;
                    Copy<Bytes>(out, Band.At(x, int64_t(RoundHalfEven(cy + r * co))), bytes);
                }
            }
        }

        // The pixel at Offset from Origin, or black where Offset is -1.
        template <int Bytes, typename TOffset>
        static void Put(uint8_t* Out, const uint8_t* Origin, TOffset Offset, size_t Count)
        {
            if (Offset >= 0) {
                Copy<Bytes>(Out, Origin + Offset, Count);
            } else if constexpr (Bytes > 0) {
                std::memset(Out, 0, size_t(Bytes));
            } else {
                std::memset(Out, 0, Count);
            }
        }

        template <int Bytes> static void Copy(uint8_t* Out, const uint8_t* In, size_t Count)
        {
            if constexpr (Bytes > 0) {
                std::memcpy(Out, In, size_t(Bytes));
            } else {
                std::memcpy(Out, In, Count);
            }
        }

        double X(int c, int k) const
        {
            return RoundHalfEven(Table_.CentreX() + Radii_[size_t(k)] * Table_.Sin(c));
        }
        double Y(int c, int k) const
        {
            return RoundHalfEven(Table_.CentreY() + Radii_[size_t(k)] * Table_.Cos(c));
        }
        // The row whose radius puts y = Centre + radius x Cos on Y, as a real number.
        double Guess(double Y, double Centre, double Cos) const
        {
            if (Rows_ < 2)
                return 1;
            const double step = (Radii_[size_t(Rows_)] - Radii_[1]) / double(Rows_ - 1);
            return ((Y - Centre) / Cos - Radii_[1]) / step + 1;
        }
        // As Bisect, from Near: a step or two from the row that the mapping puts there, and by
        // bisection when that guess is further off.
        template <typename P> static int Find(int Lo, int End, double Near, P Pred)
        {
            constexpr int Steps = 4;
            int k = !(Near > Lo) ? Lo : !(Near < End) ? End : int(std::lround(Near));
            for (int n = 0; k > Lo && !Pred(k - 1); ++n) {
                --k; // Pred is false from k on
                if (n == Steps)
                    return Bisect(Lo, k, Pred);
            }
            for (int n = 0; k < End && Pred(k); ++n) {
                ++k; // Pred holds before k
                if (n == Steps)
                    return Bisect(k, End, Pred);
            }
            return k;
        }
        // The first k in Lo..End - 1 for which Pred is false, Pred being true up to some k and
        // false from there on; End when it holds for all.
        template <typename P> static int Bisect(int Lo, int End, P Pred)
        {
            while (Lo < End) {
                const int mid = Lo + (End - Lo) / 2;
                if (Pred(mid))
                    Lo = mid + 1;
                else
                    End = mid;
            }
            return Lo;
        }

        TExactRingMapping Table_;
        int Rows_, Columns_;
        std::vector<TEnds> Ends_; // per column, from 1
        std::vector<double> Radii_; // the table's radii, per row from 1
        bool Small_ = false; // every position within +-2^31
        TSourceBox Reach_ { INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN };
    };

} // namespace

void* AllocateZeroedPixels(size_t Bytes)
{
    if (Bytes < MappedBytes) {
        void* p = std::calloc(Bytes ? Bytes : 1, 1);
        if (!p)
            throw std::bad_alloc();
        return p;
    }
    // A mapping of one huge page more than the block, trimmed to the block's huge pages.
    const size_t size = MappedSize(Bytes);
    void* map = mmap(
        nullptr, size + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        throw std::bad_alloc();
    auto* start = static_cast<uint8_t*>(map);
    auto* aligned = reinterpret_cast<uint8_t*>(
        (reinterpret_cast<uintptr_t>(start) + HugePage - 1) / HugePage * HugePage);
    if (aligned > start)
        munmap(start, size_t(aligned - start));
    const size_t tail = size_t(start + size + HugePage - (aligned + size));
    if (tail > 0)
        munmap(aligned + size, tail);
    madvise(aligned, size, MADV_HUGEPAGE); // advice only
    return aligned;
}

void FreeZeroedPixels(void* Block, size_t Bytes) noexcept
{
    if (Bytes < MappedBytes)
        std::free(Block);
    else
        munmap(Block, MappedSize(Bytes));
}

void UnwrapPixelsNearest(const TPixelsInMemory& Pixels, const TUnwrapGeometry& Geometry,
    int16_t Rows, int16_t Columns, bool Rotate, int Threads, uint8_t* Out)
{
    if (Rows < 1 || Columns < 1)
        return;
    const TNearestSampler sampler(Geometry, Rows, Columns);
    const TStripLayout strip { Out, Columns, Rows, Rotate, size_t(Pixels.BytesPerPixel) };
    // Each thread takes runs of neighbouring columns, at least four runs a thread so that they
    // end together.
    const int block = std::max(16, Columns / (4 * std::max(Threads, 1)));
    const int blocks = (Columns + block - 1) / block;
    std::atomic<int> next { 0 };
    // A small strip stays on fewer threads: each takes at least 64K pixels.
    const int64_t most = std::min<int64_t>(blocks, int64_t(Rows) * Columns / 65536 + 1);
    TLentWorkers workers(int(std::clamp<int64_t>(Threads, 1, most)));
    workers->Run([&](int) {
        std::vector<int64_t> work(sampler.WorkSize());
        for (int b = next++; b < blocks; b = next++)
            sampler.SampleColumns(
                Pixels, b * block + 1, std::min<int>(Columns, (b + 1) * block), strip, work.data());
    });
}

struct TRotatedNearestRows::TImpl {
    TNearestSampler Sampler;
    int16_t Rows, Columns;
};

TRotatedNearestRows::TRotatedNearestRows(
    const TUnwrapGeometry& Geometry, int16_t Rows, int16_t Columns)
    : Impl_(new TImpl { TNearestSampler(Geometry, Rows, Columns), Rows, Columns })
{
}

TRotatedNearestRows::~TRotatedNearestRows() = default;

size_t TRotatedNearestRows::WorkSize() const { return Impl_->Sampler.WorkSize(); }

void TRotatedNearestRows::Rows(
    const TPixelsInMemory& Pixels, int32_t First, int32_t Count, uint8_t* Out, int64_t* Work) const
{
    const int32_t columns = Impl_->Columns;
    if (Impl_->Rows < 1 || Count < 1)
        return;
    const TStripLayout strip { Out, columns, Impl_->Rows, true, size_t(Pixels.BytesPerPixel),
        First };
    Impl_->Sampler.SampleColumns(Pixels, columns - First - Count + 1, columns - First, strip, Work);
}

std::unique_ptr<TStripSampler> MakeNearestSampler(
    const TUnwrapGeometry& Geometry, int16_t Rows, int16_t Columns)
{
    return std::make_unique<TNearestSampler>(Geometry, Rows, Columns);
}

} // namespace anulex::fullpath
