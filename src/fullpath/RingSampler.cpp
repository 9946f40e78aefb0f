#include "fullpath/RingSampler.h"

#include "core/fastpath/RingMapping.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace anulex::fullpath {

namespace {

    // Blocks of this size and more are mapped from the system, aligned to huge pages.
    constexpr size_t MappedBytes = size_t(4) << 20;
    constexpr size_t HugePage = size_t(2) << 20;

    size_t MappedSize(size_t Bytes) { return (Bytes + HugePage - 1) / HugePage * HugePage; }

    // RoundHalfEven for |v| below 2^51, without a branch.
    inline double RoundSmall(double v)
    {
        constexpr double shift = 6755399441055744.0; // 1.5 x 2^52
        const double sum = v + shift;
        return sum - shift;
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

    private:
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

std::unique_ptr<TStripSampler> MakeNearestSampler(
    const TUnwrapGeometry& Geometry, int16_t Rows, int16_t Columns)
{
    return std::make_unique<TNearestSampler>(Geometry, Rows, Columns);
}

} // namespace anulex::fullpath
