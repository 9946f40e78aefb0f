#include "core/sampling/Sampling.h"

#include "core/fastpath/FastPathSettings.h"
#include "core/fastpath/Workers.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <type_traits>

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

void TStripImage::Allocate(int W, int H, int C, int B)
{
    Width = W;
    Height = H;
    Channels = C;
    Bits = B;
    size_t n = size_t(W) * size_t(H) * size_t(C);
    Samples8.clear();
    Samples16.clear();
    if (B == 16)
        Samples16.assign(n, 0);
    else
        Samples8.assign(n, 0);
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
    template <> struct TTraits<uint8_t> {
        using Acc = float;
        static constexpr Acc Max = 255;
    };
    template <> struct TTraits<uint16_t> {
        using Acc = double;
        static constexpr Acc Max = 65535;
    };

    // The pixels to sample, with what a tap outside them reads.
    template <typename T, int Ch> struct TSource {
        const uint8_t* Data;
        ptrdiff_t Stride;
        int W, H;
        bool ClampTaps; // Edge and Transparent: a tap outside reads the nearest edge pixel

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
            Acc tx = Acc(x - fx), ty = Acc(y - fy);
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
        } else {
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

    // Runs Rows(first, last) over blocks of output rows on Threads threads.
    template <typename F> void ForRowBlocks(int Height, int Threads, int64_t WorkPerRow, F&& Rows)
    {
        constexpr int Block = 8;
        int blocks = (Height + Block - 1) / Block;
        // Left open, the process's setting (ANULEX_THREADS) chooses, as for the save.
        const int given = Threads > 0 ? Threads : DefaultFastPathSettings().Threads;
        int threads = given > 0 ? given : DefaultThreadCount();
        // Small jobs are not worth a thread each.
        int64_t work = WorkPerRow * Height;
        threads = int(std::min<int64_t>({ int64_t(threads), int64_t(blocks), work / 65536 + 1 }));
        if (threads <= 1) {
            Rows(1, Height);
            return;
        }
        std::atomic<int> next { 0 };
        TWorkers workers(threads);
        workers.Run([&](int) {
            for (int b = next++; b < blocks; b = next++)
                Rows(b * Block + 1, std::min(Height, (b + 1) * Block));
        });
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

    int SampleCount(double Length)
    {
        // A footprint of Length source pixels gets one point per source pixel, rounded up (a
        // hair's tolerance so that a length of exactly 2 gives 2).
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

        TUnwrapTables(const TRingMapping& m, bool Antialias)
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
                ColumnPoints[size_t(k)] = SampleCount(r * step);
            }
            RowPoints = SampleCount(std::fabs(m.RadialStep()));
            std::vector<double> angles = SubOffsets(m.AngleStep());
            for (double d : angles) {
                OffSin.push_back(std::sin(d));
                OffCos.push_back(std::cos(d));
            }
            OffRadius = SubOffsets(m.RadialStep());
        }
    };

    template <typename T, int Ch, TInterpolation I>
    void UnwrapRows(const TSource<T, Ch>& s, const TRingGeometry& g, const TUnwrapTables& t,
        const TSamplingOptions& o, TStripImage& out, int FirstRow, int LastRow)
    {
        using Acc = typename TTraits<T>::Acc;
        const bool transparent = o.Outside == TOutside::Transparent;
        const int outCh = out.Channels;
        const double cx = g.CentreX, cy = g.CentreY;
        T* base = reinterpret_cast<T*>(out.Bytes());
        for (int Y = FirstRow; Y <= LastRow; ++Y) {
            T* row = base + size_t(Y - 1) * size_t(out.Width) * size_t(outCh);
            for (int X = 1; X <= out.Width; ++X) {
                int c = o.Rotate ? g.Columns - Y + 1 : X;
                int k = o.Rotate ? X : Y;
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
                Emit(row + size_t(X - 1) * size_t(outCh), p, transparent, outCh);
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
    TUnwrapTables tables(mapping, Options.Antialias);
    int w = Options.Rotate ? Ring.Rows : Ring.Columns;
    int h = Options.Rotate ? Ring.Columns : Ring.Rows;
    Out.Allocate(w, h, StripChannels(Source.Channels, Options.Outside), Source.Bits);
    int64_t points = Options.Antialias ? 4 : 1;
    Dispatch(Source, Options.Interpolation, [&]<typename T, int Ch, TInterpolation I>() {
        TSource<T, Ch> s(Source, Options.Outside);
        ForRowBlocks(h, Threads, int64_t(w) * points * (I == TInterpolation::Bicubic ? 4 : 1),
            [&](int first, int last) {
                UnwrapRows<T, Ch, I>(s, Ring, tables, Options, Out, first, last);
            });
    });
}

namespace {

    constexpr int StripPad = 3; // columns and rows around the strip for the taps of a cubic

    // The strip unrotated, with StripPad columns and rows more on every side: across the seam
    // of a full ring the columns of the other end, elsewhere copies of the edge.
    TStripImage PaddedStrip(const TImageView& Strip, const TRingGeometry& g, bool Rotate)
    {
        TStripImage p;
        p.Allocate(g.Columns + 2 * StripPad, g.Rows + 2 * StripPad, Strip.Channels, Strip.Bits);
        const int bytes = Strip.Channels * Strip.BytesPerSample();
        uint8_t* to = p.Bytes();
        for (int pk = 1; pk <= p.Height; ++pk) {
            int k = std::clamp(pk - StripPad, 1, g.Rows);
            for (int pc = 1; pc <= p.Width; ++pc) {
                int c = pc - StripPad;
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
    void RewrapRows(const TSource<T, Ch>& s, const TRingMapping& m, const TSamplingOptions& o,
        TStripImage& out, int FirstRow, int LastRow)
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
                SampleAt<T, Ch, I>(s, u + StripPad, v + StripPad, val);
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
                    int n = SampleCount(scale);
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
    TStripImage padded = PaddedStrip(Strip, Ring, Options.Rotate);
    TImageView view = padded.View();
    TSamplingOptions o = Options;
    if (o.Outside == TOutside::Edge)
        o.Outside = TOutside::Black;
    Out.Allocate(Width, Height, StripChannels(Strip.Channels, o.Outside), Strip.Bits);
    Dispatch(view, o.Interpolation, [&]<typename T, int Ch, TInterpolation I>() {
        // Within the padded strip every tap is there; Edge keeps a far tap in it.
        TSource<T, Ch> s(view, TOutside::Edge);
        ForRowBlocks(Height, Threads, int64_t(Width) * 8,
            [&](int first, int last) { RewrapRows<T, Ch, I>(s, mapping, o, Out, first, last); });
    });
}

} // namespace anulex
