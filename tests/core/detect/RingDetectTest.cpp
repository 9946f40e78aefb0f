// Ring detection on synthetic rings of known, real-valued truth (rendered from the analytic
// shapes with supersampling), on the bundled sample, and its refusals.
#include "core/detect/RingDetect.h"
#include "core/imagefiles/Imgfiles.h"
#include "core/runtime/Messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace anulex {
namespace {

    // Draws rings of known geometry, damages them, and checks that DetectRing recovers centre and
    // radii, or refuses with the expected message. Render makes a picture of doubles, AddNoise,
    // Blur and Occlude change it in place, and Store turns it into 8- or 16-bit samples with a
    // view over them. That buffer has to outlive the detection, because the view only points into
    // it. Truth and results share one coordinate system in which the first pixel's centre is at 1,
    // while the picture arrays are indexed from 0.
    struct TRing {
        double X, Y, Inner, Outer; // pixel (i, j) counted from 1 has its centre at (i, j)
    };

    // The picture of one test: grey values 0 to 1, row by row.
    struct TPicture {
        int Width = 0, Height = 0;
        std::vector<double> Grey;
        double& At(int x, int y) { return Grey[static_cast<size_t>(y) * Width + x]; }
    };

    // Fraction of a sub-sample inside a shape, from the signed distance into it (px).
    double Cover(double inside) { return std::clamp(0.5 + inside * 4, 0.0, 1.0); }

    // The ring (content 0.6 with twelve bands of +-0.08) on a background of 0.2, its disc 0.9;
    // 4 x 4 sub-samples a pixel.
    TPicture Render(int width, int height, const TRing& ring)
    {
        TPicture p { width, height, std::vector<double>(static_cast<size_t>(width) * height) };
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i) {
                double sum = 0;
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx) {
                        // The four sub-samples lie evenly around the pixel centre: for i = 0 they
                        // are at 0.625, 0.875, 1.125 and 1.375, whose mean is 1. Any other offset
                        // would shift the picture against its truth and show up as an error of the
                        // centre.
                        const double x = i + 1 + (sx + 0.5) / 4 - 0.5,
                                     y = j + 1 + (sy + 0.5) / 4 - 0.5;
                        const double r = std::hypot(x - ring.X, y - ring.Y);
                        // Adding 4 lifts the angle from -pi..pi to a positive range, since fmod
                        // keeps the sign of its argument and negative angles would otherwise all
                        // pass the comparison. The period 0.5236 is a twelfth of a turn, and
                        // 0.2618 is half of it.
                        const double band
                            = std::fmod(std::atan2(y - ring.Y, x - ring.X) + 4, 0.5236) < 0.2618
                            ? 0.08
                            : -0.08;
                        // Cover ramps from 0 to 1 over a quarter pixel, the spacing of the
                        // sub-samples, which keeps the grey values sensitive to fractional radii.
                        // At r = Inner both inRing and inDisc are 0.5, so no background leaks in
                        // between disc and ring.
                        const double inRing = Cover(ring.Outer - r) * Cover(r - ring.Inner);
                        const double inDisc = Cover(ring.Inner - r);
                        sum += inRing * (0.6 + band) + inDisc * 0.9 + (1 - inRing - inDisc) * 0.2;
                    }
                p.At(i, j) = sum / 16;
            }
        return p;
    }

    void AddNoise(TPicture& p, double sigma, unsigned seed)
    {
        // The fixed seed repeats the same noise on every run, so a failure can be reproduced.
        // Values may leave 0 to 1 here; Store clamps them.
        std::mt19937 random(seed);
        std::normal_distribution<double> normal(0, sigma);
        for (double& v : p.Grey)
            v += normal(random);
    }

    // Three box blurs of radius 1 (close to a Gaussian of sigma 1.4).
    void Blur(TPicture& p)
    {
        for (int pass = 0; pass < 3; ++pass) {
            // Each pass reads from a copy, because blurring in place would mix already blurred
            // neighbours into the next pixel. Clamped coordinates repeat the border pixels, so the
            // divisor stays 9 at the edges too.
            TPicture copy = p;
            for (int y = 0; y < p.Height; ++y)
                for (int x = 0; x < p.Width; ++x) {
                    double sum = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            sum += copy.At(std::clamp(x + dx, 0, p.Width - 1),
                                std::clamp(y + dy, 0, p.Height - 1));
                    p.At(x, y) = sum / 9;
                }
        }
    }

    // A bar of level 0.45 over the columns From to To (counted from 1), all rows.
    void Occlude(TPicture& p, int from, int to)
    {
        // Nothing checks the columns: From must be at least 1 and To at most the width. Occlude(p,
        // 200, 230) writes the indices 199 to 229, which is 31 columns.
        for (int y = 0; y < p.Height; ++y)
            for (int x = from - 1; x < to; ++x)
                p.At(x, y) = 0.45;
    }

    // The pixels as samples of Bits bits and Channels channels (a slight tint in RGB), rows
    // Stride bytes apart.
    struct TBuffer {
        // View points into the storage of Bytes. Moving a TBuffer keeps that storage, but a copy's
        // View would still point into the buffer it was copied from.
        std::vector<uint8_t> Bytes;
        TImageView View;
    };

    TBuffer Store(const TPicture& p, int channels, int bits, std::ptrdiff_t padding = 0)
    {
        TBuffer b;
        const int sampleBytes = bits / 8;
        const std::ptrdiff_t stride = std::ptrdiff_t(p.Width) * channels * sampleBytes + padding;
        // The fill value stays behind only in the padding at the end of each row. As it is not 0,
        // a reader that takes padding for pixels gets visibly different data.
        b.Bytes.assign(static_cast<size_t>(stride * p.Height), 0xA5);
        const double maxValue = bits == 8 ? 255 : 65535;
        // The largest factor still keeps the disc below full scale (0.9 * 1.1 = 0.99), so an
        // undamaged picture loses nothing to the clamping.
        const double tint[3] = { 1.0, 0.9, 1.1 };
        for (int y = 0; y < p.Height; ++y)
            for (int x = 0; x < p.Width; ++x)
                for (int c = 0; c < channels; ++c) {
                    const double grey = p.Grey[static_cast<size_t>(y) * p.Width + x]
                        * (channels == 3 ? tint[c] : 1);
                    // Clamping has to come before the cast, as converting an out-of-range double
                    // to an unsigned integer is undefined. The background of 0.2 becomes 51 in 8
                    // bits.
                    const double v = std::nearbyint(std::clamp(grey, 0.0, 1.0) * maxValue);
                    // Stride counts bytes and the rest counts samples, hence the factor
                    // sampleBytes. With 200 RGB pixels of 8 bits and 13 bytes of padding the
                    // stride is 613, and the second channel of pixel x = 2, y = 1 lies at 613 + 7
                    // = 620.
                    uint8_t* at = b.Bytes.data() + y * stride
                        + (std::ptrdiff_t(x) * channels + c) * sampleBytes;
                    if (bits == 8)
                        *at = static_cast<uint8_t>(v);
                    else {
                        const uint16_t s = static_cast<uint16_t>(v);
                        // The sample is stored in the byte order of the machine; memcpy avoids
                        // writing through a cast pointer.
                        std::memcpy(at, &s, 2);
                    }
                }
        b.View = { p.Width, p.Height, channels, bits, stride, b.Bytes.data() };
        return b;
    }

    enum TDamage { Clean, Noisy, Blurred, Occluded };

    struct Case {
        // Becomes part of the test's name, so it must be unique within Cases and consist of
        // letters, digits and underscores.
        const char* Name;
        int Width, Height;
        TRing Truth;
        TDamage Damage;
        int Channels, Bits;
        int WorkSize; // of the options
        double Tolerance; // for the centre and both radii, px
    };

    const Case Cases[] = {
        { "CleanGrey", 300, 260, { 150.3, 131.7, 40.2, 95.6 }, Clean, 1, 8, 384, 0.1 },
        { "CleanRgb", 300, 260, { 148.6, 128.1, 52.9, 101.4 }, Clean, 3, 8, 384, 0.1 },
        { "Grey16Bit", 240, 240, { 119.1, 121.4, 30.5, 80.25 }, Clean, 1, 16, 384, 0.1 },
        { "Rgb16Bit", 240, 240, { 121.8, 118.9, 60.1, 99.7 }, Clean, 3, 16, 384, 0.1 },
        { "Noisy", 300, 300, { 151.2, 149.9, 45.3, 120.8 }, Noisy, 1, 8, 384, 0.5 },
        { "Blurred", 280, 280, { 140.4, 139.6, 50.1, 110.3 }, Blurred, 3, 8, 384, 0.5 },
        // A bar over the columns 200 to 230 hides a quarter of the outer circle and more.
        { "Occluded", 300, 300, { 150.5, 150.5, 50.0, 110.0 }, Occluded, 1, 8, 384, 0.5 },
        // A third of the outer circle beyond the left border.
        { "PartlyOutside", 300, 260, { 60.4, 130.2, 40.7, 120.3 }, Clean, 1, 8, 384, 0.5 },
        // Reduced 10 times for the coarse stage, so the refinement starts far from the truth.
        { "StronglyReduced", 640, 600, { 321.3, 298.8, 90.4, 250.6 }, Noisy, 1, 8, 64, 0.5 },
    };

    class DetectsRing : public ::testing::TestWithParam<Case> { };

    TEST_P(DetectsRing, WithinTolerance)
    {
        const Case& c = GetParam();
        TPicture p = Render(c.Width, c.Height, c.Truth);
        // Damage is applied to the doubles before Store, so the values are rounded to samples only
        // once.
        if (c.Damage == Noisy)
            AddNoise(p, 0.12, 7);
        if (c.Damage == Blurred)
            Blur(p);
        if (c.Damage == Occluded)
            Occlude(p, 200, 230);
        const TBuffer b = Store(p, c.Channels, c.Bits);
        TDetectOptions options;
        options.WorkSize = c.WorkSize;
        const TRingDetection ring = DetectRing(b.View, options);
        // Stops here when nothing was found, with the refusal and confidence in the message,
        // instead of adding a failure for each measured value.
        ASSERT_TRUE(ring.Found) << ring.Refusal << " confidence " << ring.Confidence;
        EXPECT_EQ(ring.Refusal, "");
        EXPECT_NEAR(ring.CentreX, c.Truth.X, c.Tolerance);
        EXPECT_NEAR(ring.CentreY, c.Truth.Y, c.Tolerance);
        EXPECT_NEAR(ring.Inner, c.Truth.Inner, c.Tolerance);
        EXPECT_NEAR(ring.Outer, c.Truth.Outer, c.Tolerance);
        // The same 0.3 is the upper bound for the flat and noise pictures below, so both tests
        // must be changed together if the limit moves.
        EXPECT_GE(ring.Confidence, 0.3);
        EXPECT_LE(ring.Confidence, 1.0);
        EXPECT_GT(ring.Residual, 0.0);
        EXPECT_LT(ring.Residual, 1.0);
    }

    INSTANTIATE_TEST_SUITE_P(Synthetic, DetectsRing, ::testing::ValuesIn(Cases),
        [](const ::testing::TestParamInfo<Case>& test) { return std::string(test.param.Name); });

    TEST(DetectRing, ConfidenceFallsWithCoverage)
    {
        const TRing truth { 150.5, 150.5, 50.0, 110.0 };
        TPicture whole = Render(300, 300, truth);
        TPicture hidden = whole;
        Occlude(hidden, 200, 230);
        // The temporary TBuffer lives until the end of the full expression, so its view stays
        // valid during the call. Keeping only the View in a variable would leave it dangling.
        const TRingDetection a = DetectRing(Store(whole, 1, 8).View);
        const TRingDetection b = DetectRing(Store(hidden, 1, 8).View);
        ASSERT_TRUE(a.Found);
        ASSERT_TRUE(b.Found);
        EXPECT_GT(a.Confidence, 0.9);
        EXPECT_LT(b.Confidence, a.Confidence - 0.1);
    }

    TEST(DetectRing, PaddedRowsGiveTheSameResult)
    {
        const TPicture p = Render(200, 180, { 99.7, 90.2, 30.4, 70.9 });
        // Rows are 600 bytes apart in the first buffer and 613 in the second, with identical
        // pixels in both.
        const TBuffer tight = Store(p, 3, 8), padded = Store(p, 3, 8, 13);
        const TRingDetection a = DetectRing(tight.View), b = DetectRing(padded.View);
        ASSERT_TRUE(a.Found);
        // Exact equality is intended: the same samples must lead to the same arithmetic, so a
        // tolerance would only hide a dependence on the stride.
        EXPECT_EQ(a.CentreX, b.CentreX);
        EXPECT_EQ(a.CentreY, b.CentreY);
        EXPECT_EQ(a.Inner, b.Inner);
        EXPECT_EQ(a.Outer, b.Outer);
        EXPECT_EQ(a.Confidence, b.Confidence);
    }

    TEST(DetectRing, AWeakerSecondRingIsNotChosen)
    {
        TPicture p = Render(400, 300, { 130.2, 150.6, 45.1, 110.4 });
        // A second ring of a third of the contrast on the right.
        const TPicture other = Render(400, 300, { 320.0, 150.0, 25.0, 60.0 });
        // Taking off the background of 0.2 first leaves the picture unchanged away from the second
        // ring. The two do not overlap: the first ends near x = 240.6 and the second starts at x =
        // 260.
        for (size_t i = 0; i < p.Grey.size(); ++i)
            p.Grey[i] += (other.Grey[i] - 0.2) / 3;
        const TRingDetection ring = DetectRing(Store(p, 1, 8).View);
        ASSERT_TRUE(ring.Found);
        EXPECT_NEAR(ring.CentreX, 130.2, 0.2);
        EXPECT_NEAR(ring.CentreY, 150.6, 0.2);
        EXPECT_NEAR(ring.Outer, 110.4, 0.2);
    }

    TEST(DetectRing, NoRingInAFlatOrNoisePicture)
    {
        TPicture flat { 200, 200, std::vector<double>(200 * 200, 0.5) };
        TPicture noise = flat;
        AddNoise(noise, 0.15, 3);
        for (const TPicture* p : { &flat, &noise }) {
            const TRingDetection ring = DetectRing(Store(*p, 1, 8).View);
            EXPECT_FALSE(ring.Found);
            EXPECT_EQ(ring.Refusal, msg::DetectNoRing);
            EXPECT_LT(ring.Confidence, 0.3);
        }
    }

    TEST(DetectRing, RefusesViewsItCannotRead)
    {
        // Large enough for every non-null view below, so a wrongly accepted one would fail the
        // expectations and not read past the buffer.
        std::vector<uint8_t> bytes(64 * 64 * 6, 128);
        const TImageView good { 64, 64, 1, 8, 64, bytes.data() };
        struct Bad {
            const char* Name;
            TImageView View;
        };
        // Each entry breaks one rule and keeps the others. A row of 64 RGB pixels needs 192 bytes,
        // so 191 is one short; 129 is long enough for 16-bit grey but puts every second row at an
        // odd address.
        const Bad bad[] = {
            { "two channels", { 64, 64, 2, 8, 128, bytes.data() } },
            { "12 bits", { 64, 64, 1, 12, 128, bytes.data() } },
            { "too narrow", { 15, 64, 1, 8, 64, bytes.data() } },
            { "too low", { 64, 15, 1, 8, 64, bytes.data() } },
            { "stride shorter than a row", { 64, 64, 3, 8, 191, bytes.data() } },
            { "16-bit rows at an odd stride", { 64, 64, 1, 16, 129, bytes.data() } },
            { "16-bit samples at an odd address", { 64, 64, 1, 16, 128, bytes.data() + 1 } },
            { "no pixels", { 64, 64, 1, 8, 64, nullptr } },
        };
        for (const Bad& b : bad) {
            SCOPED_TRACE(b.Name);
            const TRingDetection ring = DetectRing(b.View);
            EXPECT_FALSE(ring.Found);
            EXPECT_EQ(ring.Refusal, msg::DetectBadPicture);
        }
        // The same buffer as a proper view is read (and holds no ring).
        EXPECT_EQ(DetectRing(good).Refusal, msg::DetectNoRing);
    }

    // The bundled sample, read with the program's own reader: its ring lies between radius 80
    // and 160 around (160, 160) (samples/make_sample.cpp); the outer circle touches the borders.
    TEST(DetectRing, FindsTheRingOfTheBundledSamples)
    {
        for (const char* name : { "ring-rgb.tif", "ring-grey.tif" }) {
            SCOPED_TRACE(name);
            TTiffFile file(std::string(ANULEX_SOURCE_DIR) + "/samples/" + name, false);
            // The header has to be read first, since the kind, width and height used below come
            // from it.
            ASSERT_EQ(file.ReadHeader(), 0);
            const int channels = file.Kind == ikRgb ? 3 : 1;
            std::vector<uint8_t> pixels;
            for (int16_t y = 1; y <= file.Height; ++y)
                for (int16_t x = 1; x <= file.Width; ++x) {
                    uint8_t r = 0, g = 0, b = 0;
                    ASSERT_EQ(file.GetPixel(x, y, r, g, b), 0);
                    // Samples are appended row by row and interleaved without padding, matching
                    // the stride given to the view. A grey file contributes just the first value.
                    pixels.push_back(r);
                    if (channels == 3) {
                        pixels.push_back(g);
                        pixels.push_back(b);
                    }
                }
            // Built only after the last push_back, because a growing vector may move its storage
            // and invalidate the pointer.
            const TImageView view { file.Width, file.Height, channels, 8,
                std::ptrdiff_t(file.Width) * channels, pixels.data() };
            const TRingDetection ring = DetectRing(view);
            ASSERT_TRUE(ring.Found) << ring.Refusal;
            EXPECT_NEAR(ring.CentreX, 160, 0.25);
            EXPECT_NEAR(ring.CentreY, 160, 0.25);
            EXPECT_NEAR(ring.Inner, 80, 0.5);
            EXPECT_NEAR(ring.Outer, 160, 0.5);
            EXPECT_GE(ring.Confidence, 0.5);
        }
    }

} // namespace
} // namespace anulex
