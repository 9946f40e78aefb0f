// The samplers: the classic pixels with every default, the seam, the orientation options on a
// pattern of named sectors, rounding, the outside choices, rewrap, and the same bytes on any
// number of threads.
#include "core/sampling/Sampling.h"
#include "core/sampling/SamplingTestImages.h"
#include "core/unwrapping/Geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace anulex::test {
namespace {

    constexpr double Pi = std::numbers::pi;

    // The angle of source point (x, y) around (cx, cy), as the ring geometry measures it.
    double AngleAround(double x, double y, double cx, double cy)
    {
        double a = std::atan2(x - cx, y - cy);
        return a < 0 ? a + 2 * Pi : a;
    }

    TRingGeometry Ring(double cx, double cy, double inner, double outer, int rows, int columns)
    {
        TRingGeometry g;
        g.CentreX = cx;
        g.CentreY = cy;
        g.Inner = inner;
        g.Outer = outer;
        g.Rows = rows;
        g.Columns = columns;
        return g;
    }

    // Every strip pixel holds the source pixel that the classic mapping picks, and black where
    // that pixel is outside the picture: the source's pixels carry their own coordinates.
    TEST(UnwrapImage, NearestWithEveryDefaultTakesTheClassicPixels)
    {
        struct TRingCase {
            int32_t CentreX, CentreY, Inner, Outer;
            int16_t Rows, Columns;
            int Width, Height;
        };
        const TRingCase rings[] = {
            { 100, 100, 50, 150, 10, 4, 200, 200 },
            { 100, 100, 0, 1, 2, 4, 200, 200 }, // ties at radius 0.5
            { 101, 100, 0, 1, 2, 4, 200, 200 },
            { 7, 9, 0, 3, 6, 12, 20, 20 },
            { 500, 350, 212, 425, 76, 384, 1000, 700 },
            { 600, 500, 300, 700, 400, 2000, 1000, 900 }, // the ring leaves the picture
            { 40, 40, 300, 100, 13, 97, 100, 90 }, // inward, mostly outside
            { 5, 5, 10, 10, 5, 3, 30, 30 },
        };
        for (const TRingCase& r : rings) {
            SCOPED_TRACE(::testing::Message()
                << "centre " << r.CentreX << "," << r.CentreY << " radii " << r.Inner << ".."
                << r.Outer << " strip " << r.Columns << "x" << r.Rows);
            TStripImage source = MakeImage(r.Width, r.Height, 2, 16,
                [](int i, int j, int s) { return unsigned(s == 0 ? i : j); });
            TUnwrapGeometry classic;
            classic.CentreX = r.CentreX;
            classic.CentreY = r.CentreY;
            classic.Inner = r.Inner;
            classic.Outer = r.Outer;
            classic.Setup(r.Rows, r.Columns);
            for (bool rotate : { false, true }) {
                SCOPED_TRACE(rotate ? "rotated" : "not rotated");
                TSamplingOptions o;
                o.Rotate = rotate;
                ASSERT_TRUE(o.Classic());
                TStripImage strip;
                UnwrapImage(source.View(),
                    Ring(r.CentreX, r.CentreY, r.Inner, r.Outer, r.Rows, r.Columns), o, strip, 3);
                ASSERT_EQ(strip.Channels, 2);
                ASSERT_EQ(strip.Width, rotate ? r.Rows : r.Columns);
                int mismatches = 0;
                for (int c = 1; c <= r.Columns; ++c)
                    for (int k = 1; k <= r.Rows; ++k) {
                        int16_t x, y;
                        classic.UnwrapToSource(int16_t(c), int16_t(k), x, y);
                        bool inside = x >= 1 && x <= r.Width && y >= 1 && y <= r.Height;
                        unsigned ex = inside ? unsigned(x) : 0, ey = inside ? unsigned(y) : 0;
                        int i = rotate ? k : c, j = rotate ? r.Columns - c + 1 : k;
                        if (strip.Sample(i, j, 0) != ex || strip.Sample(i, j, 1) != ey)
                            ++mismatches;
                    }
                EXPECT_EQ(mismatches, 0);
            }
        }
    }

    // Eight sectors of 45 degrees, centred on 0, 45, ... 315 degrees, named A to H, each its own
    // grey; a strip column's letter tells the angle it was taken at.
    std::string ColumnLetters(const TRingGeometry& g, TInterpolation interpolation, bool antialias)
    {
        const double cx = 60.5, cy = 59.5;
        TStripImage source = MakeImage(121, 121, 1, 8, [&](int i, int j, int) {
            double a = AngleAround(i, j, cx, cy) + Pi / 8;
            return unsigned(20 * (1 + int(a / (Pi / 4)) % 8));
        });
        TRingGeometry ring = g;
        ring.CentreX = cx;
        ring.CentreY = cy;
        ring.Inner = 30;
        ring.Outer = 50;
        ring.Rows = 3;
        TSamplingOptions o;
        o.Interpolation = interpolation;
        o.Antialias = antialias;
        TStripImage strip;
        UnwrapImage(source.View(), ring, o, strip, 1);
        std::string letters;
        for (int c = 1; c <= ring.Columns; ++c) {
            unsigned v = strip.Sample(c, 2, 0);
            letters += v % 20 == 0 && v >= 20 && v <= 160 ? char('A' + v / 20 - 1) : '?';
        }
        return letters;
    }

    TEST(UnwrapImage, StartAngleDirectionAndArcChooseTheColumns)
    {
        struct Case {
            const char* Name;
            std::optional<double> Start;
            bool Clockwise;
            double Arc;
            int Columns;
            const char* Letters;
        };
        const Case cases[] = {
            { "classic: one step past straight down, counter-clockwise", {}, false, 360, 8,
                "BCDEFGHA" },
            { "start 0", 0.0, false, 360, 8, "ABCDEFGH" },
            { "start 90 clockwise", 90.0, true, 360, 8, "CBAHGFED" },
            { "clockwise from the classic position", {}, true, 360, 8, "HGFEDCBA" },
            { "half a turn from 180", 180.0, false, 180, 4, "EFGH" },
            { "135 degrees clockwise from 270", 270.0, true, 135, 3, "GFE" },
            { "a negative start", -90.0, false, 360, 4, "GACE" },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            TRingGeometry g;
            g.StartAngle = c.Start;
            g.Clockwise = c.Clockwise;
            g.Arc = c.Arc;
            g.Columns = c.Columns;
            for (TInterpolation i : { TInterpolation::Nearest, TInterpolation::Bicubic }) {
                SCOPED_TRACE(int(i));
                EXPECT_EQ(ColumnLetters(g, i, false), c.Letters);
            }
        }
    }

    // A pattern continuous in angle (and in radius) around a real centre.
    TStripImage SmoothPattern(int size, double cx, double cy, int channels, int bits)
    {
        const double max = bits == 16 ? 65535 : 255;
        return MakeImage(size, size, channels, bits, [=](int i, int j, int s) {
            double a = AngleAround(i, j, cx, cy), r = std::hypot(i - cx, j - cy);
            double v = 0.5 + 0.3 * std::cos(a + 0.7 * s) + 0.15 * std::sin(r / 9.0 + s);
            return unsigned(std::lround(v * max));
        });
    }

    // The mean absolute difference of two strip columns over every row.
    double ColumnDifference(const TStripImage& strip, int a, int b)
    {
        double sum = 0;
        for (int k = 1; k <= strip.Height; ++k)
            for (int s = 0; s < strip.Channels; ++s)
                sum += std::fabs(double(strip.Sample(a, k, s)) - double(strip.Sample(b, k, s)));
        return sum / strip.Height;
    }

    // Across the seam of a full ring (the last column to the first) the strip changes no more
    // than between any two neighbouring columns, in every mode, squeezed or stretched, and there
    // is no black slice.
    TEST(UnwrapImage, TheSeamIsNoSeam)
    {
        const double cx = 150.37, cy = 149.81;
        TStripImage source = SmoothPattern(300, cx, cy, 3, 8);
        struct Case {
            const char* Name;
            TInterpolation Interpolation;
            bool Antialias;
            int Columns;
            std::optional<double> Start;
            bool Clockwise;
        };
        const Case cases[] = {
            { "nearest, classic", TInterpolation::Nearest, false, 720, {}, false },
            { "bilinear, classic", TInterpolation::Bilinear, false, 720, {}, false },
            { "bicubic, stretched", TInterpolation::Bicubic, false, 2000, {}, false },
            { "antialias, squeezed", TInterpolation::Bilinear, true, 150, {}, false },
            { "antialias bicubic, from 33 degrees clockwise", TInterpolation::Bicubic, true, 400,
                33.0, true },
            { "bspline, classic", TInterpolation::BSpline, false, 720, {}, false },
            { "antialias bspline, squeezed, from 200 degrees", TInterpolation::BSpline, true, 150,
                200.0, false },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            TRingGeometry g = Ring(cx, cy, 20.5, 140.25, 60, c.Columns);
            g.StartAngle = c.Start;
            g.Clockwise = c.Clockwise;
            TSamplingOptions o;
            o.Interpolation = c.Interpolation;
            o.Antialias = c.Antialias;
            TStripImage strip;
            UnwrapImage(source.View(), g, o, strip, 2);
            double neighbours = 0;
            for (int col = 1; col < c.Columns; ++col)
                neighbours = std::max(neighbours, ColumnDifference(strip, col, col + 1));
            EXPECT_LE(ColumnDifference(strip, c.Columns, 1), neighbours);
            for (int col : { 1, c.Columns })
                for (int k = 1; k <= strip.Height; ++k)
                    ASSERT_NE(
                        strip.Sample(col, k, 0) + strip.Sample(col, k, 1) + strip.Sample(col, k, 2),
                        0u);
        }
    }

    // A strip pixel at a known point between two source pixels: the result is rounded to the
    // nearest integer, never truncated, in 8 and 16 bits.
    TEST(UnwrapImage, RoundsTheResult)
    {
        struct Case {
            int Bits;
            unsigned Left, Right;
            double Offset; // of the point from the left pixel's centre
            unsigned Expected;
        };
        const Case cases[] = {
            { 16, 1000, 1001, 0.5, 1001 }, // 1000.5 rounds up
            { 16, 1000, 1001, 0.25, 1000 },
            { 16, 1000, 1001, 0.75, 1001 },
            { 16, 65534, 65535, 0.9, 65535 },
            { 16, 0, 3, 0.5, 2 }, // 1.5
            { 8, 10, 11, 0.5, 11 },
            { 8, 10, 13, 0.5, 12 }, // 11.5
            { 8, 254, 255, 0.75, 255 },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message()
                << c.Bits << " bits, " << c.Left << " to " << c.Right << " at " << c.Offset);
            TStripImage source = MakeImage(
                2, 1, 1, c.Bits, [&](int i, int, int) { return i == 1 ? c.Left : c.Right; });
            // Column 1 at 90 degrees points toward higher columns; its one row at the offset.
            TRingGeometry g = Ring(1, 1, 0, c.Offset, 1, 1);
            g.StartAngle = 90.0;
            TSamplingOptions o;
            o.Interpolation = TInterpolation::Bilinear;
            TStripImage strip;
            UnwrapImage(source.View(), g, o, strip, 1);
            EXPECT_EQ(strip.Sample(1, 1, 0), c.Expected);
        }
    }

    // Bilinear's loops over the picture's interior compute in integers (8-bit RGB: several
    // channels at once; with and without AVX2) what the point reading computes in float or double:
    // where the footprint is shorter than a pixel both ways, antialias reads one point per strip
    // pixel, the same point, through the point reading. In both layouts, with and without an alpha
    // channel added, and with a ring that leaves the picture, where the interior's pixels lie
    // beside those of the edge.
    TEST(UnwrapImage, BilinearInteriorLoopGivesThePointReadingsBytes)
    {
        for (bool avx2 : { true, false })
            for (int channels : { 1, 3 })
                for (int bits : { 8, 16 })
                    for (double cx : { 100.37, 20.37 })
                        for (bool rotate : { false, true })
                            for (TOutside outside : { TOutside::Black, TOutside::Transparent }) {
                                SetSamplersUseAvx2(avx2); // off: the loops of other processors
                                SCOPED_TRACE(::testing::Message()
                                    << (avx2 ? "" : "no AVX2, ") << channels << " channels, "
                                    << bits << " bits, centre " << cx << (rotate ? ", rotated" : "")
                                    << ", outside " << int(outside));
                                TStripImage source = SmoothPattern(200, cx, 99.81, channels, bits);
                                // Radial step 50 / 70, and 2 pi 60.4 / 400 along the outer circle:
                                // both below 1; more rows than a tile holds.
                                TRingGeometry g = Ring(cx, 99.81, 10, 60, 70, 400);
                                TSamplingOptions o;
                                o.Interpolation = TInterpolation::Bilinear;
                                o.Rotate = rotate;
                                o.Outside = outside;
                                TStripImage loop, points;
                                UnwrapImage(source.View(), g, o, loop, 1);
                                o.Antialias = true;
                                UnwrapImage(source.View(), g, o, points, 1);
                                EXPECT_TRUE(loop.Samples8 == points.Samples8);
                                EXPECT_TRUE(loop.Samples16 == points.Samples16);
                            }
        SetSamplersUseAvx2(true);
    }

    TEST(UnwrapImage, BicubicStaysWithinTheSampleRange)
    {
        // A step from 0 to full scale: the Keys cubic overshoots on both sides of it.
        for (int bits : { 8, 16 }) {
            SCOPED_TRACE(bits);
            unsigned max = bits == 16 ? 65535 : 255;
            TStripImage source
                = MakeImage(8, 1, 1, bits, [&](int i, int, int) { return i <= 4 ? 0u : max; });
            TRingGeometry g = Ring(1, 1, 0, 7, 28, 1);
            g.StartAngle = 90.0;
            TSamplingOptions o;
            o.Interpolation = TInterpolation::Bicubic;
            o.Outside = TOutside::Edge;
            TStripImage strip;
            UnwrapImage(source.View(), g, o, strip, 1);
            unsigned lo = max, hi = 0;
            for (int k = 1; k <= 28; ++k) {
                lo = std::min(lo, strip.Sample(1, k, 0));
                hi = std::max(hi, strip.Sample(1, k, 0));
            }
            EXPECT_EQ(lo, 0u);
            EXPECT_EQ(hi, max);
        }
    }

    // Whether strip point (c, k) lies outside a Width x Height picture: its nearest pixel does.
    bool OutsidePicture(const TRingMapping& m, double c, double k, int width, int height)
    {
        double x, y;
        m.ToSource(c, k, x, y);
        double i = std::nearbyint(x), j = std::nearbyint(y);
        return i < 1 || i > width || j < 1 || j > height;
    }

    // Transparent: alpha 0 exactly where the point is outside the picture, full alpha and the
    // source's own colour where it is inside; with antialias, 0 where the whole footprint is
    // outside and full where all of it is inside. A grey source gets grey and alpha.
    TEST(UnwrapImage, TransparentMarksExactlyWhatIsOutside)
    {
        const int w = 40, h = 30;
        struct Case {
            const char* Name;
            int Channels, Bits;
            TInterpolation Interpolation;
            bool Antialias;
        };
        const Case cases[] = {
            { "RGB nearest", 3, 8, TInterpolation::Nearest, false },
            { "RGB bilinear", 3, 8, TInterpolation::Bilinear, false },
            { "grey 16-bit bicubic", 1, 16, TInterpolation::Bicubic, false },
            { "RGB antialias", 3, 8, TInterpolation::Bilinear, true },
            { "grey 16-bit antialias bicubic", 1, 16, TInterpolation::Bicubic, true },
            { "RGB bspline", 3, 8, TInterpolation::BSpline, false },
            { "grey 16-bit antialias bspline", 1, 16, TInterpolation::BSpline, true },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            const unsigned max = c.Bits == 16 ? 65535 : 255;
            TStripImage source
                = MakeImage(w, h, c.Channels, c.Bits, [&](int, int, int s) { return max - s; });
            TRingGeometry g = Ring(20.3, 15.6, 3, 30, 27, 90);
            TSamplingOptions o;
            o.Interpolation = c.Interpolation;
            o.Antialias = c.Antialias;
            o.Outside = TOutside::Transparent;
            TStripImage strip;
            UnwrapImage(source.View(), g, o, strip, 2);
            ASSERT_EQ(strip.Channels, c.Channels + 1);
            TRingMapping m(g);
            int outside = 0, inside = 0, wrong = 0;
            for (int col = 1; col <= g.Columns; ++col)
                for (int k = 1; k <= g.Rows; ++k) {
                    unsigned alpha = strip.Sample(col, k, c.Channels);
                    bool out = OutsidePicture(m, col, k, w, h);
                    if (c.Antialias) {
                        // A grid of 17 x 17 points over the footprint, all outside or all
                        // inside (finer than the antialias points, so that a corner of the
                        // picture that reaches one of them reaches the grid too).
                        int corners = 0;
                        for (int a = 0; a <= 16; ++a)
                            for (int b = 0; b <= 16; ++b)
                                corners += OutsidePicture(
                                    m, col - 0.5 + a / 16.0, k - 0.5 + b / 16.0, w, h);
                        if (corners == 17 * 17 && k > 1) {
                            // Wholly outside (away from the inner rows, where a footprint is
                            // small enough for this test to be sure).
                            wrong += alpha != 0;
                            ++outside;
                        } else if (corners == 0) {
                            wrong += alpha != max;
                            ++inside;
                        }
                    } else if (out) {
                        wrong += alpha != 0;
                        ++outside;
                    } else {
                        wrong += alpha != max;
                        ++inside;
                    }
                    // No colour where there is no alpha, and the source's colour where there is.
                    for (int s = 0; s < c.Channels; ++s)
                        wrong += strip.Sample(col, k, s) != (alpha == 0 ? 0 : max - s);
                }
            EXPECT_EQ(wrong, 0);
            EXPECT_GT(outside, 100);
            EXPECT_GT(inside, 100);
        }
    }

    TEST(UnwrapImage, EdgeRepeatsTheNearestEdgePixel)
    {
        // Columns 1..10 hold 10, 20, ... 100; a row from the centre out toward higher columns
        // runs past the right edge.
        TStripImage source
            = MakeImage(10, 3, 1, 8, [](int i, int, int) { return unsigned(10 * i); });
        TRingGeometry g = Ring(5, 2, 0, 12, 12, 1);
        g.StartAngle = 90.0;
        for (TInterpolation i : { TInterpolation::Nearest, TInterpolation::Bilinear,
                 TInterpolation::Bicubic, TInterpolation::BSpline }) {
            SCOPED_TRACE(int(i));
            TSamplingOptions o;
            o.Interpolation = i;
            o.Outside = TOutside::Edge;
            TStripImage strip;
            UnwrapImage(source.View(), g, o, strip, 1);
            for (int k = 1; k <= 12; ++k)
                EXPECT_EQ(strip.Sample(1, k, 0), unsigned(10 * std::min(5 + k, 10))) << k;
            o.Outside = TOutside::Black;
            UnwrapImage(source.View(), g, o, strip, 1);
            EXPECT_EQ(strip.Sample(1, 7, 0), 0u); // column 12
        }
    }

    // Every thread count gives the same bytes.
    TEST(UnwrapImage, GivesTheSameBytesOnAnyNumberOfThreads)
    {
        // A ring larger than the picture, so that the picture's interior, its edges and the
        // outside all occur, over several blocks of work; 8 and 16 bits, both layouts.
        for (int bits : { 8, 16 }) {
            TStripImage source = SmoothPattern(130, 65.2, 64.9, 4, bits);
            TRingGeometry g = Ring(65.2, 64.9, 5.5, 75, 70, 1000); // enough work for threads
            g.StartAngle = 12.5;
            for (TInterpolation i :
                { TInterpolation::Bilinear, TInterpolation::Bicubic, TInterpolation::BSpline })
                for (bool antialias : { false, true }) {
                    SCOPED_TRACE(::testing::Message() << bits << " bits, interpolation " << int(i)
                                                      << ", antialias " << antialias);
                    TSamplingOptions o;
                    o.Interpolation = i;
                    o.Antialias = antialias;
                    o.Outside = TOutside::Transparent;
                    o.Rotate = antialias;
                    TStripImage one, many;
                    UnwrapImage(source.View(), g, o, one, 1);
                    UnwrapImage(source.View(), g, o, many, 7);
                    EXPECT_TRUE(one.Samples16 == many.Samples16);
                    EXPECT_TRUE(one.Samples8 == many.Samples8);
                }
        }
    }

    // The cubic B-spline through the samples of a polynomial of at most the third degree is that
    // polynomial: away from the picture's edges (where the mirrored ends no longer reach) every
    // strip pixel is the polynomial at its point, rounded. With antialias, the spline whose pixel
    // means are the samples is the polynomial too where the samples are its means (a linear ramp),
    // and the mean over the footprint is then the ramp at its centre to within the footprint's
    // curvature.
    TEST(UnwrapImage, BSplineReproducesAPolynomial)
    {
        struct Case {
            const char* Name;
            int Bits;
            bool Antialias;
            double (*P)(double x, double y); // whole numbers at whole (x, y)
            double Tolerance; // beyond 0.5
        };
        const Case cases[] = {
            { "16-bit cubic", 16, false,
                [](double x, double y) {
                    return 500 + 3 * x + 5 * y + x * y + (x * x * x - x) / 6 + y * y;
                },
                1e-6 },
            { "8-bit ramp", 8, false, [](double x, double y) { return 10 + x + 2 * y; }, 1e-3 },
            { "8-bit ramp, antialias", 8, true, [](double x, double y) { return 10 + x + 2 * y; },
                0.05 },
        };
        const double cx = 30.3, cy = 29.8;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            TStripImage source = MakeImage(
                60, 60, 1, c.Bits, [&](int i, int j, int) { return unsigned(c.P(i, j)); });
            // Radii up to 8 keep every tap 20 pixels from the edges; 50 columns make the footprint
            // about a pixel long on the outer circle.
            TRingGeometry g = Ring(cx, cy, 0.5, 8, 15, 50);
            TRingMapping m(g);
            TSamplingOptions o;
            o.Interpolation = TInterpolation::BSpline;
            o.Antialias = c.Antialias;
            TStripImage strip;
            UnwrapImage(source.View(), g, o, strip, 1);
            double worst = 0;
            for (int col = 1; col <= g.Columns; ++col)
                for (int k = 1; k <= g.Rows; ++k) {
                    double x, y;
                    m.ToSource(col, k, x, y);
                    worst = std::max(worst, std::fabs(double(strip.Sample(col, k, 0)) - c.P(x, y)));
                }
            EXPECT_LE(worst, 0.5 + c.Tolerance);
        }
    }

    // Kept blocks go out again for the same size in huge pages only, at most as many as asked
    // for are kept, and a strip made in a kept block is the strip made in fresh memory.
    TEST(KeepFreedSamples, HandsAKeptBlockOutForItsSizeOnly)
    {
        constexpr size_t mib = size_t(1) << 20;
        KeepFreedSamples(1);
        void* a = AllocateSamples(9 * mib);
        void* b = AllocateSamples(9 * mib);
        std::memset(a, 0x5a, 9 * mib);
        FreeSamples(a, 9 * mib);
        FreeSamples(b, 9 * mib); // one kept already: given back
        void* other = AllocateSamples(13 * mib); // another size: fresh
        EXPECT_NE(other, a);
        void* again = AllocateSamples(9 * mib + 5); // the same huge pages
        EXPECT_EQ(again, a);
        FreeSamples(other, 13 * mib);
        FreeSamples(again, 9 * mib + 5);

        TStripImage source = SmoothPattern(800, 400.3, 399.8, 3, 8);
        TRingGeometry g = Ring(400.3, 399.8, 30, 390, 800, 2400); // 5.8 MB of strip
        TSamplingOptions o;
        o.Interpolation = TInterpolation::Bilinear;
        TStripImage fresh, reused;
        UnwrapImage(source.View(), g, o, fresh, 3);
        {
            TStripImage spoilt;
            spoilt.Allocate(2400, 800, 3, 8, false);
            std::fill(spoilt.Samples8.begin(), spoilt.Samples8.end(), uint8_t(0x77));
        } // kept
        UnwrapImage(source.View(), g, o, reused, 3);
        EXPECT_TRUE(fresh.Samples8 == reused.Samples8);
        KeepFreedSamples(0);
    }

    // A kept pool goes to the next call that asks for as many threads and runs its jobs; a
    // process forked after the pool was kept makes threads of its own.
    TEST(KeepWorkerThreads, LendsAKeptPoolAgainButNotAcrossAFork)
    {
        KeepWorkerThreads(1);
        const TWorkers* first = nullptr;
        {
            TLentWorkers workers(3);
            first = &*workers;
        }
        {
            TLentWorkers other(4);
            EXPECT_NE(&*other, first);
        }
        {
            TLentWorkers again(3);
            EXPECT_EQ(&*again, first);
            std::atomic<int> ran { 0 };
            again->Run([&](int) { ++ran; });
            EXPECT_EQ(ran, 3);
        }
#if !defined(__SANITIZE_THREAD__) // it cannot start threads in the child of a process with threads
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            alarm(20); // a pool whose threads are not there would wait for ever
            TLentWorkers workers(3);
            std::atomic<int> ran { 0 };
            workers->Run([&](int) { ++ran; });
            _exit(&*workers != first && ran == 3 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
#endif
        KeepWorkerThreads(0);
    }

    TEST(UnwrapImage, RefusesAViewItCannotRead)
    {
        TStripImage source = MakeImage(4, 4, 3, 8, [](int, int, int) { return 1u; });
        TImageView v = source.View();
        v.Stride = 11; // less than a row
        TStripImage strip;
        EXPECT_THROW(UnwrapImage(v, Ring(2, 2, 0, 2, 2, 2), {}, strip), std::invalid_argument);
        EXPECT_THROW(
            UnwrapImage(source.View(), Ring(2, 2, 0, 2, 0, 2), {}, strip), std::invalid_argument);
    }

    // An unwrap at about one strip pixel per source pixel, mapped back: inside the ring the
    // source comes back within 3 levels in 8 bits (mean within 0.5), outside it black or
    // transparent.
    TEST(RewrapImage, GivesBackTheRing)
    {
        const double cx = 100.37, cy = 99.81;
        const int size = 200;
        TStripImage source = SmoothPattern(size, cx, cy, 3, 8);
        const double inner = 20, outer = 90;
        struct Case {
            const char* Name;
            TInterpolation Interpolation;
            bool Antialias;
            TOutside Outside;
            bool Rotate;
            std::optional<double> Start;
        };
        const Case cases[] = {
            { "bicubic", TInterpolation::Bicubic, false, TOutside::Black, false, {} },
            { "bilinear, rotated, from 200 degrees", TInterpolation::Bilinear, false,
                TOutside::Black, true, 200.0 },
            { "antialias bicubic, transparent", TInterpolation::Bicubic, true,
                TOutside::Transparent, false, {} },
            { "bspline, rotated", TInterpolation::BSpline, false, TOutside::Black, true, {} },
            { "antialias bspline, from 200 degrees", TInterpolation::BSpline, true, TOutside::Black,
                false, 200.0 },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            // 2 pi x 90 is about 565: the outer circle at one column per source pixel.
            TRingGeometry g = Ring(cx, cy, inner, outer, 140, 900);
            g.StartAngle = c.Start;
            TSamplingOptions o;
            o.Interpolation = c.Interpolation;
            o.Antialias = c.Antialias;
            o.Outside = c.Outside;
            o.Rotate = c.Rotate;
            TStripImage strip, back;
            UnwrapImage(source.View(), g, o, strip, 2);
            RewrapImage(strip.View(), g, o, size, size, back, 2);
            ASSERT_EQ(back.Width, size);
            ASSERT_EQ(back.Channels, c.Outside == TOutside::Transparent ? 4 : 3);
            int worst = 0, counted = 0, notClear = 0;
            double sum = 0;
            for (int j = 1; j <= size; ++j)
                for (int i = 1; i <= size; ++i) {
                    double r = std::hypot(i - cx, j - cy);
                    if (r > inner + 2 && r < outer - 2) {
                        for (int s = 0; s < 3; ++s) {
                            int d
                                = std::abs(int(back.Sample(i, j, s)) - int(source.Sample(i, j, s)));
                            worst = std::max(worst, d);
                            sum += d;
                            ++counted;
                        }
                    } else if (r < inner - 1 || r > outer + 2) {
                        for (int s = 0; s < back.Channels; ++s)
                            notClear += back.Sample(i, j, s) != 0;
                    }
                }
            EXPECT_LE(worst, 3);
            EXPECT_LE(sum / counted, 0.5);
            EXPECT_EQ(notClear, 0);
        }
    }

} // namespace
} // namespace anulex::test
