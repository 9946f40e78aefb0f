// The builder's valid files must be valid for an independent reader too, or the reader tests
// would only show that the builder and the reader agree with each other.
#include "support/TiffBuilder.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

namespace anulex::test {
namespace {

    // The samples of a P6 or P5 file written by netpbm (header: magic, width, height, maxval).
    TBytes PnmSamples(const TBytes& pnm)
    {
        size_t pos = 0;
        int fields = 0;
        while (fields < 4 && pos < pnm.size()) {
            while (pos < pnm.size() && isspace(pnm[pos]))
                ++pos;
            while (pos < pnm.size() && !isspace(pnm[pos]))
                ++pos;
            ++fields;
        }
        return TBytes(pnm.begin() + static_cast<long>(pos + 1), pnm.end());
    }

    struct Case {
        const char* Name;
        bool Grey;
        int Width, Height, RowsPerStrip;
        uint16_t OffsetsType, CountsType;
    };

    void PrintTo(const Case& c, std::ostream* os) { *os << c.Name; }

    class TiffBuilderValid : public ::testing::TestWithParam<Case> { };

    TEST_P(TiffBuilderValid, IndependentReaderSeesThePixels)
    {
        const Case& c = GetParam();
        std::string tool = FindTool("tifftopnm");
        if (tool.empty())
            GTEST_SKIP() << "tifftopnm (netpbm) is not installed; scripts/setup installs it";
        TTempDir dir;
        TBytes samples = c.Grey ? GreySamples(c.Width, c.Height, PatternGrey)
                                : RgbSamples(c.Width, c.Height, PatternRgb);
        TImageOptions options { c.RowsPerStrip, c.OffsetsType, c.CountsType, true };
        WriteBytes("in.tif",
            c.Grey ? MakeGreyTiff(c.Width, c.Height, samples, options)
                   : MakeRgbTiff(c.Width, c.Height, samples, options));
        ASSERT_EQ(RunCommand("{ " + tool + " in.tif 2>/dev/null; }", "out.pnm"), 0);
        EXPECT_EQ(PnmSamples(ReadBytes("out.pnm")), samples);
    }

    const Case Cases[] = {
        { "RgbSingleStrip", false, 13, 7, 0, ttLong, ttLong },
        { "RgbShortTables", false, 13, 7, 3, ttShort, ttShort },
        { "RgbTwoStripsInEntry", false, 5, 4, 2, ttShort, ttShort },
        { "GreyLongTables", true, 17, 9, 2, ttLong, ttLong },
        { "GreyOneRowPerStrip", true, 3, 5, 1, ttLong, ttShort },
    };
    INSTANTIATE_TEST_SUITE_P(Builder, TiffBuilderValid, ::testing::ValuesIn(Cases),
        [](const auto& test) { return std::string(test.param.Name); });

    TEST(TiffBuilder, LayoutAndRawEntries)
    {
        TTiffBuilder b;
        b.SetHeader("MM", 42);
        b.AddEntry(256, ttShort, 1, 0x00010000);
        int blob = b.AddBlob({ 1, 2, 3 });
        b.AddEntryAtBlob(258, ttShort, 3, blob);
        b.AddStrip({ 9, 9 });
        b.AddStripTables(ttLong, ttShort);
        TBytes f = b.Build();
        EXPECT_EQ(f[0], 'M');
        EXPECT_EQ(f[3], 42);
        EXPECT_EQ(f[9], 4); // entry count, big-endian
        // Blob after the IFD (8 + 2 + 4*12 + 4 = 62), strip after the blob (62 + 3 = 65).
        EXPECT_EQ(b.BlobPosition(blob), 62u);
        EXPECT_EQ(b.StripPosition(0), 65u);
        EXPECT_EQ(f.size(), 67u);
        size_t e = b.EntryPosition(2); // StripOffsets, in the entry
        EXPECT_EQ(f[e + 11], 65);
        size_t c = b.EntryPosition(3); // StripByteCounts, SHORT left-justified
        EXPECT_EQ(f[c + 8], 0);
        EXPECT_EQ(f[c + 9], 2);
    }

} // namespace
} // namespace anulex::test
