// unwrap through the sampling library (decimal rings, interpolation, anti-aliasing, start angle,
// direction, arc, outside), the ring description that its strips carry, rewrap, where, --ring and
// --auto. Every option at its default, given or not, keeps the classic bytes.
#include "CliRun.h"

#include "codecs/ImageSource.h"
#include "codecs/StripWriters.h"
#include "core/runtime/Messages.h"
#include "core/sampling/StripDescription.h"
#include "core/unwrapping/RingFile.h"
#include "support/PlainTiff.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

namespace anulex {
namespace {

    using test::RunCliCapture;

    const std::string Samples = std::string(ANULEX_SOURCE_DIR) + "/samples/";

    // A decoded picture's samples (grey or RGB; the decoders drop alpha).
    struct TPicture {
        // Zero sizes mark a picture that could not be read: ReadPicture returns this state after a
        // refusal. Tests that compare the size first stop there instead of indexing an empty
        // vector.
        int Width = 0, Height = 0, Channels = 0, Bits = 0;
        // Rows follow each other without padding, channels interleaved. Both depths are kept as
        // 16-bit values, so At serves either one. Inside this struct the name hides the constant
        // Samples above, the directory.
        std::vector<uint16_t> Samples;
        // The channel counts from 0, unlike x and y. In a 320 wide RGB picture, At(2, 3, 1) reads
        // index (2 * 320 + 1) * 3 + 1 = 1924. Nothing is range-checked, so callers must stay
        // within Width and Height.
        unsigned At(int x, int y, int c = 0) const // from 1
        {
            return Samples[(size_t(y - 1) * size_t(Width) + size_t(x - 1)) * size_t(Channels)
                + size_t(c)];
        }
    };

    // Reads the picture through the program's own decoders. A refusal is reported with EXPECT
    // because ASSERT returns void and cannot stand in a function that returns a value; the test
    // goes on with an empty picture.
    TPicture ReadPicture(const std::string& name)
    {
        codecs::TOpened opened = codecs::OpenImageSource(name);
        EXPECT_NE(opened.Source, nullptr) << opened.Refusal;
        if (!opened.Source)
            return {};
        const codecs::TImageInfo& info = opened.Source->Info();
        TPicture p { info.Width, info.Height, info.Channels, info.Bits, {} };
        const size_t samples = size_t(info.Width) * size_t(info.Height) * size_t(info.Channels);
        const size_t row = size_t(info.Width) * size_t(info.BytesPerPixel());
        if (info.Bits == 16) {
            p.Samples.resize(samples);
            // The decoder writes straight into the 16-bit vector, so the samples must arrive in
            // the machine's own byte order. The stride is the exact row length in bytes, which
            // leaves no gaps for At to account for.
            opened.Source->ReadRows(
                0, info.Height, 0, info.Width, reinterpret_cast<uint8_t*>(p.Samples.data()), row);
        } else {
            // With one byte a sample, the rows cannot be read into the 16-bit vector directly: two
            // samples would share an element. They go through a byte buffer and are widened one by
            // one.
            std::vector<uint8_t> bytes(samples);
            opened.Source->ReadRows(0, info.Height, 0, info.Width, bytes.data(), row);
            p.Samples.assign(bytes.begin(), bytes.end());
        }
        return p;
    }

    // A grey picture through the libtiff writer, 8 or 16 bits.
    void WriteGrey(const std::string& name, int width, int height, int bits,
        const std::function<unsigned(int x, int y)>& value)
    {
        codecs::TStripFormat format;
        format.Width = width;
        format.Height = height;
        format.Channels = 1;
        format.Bits = bits;
        auto writer = codecs::CreateTiffWriter(name, format, codecs::TTiffCompression::None);
        // Both buffers are filled for each row and the depth decides which one is written. That is
        // simpler than two loops, but value runs twice a pixel and so must give the same answer
        // each time.
        std::vector<uint16_t> row16(static_cast<size_t>(width));
        std::vector<uint8_t> row8(static_cast<size_t>(width));
        for (int y = 1; y <= height; ++y) {
            for (int x = 1; x <= width; ++x) {
                row16[size_t(x - 1)] = uint16_t(value(x, y));
                // An 8-bit picture keeps only the low byte: a value of 641 is stored as 129.
                // Callers that compare the pixels afterwards must therefore stay within 255, as
                // Sector (at most 245) does.
                row8[size_t(x - 1)] = uint8_t(value(x, y));
            }
            if (bits == 16)
                writer->WriteRows(reinterpret_cast<const uint8_t*>(row16.data()), 1, 0);
            else
                writer->WriteRows(row8.data(), 1, 0);
        }
        // Must come after the last row and before returning, since callers open the file by name
        // straight away.
        writer->Finish();
    }

    // Parses the ring text that a strip carries. When it does not parse, the failure is recorded
    // but the test goes on with whatever d holds, so later mismatches in the same test may only be
    // consequences.
    TStripDescription DescriptionOf(const std::string& name)
    {
        TStripDescription d;
        EXPECT_TRUE(ParseStripDescription(codecs::ReadStripDescription(name), d)) << name;
        return d;
    }

    // The first list is taken by value and extended, so the caller's own list stays as it was.
    // Command and file names go in the first list and the options under test in the second.
    std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    // One complete line of stderr. Comparing the whole of Err with one or more of these also pins
    // the order of the messages and shows that nothing else was printed.
    std::string Line(std::string_view text) { return "anulex-cli: " + std::string(text) + "\n"; }

    struct TNamedMode {
        const char* Name;
        TInterpolation Mode;
    };
    const TNamedMode Modes[] = {
        { "nearest", TInterpolation::Nearest },
        { "bilinear", TInterpolation::Bilinear },
        { "bicubic", TInterpolation::Bicubic },
        { "bspline", TInterpolation::BSpline },
    };

    // Gives each test its own copies of the two samples under short names. gtest builds a new
    // fixture object per test, so files that one test leaves behind do not reach the next.
    class SamplingCli : public testing::Test {
    protected:
        void SetUp() override
        {
            std::filesystem::copy_file(Samples + "ring-rgb.tif", "rgb.tif");
            std::filesystem::copy_file(Samples + "ring-grey.tif", "grey.tif");
        }
        // A member and not a local of SetUp: it must exist before the samples are copied and last
        // until the test body has ended.
        test::TTempDir Dir;
    };

    // Options at their defaults, given or not, and whole decimals, keep the classic path: the
    // same bytes as --classic, no description, no word on stderr.
    TEST_F(SamplingCli, DefaultsGivenExplicitlyKeepTheClassicBytes)
    {
        struct Case {
            // Job goes to the ordinary command, Classic to the reference run with --classic. An
            // empty Classic leaves that run with its default ring.
            std::vector<std::string> Job, Classic;
        };
        // The decimals must be recognised by value, not by spelling: 160.0 and 1.6e2 are both the
        // whole number 160. The last ring, centred at 40,300 with radius 200, leaves the 320 x 320
        // picture to the left and below, so black pixels are compared as well.
        const Case cases[] = {
            { { "--interpolate", "nearest" }, {} },
            { { "--arc", "360" }, {} },
            { { "--arc", "360.0" }, {} },
            { { "--outside", "black" }, {} },
            { { "--interpolate", "nearest", "--arc", "360", "--outside", "black" }, {} },
            { { "--centre", "160.0,160", "--inner", "80.0", "--outer", "1.6e2" },
                { "--centre", "160,160", "--inner", "80", "--outer", "160" } },
            { { "--centre", "40.00,300", "--inner", "30", "--outer", "200", "--width", "500",
                  "--interpolate", "nearest" },
                { "--centre", "40,300", "--inner", "30", "--outer", "200", "--width", "500" } },
        };
        for (const char* source : { "rgb.tif", "grey.tif" }) {
            for (const Case& c : cases) {
                const std::vector<std::string>& job = c.Job;
                const std::vector<std::string>& plain = c.Classic;
                // Uses the first two words of the job, so a new case needs at least an option and
                // its value.
                SCOPED_TRACE(std::string(source) + " " + job[0] + " " + job[1]);
                ASSERT_EQ(
                    RunCliCapture(Join({ "--classic", "unwrap", source, "a.tif" }, plain)).Status,
                    0);
                const test::TCliResult r = RunCliCapture(Join({ "unwrap", source, "b.tif" }, job));
                ASSERT_EQ(r.Status, 0) << r.Err;
                // A warning would show here, for instance if a whole decimal were clamped or
                // treated as something special.
                EXPECT_EQ(r.Err, "");
                EXPECT_EQ(
                    test::FirstDifference(test::ReadBytes("a.tif"), test::ReadBytes("b.tif")), -1);
                EXPECT_EQ(codecs::ReadStripDescription("b.tif"), "");
            }
        }
    }

    // A decimal is clamped to the whole number's range, with the warning in its own form.
    TEST_F(SamplingCli, DecimalsAreClampedWithAWarning)
    {
        // The 1e6 is a whole number, so its warning is expected in the integer form, while -0.25
        // and 5.5 get the decimal form. Warnings come as centre, inner, outer, although --inner is
        // given first here.
        const test::TCliResult r = RunCliCapture({ "unwrap", "grey.tif", "out.tif", "--inner",
            "5.5", "--centre", "-0.25,160.5", "--outer", "1e6" });
        ASSERT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(r.Err,
            Line(msg::ValueClampedReal("--centre X", -0.25, 1))
                + Line(msg::ValueClampedReal("--inner", 5.5, 10))
                + Line(msg::ValueClamped("--outer", 1000000, 320)));
        // The comparison above builds its expectation with the program's own message functions, so
        // a change of wording would pass it. This one spells a line out in full.
        EXPECT_EQ(r.Err.substr(0, r.Err.find('\n')),
            "anulex-cli: warning: --centre X -0.25 is out of range; 1 is used");
        // Centre Y is in range and keeps its half, which takes the job off the classic path, so
        // there is a description to read. It must hold the clamped values and not the ones asked
        // for.
        const TStripDescription d = DescriptionOf("out.tif");
        EXPECT_EQ(d.Ring.CentreX, 1);
        EXPECT_EQ(d.Ring.CentreY, 160.5);
        EXPECT_EQ(d.Ring.Inner, 10);
        EXPECT_EQ(d.Ring.Outer, 320);
    }

    // 36 sectors of 10 degrees about (101, 101), sector s (angle 10 s to 10 s + 10, measured as
    // the ring measures it: 0 straight down, growing toward higher columns) holding 7 s.
    unsigned Sector(int x, int y)
    {
        // The arguments are x first, then y, which puts 0 straight down because y grows downward.
        // Point (111, 101) gives atan2(10, 0) = 90 degrees, sector 9, value 63.
        double angle = std::atan2(double(x - 101), double(y - 101)) * 180 / M_PI;
        // atan2 is negative in the left half: straight left comes out as -90 and becomes 270,
        // sector 27. Without this the conversion to unsigned below would get a negative number.
        if (angle < 0)
            angle += 360;
        return unsigned(angle / 10) * 7;
    }

    TEST_F(SamplingCli, StartAngleClockwiseAndArcPlaceTheNamedColumns)
    {
        WriteGrey("sectors.tif", 201, 201, 8, Sector);
        struct Case {
            const char* Name;
            std::vector<std::string> Args;
            int Columns;
            std::function<int(int c)> SectorOf; // of strip column c
        };
        // Columns are 10 degrees apart in each case: 360 / 36 or 90 / 9. From start 95, column 1
        // lies in sector 9 and column 28 wraps to (28 + 8) % 36 = 0. Clockwise lowers the angle:
        // from 5, column 2 lies at -5, that is 355, sector 35. From 355 over an arc of 90, column
        // 9 lies at 275, sector 27.
        const Case cases[] = {
            { "start 5", { "--start-angle", "5" }, 36, [](int c) { return c - 1; } },
            { "start 95", { "--start-angle", "95" }, 36, [](int c) { return (c + 8) % 36; } },
            { "clockwise", { "--start-angle", "5", "--clockwise" }, 36,
                [](int c) { return (37 - c) % 36; } },
            { "arc 90", { "--start-angle", "185", "--arc", "90" }, 9,
                [](int c) { return 17 + c; } },
            { "arc 90 clockwise", { "--start-angle", "355", "--arc", "90", "--clockwise" }, 9,
                [](int c) { return 36 - c; } },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            // Every column at the middle of a sector.
            const std::vector<std::string> args
                = Join({ "unwrap", "sectors.tif", "out.tif", "--centre", "101,101", "--inner", "30",
                           "--outer", "90", "--height", "6", "--width", std::to_string(c.Columns),
                           "--no-round", "--no-rotate" },
                    c.Args);
            const test::TCliResult r = RunCliCapture(args);
            ASSERT_EQ(r.Status, 0) << r.Err;
            const TPicture strip = ReadPicture("out.tif");
            ASSERT_EQ(strip.Width, c.Columns);
            ASSERT_EQ(strip.Height, 6);
            for (int col = 1; col <= c.Columns; ++col)
                for (int row = 1; row <= 6; ++row)
                    ASSERT_EQ(strip.At(col, row), unsigned(c.SectorOf(col) * 7))
                        << col << "," << row;
            const TStripDescription d = DescriptionOf("out.tif");
            EXPECT_EQ(d.Ring.Columns, c.Columns);
            EXPECT_FALSE(d.Sampling.Rotate);
        }
    }

    // The job reads only the ring's box of the source; every sampler gives what it gives on the
    // whole picture (the B-spline's prefilter too, which reaches beyond the taps), to the last
    // rounding of a position that the box's offset moves.
    TEST_F(SamplingCli, TheRingsBoxGivesTheStripOfTheWholePicture)
    {
        test::WritePlainTiff("noise.tif", test::RandomImage(300, 300, true, 15), 16);
        const TPicture source = ReadPicture("noise.tif");
        // ReadPicture widened the samples to 16 bits; the view below describes bytes in rows of
        // 300, so they are narrowed again. The view only points at this vector, which must
        // therefore stay alive and unresized through the loops.
        std::vector<uint8_t> pixels(source.Samples.begin(), source.Samples.end());
        const TImageView view { 300, 300, 1, 8, 300, pixels.data() };
        // Must state the same ring as the command's options below: start angle 10, not clockwise,
        // full arc, 40 rows, 500 columns. The two are written separately, so a change to one needs
        // the same change in the other.
        const TRingGeometry ring { 150.25, 149.5, 30, 60, 10.0, false, 360, 40, 500 };
        for (const TNamedMode& mode : Modes) {
            for (bool antialias : { false, true }) {
                SCOPED_TRACE(std::string(mode.Name) + (antialias ? " antialias" : ""));
                std::vector<std::string> args
                    = { "unwrap", "noise.tif", "out.tif", "--centre", "150.25,149.5", "--inner",
                          "30", "--outer", "60", "--start-angle", "10", "--height", "40", "--width",
                          "500", "--no-round", "--no-rotate", "--interpolate", mode.Name };
                if (antialias)
                    args.push_back("--antialias");
                const test::TCliResult r = RunCliCapture(args);
                ASSERT_EQ(r.Status, 0) << r.Err;
                TSamplingOptions options;
                options.Interpolation = mode.Mode;
                options.Antialias = antialias;
                TStripImage whole;
                // The reference: the library gets all 300 x 300 pixels at once, whereas the
                // command reads only the box around radius 60.
                UnwrapImage(view, ring, options, whole, 1);
                const TPicture strip = ReadPicture("out.tif");
                ASSERT_EQ(strip.Width, 500);
                ASSERT_EQ(strip.Height, 40);
                int differ = 0;
                for (int k = 1; k <= 40; ++k) {
                    for (int c = 1; c <= 500; ++c) {
                        // Converted to int first because At returns unsigned, and a small negative
                        // difference would otherwise become a huge number.
                        const int d = int(strip.At(c, k)) - int(whole.Sample(c, k, 0));
                        ASSERT_LE(std::abs(d), 1) << c << "," << k;
                        differ += d != 0;
                    }
                }
                // At most 100 of the 20000 samples may differ, and by the check above each by no
                // more than 1. A wrong offset of the box would change far more of this noise.
                EXPECT_LE(differ, 40 * 500 / 200);
            }
        }
    }

    // The description carries the ring, and independent readers find it: tifffile in the TIFF's
    // ImageDescription, Pillow in the PNG's tEXt chunk.
    TEST_F(SamplingCli, TheStripCarriesItsRing)
    {
        if (test::SystemPython().empty())
            GTEST_SKIP()
                << "python3 with tifffile and Pillow is missing; scripts/setup installs it";
        // Each value differs from its default, so a field that was left out of the description or
        // not parsed back would show as a mismatch below.
        const std::vector<std::string> options = { "--centre", "150.25,161.5", "--inner", "70.5",
            "--outer", "155", "--start-angle", "12.5", "--clockwise", "--arc", "270",
            "--interpolate", "bicubic", "--antialias", "--outside", "edge", "--width", "200" };
        for (const char* output : { "strip.tif", "strip.png" }) {
            SCOPED_TRACE(output);
            const test::TCliResult r
                = RunCliCapture(Join({ "unwrap", "rgb.tif", output }, options));
            ASSERT_EQ(r.Status, 0) << r.Err;
            // The Python code uses only single quotes inside, since the shell command wraps it in
            // double quotes.
            const std::string read = std::string(output).ends_with(".png")
                ? "from PIL import Image; print(Image.open('strip.png').text['Description'])"
                : "import tifffile; print(tifffile.TiffFile('strip.tif').pages[0].description)";
            ASSERT_EQ(test::RunCommand(test::SystemPython() + " -c \"" + read + "\"", "text"), 0);
            std::string text = test::ReadText("text");
            // print adds a line end that is not part of the description.
            text = text.substr(0, text.find('\n'));
            EXPECT_EQ(text, codecs::ReadStripDescription(output));
            TStripDescription d;
            ASSERT_TRUE(ParseStripDescription(text, d)) << text;
            EXPECT_EQ(d.Ring.CentreX, 150.25);
            EXPECT_EQ(d.Ring.CentreY, 161.5);
            EXPECT_EQ(d.Ring.Inner, 70.5);
            EXPECT_EQ(d.Ring.Outer, 155);
            EXPECT_EQ(d.Ring.StartAngle, 12.5);
            EXPECT_TRUE(d.Ring.Clockwise);
            EXPECT_EQ(d.Ring.Arc, 270);
            EXPECT_EQ(d.Ring.Rows, 76);
            // The width asked for was 200. Without --no-round it is rounded to 192, and the
            // description must give the number of columns the strip really has, or mapping back
            // would be off.
            EXPECT_EQ(d.Ring.Columns, 192);
            EXPECT_TRUE(d.Sampling.Rotate);
            EXPECT_EQ(d.Sampling.Interpolation, TInterpolation::Bicubic);
            EXPECT_TRUE(d.Sampling.Antialias);
            EXPECT_EQ(d.Sampling.Outside, TOutside::Edge);
            EXPECT_EQ(d.SourceName, "rgb.tif");
            EXPECT_EQ(d.SourceWidth, 320);
            EXPECT_EQ(d.SourceHeight, 320);
            const TPicture strip = ReadPicture(output);
            // Without --no-rotate the strip is stored turned: its 76 rows run across the picture
            // and its 192 columns down it.
            EXPECT_EQ(strip.Width, 76);
            EXPECT_EQ(strip.Height, 192);
        }
    }

    // Bilinear halfway between two 16-bit samples gives the half rounded up, never truncated.
    TEST_F(SamplingCli, SixteenBitResultsAreRounded)
    {
        // Column x holds 301 x; rows are alike. Column 1 of the strip runs along angle 90
        // (straight right), through x = 50.5 + r, r = 20, 30, 40, 50: halfway between columns.
        WriteGrey("ramp16.tif", 120, 120, 16, [](int x, int) { return unsigned(301 * x); });
        const test::TCliResult r = RunCliCapture({ "unwrap", "ramp16.tif", "out.tif", "--centre",
            "50.5,60", "--inner", "10", "--outer", "50", "--height", "4", "--width", "8",
            "--no-round", "--no-rotate", "--start-angle", "90", "--interpolate", "bilinear" });
        ASSERT_EQ(r.Status, 0) << r.Err;
        const TPicture strip = ReadPicture("out.tif");
        ASSERT_EQ(strip.Bits, 16);
        for (int row = 1; row <= 4; ++row) {
            // For row 1, left is 70 and x is 70.5: the exact value is 301 * 70.5 = 21220.5, so
            // 21221 is expected, which is 301 * 70 + 151. The step of 301 is odd so that a half
            // really arises; truncation would give 21220.
            const int left = 50 + 10 + 10 * row; // x = left + 0.5
            EXPECT_EQ(strip.At(1, row), unsigned(301 * left + 151)) << row; // 301 x + 150.5
        }
    }

    // transparent: alpha 0 exactly where the sample's nearest pixel lies outside the picture,
    // full inside; the colour inside is the classic one.
    TEST_F(SamplingCli, TransparentMarksExactlyWhatLiesOutside)
    {
        if (test::SystemPython().empty())
            GTEST_SKIP() << "python3 with numpy and Pillow is missing; scripts/setup installs it";
        // The ring reaches from -110 to 190 across and from 100 to 400 down, so parts of it leave
        // the 320 x 320 picture on the left and at the bottom.
        const std::vector<std::string> ring
            = { "--centre", "40,250", "--inner", "30", "--outer", "150", "--no-rotate" };
        ASSERT_EQ(
            RunCliCapture(Join({ "--classic", "unwrap", "rgb.tif", "classic.tif" }, ring)).Status,
            0);
        const test::TCliResult r = RunCliCapture(
            Join({ "unwrap", "rgb.tif", "out.png", "--outside", "transparent" }, ring));
        ASSERT_EQ(r.Status, 0) << r.Err;
        // ReadPicture drops alpha, so Pillow decodes the PNG and dumps its bare bytes. The assert
        // in Python checks height, width and four channels, because the raw file no longer carries
        // a shape.
        ASSERT_EQ(test::RunCommand(test::SystemPython()
                      + " -c \"from PIL import Image; import numpy as np; "
                        "a = np.asarray(Image.open('out.png')); "
                        "assert a.shape == (76, 384, 4), a.shape; a.tofile('out.raw')\""),
            0);
        const test::TBytes rgba = test::ReadBytes("out.raw");
        const TPicture classic = ReadPicture("classic.tif");
        ASSERT_EQ(rgba.size(), size_t(76 * 384 * 4));
        // The ring again, as the mapping takes it: no start angle given, full circle, and the
        // default strip of 76 rows and 384 columns.
        const TRingMapping mapping(
            TRingGeometry { 40, 250, 30, 150, std::nullopt, false, 360, 76, 384 });
        int outside = 0;
        for (int k = 1; k <= 76; ++k) {
            for (int c = 1; c <= 384; ++c) {
                double x = 0, y = 0;
                mapping.ToSource(c, k, x, y);
                // nearbyint rounds halves to even, and the edge depends on it: 0.5 goes to 0 and
                // is outside, while 320.5 goes to 320 and is inside. Rounding halves up would
                // expect the wrong alpha in such places.
                const double nx = std::nearbyint(x), ny = std::nearbyint(y);
                const bool out = nx < 1 || nx > 320 || ny < 1 || ny > 320;
                outside += out;
                const uint8_t* p = rgba.data() + (size_t(k - 1) * 384 + size_t(c - 1)) * 4;
                ASSERT_EQ(p[3], out ? 0 : 255) << c << "," << k;
                // Colour is compared only for pixels inside; what colour a fully transparent pixel
                // holds is left open.
                for (int s = 0; s < 3 && !out; ++s)
                    ASSERT_EQ(p[s], classic.At(c, k, s)) << c << "," << k;
            }
        }
        // Guards the test itself: with nearly all samples on one side of the edge, the loop would
        // prove little about the other.
        EXPECT_GT(outside, 1000);
        EXPECT_LT(outside, 76 * 384 - 1000);
    }

    // where in both directions, with the ring from the options and from a strip's description.
    TEST_F(SamplingCli, WhereRoundTripsBothWays)
    {
        ASSERT_EQ(RunCliCapture({ "unwrap", "rgb.tif", "strip.tif", "--centre", "160.37,159.81",
                                    "--inner", "80.5", "--outer", "158.25", "--start-angle", "33",
                                    "--clockwise", "--arc", "300" })
                      .Status,
            0);
        // The first two describe the same ring, once read from the strip and once spelled out, so
        // a fault in either way of giving it shows up separately.
        const std::vector<std::string> rings[] = {
            { "--from", "strip.tif" },
            { "--size", "320x320", "--centre", "160.37,159.81", "--inner", "80.5", "--outer",
                "158.25", "--start-angle", "33", "--clockwise", "--arc", "300" },
            { "--size", "320x320" }, // the defaults: the classic ring
        };
        // Runs where and reads the pair of numbers after the prefix. The numbers are parsed before
        // the local string goes away. EXPECT is used because the lambda returns a value.
        auto run = [](const std::vector<std::string>& args, const std::string& prefix) {
            const test::TCliResult r = RunCliCapture(args);
            EXPECT_EQ(r.Status, 0) << r.Err;
            EXPECT_EQ(r.Out.rfind(prefix, 0), 0u) << r.Out;
            const std::string pair = r.Out.substr(prefix.size());
            return std::pair { std::strtod(pair.c_str(), nullptr),
                std::strtod(pair.c_str() + pair.find(',') + 1, nullptr) };
        };
        std::mt19937 random(15);
        // Columns stop at 300 of 384, which keeps them away from the seam of a full ring, where
        // column numbers start again and a correct answer could look far off. The fixed seed makes
        // the points the same in each run.
        std::uniform_real_distribution<double> column(1, 300), row(0.5, 76.5), xy(1, 320);
        for (const auto& ring : rings) {
            SCOPED_TRACE(ring[1]);
            for (int i = 0; i < 6; ++i) {
                const double c = column(random), k = row(random);
                std::ostringstream point;
                // 17 significant digits bring a double back exactly. The stream's default of 6
                // would lose more than the 1e-9 allowed below.
                point.precision(17);
                point << c << "," << k;
                auto [x, y] = run(Join({ "where", "--to-source", point.str() }, ring), "source: ");
                std::ostringstream back;
                back.precision(17);
                back << x << "," << y;
                auto [c2, k2] = run(Join({ "where", "--to-strip", back.str() }, ring), "strip: ");
                EXPECT_NEAR(c2, c, 1e-9);
                EXPECT_NEAR(k2, k, 1e-9);

                // These points may lie off the ring, even in its hole, and must still be mapped.
                // On the classic ring a point 10 pixels from the centre has row (10 - 80) / 80 *
                // 76 = -66.5, and that has to lead back to the same place.
                const double sx = xy(random), sy = xy(random);
                std::ostringstream source;
                source.precision(17);
                source << sx << "," << sy;
                auto [sc, sk] = run(Join({ "where", "--to-strip", source.str() }, ring), "strip: ");
                std::ostringstream strip;
                strip.precision(17);
                strip << sc << "," << sk;
                auto [x2, y2]
                    = run(Join({ "where", "--to-source", strip.str() }, ring), "source: ");
                EXPECT_NEAR(x2, sx, 1e-9);
                EXPECT_NEAR(y2, sy, 1e-9);
            }
        }
        // The classic ring's last column lies straight down, its last row on the outer circle.
        auto [x, y] = run({ "where", "--size", "320x320", "--to-source", "384,76" }, "source: ");
        EXPECT_NEAR(x, 160, 1e-12);
        EXPECT_NEAR(y, 320, 1e-12);
        // The centre itself has no direction, so no column can be named for it; the command
        // refuses instead of printing an arbitrary one.
        const test::TCliResult centre
            = RunCliCapture({ "where", "--size", "320x320", "--to-strip", "160,160" });
        EXPECT_EQ(centre.Status, 1);
        EXPECT_EQ(centre.Err, Line(msg::WhereAtCentre));
    }

    // A smooth picture in polar form, unwrapped finely and mapped back: within a stated error.
    TEST_F(SamplingCli, RewrapOfAnUnwrapGivesBackTheRing)
    {
        // Values stay between 128 - 110 = 18 and 128 + 110 = 238, so nothing is clipped to 8 bits.
        // The sine has three whole waves round the circle, hence no jump at the strip's seam that
        // would add to the error.
        auto smooth = [](int x, int y) {
            const double dx = x - 100.3, dy = y - 99.6, r = std::hypot(dx, dy);
            const double a = std::atan2(dx, dy);
            return unsigned(std::lround(128 + 60 * std::sin(3 * a) + 50 * std::cos(r / 6)));
        };
        WriteGrey("smooth.tif", 200, 200, 8, smooth);
        // The 140 rows cover 70 pixels of radius, half a pixel each, and 960 columns exceed the
        // outer circumference of about 565 pixels. The strip is finer than the picture throughout,
        // which keeps the loss of the round trip small.
        const test::TCliResult u = RunCliCapture(
            { "unwrap", "smooth.tif", "strip.tif", "--centre", "100.3,99.6", "--inner", "20",
                "--outer", "90", "--height", "140", "--width", "960", "--interpolate", "bicubic" });
        ASSERT_EQ(u.Status, 0) << u.Err;
        for (const char* output : { "back.tif", "back.png" }) {
            SCOPED_TRACE(output);
            // No ring and no size are given: both come from the strip's description, which is why
            // 200 x 200 is expected below.
            const test::TCliResult r
                = RunCliCapture({ "rewrap", "strip.tif", output, "--interpolate", "bicubic" });
            ASSERT_EQ(r.Status, 0) << r.Err;
            EXPECT_EQ(r.Err, "");
            const TPicture back = ReadPicture(output);
            ASSERT_EQ(back.Width, 200);
            ASSERT_EQ(back.Height, 200);
            double sum = 0, most = 0;
            int n = 0;
            for (int y = 1; y <= 200; ++y) {
                for (int x = 1; x <= 200; ++x) {
                    const double r0 = std::hypot(x - 100.3, y - 99.6);
                    // Leaves out 3 pixels next to each of the circles 20 and 90, where
                    // interpolation reaches past the strip's first or last row and the stated
                    // error does not hold.
                    if (r0 < 23 || r0 > 87)
                        continue;
                    const double e = std::fabs(double(back.At(x, y)) - smooth(x, y));
                    sum += e;
                    most = std::max(most, e);
                    ++n;
                }
            }
            // The stated error: a mean of at most 1 grey level, at most 4 anywhere.
            EXPECT_LE(sum / n, 1.0);
            EXPECT_LE(most, 4.0);
            // Outside the ring's footprint, black.
            EXPECT_EQ(back.At(100, 100), 0u);
            // With the check above, this covers both sides: (100, 100) lies in the hole, within a
            // pixel of the centre, and (1, 1) about 140 from it, beyond the outer radius of 90.
            EXPECT_EQ(back.At(1, 1), 0u);
        }
        // Without a description, the options say the ring; a strip whose size is not the ring's
        // is refused.
        std::filesystem::copy_file(Samples + "ring-grey.tif", "plain.tif");
        test::TCliResult r = RunCliCapture({ "rewrap", "plain.tif", "out.tif" });
        EXPECT_EQ(r.Status, 1);
        EXPECT_EQ(r.Err, Line(msg::RewrapNoDescription));
        // The sample picture itself serves as the strip here. The size of the result comes from
        // --size and not from the file given.
        r = RunCliCapture({ "rewrap", "plain.tif", "out.tif", "--size", "640x640", "--no-rotate" });
        EXPECT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(ReadPicture("out.tif").Width, 640);
        // strip.tif was stored turned, 140 wide and 960 high. With --no-rotate the ring's 140 rows
        // would have to be the height, so the strip is refused although the message names the same
        // two numbers twice.
        r = RunCliCapture({ "rewrap", "strip.tif", "out.tif", "--no-rotate" });
        EXPECT_EQ(r.Status, 1);
        EXPECT_EQ(r.Err, Line(msg::StripSizeNotRing(140, 960, 140, 960)));
        EXPECT_FALSE(test::FileExists("out.png"));
    }

    // --ring: the ring file's centre and radii for this source's size, the given options over
    // its parts; a whole ring keeps the classic bytes.
    TEST_F(SamplingCli, RingFileSetsTheRing)
    {
        // The file holds the ring relative to the picture's size, so it has to return to exactly
        // 160, 160 and 80 at 320 x 320. A slight remainder would count as a decimal and leave the
        // classic path.
        WriteRingFile("ring.json", ToRelativeRing({ 160, 160, 80, 160 }, 320, 320));
        ASSERT_EQ(RunCliCapture({ "--classic", "unwrap", "rgb.tif", "a.tif", "--centre", "160,160",
                                    "--inner", "80", "--outer", "120" })
                      .Status,
            0);
        test::TCliResult r = RunCliCapture(
            { "unwrap", "rgb.tif", "b.tif", "--ring", "ring.json", "--outer", "120" });
        ASSERT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(r.Err, "");
        EXPECT_EQ(test::FirstDifference(test::ReadBytes("a.tif"), test::ReadBytes("b.tif")), -1);
        // On a source of another size the same file scales.
        WriteGrey("big.tif", 640, 480, 8, [](int x, int y) { return unsigned(x ^ y); });
        // Bilinear is asked for so that the strip carries a description, from which the scaled
        // ring can be read.
        r = RunCliCapture(
            { "unwrap", "big.tif", "c.tif", "--ring", "ring.json", "--interpolate", "bilinear" });
        ASSERT_EQ(r.Status, 0) << r.Err;
        const TStripDescription d = DescriptionOf("c.tif");
        // Pixel 160 of 320 is 159.5 / 320 of the width from its left edge.
        EXPECT_DOUBLE_EQ(d.Ring.CentreX, 159.5 / 320 * 640 + 0.5);
        // Each axis scales by its own length: X becomes 319.5 and Y 239.75.
        EXPECT_DOUBLE_EQ(d.Ring.CentreY, 159.5 / 320 * 480 + 0.5);
        // The radii were 80 and 160 of 320, a quarter and a half. Here they are the same parts of
        // 560, the mean of 640 and 480, which keeps the ring a circle on a picture of other
        // proportions.
        EXPECT_DOUBLE_EQ(d.Ring.Inner, 140);
        EXPECT_DOUBLE_EQ(d.Ring.Outer, 280);
        // This is well-formed JSON, but its centre is a bare number and the radii are absent. Such
        // a file has to be refused before any output is created.
        test::WriteText("bad.json", "{\"centre\": 3}");
        r = RunCliCapture({ "unwrap", "rgb.tif", "d.tif", "--ring", "bad.json" });
        EXPECT_EQ(r.Status, 1);
        EXPECT_EQ(r.Err, Line(msg::RingFileRefused));
        EXPECT_FALSE(test::FileExists("d.tif"));
    }

    // --auto on the samples finds their ring (centre 160,160, radii 80 and 160) and says so in
    // the strip; a given option overrides its part; a picture without a ring is refused, in a
    // batch for that file alone.
    TEST_F(SamplingCli, AutoFindsTheSamplesRing)
    {
        for (const char* source : { "rgb.tif", "grey.tif" }) {
            SCOPED_TRACE(source);
            const test::TCliResult r = RunCliCapture({ "unwrap", source, "out.tif", "--auto" });
            ASSERT_EQ(r.Status, 0) << r.Err;
            const TStripDescription d = DescriptionOf("out.tif");
            EXPECT_NEAR(d.Ring.CentreX, 160, 0.5);
            EXPECT_NEAR(d.Ring.CentreY, 160, 0.5);
            EXPECT_NEAR(d.Ring.Inner, 80, 0.5);
            EXPECT_NEAR(d.Ring.Outer, 160, 0.5);
        }
        test::TCliResult r
            = RunCliCapture({ "unwrap", "rgb.tif", "out.tif", "--auto", "--inner", "100" });
        ASSERT_EQ(r.Status, 0) << r.Err;
        // Compared exactly, unlike the detected values above: a radius that was given must be used
        // as it stands, not merged with a measured one.
        EXPECT_EQ(DescriptionOf("out.tif").Ring.Inner, 100);

        // One even grey has no edges, so there is nothing a ring could be found from.
        WriteGrey("flat.tif", 200, 200, 8, [](int, int) { return 90u; });
        r = RunCliCapture({ "unwrap", "flat.tif", "flat.strip.tif", "--auto" });
        EXPECT_EQ(r.Status, 1);
        EXPECT_EQ(r.Err, Line(msg::DetectNoRing));
        EXPECT_FALSE(test::FileExists("flat.strip.tif"));

        // The picture without a ring stands in the middle, so the strip of grey.tif shows that the
        // batch went on after the refusal. The exit status is still 1 although two of the three
        // succeeded.
        r = RunCliCapture({ "unwrap", "-o", "out", "--auto", "rgb.tif", "flat.tif", "grey.tif" });
        EXPECT_EQ(r.Status, 1) << r.Err;
        EXPECT_TRUE(test::FileExists("out/rgb.strip.tif"));
        EXPECT_TRUE(test::FileExists("out/grey.strip.tif"));
        EXPECT_FALSE(test::FileExists("out/flat.strip.tif"));
        // Searched for and not compared whole, since a batch may print more around the refusal
        // than the message alone.
        EXPECT_NE(r.Err.find(std::string(msg::DetectNoRing)), std::string::npos) << r.Err;
    }

} // namespace
} // namespace anulex
