#include "fullpath/RingSampler.h"

#include "core/fastpath/RingMapping.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace anulex::fullpath {

namespace {

    // The classic mapping without its 16-bit store: each step a separate IEEE double operation
    // (the build contracts nothing into fused multiply-adds), rounded half to even.
    class TNearestSampler final : public TStripSampler {
    public:
        TNearestSampler(const TUnwrapGeometry& Geometry, int16_t Rows, int16_t Columns)
            : Table_(Geometry, Rows, Columns)
            , Rows_(Rows)
            , Columns_(Columns)
        {
            for (int c = 1; c <= Columns_; ++c) {
                // Along one column the radius grows (or shrinks) with the row, and rounding keeps
                // the order, so each coordinate is monotonic in the row: its ends bound it.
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
            const size_t bytes = size_t(Band.BytesPerPixel);
            for (int c = 1; c <= Columns_; ++c) {
                // The rows k whose y lies in OwnY0..OwnY1 form one run, found by bisection.
                const bool rising = Y(c, Rows_) >= Y(c, 1);
                auto before = [&](int k, int64_t bound) {
                    const double y = Y(c, k);
                    return rising ? y < double(bound) : y > double(bound);
                };
                auto upTo = [&](int k, int64_t bound) {
                    const double y = Y(c, k);
                    return rising ? y <= double(bound) : y >= double(bound);
                };
                const int first = Bisect(
                    1, Rows_ + 1, [&](int k) { return before(k, rising ? OwnY0 : OwnY1); });
                const int end = Bisect(
                    first, Rows_ + 1, [&](int k) { return upTo(k, rising ? OwnY1 : OwnY0); });
                for (int k = first; k < end; ++k) {
                    const auto x = int64_t(X(c, k));
                    if (x < Band.Box.X0 || x > Band.Box.X1)
                        continue; // outside the image: black
                    std::memcpy(Strip.Pixel(c, k), Band.At(x, int64_t(Y(c, k))), bytes);
                }
            }
        }

    private:
        double X(int c, int k) const
        {
            return std::nearbyint(Table_.CentreX() + Table_.Radius(k) * Table_.Sin(c));
        }
        double Y(int c, int k) const
        {
            return std::nearbyint(Table_.CentreY() + Table_.Radius(k) * Table_.Cos(c));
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
        TSourceBox Reach_ { INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN };
    };

} // namespace

std::unique_ptr<TStripSampler> MakeNearestSampler(
    const TUnwrapGeometry& Geometry, int16_t Rows, int16_t Columns)
{
    return std::make_unique<TNearestSampler>(Geometry, Rows, Columns);
}

} // namespace anulex::fullpath
