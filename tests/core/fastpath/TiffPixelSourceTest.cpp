// The classic reader as a pixel source: each strip holds the bytes that ReadStrip delivers, as far
// as GetPixel can address them; a strip that cannot be read, or a file that changed under its
// name, is declined rather than raised.
#include "core/fastpath/TiffPixelSource.h"
#include "core/runtime/Fault.h"
#include "support/TestFiles.h"
#include "support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

namespace anulex::test {
namespace {

    // Width times three samples gives rows of 12000 bytes, more than the 10240 of a slot, so even
    // a strip of one row is held only in part. The loop takes one row per strip, two, and the
    // whole image in one strip.
    TEST(TiffPixelSource, StripsHoldWhatReadStripDeliversUpToTheAddressableBytes)
    {
        TTempDir dir;
        // 4000 x 3 RGB in one strip: 36000 bytes, of which GetPixel addresses 10240.
        for (int rps : { 1, 2, 0 }) {
            SCOPED_TRACE(rps);
            WriteBytes("s.tif", MakeRgbTiff(4000, 3, PatternRgb, { .RowsPerStrip = rps }));
            TTiffFile reader("s.tif", false);
            ASSERT_EQ(reader.ReadHeader(), 0);
            ASSERT_TRUE(TTiffPixelSource::Serves("s.tif", reader));
            TTiffPixelSource source("s.tif", reader);
            EXPECT_EQ(source.Layout().RowBytes(), 12000);
            EXPECT_EQ(source.StripCapacity(), 10240);
            ASSERT_EQ(source.PrepareReaders(2), 2);
            // One slot serves all strips: ReadStrip writes from its start, and the comparison
            // follows before the next read.
            std::vector<uint8_t> out(size_t(source.StripCapacity()));
            for (int32_t strip = 1; strip <= source.Layout().StripCount; ++strip) {
                // The strips alternate between the two prepared readers: strip 1 goes to reader 1,
                // strip 2 to reader 0, strip 3 to reader 1. Either reader must deliver the same
                // bytes.
                const int64_t held = source.ReadStrip(int(strip % 2), strip, out.data());
                const TStripBuffer* bytes = nullptr;
                int16_t size = 0;
                reader.ReadStrip(int16_t(strip), bytes, size);
                ASSERT_EQ(held, std::min<int64_t>(size, 10240));
                EXPECT_EQ(std::memcmp(out.data(), bytes, size_t(held)), 0);
            }
        }
    }

    // A strip holds 50 x 10 = 500 grey bytes. Taking 300 off the end leaves strip 4 incomplete and
    // strips 1 to 3 whole, so one file gives both a declined strip and good ones.
    TEST(TiffPixelSource, DeclinesACutStripAndAFileThatChangedUnderItsName)
    {
        TTempDir dir;
        TBytes bytes = MakeGreyTiff(50, 40, PatternGrey, { .RowsPerStrip = 10 });
        WriteBytes("good.tif", bytes);
        bytes.resize(bytes.size() - 300); // the last strip is cut short
        WriteBytes("cut.tif", bytes);
        {
            TTiffFile reader("cut.tif", false);
            ASSERT_EQ(reader.ReadHeader(), 0);
            TTiffPixelSource source("cut.tif", reader);
            source.PrepareReaders(1);
            std::vector<uint8_t> out(size_t(source.StripCapacity()));
            EXPECT_EQ(source.ReadStrip(0, 1, out.data()), 500);
            EXPECT_EQ(source.ReadStrip(0, 4, out.data()), -1);
            // The reader goes on after a failed strip.
            EXPECT_EQ(source.ReadStrip(0, 2, out.data()), 500);
        }
        TTiffFile reader("good.tif", false);
        ASSERT_EQ(reader.ReadHeader(), 0);
        TTiffPixelSource source("good.tif", reader);
        source.PrepareReaders(1);
        // The rename comes after PrepareReaders, so the change must be noticed at the read. The
        // name now leads to the cut file, whose strip 1 was read in full above: the -1 below comes
        // from the exchanged file, not from missing bytes.
        std::filesystem::rename("cut.tif", "good.tif");
        std::vector<uint8_t> out(size_t(source.StripCapacity()));
        EXPECT_EQ(source.ReadStrip(0, 1, out.data()), -1);
        // The reader itself is open and has its header; the name alone decides here.
        EXPECT_FALSE(TTiffPixelSource::Serves("nowhere.tif", reader));
    }

    // Strips read in runs hold what ReadStrip delivers, strip for strip, wherever the strips lie
    // and whatever stops ReadStrip: runs read at once, strips larger than a slot, tables in the
    // entry or of SHORTs, a cut file, a short strip inside a run, a table that runs off the file.
    TEST(TiffPixelSource, StripsReadInRunsHoldWhatReadStripDelivers)
    {
        struct Case {
            const char* Name;
            int Width, Height, RowsPerStrip;
            bool Grey;
            TImageOptions Options;
            std::function<void(TTiffBuilder&)> Change;
            double CutAt; // 0: the whole file
        };
        // With SHORT tables, two strips need two values of 2 bytes, which fit in the entry's own
        // 4-byte value field; that is the layout of TablesInTheEntry. ShortTables has 30 strips,
        // so its tables lie outside their entries.
        const TImageOptions longs {}, shorts { .OffsetsType = ttShort, .CountsType = ttShort };
        const Case cases[] = {
            { "OneRowStrips", 300, 200, 1, false, longs, {}, 0 },
            { "SevenRowGreyStrips", 50, 40, 7, true, longs, {}, 0 },
            { "OneStrip", 300, 200, 0, false, longs, {}, 0 },
            { "LargerThanASlot", 4000, 3, 1, false, longs, {}, 0 },
            { "LargerThanASlotOneStrip", 4000, 3, 0, false, longs, {}, 0 },
            { "ShortTables", 100, 60, 2, false, shorts, {}, 0 },
            { "TablesInTheEntry", 10, 2, 1, false, shorts, {}, 0 },
            { "Cut", 300, 200, 1, false, longs, {}, 0.6 },
            { "CutOneStrip", 300, 200, 0, false, longs, {}, 0.6 },
            { "ShortStripInARun", 300, 200, 1, false, longs,
                [](TTiffBuilder& b) {
                    std::vector<uint32_t> counts(200, 900);
                    // Index 57 is strip 58: it gets half of its 900-byte row, while the offsets
                    // stay as they were. Strip 59 must still come from its own offset, not from
                    // where the shortened strip ends.
                    counts[57] = 450;
                    b.SetValues(279, ttLong, counts);
                },
                0 },
            { "CountTableOffTheFile", 300, 200, 1, false, longs,
                [](TTiffBuilder& b) {
                    const TBytes built = b.Build();
                    // The table of 200 LONGs takes 800 bytes but starts 20 bytes before the end of
                    // the file as built, so only its first five counts lie inside.
                    b.SetEntry(279, ttLong, 200, uint32_t(built.size() - 20));
                },
                0 },
            { "StripsBackwards", 300, 200, 1, false, longs,
                [](TTiffBuilder& b) {
                    const TBytes built = b.Build();
                    // Strip 1 gets the position of the last strip and strip 200 that of the first.
                    // The counts can stay, since all strips have the same length.
                    std::vector<uint32_t> offsets(200);
                    for (int i = 0; i < 200; ++i)
                        offsets[size_t(i)] = b.StripPosition(199 - i);
                    b.SetValues(273, ttLong, offsets);
                },
                0 },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            TTempDir dir;
            TBytes samples = c.Grey ? GreySamples(c.Width, c.Height, PatternGrey)
                                    : RgbSamples(c.Width, c.Height, PatternRgb);
            TImageOptions options = c.Options;
            // The case's own value replaces the one in its options, so longs and shorts can be
            // shared between cases.
            options.RowsPerStrip = c.RowsPerStrip;
            TTiffBuilder b = ImageBuilder(c.Width, c.Height, c.Grey, samples, options);
            if (c.Change)
                c.Change(b);
            TBytes bytes = b.Build();
            // At 0.6 the 300 x 200 image ends near strip 120 of 200 when it has one row per strip:
            // the run begins with whole strips and goes on past the end of the file.
            if (c.CutAt > 0)
                bytes.resize(size_t(double(bytes.size()) * c.CutAt));
            WriteBytes("s.tif", bytes);
            TTiffFile reader("s.tif", false);
            ASSERT_EQ(reader.ReadHeader(), 0);
            TTiffPixelSource source("s.tif", reader);
            const int32_t strips = source.Layout().StripCount;
            const int64_t slot = source.StripCapacity();
            source.PrepareReaders(1);
            // The second run starts inside the table, at strip 3 or at the last strip of a smaller
            // file: strip 2 of two, or strip 1 again where there is only one.
            for (const int32_t first : { 1, std::min(3, strips) }) {
                std::vector<uint8_t> out(size_t(strips) * size_t(slot));
                // -2 is neither a byte count nor the -1 of a declined strip, so a strip that
                // ReadStrips leaves without an answer fails the comparison.
                std::vector<int64_t> held(size_t(strips), -2);
                source.ReadStrips(0, first, strips, out.data(), held.data());
                // A new reader for each run keeps the expected results apart from the reader that
                // the source was built on and from what an earlier run's checks left behind.
                TTiffFile check("s.tif", false);
                ASSERT_EQ(check.ReadHeader(), 0);
                for (int32_t k = first; k <= strips; ++k) {
                    SCOPED_TRACE(
                        ::testing::Message() << "strip " << k << " of a run from " << first);
                    const TStripBuffer* data = nullptr;
                    int16_t size = -1;
                    try {
                        check.ReadStrip(int16_t(k), data, size);
                    } catch (const TFault&) {
                        // The size is set again in case ReadStrip changed it before it raised the
                        // fault.
                        size = -1;
                    }
                    // A fault becomes the -1 of a declined strip, and a longer strip is limited to
                    // its slot: 12000 bytes delivered count as 10240.
                    const int64_t expected = size < 0 ? -1 : std::min<int64_t>(size, slot);
                    // Results are counted from the start of the run, not from strip 1: strip 5 of
                    // a run from 3 is at index 2, and its bytes start two slots into the output.
                    ASSERT_EQ(held[size_t(k - first)], expected);
                    // Declined and empty strips have no bytes to compare, and -1 turned into
                    // size_t would be an enormous length.
                    if (expected > 0) {
                        EXPECT_EQ(std::memcmp(out.data() + size_t(k - first) * size_t(slot), data,
                                      size_t(expected)),
                            0);
                    }
                }
            }
        }
    }

} // namespace
} // namespace anulex::test
