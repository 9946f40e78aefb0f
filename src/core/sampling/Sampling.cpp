#include "core/sampling/Sampling.h"

#include "core/fastpath/FastPathSettings.h"
#include "core/fastpath/Workers.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace anulex {

bool ValidView(const TImageView& View)
{
    if (View.Width < 1 || View.Height < 1 || View.Channels < 1 || View.Channels > 4
        || (View.Bits != 8 && View.Bits != 16) || View.Data == nullptr)
        return false;
    ptrdiff_t row = ptrdiff_t(View.Width) * View.Channels * View.BytesPerSample();
    if (View.Stride < row)
        return false;
    if (View.Bits == 16
        && (reinterpret_cast<uintptr_t>(View.Data) % 2 != 0 || View.Stride % 2 != 0))
        return false;
    return true;
}

namespace {

    constexpr size_t HugePage = size_t(2) << 20;

    // The blocks that FreeSamples keeps (KeepFreedSamples), with their sizes in huge pages.
    struct TKeptSamples {
        std::mutex Lock;
        size_t Most = 0;
        std::vector<std::pair<void*, size_t>> Blocks;
    };
    // Never destroyed: an image may be freed after the statics at the process's end.
    TKeptSamples& Kept()
    {
        static auto* kept = new TKeptSamples;
        return *kept;
    }

} // namespace

namespace {

    std::atomic<bool> Avx2Off { false };

} // namespace

bool SamplersUseAvx2()
{
#if defined(__x86_64__)
    static const bool has = __builtin_cpu_supports("avx2"); // asked once
    return has && !Avx2Off;
#else
    return false;
#endif
}

void SetSamplersUseAvx2(bool Use) { Avx2Off = !Use; }

namespace {

    // The pools of threads that TLentWorkers keeps, with the process that started them.
    struct TKeptWorkers {
        std::mutex Lock;
        size_t Most = 0;
        std::vector<std::pair<std::unique_ptr<TWorkers>, pid_t>> Pools;
    };
    // Never destroyed: its threads wait until the process ends.
    TKeptWorkers& KeptWorkers()
    {
        static auto* kept = new TKeptWorkers;
        return *kept;
    }

} // namespace

TLentWorkers::TLentWorkers(int Count)
{
    if (Count > 1) {
        TKeptWorkers& kept = KeptWorkers();
        std::lock_guard lock(kept.Lock);
        const pid_t self = getpid();
        for (size_t i = 0; i < kept.Pools.size();) {
            if (kept.Pools[i].second != self) {
                // Its threads are not in this process: left as it is, never joined.
                (void)kept.Pools[i].first.release();
                kept.Pools.erase(kept.Pools.begin() + ptrdiff_t(i));
            } else if (kept.Pools[i].first->Count() == Count) {
                Workers_ = std::move(kept.Pools[i].first);
                kept.Pools.erase(kept.Pools.begin() + ptrdiff_t(i));
                return;
            } else {
                ++i;
            }
        }
    }
    Workers_ = std::make_unique<TWorkers>(Count);
}

TLentWorkers::~TLentWorkers()
{
    if (Workers_->Count() <= 1)
        return;
    TKeptWorkers& kept = KeptWorkers();
    std::lock_guard lock(kept.Lock);
    if (kept.Pools.size() < kept.Most)
        kept.Pools.emplace_back(std::move(Workers_), getpid());
}

void KeepWorkerThreads(int Pools)
{
    std::vector<std::unique_ptr<TWorkers>> ending;
    {
        TKeptWorkers& kept = KeptWorkers();
        std::lock_guard lock(kept.Lock);
        kept.Most = size_t(std::max(Pools, 0));
        while (kept.Pools.size() > kept.Most) {
            if (kept.Pools.back().second == getpid())
                ending.push_back(std::move(kept.Pools.back().first));
            else
                (void)kept.Pools.back().first.release();
            kept.Pools.pop_back();
        }
    }
    ending.clear(); // their threads end here, outside the lock
}

void* AllocateSamples(size_t Bytes)
{
    void* p = nullptr;
    if (Bytes >= 2 * HugePage) {
        const size_t size = (Bytes + HugePage - 1) / HugePage * HugePage;
        {
            TKeptSamples& kept = Kept();
            std::lock_guard lock(kept.Lock);
            for (auto it = kept.Blocks.begin(); it != kept.Blocks.end(); ++it)
                if (it->second == size) {
                    p = it->first;
                    kept.Blocks.erase(it);
                    return p;
                }
        }
        p = std::aligned_alloc(HugePage, size);
        if (p)
            madvise(p, size, MADV_HUGEPAGE); // advice only
    } else {
        p = std::malloc(Bytes ? Bytes : 1);
    }
    if (!p)
        throw std::bad_alloc();
    return p;
}

void FreeSamples(void* Block, size_t Bytes) noexcept
{
    // Blocks up to this size are kept: a larger one would hold much memory for a rare caller.
    constexpr size_t largestKept = size_t(128) << 20;
    if (Block && Bytes >= 2 * HugePage && Bytes <= largestKept) {
        TKeptSamples& kept = Kept();
        std::lock_guard lock(kept.Lock);
        if (kept.Blocks.size() < kept.Most) {
            kept.Blocks.emplace_back(Block, (Bytes + HugePage - 1) / HugePage * HugePage);
            return;
        }
    }
    std::free(Block);
}

void KeepFreedSamples(int Count)
{
    std::vector<std::pair<void*, size_t>> release;
    {
        TKeptSamples& kept = Kept();
        std::lock_guard lock(kept.Lock);
        kept.Most = size_t(std::max(Count, 0));
        while (kept.Blocks.size() > kept.Most) {
            release.push_back(kept.Blocks.back());
            kept.Blocks.pop_back();
        }
    }
    for (const auto& block : release)
        std::free(block.first);
}

void TStripImage::Allocate(int W, int H, int C, int B, bool Zero)
{
    Width = W;
    Height = H;
    Channels = C;
    Bits = B;
    size_t n = size_t(W) * size_t(H) * size_t(C);
    Samples8.clear();
    Samples16.clear();
    if (B == 16)
        Zero ? Samples16.assign(n, 0) : Samples16.resize(n);
    else
        Zero ? Samples8.assign(n, 0) : Samples8.resize(n);
}

TImageView TStripImage::View() const
{
    TImageView v;
    v.Width = Width;
    v.Height = Height;
    v.Channels = Channels;
    v.Bits = Bits;
    v.Stride = RowBytes();
    v.Data = Bytes();
    return v;
}

int StripChannels(int SourceChannels, TOutside Outside)
{
    if (Outside == TOutside::Transparent && (SourceChannels == 1 || SourceChannels == 3))
        return SourceChannels + 1;
    return SourceChannels;
}

namespace {

    // Rounds half to even, as std::nearbyint does under the default rounding mode, for |v| below
    // 2^51 (adding and taking away 1.5 x 2^52; the build never reassociates sums).
    inline double RoundHalfEven(double v)
    {
        constexpr double shift = 6755399441055744.0;
        double sum = v + shift;
        return sum - shift;
    }

    template <typename T> struct TTraits;
    // Acc: the arithmetic of the readings. Fixed: the integers of the bilinear loop, with its
    // offsets in Fraction bits.
    template <> struct TTraits<uint8_t> {
        using Acc = float;
        static constexpr Acc Max = 255;
        using Fixed = int32_t;
        static constexpr int Fraction = 8;
    };
    template <> struct TTraits<uint16_t> {
        using Acc = double;
        static constexpr Acc Max = 65535;
        using Fixed = int64_t;
        static constexpr int Fraction = 16;
    };

    // The coefficients of a cubic B-spline at the pixels [X0, X0 + W) x [Y0, Y0 + H), counted as
    // the source's pixels are (from 1, and beyond the picture), Ch values per pixel, rows back to
    // back.
    template <typename C, int Ch> struct TSplineCoefficients {
        int X0 = 1, Y0 = 1, W = 0, H = 0;
        std::vector<C, TSampleAllocator<C>> Data; // every value written before it is read

        C* Row(int j) { return Data.data() + size_t(j - Y0) * size_t(W) * Ch; }
        const C* At(int i, int j) const
        {
            return Data.data() + (size_t(j - Y0) * size_t(W) + size_t(i - X0)) * Ch;
        }
    };

    // The pixels to sample, with what a tap outside them reads.
    template <typename T, int Ch> struct TSource {
        const uint8_t* Data;
        ptrdiff_t Stride;
        int W, H;
        bool ClampTaps; // Edge and Transparent: a tap outside reads the nearest edge pixel
        // BSpline: the coefficients over every point that is read.
        const TSplineCoefficients<typename TTraits<T>::Acc, Ch>* Spline = nullptr;

        explicit TSource(const TImageView& v, TOutside Outside)
            : Data(v.Data)
            , Stride(v.Stride)
            , W(v.Width)
            , H(v.Height)
            , ClampTaps(Outside != TOutside::Black)
        {
        }
        const T* Pixel(int i, int j) const
        {
            return reinterpret_cast<const T*>(Data + ptrdiff_t(j - 1) * Stride)
                + ptrdiff_t(i - 1) * Ch;
        }
        // Any tap: inside, clamped, or a black pixel.
        const T* Tap(int i, int j) const
        {
            static constexpr T Zero[4] = {};
            if (i >= 1 && i <= W && j >= 1 && j <= H)
                return Pixel(i, j);
            if (!ClampTaps)
                return Zero;
            return Pixel(std::clamp(i, 1, W), std::clamp(j, 1, H));
        }
    };

    // Keys' cubic with a = -0.5 at the four taps floor(x) - 1 .. floor(x) + 2, t = x - floor(x).
    template <typename Acc> inline void CubicWeights(Acc t, Acc* w)
    {
        w[0] = ((Acc(-0.5) * t + Acc(1)) * t - Acc(0.5)) * t;
        w[1] = (Acc(1.5) * t - Acc(2.5)) * t * t + Acc(1);
        w[2] = ((Acc(-1.5) * t + Acc(2)) * t + Acc(0.5)) * t;
        w[3] = (Acc(0.5) * t - Acc(0.5)) * t * t;
    }

    // The cubic B-spline at the four taps floor(x) - 1 .. floor(x) + 2, t = x - floor(x).
    template <typename Acc> inline void SplineWeights(Acc t, Acc* w)
    {
        Acc u = Acc(1) - t;
        w[0] = u * u * u / Acc(6);
        w[1] = ((Acc(3) * t - Acc(6)) * t * t + Acc(4)) / Acc(6);
        w[2] = (((Acc(-3) * t + Acc(3)) * t + Acc(3)) * t + Acc(1)) / Acc(6);
        w[3] = t * t * t / Acc(6);
    }

    // Reads the source at (x, y) into v (Ch values); returns whether the point lies inside the
    // picture (its nearest pixel does).
    template <typename T, int Ch, TInterpolation I>
    inline bool SampleAt(const TSource<T, Ch>& s, double x, double y, typename TTraits<T>::Acc* v)
    {
        using Acc = typename TTraits<T>::Acc;
        // Beyond a few pixels outside, every tap is outside or clamps to the same edge pixels:
        // bounding the point keeps the conversions to int in range (and a NaN out).
        if (!(x >= -8.0))
            x = -8.0;
        else if (x > s.W + 8.0)
            x = s.W + 8.0;
        if (!(y >= -8.0))
            y = -8.0;
        else if (y > s.H + 8.0)
            y = s.H + 8.0;
        double rx = RoundHalfEven(x), ry = RoundHalfEven(y);
        bool inside = rx >= 1.0 && rx <= s.W && ry >= 1.0 && ry <= s.H;
        if constexpr (I == TInterpolation::Nearest) {
            const T* p = inside ? s.Pixel(int(rx), int(ry)) : s.Tap(int(rx), int(ry));
            for (int c = 0; c < Ch; ++c)
                v[c] = Acc(p[c]);
        } else if constexpr (I == TInterpolation::Bilinear) {
            double fx = std::floor(x), fy = std::floor(y);
            int ix = int(fx), iy = int(fy);
            // The offsets down to whole steps of 2^-Fraction (x - fx is exact, and so are the
            // scalings by powers of two).
            constexpr double one = double(1 << TTraits<T>::Fraction);
            Acc tx = Acc(std::floor((x - fx) * one) / one),
                ty = Acc(std::floor((y - fy) * one) / one);
            const T *p00, *p10, *p01, *p11;
            if (ix >= 1 && ix < s.W && iy >= 1 && iy < s.H) {
                p00 = s.Pixel(ix, iy);
                p10 = p00 + Ch;
                p01 = reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(p00) + s.Stride);
                p11 = p01 + Ch;
            } else {
                p00 = s.Tap(ix, iy);
                p10 = s.Tap(ix + 1, iy);
                p01 = s.Tap(ix, iy + 1);
                p11 = s.Tap(ix + 1, iy + 1);
            }
            for (int c = 0; c < Ch; ++c) {
                Acc top = Acc(p00[c]) + (Acc(p10[c]) - Acc(p00[c])) * tx;
                Acc bottom = Acc(p01[c]) + (Acc(p11[c]) - Acc(p01[c])) * tx;
                v[c] = top + (bottom - top) * ty;
            }
        } else if constexpr (I == TInterpolation::Bicubic) {
            double fx = std::floor(x), fy = std::floor(y);
            int ix = int(fx), iy = int(fy);
            Acc wx[4], wy[4];
            CubicWeights(Acc(x - fx), wx);
            CubicWeights(Acc(y - fy), wy);
            for (int c = 0; c < Ch; ++c)
                v[c] = 0;
            bool interior = ix >= 2 && ix + 2 <= s.W && iy >= 2 && iy + 2 <= s.H;
            for (int m = 0; m < 4; ++m) {
                Acc row[Ch] = {};
                if (interior) {
                    const T* p = s.Pixel(ix - 1, iy - 1 + m);
                    for (int n = 0; n < 4; ++n)
                        for (int c = 0; c < Ch; ++c)
                            row[c] += wx[n] * Acc(p[n * Ch + c]);
                } else {
                    for (int n = 0; n < 4; ++n) {
                        const T* p = s.Tap(ix - 1 + n, iy - 1 + m);
                        for (int c = 0; c < Ch; ++c)
                            row[c] += wx[n] * Acc(p[c]);
                    }
                }
                for (int c = 0; c < Ch; ++c)
                    v[c] += wy[m] * row[c];
            }
            for (int c = 0; c < Ch; ++c)
                v[c] = std::clamp(v[c], Acc(0), TTraits<T>::Max);
        } else {
            const TSplineCoefficients<Acc, Ch>& k = *s.Spline;
            double fx = std::floor(x), fy = std::floor(y);
            // The coefficients cover every point of the ring; the bounds only guard rounding.
            int ix = std::clamp(int(fx), k.X0 + 1, k.X0 + k.W - 3);
            int iy = std::clamp(int(fy), k.Y0 + 1, k.Y0 + k.H - 3);
            Acc wx[4], wy[4];
            SplineWeights(Acc(x - fx), wx);
            SplineWeights(Acc(y - fy), wy);
            for (int c = 0; c < Ch; ++c)
                v[c] = 0;
            for (int m = 0; m < 4; ++m) {
                Acc row[Ch] = {};
                const Acc* p = k.At(ix - 1, iy - 1 + m);
                for (int n = 0; n < 4; ++n)
                    for (int c = 0; c < Ch; ++c)
                        row[c] += wx[n] * p[n * Ch + c];
                for (int c = 0; c < Ch; ++c)
                    v[c] += wy[m] * row[c];
            }
            for (int c = 0; c < Ch; ++c)
                v[c] = std::clamp(v[c], Acc(0), TTraits<T>::Max);
        }
        return inside;
    }

    // The sums of one output pixel's points.
    template <typename T, int Ch> struct TPixelSum {
        using Acc = typename TTraits<T>::Acc;
        Acc Sum[Ch] = {};
        int Inside = 0;
        int Total = 0;

        // Black and Edge count every point; Transparent only the inside ones.
        void Add(const Acc* v, bool inside, bool transparent)
        {
            ++Total;
            if (transparent && !inside)
                return;
            Inside += inside;
            for (int c = 0; c < Ch; ++c)
                Sum[c] += v[c];
        }
    };

    template <typename T> inline T RoundSample(typename TTraits<T>::Acc v)
    {
        using Acc = typename TTraits<T>::Acc;
        if (!(v > Acc(0)))
            return 0;
        if (v >= TTraits<T>::Max)
            return T(TTraits<T>::Max);
        return T(v + Acc(0.5));
    }

    // Writes the pixel: OutCh is Ch, or Ch + 1 with an alpha channel added.
    template <typename T, int Ch>
    inline void Emit(T* out, const TPixelSum<T, Ch>& p, bool transparent, int OutCh)
    {
        using Acc = typename TTraits<T>::Acc;
        if (!transparent) {
            if (p.Total == 1) {
                for (int c = 0; c < Ch; ++c)
                    out[c] = RoundSample<T>(p.Sum[c]);
            } else {
                Acc n = Acc(p.Total);
                for (int c = 0; c < Ch; ++c)
                    out[c] = RoundSample<T>(p.Sum[c] / n);
            }
            return;
        }
        if (p.Inside == 0) {
            for (int c = 0; c < OutCh; ++c)
                out[c] = 0;
            return;
        }
        bool ownAlpha = OutCh == Ch; // the source's own alpha channel, the last one
        int colours = ownAlpha ? Ch - 1 : Ch;
        Acc inside = Acc(p.Inside);
        for (int c = 0; c < colours; ++c)
            out[c] = RoundSample<T>(p.Inside == 1 ? p.Sum[c] : p.Sum[c] / inside);
        Acc total = Acc(p.Total);
        if (ownAlpha)
            out[Ch - 1] = RoundSample<T>(p.Total == 1 ? p.Sum[Ch - 1] : p.Sum[Ch - 1] / total);
        else
            out[Ch] = p.Inside == p.Total ? T(TTraits<T>::Max)
                                          : RoundSample<T>(TTraits<T>::Max * inside / total);
    }

    // Runs Block(b) for every b below Blocks on Threads threads (0: the process setting), each
    // block once; Work estimates the whole job, so that a small one stays on the calling thread.
    template <typename F> void ForBlocks(int Blocks, int Threads, int64_t Work, F&& Block)
    {
        // Left open, the process's setting (ANULEX_THREADS) chooses, as for the save.
        const int given = Threads > 0 ? Threads : DefaultFastPathSettings().Threads;
        int threads = given > 0 ? given : DefaultThreadCount();
        threads = int(std::min<int64_t>({ int64_t(threads), int64_t(Blocks), Work / 65536 + 1 }));
        if (threads <= 1) {
            for (int b = 0; b < Blocks; ++b)
                Block(b);
            return;
        }
        std::atomic<int> next { 0 };
        TLentWorkers workers(threads);
        workers->Run([&](int) {
            for (int b = next++; b < Blocks; b = next++)
                Block(b);
        });
    }

    // Runs Rows(first, last) over blocks of 8 output rows on Threads threads.
    template <typename F> void ForRowBlocks(int Height, int Threads, int64_t WorkPerRow, F&& Rows)
    {
        constexpr int Block = 8;
        ForBlocks((Height + Block - 1) / Block, Threads, WorkPerRow * Height,
            [&](int b) { Rows(b * Block + 1, std::min(Height, (b + 1) * Block)); });
    }

    // Calls F.template operator()<T, Ch, I>() for the view's sample type and channels.
    template <typename F> void Dispatch(const TImageView& v, TInterpolation I, F&& f)
    {
        auto withInterp = [&]<typename T, int Ch>() {
            switch (I) {
            case TInterpolation::Nearest:
                f.template operator()<T, Ch, TInterpolation::Nearest>();
                break;
            case TInterpolation::Bilinear:
                f.template operator()<T, Ch, TInterpolation::Bilinear>();
                break;
            case TInterpolation::Bicubic:
                f.template operator()<T, Ch, TInterpolation::Bicubic>();
                break;
            case TInterpolation::BSpline:
                f.template operator()<T, Ch, TInterpolation::BSpline>();
                break;
            }
        };
        auto withChannels = [&]<typename T>() {
            switch (v.Channels) {
            case 1:
                withInterp.template operator()<T, 1>();
                break;
            case 2:
                withInterp.template operator()<T, 2>();
                break;
            case 3:
                withInterp.template operator()<T, 3>();
                break;
            default:
                withInterp.template operator()<T, 4>();
                break;
            }
        };
        if (v.Bits == 16)
            withChannels.template operator()<uint16_t>();
        else
            withChannels.template operator()<uint8_t>();
    }

    // The prefilters' poles: the cubic B-spline through the samples, and the one whose mean over
    // each pixel's square is the sample (the inverse of (1 76 230 76 1) / 384).
    constexpr double InterpolatingPoles[] = { -0.267949192431122706472553658494 }; // sqrt(3) - 2
    constexpr double AreaPoles[]
        = { -0.361341225900220177092212841325, -0.013725429297339121360331226939 };
    constexpr int SplineMargin = 24; // pixels: the largest pole's 24th power is below 3e-11

    // Filters Count samples of Lanes signals side by side, in place (sample m of lane l at
    // p[m x Stride + l]), with the poles, the signals mirrored at both ends. Count must exceed
    // SplineMargin.
    template <typename C>
    void Prefilter(C* p, int Count, ptrdiff_t Stride, int Lanes, const double* Poles, int NPoles)
    {
        double gain = 1;
        for (int q = 0; q < NPoles; ++q)
            gain *= (1 - Poles[q]) * (1 - 1 / Poles[q]);
        const C g = C(gain);
        for (int m = 0; m < Count; ++m) {
            C* row = p + ptrdiff_t(m) * Stride;
            for (int l = 0; l < Lanes; ++l)
                row[l] *= g;
        }
        for (int q = 0; q < NPoles; ++q) {
            const C z = C(Poles[q]);
            // The causal start: the sum over the mirrored signal, cut where the powers vanish.
            for (int l = 0; l < Lanes; ++l) {
                C sum = p[l], zn = z;
                for (int m = 1; m < SplineMargin; ++m) {
                    sum += zn * p[ptrdiff_t(m) * Stride + l];
                    zn *= z;
                }
                p[l] = sum;
            }
            for (int m = 1; m < Count; ++m) {
                C* row = p + ptrdiff_t(m) * Stride;
                const C* before = row - Stride;
                for (int l = 0; l < Lanes; ++l)
                    row[l] += z * before[l];
            }
            const C end = z / (z * z - C(1));
            C* last = p + ptrdiff_t(Count - 1) * Stride;
            const C* before = last - Stride;
            for (int l = 0; l < Lanes; ++l)
                last[l] = end * (last[l] + z * before[l]);
            for (int m = Count - 2; m >= 0; --m) {
                C* row = p + ptrdiff_t(m) * Stride;
                const C* after = row + Stride;
                for (int l = 0; l < Lanes; ++l)
                    row[l] = z * (after[l] - row[l]);
            }
        }
    }

    // The B-spline coefficients over the source pixels X0..X1 x Y0..Y1 widened by SplineMargin,
    // from the taps there (beyond the picture they follow the outside choice): along the rows,
    // then down the columns in slices of 512 values.
    template <typename T, int Ch>
    TSplineCoefficients<typename TTraits<T>::Acc, Ch> SplineCoefficients(
        const TSource<T, Ch>& s, int X0, int X1, int Y0, int Y1, bool Area, int Threads)
    {
        using C = typename TTraits<T>::Acc;
        TSplineCoefficients<C, Ch> k;
        k.X0 = X0 - SplineMargin;
        k.Y0 = Y0 - SplineMargin;
        k.W = X1 - X0 + 1 + 2 * SplineMargin;
        k.H = Y1 - Y0 + 1 + 2 * SplineMargin;
        k.Data.resize(size_t(k.W) * size_t(k.H) * Ch);
        const double* poles = Area ? AreaPoles : InterpolatingPoles;
        const int npoles = Area ? 2 : 1;
        ForRowBlocks(k.H, Threads, int64_t(k.W) * Ch * 4, [&](int first, int last) {
            for (int r = first; r <= last; ++r) {
                int j = k.Y0 + r - 1;
                C* row = k.Row(j);
                for (int i = 0; i < k.W; ++i) {
                    const T* p = s.Tap(k.X0 + i, j);
                    for (int c = 0; c < Ch; ++c)
                        row[i * Ch + c] = C(p[c]);
                }
                Prefilter(row, k.W, Ch, Ch, poles, npoles);
            }
        });
        constexpr int Slice = 512;
        const int values = k.W * Ch;
        ForBlocks((values + Slice - 1) / Slice, Threads, int64_t(values) * k.H * 4, [&](int b) {
            int first = b * Slice;
            Prefilter(k.Data.data() + first, k.H, ptrdiff_t(values),
                std::min(Slice, values - first), poles, npoles);
        });
        return k;
    }

    // The source pixels whose coefficients the ring's points need (the taps around them), within
    // the band around the picture to which SampleAt bounds a point.
    void SplineBounds(
        const TRingMapping& m, const TImageView& v, int& X0, int& X1, int& Y0, int& Y1)
    {
        const TRingGeometry& g = m.Ring();
        double reach = std::max(std::fabs(g.Inner), std::fabs(g.Outer)) + std::fabs(m.RadialStep());
        auto span = [&](double centre, int size, int& lo, int& hi) {
            lo = int(std::clamp(std::floor(centre - reach) - 2, -10.0, size + 11.0));
            hi = int(std::clamp(std::floor(centre + reach) + 3, -10.0, size + 11.0));
        };
        span(g.CentreX, v.Width, X0, X1);
        span(g.CentreY, v.Height, Y0, Y1);
    }

    // Antialias points per source pixel of a footprint: one, and three for the B-spline, whose
    // mean over the footprint the points estimate (a pixel of the other readings is already about
    // their reach).
    int PointsPerPixel(TInterpolation I) { return I == TInterpolation::BSpline ? 3 : 1; }

    int SampleCount(double Length)
    {
        // A footprint of Length source pixels (times the points per pixel) gets one point per
        // pixel, rounded up (a hair's tolerance so that a length of exactly 2 gives 2).
        double n = std::ceil(Length - 1e-9);
        if (!(n >= 1))
            return 1;
        return n > MaxAntialiasSamples ? MaxAntialiasSamples : int(n);
    }

    // Offsets of the points of an n-point footprint: Step x ((i + 0.5) / n - 0.5), i < n, for
    // every n up to MaxAntialiasSamples, at [n (n - 1) / 2 + i].
    std::vector<double> SubOffsets(double Step)
    {
        std::vector<double> t;
        for (int n = 1; n <= MaxAntialiasSamples; ++n)
            for (int i = 0; i < n; ++i)
                t.push_back(Step * ((i + 0.5) / n - 0.5));
        return t;
    }
    inline size_t SubIndex(int n) { return size_t(n) * size_t(n - 1) / 2; }

    // The tables of one unwrap: per strip column the sine and cosine of its angle, per strip row
    // its radius and its number of points along the circle.
    struct TUnwrapTables {
        std::vector<double> Sin, Cos, Radius;
        std::vector<int> ColumnPoints;
        int RowPoints = 1;
        std::vector<double> OffSin, OffCos, OffRadius;

        TUnwrapTables(const TRingMapping& m, bool Antialias, int PerPixel)
        {
            const TRingGeometry& g = m.Ring();
            Sin.resize(size_t(g.Columns) + 1);
            Cos.resize(size_t(g.Columns) + 1);
            Radius.resize(size_t(g.Rows) + 1);
            for (int c = 1; c <= g.Columns; ++c) {
                double a = m.AngleOf(c);
                Sin[size_t(c)] = std::sin(a);
                Cos[size_t(c)] = std::cos(a);
            }
            for (int k = 1; k <= g.Rows; ++k)
                Radius[size_t(k)] = m.RadiusOf(k);
            if (!Antialias)
                return;
            ColumnPoints.resize(size_t(g.Rows) + 1);
            double step = std::fabs(m.AngleStep());
            for (int k = 1; k <= g.Rows; ++k) {
                double r = std::max(std::fabs(m.RadiusOf(k - 0.5)), std::fabs(m.RadiusOf(k + 0.5)));
                ColumnPoints[size_t(k)] = SampleCount(r * step * PerPixel);
            }
            RowPoints = SampleCount(std::fabs(m.RadialStep()) * PerPixel);
            std::vector<double> angles = SubOffsets(m.AngleStep());
            for (double d : angles) {
                OffSin.push_back(std::sin(d));
                OffCos.push_back(std::cos(d));
            }
            OffRadius = SubOffsets(m.RadialStep());
        }
    };

    constexpr int Tile = 64; // strip columns and rows of one block of work

    // The picture as the interior loop reads it, in locals: the pixels it writes are bytes, which
    // may alias anything, so that a member read through a reference would be read again each time.
    struct TInterior {
        const uint8_t* Data;
        ptrdiff_t Stride;
        double W, H;
    };

    // Bilinear into `to` at the point (X, Y) x 2^-F (F: the offsets' fraction bits) whose four
    // pixels are all in the picture: SampleAt's reading and Emit's rounding without their bounds,
    // in integers with the same offsets.
    template <typename T, int Ch>
    [[gnu::always_inline]] inline void BilinearFixed(
        const TInterior s, int64_t X, int64_t Y, T* to, bool AddAlpha)
    {
        using Fixed = typename TTraits<T>::Fixed;
        constexpr int F = TTraits<T>::Fraction;
        const Fixed tx = Fixed(X & ((1 << F) - 1)), ty = Fixed(Y & ((1 << F) - 1));
        const T* p00 = reinterpret_cast<const T*>(s.Data + ptrdiff_t((Y >> F) - 1) * s.Stride)
            + ptrdiff_t((X >> F) - 1) * Ch;
        const T* p01 = reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(p00) + s.Stride);
        for (int c = 0; c < Ch; ++c) {
            Fixed top = (Fixed(p00[c]) << F) + (Fixed(p00[Ch + c]) - Fixed(p00[c])) * tx;
            Fixed bottom = (Fixed(p01[c]) << F) + (Fixed(p01[Ch + c]) - Fixed(p01[c])) * tx;
            Fixed v = (top << F) + (bottom - top) * ty;
            to[c] = T((v + (Fixed(1) << (2 * F - 1))) >> (2 * F));
        }
        if (AddAlpha)
            to[Ch] = T(TTraits<T>::Max);
    }

#if defined(__SSE2__)
    // BilinearFixed of an 8-bit RGB pixel, its three channels at once, the same integers: each
    // row's blend as a sum of products of 16-bit pairs (the pixel and its right neighbour, by
    // 2^8 - tx and tx: (a << 8) + (b - a) tx), the two rows' blend in float, where every value
    // is a whole number below 2^24 and so exact. Writes four bytes at `to`: the pixel and the
    // alpha (AddAlpha), or the pixel and the first byte of the next one, which is written after
    // it (Spill); else three. Here the pixel at p00, rows Stride bytes apart, with the offsets
    // tx and ty; below, at the point (X, Y) x 2^-8.
    [[gnu::always_inline]] inline void BilinearRgb8At(const uint8_t* p00, ptrdiff_t Stride, int tx,
        int ty, uint8_t* to, bool AddAlpha, bool Spill)
    {
        const __m128i zero = _mm_setzero_si128();
        // Eight bytes from the pixel (its row has one below it, so that the two bytes past its
        // neighbour are there), and eight from two bytes before the one below (its row has one
        // above it), shifted to the pixel.
        const __m128i upper
            = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p00)), zero);
        const __m128i lower = _mm_unpacklo_epi8(
            _mm_srli_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p00 + Stride - 2)), 2),
            zero);
        const __m128i w = _mm_set1_epi32(int32_t(uint32_t(tx) << 16 | uint32_t(256 - tx)));
        const __m128i top = _mm_madd_epi16(_mm_unpacklo_epi16(upper, _mm_srli_si128(upper, 6)), w);
        const __m128i bottom
            = _mm_madd_epi16(_mm_unpacklo_epi16(lower, _mm_srli_si128(lower, 6)), w);
        const __m128 ft = _mm_cvtepi32_ps(top), fb = _mm_cvtepi32_ps(bottom);
        const __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(ft, _mm_set1_ps(256.0f)),
                                        _mm_mul_ps(_mm_sub_ps(fb, ft), _mm_set1_ps(float(ty)))),
            _mm_set1_ps(32768.0f));
        __m128i r = _mm_srli_epi32(_mm_cvttps_epi32(v), 16);
        if (AddAlpha)
            r = _mm_or_si128(
                _mm_and_si128(r, _mm_set_epi32(0, -1, -1, -1)), _mm_set_epi32(255, 0, 0, 0));
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(r, r), r);
        const auto bytes = uint32_t(_mm_cvtsi128_si32(packed));
        if (AddAlpha || Spill) {
            std::memcpy(to, &bytes, 4);
        } else {
            std::memcpy(to, &bytes, 2);
            to[2] = uint8_t(bytes >> 16);
        }
    }

    [[gnu::always_inline]] inline void BilinearRgb8(
        const TInterior s, int32_t X, int32_t Y, uint8_t* to, bool AddAlpha, bool Spill)
    {
        const uint8_t* p00
            = s.Data + ptrdiff_t((Y >> 8) - 1) * s.Stride + ptrdiff_t((X >> 8) - 1) * 3;
        BilinearRgb8At(p00, s.Stride, X & 255, Y & 255, to, AddAlpha, Spill);
    }
#endif

#if defined(__x86_64__)
    // BilinearRgb8 of the N points Off, W, Ty (as InteriorOffsets gives them) into the pixels at
    // Out, OutCh bytes apart (3, or 4 with AddAlpha), two at a time, one in each half of 256-bit
    // registers, with the same operations lane by lane; Other(i) writes pixel i when its point
    // is not an interior one. Every pixel is written after the one before it, so that a pixel
    // but the last may take four bytes.
    template <typename F>
    [[gnu::target("avx2")]] void BilinearRgb8Run(const TInterior s, const int32_t* Off,
        const int32_t* W, const float* Ty, int N, uint8_t* Out, int OutCh, bool AddAlpha, F&& Other)
    {
        const __m256 scale = _mm256_set1_ps(256.0f), half = _mm256_set1_ps(32768.0f);
        const __m256i keep = _mm256_set_epi32(0, -1, -1, -1, 0, -1, -1, -1);
        const __m256i alpha = _mm256_set_epi32(255, 0, 0, 0, 255, 0, 0, 0);
        const ptrdiff_t stride = s.Stride;
        int i = 0;
        while (i < N) {
            uint8_t* to = Out + size_t(i) * size_t(OutCh);
            if (Off[i] < 0) {
                Other(i);
                ++i;
                continue;
            }
            if (i + 1 >= N || Off[i + 1] < 0) {
                BilinearRgb8At(
                    s.Data + Off[i], stride, W[i] >> 16, int(Ty[i]), to, AddAlpha, i + 1 < N);
                ++i;
                continue;
            }
            const uint8_t* a = s.Data + Off[i];
            const uint8_t* b = s.Data + Off[i + 1];
            // As BilinearRgb8 reads them: eight bytes from each pixel, eight from two bytes
            // before the one below it.
            const __m256i upper = _mm256_cvtepu8_epi16(
                _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b))));
            const __m256i lower = _mm256_srli_si256(
                _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + stride - 2)),
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + stride - 2)))),
                4);
            const __m256i w = _mm256_set_m128i(_mm_set1_epi32(W[i + 1]), _mm_set1_epi32(W[i]));
            const __m256i top
                = _mm256_madd_epi16(_mm256_unpacklo_epi16(upper, _mm256_srli_si256(upper, 6)), w);
            const __m256i bottom
                = _mm256_madd_epi16(_mm256_unpacklo_epi16(lower, _mm256_srli_si256(lower, 6)), w);
            const __m256 ft = _mm256_cvtepi32_ps(top), fb = _mm256_cvtepi32_ps(bottom);
            const __m256 ty = _mm256_set_m128(_mm_set1_ps(Ty[i + 1]), _mm_set1_ps(Ty[i]));
            const __m256 v = _mm256_add_ps(
                _mm256_add_ps(_mm256_mul_ps(ft, scale), _mm256_mul_ps(_mm256_sub_ps(fb, ft), ty)),
                half);
            __m256i r = _mm256_srli_epi32(_mm256_cvttps_epi32(v), 16);
            if (AddAlpha)
                r = _mm256_or_si256(_mm256_and_si256(r, keep), alpha);
            const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(r, r), r);
            const auto first = uint32_t(_mm256_cvtsi256_si32(packed));
            const auto second = uint32_t(_mm_cvtsi128_si32(_mm256_extracti128_si256(packed, 1)));
            std::memcpy(to, &first, 4);
            uint8_t* next = to + OutCh;
            if (AddAlpha || i + 2 < N) {
                std::memcpy(next, &second, 4);
            } else {
                std::memcpy(next, &second, 2);
                next[2] = uint8_t(second >> 16);
            }
            i += 2;
        }
    }
#endif

    // Bilinear at (x, y) into `to` where the four pixels are all in the picture (the point is then
    // inside it), as BilinearFixed reads it (x x 2^F is exact and positive, so its integer part
    // holds floor(x) and the offset's steps). False elsewhere, with nothing written.
    template <typename T, int Ch>
    [[gnu::always_inline]] inline bool BilinearInterior(
        const TInterior s, double x, double y, T* to, bool AddAlpha)
    {
        if (!(x >= 1.0 && x < s.W && y >= 1.0 && y < s.H))
            return false;
        constexpr double one = double(1 << TTraits<T>::Fraction);
        BilinearFixed<T, Ch>(s, int64_t(x * one), int64_t(y * one), to, AddAlpha);
        return true;
    }

    // Whether InteriorPoints takes a picture of this size: every position in it, x 2^F, lies
    // within 32 bits.
    template <typename T> bool PointsFit(const TInterior s)
    {
        constexpr double most = double(int64_t(1) << (31 - TTraits<T>::Fraction));
        return s.W < most && s.H < most;
    }

#if defined(__x86_64__)
    // InteriorPoints four at a time, each step the same IEEE operation, for the first N / 4 x 4
    // points (One: 2^F); gives how many it did.
    [[gnu::target("avx2")]] int InteriorPointsAvx2(const TInterior s, double One, double Cx,
        double Cy, const double* Xs, double Xm, const double* Ys, double Ym, int N, int32_t* X,
        int32_t* Y)
    {
        const __m256d cx = _mm256_set1_pd(Cx), cy = _mm256_set1_pd(Cy);
        const __m256d xm = _mm256_set1_pd(Xm), ym = _mm256_set1_pd(Ym);
        const __m256d low = _mm256_set1_pd(1.0), w = _mm256_set1_pd(s.W), h = _mm256_set1_pd(s.H);
        const __m256d scale = _mm256_set1_pd(One), outside = _mm256_set1_pd(-1.0);
        int i = 0;
        for (; i + 4 <= N; i += 4) {
            const __m256d x = _mm256_add_pd(cx, _mm256_mul_pd(_mm256_loadu_pd(Xs + i), xm));
            const __m256d y = _mm256_add_pd(cy, _mm256_mul_pd(_mm256_loadu_pd(Ys + i), ym));
            const __m256d in = _mm256_and_pd(
                _mm256_and_pd(_mm256_cmp_pd(x, low, _CMP_GE_OQ), _mm256_cmp_pd(x, w, _CMP_LT_OQ)),
                _mm256_and_pd(_mm256_cmp_pd(y, low, _CMP_GE_OQ), _mm256_cmp_pd(y, h, _CMP_LT_OQ)));
            const __m256d fx = _mm256_blendv_pd(outside, _mm256_mul_pd(x, scale), in);
            const __m256d fy = _mm256_and_pd(in, _mm256_mul_pd(y, scale));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(X + i), _mm256_cvttpd_epi32(fx));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Y + i), _mm256_cvttpd_epi32(fy));
        }
        return i;
    }
#endif

    // Whether InteriorOffsets takes an 8-bit picture of this size: its bytes lie within 31 bits.
    bool OffsetsFit(const TInterior s) { return s.H * double(s.Stride) < 2147483648.0; }

    // The points of InteriorPoints for 8-bit RGB as BilinearRgb8Run takes them: Off[i] the byte
    // offset of the pixel at the point's upper left from the picture's first, -1 where its four
    // pixels are not all in the picture, W[i] the weights of its left and right pixels as 16-bit
    // pairs, (tx << 16) | (2^8 - tx), and Ty[i] its offset down, ty. The same doubles as
    // InteriorPoints, and from them the same integers, four and eight at a time. The picture
    // must be OffsetsFit.
    [[gnu::target("avx2")]] void InteriorOffsetsAvx2(const TInterior s, double Cx, double Cy,
        const double* Xs, double Xm, const double* Ys, double Ym, int N, int32_t* Off, int32_t* W,
        float* Ty)
    {
        const int done = InteriorPointsAvx2(s, 256.0, Cx, Cy, Xs, Xm, Ys, Ym, N, Off, W);
        for (int i = done; i < N; ++i) {
            const double x = Cx + Xs[i] * Xm, y = Cy + Ys[i] * Ym;
            const bool in = x >= 1.0 && x < s.W && y >= 1.0 && y < s.H;
            Off[i] = in ? int32_t(x * 256.0) : -1;
            W[i] = in ? int32_t(y * 256.0) : 0;
        }
        // From the points x 2^8 (in Off and W) to offsets, weights and offsets down, in place.
        const __m256i minus = _mm256_set1_epi32(-1), low = _mm256_set1_epi32(255);
        const __m256i whole = _mm256_set1_epi32(256);
        const __m256i stride = _mm256_set1_epi32(int32_t(s.Stride));
        int i = 0;
        for (; i + 8 <= N; i += 8) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Off + i));
            const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(W + i));
            const __m256i ix = _mm256_sub_epi32(_mm256_srai_epi32(x, 8), _mm256_set1_epi32(1));
            const __m256i iy = _mm256_sub_epi32(_mm256_srai_epi32(y, 8), _mm256_set1_epi32(1));
            const __m256i at = _mm256_add_epi32(
                _mm256_mullo_epi32(iy, stride), _mm256_add_epi32(ix, _mm256_add_epi32(ix, ix)));
            const __m256i in = _mm256_cmpgt_epi32(x, minus);
            const __m256i tx = _mm256_and_si256(x, low);
            _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(Off + i), _mm256_blendv_epi8(minus, at, in));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(W + i),
                _mm256_or_si256(_mm256_slli_epi32(tx, 16), _mm256_sub_epi32(whole, tx)));
            _mm256_storeu_ps(Ty + i, _mm256_cvtepi32_ps(_mm256_and_si256(y, low)));
        }
        for (; i < N; ++i) {
            const int32_t x = Off[i], y = W[i], tx = x & 255;
            Off[i] = x < 0 ? -1 : ((y >> 8) - 1) * int32_t(s.Stride) + ((x >> 8) - 1) * 3;
            W[i] = tx << 16 | (256 - tx);
            Ty[i] = float(y & 255);
        }
    }

    // The points x = Cx + Xs[i] x Xm, y = Cy + Ys[i] x Ym, i below N, as BilinearInterior takes
    // them: X[i] and Y[i] the point x 2^F (the same doubles, so the same integers) where its four
    // pixels lie in the picture, X[i] = -1 elsewhere. The picture must be PointsFit.
    template <typename T>
    void InteriorPoints(const TInterior s, double Cx, double Cy, const double* Xs, double Xm,
        const double* Ys, double Ym, int N, int32_t* X, int32_t* Y)
    {
        constexpr double one = double(1 << TTraits<T>::Fraction);
        int i = 0;
#if defined(__x86_64__)
        if (SamplersUseAvx2())
            i = InteriorPointsAvx2(s, one, Cx, Cy, Xs, Xm, Ys, Ym, N, X, Y);
#endif
#if defined(__SSE2__)
        // Two at a time, each step the same IEEE operation.
        const __m128d cx = _mm_set1_pd(Cx), cy = _mm_set1_pd(Cy);
        const __m128d xm = _mm_set1_pd(Xm), ym = _mm_set1_pd(Ym);
        const __m128d low = _mm_set1_pd(1.0), w = _mm_set1_pd(s.W), h = _mm_set1_pd(s.H);
        const __m128d scale = _mm_set1_pd(one), outside = _mm_set1_pd(-1.0);
        for (; i + 2 <= N; i += 2) {
            const __m128d x = _mm_add_pd(cx, _mm_mul_pd(_mm_loadu_pd(Xs + i), xm));
            const __m128d y = _mm_add_pd(cy, _mm_mul_pd(_mm_loadu_pd(Ys + i), ym));
            const __m128d in = _mm_and_pd(_mm_and_pd(_mm_cmpge_pd(x, low), _mm_cmplt_pd(x, w)),
                _mm_and_pd(_mm_cmpge_pd(y, low), _mm_cmplt_pd(y, h)));
            const __m128d fx
                = _mm_or_pd(_mm_and_pd(in, _mm_mul_pd(x, scale)), _mm_andnot_pd(in, outside));
            const __m128d fy = _mm_and_pd(in, _mm_mul_pd(y, scale));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(X + i), _mm_cvttpd_epi32(fx));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(Y + i), _mm_cvttpd_epi32(fy));
        }
#endif
        for (; i < N; ++i) {
            const double x = Cx + Xs[i] * Xm, y = Cy + Ys[i] * Ym;
            const bool in = x >= 1.0 && x < s.W && y >= 1.0 && y < s.H;
            X[i] = in ? int32_t(x * one) : -1;
            Y[i] = in ? int32_t(y * one) : 0;
        }
    }

    // Asks the cache for the two source rows that a bilinear point at (x, y) reads.
    template <typename T, int Ch>
    [[gnu::always_inline]] inline void Prefetch(const TInterior s, double x, double y)
    {
        if (x >= 1.0 && x < s.W && y >= 1.0 && y < s.H) {
            const uint8_t* p = s.Data + ptrdiff_t(int(y) - 1) * s.Stride
                + ptrdiff_t(int(x) - 1) * Ch * sizeof(T);
            __builtin_prefetch(p);
            __builtin_prefetch(p + s.Stride);
        }
    }

    // Asks the cache for the upper of the two source rows that an interior point of
    // InteriorPoints reads: the next point along a radius mostly reads the lower one as its own
    // upper row, or the same rows.
    template <typename T, int Ch>
    [[gnu::always_inline]] inline void PrefetchFixed(const TInterior s, int32_t X, int32_t Y)
    {
        constexpr int F = TTraits<T>::Fraction;
        if (X >= 0) {
            const uint8_t* p = s.Data + ptrdiff_t((Y >> F) - 1) * s.Stride
                + ptrdiff_t((X >> F) - 1) * Ch * sizeof(T);
            __builtin_prefetch(p);
        }
    }

    // Strip columns C0..C1 by rows K0..K1: along the rows, or with Rotate along the columns, so
    // that the pixels are written in the order they lie in memory.
    template <typename T, int Ch, TInterpolation I>
    void UnwrapTile(const TSource<T, Ch>& s, const TRingGeometry& g, const TUnwrapTables& t,
        const TSamplingOptions& o, TStripImage& out, int C0, int C1, int K0, int K1)
    {
        using Acc = typename TTraits<T>::Acc;
        const bool transparent = o.Outside == TOutside::Transparent;
        const int outCh = out.Channels;
        const double cx = g.CentreX, cy = g.CentreY;
        auto pixel = [&](int c, int k, T* to) {
            double sa = t.Sin[size_t(c)], ca = t.Cos[size_t(c)], r = t.Radius[size_t(k)];
            TPixelSum<T, Ch> p;
            Acc v[Ch];
            if (!o.Antialias) {
                bool in = SampleAt<T, Ch, I>(s, cx + r * sa, cy + r * ca, v);
                p.Add(v, in, transparent);
            } else {
                int nu = t.ColumnPoints[size_t(k)], nv = t.RowPoints;
                const double* os = &t.OffSin[SubIndex(nu)];
                const double* oc = &t.OffCos[SubIndex(nu)];
                const double* orad = &t.OffRadius[SubIndex(nv)];
                for (int j = 0; j < nv; ++j) {
                    double rj = r + orad[j];
                    for (int i = 0; i < nu; ++i) {
                        // sin and cos of the column's angle plus the point's offset.
                        double si = sa * oc[i] + ca * os[i];
                        double ci = ca * oc[i] - sa * os[i];
                        bool in = SampleAt<T, Ch, I>(s, cx + rj * si, cy + rj * ci, v);
                        p.Add(v, in, transparent);
                    }
                }
            }
            Emit(to, p, transparent, outCh);
        };
        T* base = reinterpret_cast<T*>(out.Bytes());
        const size_t rowValues = size_t(out.Width) * size_t(outCh);
        // Bilinear without antialias: the picture's interior in the tight loop, with the rows a
        // few radii ahead asked for in time; the rest pixel by pixel.
        constexpr bool bilinear = I == TInterpolation::Bilinear;
        const bool fast = bilinear && !o.Antialias;
        const bool addAlpha = outCh > Ch;
        constexpr int ahead = 4;
        const TInterior in { s.Data, s.Stride, double(s.W), double(s.H) };
        const double *sines = t.Sin.data(), *cosines = t.Cos.data(), *radii = t.Radius.data();
        if (!o.Rotate) {
            for (int k = K0; k <= K1; ++k) {
                T* row = base + size_t(k - 1) * rowValues;
                const double r = radii[k];
                const double rAhead = radii[std::min(k + ahead, g.Rows)];
                for (int c = C0; c <= C1; ++c) {
                    T* to = row + size_t(c - 1) * size_t(outCh);
                    if constexpr (bilinear) {
                        if (fast) {
                            double sa = sines[c], ca = cosines[c];
                            Prefetch<T, Ch>(in, cx + rAhead * sa, cy + rAhead * ca);
                            if (BilinearInterior<T, Ch>(in, cx + r * sa, cy + r * ca, to, addAlpha))
                                continue;
                        }
                    }
                    pixel(c, k, to);
                }
            }
        } else {
            // The fast reading's points of a column at once.
            // The fast reading's points of a column at once, and those of the next column,
            // whose source rows are asked of the cache meanwhile: along a radius each point
            // reads other rows, which the next column reads again but the first waits for.
            const bool points = fast && PointsFit<T>(in);
            // 8-bit RGB with AVX2: the points as offsets and fractions, two pixels at a time.
            bool run = false;
#if defined(__x86_64__)
            if constexpr (std::is_same_v<T, uint8_t> && Ch == 3)
                run = points && SamplersUseAvx2() && OffsetsFit(in);
#endif
            const int n = K1 - K0 + 1;
            int32_t local[4 * Tile];
            float localTy[2 * Tile];
            std::vector<int32_t> more(points && n > Tile ? 4 * size_t(n) : 0);
            std::vector<float> moreTy(run && n > Tile ? 2 * size_t(n) : 0);
            int32_t* px = more.empty() ? local : more.data();
            int32_t *py = px + n, *nx = py + n, *ny = nx + n;
            float* pt = moreTy.empty() ? localTy : moreTy.data();
            float* nt = pt + n;
            // The points of column c into X, Y (and Ty), and their source rows asked of the
            // cache.
            auto columnPoints = [&](int c, int32_t* X, int32_t* Y, float* Ty) {
#if defined(__x86_64__)
                if (run) {
                    InteriorOffsetsAvx2(
                        in, cx, cy, radii + K0, sines[c], radii + K0, cosines[c], n, X, Y, Ty);
                    for (int i = 0; i < n; ++i)
                        if (X[i] >= 0)
                            __builtin_prefetch(in.Data + X[i]);
                    return;
                }
#endif
                InteriorPoints<T>(
                    in, cx, cy, radii + K0, sines[c], radii + K0, cosines[c], n, X, Y);
                for (int i = 0; i < n; ++i)
                    PrefetchFixed<T, Ch>(in, X[i], Y[i]);
            };
            if (points)
                columnPoints(C0, px, py, pt);
            for (int c = C0; c <= C1; ++c) {
                T* row = base + size_t(g.Columns - c) * rowValues;
                const double sa = sines[c], ca = cosines[c];
                if constexpr (bilinear) {
                    if (points) {
                        if (c < C1)
                            columnPoints(c + 1, nx, ny, nt);
#if defined(__x86_64__)
                        if constexpr (std::is_same_v<T, uint8_t> && Ch == 3) {
                            if (run) {
                                T* first = row + size_t(K0 - 1) * size_t(outCh);
                                BilinearRgb8Run(
                                    in, px, py, pt, n, first, outCh, addAlpha, [&](int i) {
                                        pixel(c, K0 + i, first + size_t(i) * size_t(outCh));
                                    });
                                std::swap(px, nx);
                                std::swap(py, ny);
                                std::swap(pt, nt);
                                continue;
                            }
                        }
#endif
                        for (int k = K0; k <= K1; ++k) {
                            T* to = row + size_t(k - 1) * size_t(outCh);
                            const int i = k - K0;
                            if (px[i] < 0) {
                                pixel(c, k, to);
                                continue;
                            }
#if defined(__SSE2__)
                            if constexpr (std::is_same_v<T, uint8_t> && Ch == 3) {
                                // The next pixel of the output row is written after this one.
                                BilinearRgb8(in, px[i], py[i], to, addAlpha, k < K1);
                                continue;
                            }
#endif
                            BilinearFixed<T, Ch>(in, px[i], py[i], to, addAlpha);
                        }
                        std::swap(px, nx);
                        std::swap(py, ny);
                        continue;
                    }
                }
                for (int k = K0; k <= K1; ++k) {
                    T* to = row + size_t(k - 1) * size_t(outCh);
                    if constexpr (bilinear) {
                        if (fast) {
                            double r = radii[k];
                            if (BilinearInterior<T, Ch>(in, cx + r * sa, cy + r * ca, to, addAlpha))
                                continue;
                        }
                    }
                    pixel(c, k, to);
                }
            }
        }
    }

} // namespace

void UnwrapImage(const TImageView& Source, const TRingGeometry& Ring,
    const TSamplingOptions& Options, TStripImage& Out, int Threads)
{
    if (!ValidView(Source) || !ValidRing(Ring))
        throw std::invalid_argument("UnwrapImage: invalid source or ring");
    TRingMapping mapping(Ring);
    TUnwrapTables tables(mapping, Options.Antialias, PointsPerPixel(Options.Interpolation));
    int w = Options.Rotate ? Ring.Rows : Ring.Columns;
    int h = Options.Rotate ? Ring.Columns : Ring.Rows;
    Out.Allocate(w, h, StripChannels(Source.Channels, Options.Outside), Source.Bits, false);
    int64_t points = Options.Antialias ? 4 : 1;
    Dispatch(Source, Options.Interpolation, [&]<typename T, int Ch, TInterpolation I>() {
        TSource<T, Ch> s(Source, Options.Outside);
        TSplineCoefficients<typename TTraits<T>::Acc, Ch> spline;
        if constexpr (I == TInterpolation::BSpline) {
            int x0, x1, y0, y1;
            SplineBounds(mapping, Source, x0, x1, y0, y1);
            spline = SplineCoefficients(s, x0, x1, y0, y1, Options.Antialias, Threads);
            s.Spline = &spline;
        }
        const int tilesC = (Ring.Columns + Tile - 1) / Tile;
        const int tilesK = (Ring.Rows + Tile - 1) / Tile;
        int64_t cost = I == TInterpolation::Bicubic || I == TInterpolation::BSpline ? 4 : 1;
        if (I == TInterpolation::Bilinear && !Options.Antialias && Options.Rotate) {
            // The fast reading, rotated, goes down whole radii: each block is a run of
            // neighbouring columns, whose output rows it writes whole one after another, and
            // whose radii read nearly the same source lines, which the cache keeps between them.
            constexpr int Run = 16;
            ForBlocks((Ring.Columns + Run - 1) / Run, Threads, int64_t(w) * h, [&](int b) {
                UnwrapTile<T, Ch, I>(s, Ring, tables, Options, Out, b * Run + 1,
                    std::min(Ring.Columns, (b + 1) * Run), 1, Ring.Rows);
            });
            return;
        }
        ForBlocks(tilesC * tilesK, Threads, int64_t(w) * h * points * cost, [&](int b) {
            int tc = b % tilesC, tk = b / tilesC;
            UnwrapTile<T, Ch, I>(s, Ring, tables, Options, Out, tc * Tile + 1,
                std::min(Ring.Columns, (tc + 1) * Tile), tk * Tile + 1,
                std::min(Ring.Rows, (tk + 1) * Tile));
        });
    });
}

namespace {

    // Columns and rows around the strip: for the taps of a cubic, and for a B-spline as many as
    // its prefilter reaches, so that across the seam it runs on as if the ring went on.
    int StripPad(TInterpolation I) { return I == TInterpolation::BSpline ? SplineMargin : 3; }

    // The strip unrotated, with Pad columns and rows more on every side: across the seam of a
    // full ring the columns of the other end, elsewhere copies of the edge.
    TStripImage PaddedStrip(const TImageView& Strip, const TRingGeometry& g, bool Rotate, int Pad)
    {
        TStripImage p;
        p.Allocate(g.Columns + 2 * Pad, g.Rows + 2 * Pad, Strip.Channels, Strip.Bits);
        const int bytes = Strip.Channels * Strip.BytesPerSample();
        uint8_t* to = p.Bytes();
        for (int pk = 1; pk <= p.Height; ++pk) {
            int k = std::clamp(pk - Pad, 1, g.Rows);
            for (int pc = 1; pc <= p.Width; ++pc) {
                int c = pc - Pad;
                if (g.FullTurn())
                    c = ((c - 1) % g.Columns + g.Columns) % g.Columns + 1;
                else
                    c = std::clamp(c, 1, g.Columns);
                int i = Rotate ? k : c, j = Rotate ? g.Columns - c + 1 : k;
                const uint8_t* from
                    = Strip.Data + ptrdiff_t(j - 1) * Strip.Stride + ptrdiff_t(i - 1) * bytes;
                std::copy(from, from + bytes, to);
                to += bytes;
            }
        }
        return p;
    }

    template <typename T, int Ch, TInterpolation I>
    void RewrapRows(const TSource<T, Ch>& s, int Pad, const TRingMapping& m,
        const TSamplingOptions& o, TStripImage& out, int FirstRow, int LastRow)
    {
        using Acc = typename TTraits<T>::Acc;
        const TRingGeometry& g = m.Ring();
        const bool transparent = o.Outside == TOutside::Transparent;
        const bool full = g.FullTurn();
        const int outCh = out.Channels;
        const double step = std::fabs(m.AngleStep()), radial = std::fabs(m.RadialStep());
        T* base = reinterpret_cast<T*>(out.Bytes());
        auto add = [&](TPixelSum<T, Ch>& p, double x, double y) {
            double u, v;
            Acc val[Ch] = {};
            bool in = m.ToStrip(x, y, u, v) && v >= 0.5 && v < g.Rows + 0.5
                && (full || (u >= 0.5 && u < g.Columns + 0.5));
            if (in)
                SampleAt<T, Ch, I>(s, u + Pad, v + Pad, val);
            // Outside the strip's footprint a point is black, or not there at all.
            p.Add(val, in, transparent);
        };
        for (int j = FirstRow; j <= LastRow; ++j) {
            T* row = base + size_t(j - 1) * size_t(out.Width) * size_t(outCh);
            for (int i = 1; i <= out.Width; ++i) {
                TPixelSum<T, Ch> p;
                if (!o.Antialias) {
                    add(p, i, j);
                } else {
                    // The strip's pixels per source pixel, along the circle and along the radius.
                    double r = std::hypot(i - g.CentreX, j - g.CentreY);
                    double scale = std::max(
                        radial > 0 ? 1.0 / radial : 1.0, r * step > 0 ? 1.0 / (r * step) : 1.0);
                    int n = SampleCount(scale * PointsPerPixel(I));
                    for (int b = 0; b < n; ++b)
                        for (int a = 0; a < n; ++a)
                            add(p, i - 0.5 + (a + 0.5) / n, j - 0.5 + (b + 0.5) / n);
                }
                Emit(row + size_t(i - 1) * size_t(outCh), p, transparent, outCh);
            }
        }
    }

} // namespace

void RewrapImage(const TImageView& Strip, const TRingGeometry& Ring,
    const TSamplingOptions& Options, int Width, int Height, TStripImage& Out, int Threads)
{
    if (!ValidView(Strip) || !ValidRing(Ring) || Width < 1 || Height < 1)
        throw std::invalid_argument("RewrapImage: invalid strip, ring or size");
    int w = Options.Rotate ? Ring.Rows : Ring.Columns;
    int h = Options.Rotate ? Ring.Columns : Ring.Rows;
    if (Strip.Width != w || Strip.Height != h)
        throw std::invalid_argument("RewrapImage: the strip's size is not the ring's");
    TRingMapping mapping(Ring);
    const int pad = StripPad(Options.Interpolation);
    TStripImage padded = PaddedStrip(Strip, Ring, Options.Rotate, pad);
    TImageView view = padded.View();
    TSamplingOptions o = Options;
    if (o.Outside == TOutside::Edge)
        o.Outside = TOutside::Black;
    Out.Allocate(Width, Height, StripChannels(Strip.Channels, o.Outside), Strip.Bits, false);
    Dispatch(view, o.Interpolation, [&]<typename T, int Ch, TInterpolation I>() {
        // Within the padded strip every tap is there; Edge keeps a far tap in it.
        TSource<T, Ch> s(view, TOutside::Edge);
        TSplineCoefficients<typename TTraits<T>::Acc, Ch> spline;
        if constexpr (I == TInterpolation::BSpline) {
            spline = SplineCoefficients(s, 1, view.Width, 1, view.Height, o.Antialias, Threads);
            s.Spline = &spline;
        }
        ForRowBlocks(Height, Threads, int64_t(Width) * 8, [&](int first, int last) {
            RewrapRows<T, Ch, I>(s, pad, mapping, o, Out, first, last);
        });
    });
}

} // namespace anulex
