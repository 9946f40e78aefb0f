// The fast strip copy of the PPM conversion against the reference loop: the same file, byte for
// byte, and the same fault after the same bytes, in both variants.
#include "core/fastpath/FastPpm.h"
#include "core/fastpath/FastUnwrap.h"
#include "core/imagefiles/Imgfiles.h"
#include "core/ppm/ConvertToPpm.h"
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"
#include "support/FileSizeLimit.h"
#include "support/SavedFiles.h"
#include "support/TestFiles.h"
#include "support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace anulex::test {
namespace {

    // A file of several strips as the program's own writer makes it: every strip at full size,
    // so that the last one carries rows beyond the image.
    TBytes WrittenByUs(int W, int H)
    {
        {
            TTiffFile out("ours.tif", true);
            out.XResolution = 100;
            out.YResolution = 100;
            out.WriteHeader(ikRgb, int16_t(H), int16_t(W));
            for (int y = 1; y <= H; ++y) {
                for (int x = 1; x <= W; ++x) {
                    TRgb p = PatternRgb(x, y);
                    out.PutPixel(int16_t(x), int16_t(y), p.R, p.G, p.B);
                }
                if (y % out.RowsPerStrip == 0 || y == H)
                    out.Flush();
            }
        }
        return ReadBytes("ours.tif");
    }

    struct TPpmCase {
        const char* Name;
        int Width, Height, RowsPerStrip; // RowsPerStrip 0: one strip; -1: written by our writer
        double CutAt; // 0: the whole file
        int64_t FileLimit; // 0: none
        int Threads; // 0: four
        int64_t RunBytes; // bytes per write; 0: the default
        std::string Fault[2]; // raw, plain
    };

    void PrintTo(const TPpmCase& c, std::ostream* os) { *os << c.Name; }

    struct TOutcome {
        bool Written = false;
        std::string Fault;
        TBytes File;
        bool Fast = false;
    };

    TOutcome Convert(const TPpmCase& c, TImageKind variant, bool reference)
    {
        TFastPathSettings settings;
        settings.Reference = reference;
        settings.Threads = c.Threads == 0 ? 4 : c.Threads;
        if (c.RunBytes > 0)
            settings.RunBytes = c.RunBytes;
        TOutcome o;
        TCommandUi ui; // no status texts: the fast copy may run
        const std::string output = reference ? "plain.ppm" : "fast.ppm";
        TDiscardedOutput discarded;
        {
            std::optional<TFileSizeLimit> limit;
            if (c.FileLimit > 0)
                limit.emplace(rlim_t(c.FileLimit));
            try {
                o.Written = ConvertToPpm("source.tif", output, variant, ui, settings);
            } catch (const TFault& fault) {
                o.Fault = fault.what();
            }
        }
        o.Fast = LastFastPathReport().Fast;
        o.File = discarded.Of(output);
        return o;
    }

    class FastPpm : public ::testing::TestWithParam<TPpmCase> { };

    TEST_P(FastPpm, GivesTheReferenceLoopsFileAndFault)
    {
        const TPpmCase& c = GetParam();
        TTempDir dir;
        TBytes source;
        if (c.RowsPerStrip < 0) {
            source = WrittenByUs(c.Width, c.Height);
        } else {
            TImageOptions options;
            options.RowsPerStrip = c.RowsPerStrip;
            source = MakeRgbTiff(c.Width, c.Height, PatternRgb, options);
        }
        if (c.CutAt > 0)
            source.resize(size_t(double(source.size()) * c.CutAt));
        WriteBytes("source.tif", source);

        for (TImageKind variant : { ikPpmRaw, ikPpmAscii }) {
            SCOPED_TRACE(variant == ikPpmRaw ? "P6" : "P3");
            const TOutcome plain = Convert(c, variant, true);
            const TOutcome fast = Convert(c, variant, false);
            EXPECT_EQ(plain.Fault, c.Fault[variant == ikPpmRaw ? 0 : 1]);
            EXPECT_EQ(fast.Fault, plain.Fault);
            EXPECT_EQ(fast.Written, plain.Written);
            EXPECT_FALSE(plain.Fast);
            EXPECT_TRUE(fast.Fast);
            ASSERT_FALSE(plain.File.empty());
            EXPECT_EQ(fast.File.size(), plain.File.size());
            EXPECT_EQ(FirstDifference(fast.File, plain.File), -1);
        }
    }

    const std::string none;
    const std::string beyondEnd(msg::ReadBeyondEnd);
    const std::string rangeCheck(msg::RangeCheckError);
    const std::string diskFull(msg::DiskFull);

    const TPpmCase ppmCases[] = {
        // name, width, height, rows per strip, cut, file limit, threads, run bytes, faults (P6, P3)
        { "OneRowStrips", 300, 200, 1, 0, 0, 0, 0, { none, none } },
        { "OneRowStripsOneThread", 300, 200, 1, 0, 0, 1, 0, { none, none } },
        { "SevenRowStrips", 301, 97, 7, 0, 0, 0, 0, { none, none } },
        { "OneStrip", 300, 200, 0, 0, 0, 0, 0, { none, none } },
        { "TinyImage", 7, 3, 0, 0, 0, 0, 0, { none, none } },
        { "LastSampleMidLine", 11, 13, 2, 0, 0, 0, 0, { none, none } },
        { "WrittenByUs", 100, 80, -1, 0, 0, 0, 0, { none, none } },
        { "WrittenByUsOneThread", 100, 80, -1, 0, 0, 1, 0, { none, none } },
        { "OneStripPerRun", 300, 200, 1, 0, 0, 0, 1, { none, none } },
        { "RunsOfSomeStrips", 301, 97, 7, 0, 0, 0, 20000, { none, none } },
        { "StripsBeyondTheFieldBuffer", 2000, 20, 2, 0, 0, 0, 0, { none, rangeCheck } },
        { "Truncated", 300, 200, 1, 0.6, 0, 0, 0, { beyondEnd, beyondEnd } },
        { "TruncatedOneThread", 300, 200, 1, 0.6, 0, 1, 0, { beyondEnd, beyondEnd } },
        { "TruncatedOneStripPerRun", 300, 200, 1, 0.6, 0, 0, 1, { beyondEnd, beyondEnd } },
        { "DiskFullInASmallRun", 300, 200, 1, 0, 70001, 0, 5000, { diskFull, diskFull } },
        { "DiskFull", 300, 200, 1, 0, 70001, 0, 0, { diskFull, diskFull } },
        { "DiskFullOneThread", 300, 200, 1, 0, 70001, 1, 0, { diskFull, diskFull } },
    };

    INSTANTIATE_TEST_SUITE_P(Cases, FastPpm, ::testing::ValuesIn(ppmCases),
        [](const ::testing::TestParamInfo<TPpmCase>& test) {
            return std::string(test.param.Name);
        });

    // A body larger than one window of the source's mapping (16 MiB) is copied window by window,
    // each from where the one before ended.
    TEST(FastPpmLargeBody, IsCopiedWindowByWindow)
    {
        TTempDir dir;
        TBytes samples(size_t(2400) * 2400 * 3);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = uint8_t(i * 7 + i / 7201);
        WriteBytes("source.tif", MakeRgbTiff(2400, 2400, samples, { .RowsPerStrip = 1 }));
        auto convert = [](const std::string& output, bool reference) {
            TFastPathSettings settings;
            settings.Reference = reference;
            EXPECT_TRUE(ConvertToPpm("source.tif", output, ikPpmRaw, TCommandUi(), settings));
            EXPECT_EQ(LastFastPathReport().Fast, !reference);
            // Read with one read: the body is 17 MB.
            std::ifstream in(output, std::ios::binary | std::ios::ate);
            std::string bytes(size_t(in.tellg()), '\0');
            in.seekg(0).read(bytes.data(), std::streamsize(bytes.size()));
            return bytes;
        };
        const std::string plain = convert("plain.ppm", true);
        const std::string fast = convert("fast.ppm", false);
        ASSERT_EQ(plain.size(), size_t(17) + samples.size());
        EXPECT_TRUE(fast == plain);
        EXPECT_EQ(plain.compare(17, std::string::npos,
                      std::string(reinterpret_cast<const char*>(samples.data()), samples.size())),
            0);
    }

    // Strips too short for the image that the header promises: the fast copy ends in the plain
    // loop's fault, after the same bytes.
    TEST(FastPpmShortStrips, EndInThePlainLoopsFault)
    {
        struct Case {
            const char* Name;
            uint16_t Tag;
            uint32_t Value;
            int Threads;
        };
        const Case cases[] = {
            { "HeightBeyondTheStrips", 257, 300, 0 },
            { "HeightBeyondTheStripsOneThread", 257, 300, 1 },
            { "WidthBeyondTheStrips", 256, 120, 0 },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            TTempDir dir;
            // 100 x 200 in strips of 2 rows: 100 strips, which the fast copy gathers into runs.
            TTiffBuilder b = ImageBuilder(
                100, 200, false, RgbSamples(100, 200, PatternRgb), { .RowsPerStrip = 2 });
            b.SetEntry(c.Tag, ttShort, 1, c.Value);
            b.Write("source.tif");
            TPpmCase run {};
            run.Threads = c.Threads;
            for (TImageKind variant : { ikPpmRaw, ikPpmAscii }) {
                SCOPED_TRACE(variant == ikPpmRaw ? "P6" : "P3");
                const TOutcome plain = Convert(run, variant, true);
                const TOutcome fast = Convert(run, variant, false);
                EXPECT_EQ(plain.Fault, msg::ReadBeyondEnd);
                EXPECT_EQ(fast.Fault, plain.Fault);
                EXPECT_TRUE(fast.Fast);
                EXPECT_EQ(FirstDifference(fast.File, plain.File), -1);
            }
        }
    }

    // Strips that lie back to back are copied inside the system up to the first strip whose read
    // would fault; that strip faults as in the reference loop, after the same bytes. Strips stored
    // out of order are copied as they come.
    TEST(FastPpmStripTables, CopyUpToTheStripThatFaults)
    {
        struct Case {
            const char* Name;
            std::function<void(TTiffBuilder&)> Change;
            std::string Fault;
        };
        const Case cases[] = {
            { "CountTooLargeMidway",
                [](TTiffBuilder& b) {
                    std::vector<uint32_t> counts(200, 900);
                    counts[100] = 40000;
                    b.SetValues(279, ttLong, counts);
                },
                rangeCheck },
            { "OffsetBeyondTheFileMidway",
                [](TTiffBuilder& b) {
                    std::vector<uint32_t> offsets(200);
                    for (int i = 0; i < 200; ++i)
                        offsets[size_t(i)] = b.StripPosition(i);
                    offsets[120] = 10000000;
                    b.SetValues(273, ttLong, offsets);
                },
                beyondEnd },
            { "StripsBackwards",
                [](TTiffBuilder& b) {
                    std::vector<uint32_t> offsets(200);
                    for (int i = 0; i < 200; ++i)
                        offsets[size_t(i)] = b.StripPosition(199 - i);
                    b.SetValues(273, ttLong, offsets);
                },
                none },
            { "TwoRunsAndAShortStrip",
                [](TTiffBuilder& b) {
                    std::vector<uint32_t> counts(200, 900);
                    counts[90] = 300;
                    b.SetValues(279, ttLong, counts);
                },
                beyondEnd },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            TTempDir dir;
            TTiffBuilder b = ImageBuilder(
                300, 200, false, RgbSamples(300, 200, PatternRgb), { .RowsPerStrip = 1 });
            b.Build(); // places the strips
            c.Change(b);
            b.Write("source.tif");
            TPpmCase run {};
            for (TImageKind variant : { ikPpmRaw, ikPpmAscii }) {
                SCOPED_TRACE(variant == ikPpmRaw ? "P6" : "P3");
                const TOutcome plain = Convert(run, variant, true);
                const TOutcome fast = Convert(run, variant, false);
                EXPECT_EQ(plain.Fault, c.Fault);
                EXPECT_EQ(fast.Fault, plain.Fault);
                EXPECT_TRUE(fast.Fast);
                EXPECT_EQ(fast.File.size(), plain.File.size());
                EXPECT_EQ(FirstDifference(fast.File, plain.File), -1);
            }
        }
    }

    // The plain fields laid out by the fast copy are those of the writer, whatever the strip's
    // length and wherever the image's last sample falls.
    TEST(FastPpmFields, LayOutAsTheWriter)
    {
        TTempDir dir;
        std::vector<uint8_t> bytes(10300);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 37 + i / 251);
        for (int size : { 0, 1, 14, 15, 16, 29, 30, 31, 10239, 10240, 10241, 10300 }) {
            for (int64_t left : { int64_t(0), int64_t(1), int64_t(15), int64_t(16), int64_t(size),
                     int64_t(size) + 1, int64_t(10240), int64_t(1) << 40 }) {
                SCOPED_TRACE(::testing::Message() << size << " bytes, " << left << " samples left");
                // The writer: a header for an image of exactly 'left' samples (when it can hold
                // them), then the strip.
                int64_t samples = left;
                std::string text(size_t(PlainStripTextBytes), '\0');
                const int n = FormatPlainStrip(bytes.data(), size, samples, text.data());
                text.resize(size_t(n));
                if (left % 3 != 0 || left / 3 > 32767)
                    continue;
                {
                    TPpmFile ppm("w.ppm", true);
                    ppm.WriteHeader(ikPpmAscii, 1, int16_t(left / 3));
                    try {
                        ppm.WriteStrip(1, bytes.data(), int16_t(size));
                    } catch (const TFault&) {
                    }
                }
                const std::string written = ReadText("w.ppm");
                const size_t header = written.find("255\r") + 4;
                EXPECT_EQ(written.substr(header), text);
                EXPECT_EQ(samples, left > std::min(size, 10240) ? left - std::min(size, 10240) : 0);
            }
        }
    }

} // namespace
} // namespace anulex::test
