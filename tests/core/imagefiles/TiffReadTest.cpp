// The TIFF reader: which files ReadHeader accepts and what it sets, the pseudo-strips of
// single-strip files, strip tables in their declared widths, buffer reuse, and GetPixel's bounds.
#include "core/imagefiles/Imgfiles.h"
#include "core/runtime/Messages.h"
#include "support/FaultText.h"
#include "support/TestFiles.h"
#include "support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace anulex::test {
namespace {

    // Builds small TIFF files in memory, changes or damages chosen parts, and checks the codes,
    // fields, bytes and faults that TTiffFile gives for them. A test usually takes a builder from
    // RgbBuilder or GreyBuilder, alters entries, calls Build and hands the bytes to Reader, which
    // writes them to disk and opens them. ReadHeader has to run before ReadStrip or GetPixel,
    // since these depend on the fields it sets. Faults are caught by FaultOf and compared by their
    // text. Some tests rewrite the file under an open reader to tell data held in memory from data
    // read again.
    std::unique_ptr<TTiffFile> Reader(const TBytes& bytes, const std::string& name = "in.tif")
    {
        WriteBytes(name, bytes);
        return std::make_unique<TTiffFile>(name, false);
    }

    // Gives finished bytes, for tests that cut or patch the file itself. With default options the
    // image is one strip.
    TBytes RgbFile(int w, int h, TImageOptions options = {})
    {
        return MakeRgbTiff(w, h, PatternRgb, options);
    }
    // Gives the builder before Build, so that a test can still replace, remove or add directory
    // entries. The samples follow PatternRgb, which lets a test compute the expected colour of a
    // pixel from its coordinates.
    TTiffBuilder RgbBuilder(int w, int h, TImageOptions options = {})
    {
        return ImageBuilder(w, h, false, RgbSamples(w, h, PatternRgb), options);
    }
    TTiffBuilder GreyBuilder(int w, int h, TImageOptions options = {})
    {
        return ImageBuilder(w, h, true, GreySamples(w, h, PatternGrey), options);
    }

    // ---- ReadHeader: result codes and fields -------------------------------------------------

    struct HeaderCase {
        const char* Name;
        // A function rather than bytes, so a file is built when its own test runs and not while
        // the table is initialised.
        std::function<TBytes()> Make;
        // 0 means accepted and 1 means that the first bytes were refused before the directory
        // counted. Other values are the tag number of a refused or missing entry.
        int16_t Result;
        // Fields after ReadHeader; checked only for results 0 and above 1.
        int16_t Width = 0, Height = 0;
        // The cases with result 1 leave out this and the other fields, and the test returns before
        // comparing them.
        TImageKind Kind = ikPpmAscii;
        int16_t StripCount = 0, RowsPerStrip = 0;
        bool SingleStrip = false;
    };

    void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.Name; }

    class ReadHeaderResult : public ::testing::TestWithParam<HeaderCase> { };

    // Fields are compared for refused files too. A refusal does not stop the walk through the
    // directory: the Lzw case returns 259 and still has StripCount and RowsPerStrip from the later
    // entries 273 and 278.
    TEST_P(ReadHeaderResult, CodeAndFields)
    {
        const HeaderCase& c = GetParam();
        TTempDir dir;
        auto file = Reader(c.Make());
        EXPECT_EQ(file->ReadHeader(), c.Result);
        if (c.Result == 1)
            return;
        EXPECT_EQ(file->Width, c.Width);
        EXPECT_EQ(file->Height, c.Height);
        EXPECT_EQ(file->Kind, c.Kind);
        EXPECT_EQ(file->StripCount, c.StripCount);
        EXPECT_EQ(file->RowsPerStrip, c.RowsPerStrip);
        EXPECT_EQ(file->SingleStrip, c.SingleStrip);
    }

    // What Kind holds when no BitsPerSample entry has set it, as when 258 is absent or has an
    // unsupported form.
    const auto NoKind = static_cast<TImageKind>(0);

    // The numbers after the result are width, height, kind, strip count and rows per strip. Most
    // images are 10 x 6: 4 rows per strip give strips of 4 and 2 rows, so 2 strips, and 2 rows per
    // strip give 3.
    const HeaderCase HeaderCases[] = {
        { "BigEndian",
            [] {
                // The file is consistent big-endian TIFF and would be valid for other readers;
                // this reader takes the little-endian mark alone.
                TTiffBuilder b = RgbBuilder(4, 4);
                b.SetHeader("MM", 42);
                return b.Build();
            },
            1 },
        { "LittleEndianMarkWithBigEndianVersion", // "II" then 42 written big-endian
            [] {
                // Read in little-endian order these two bytes are 42 * 256 = 10752, not 42.
                TBytes f = RgbFile(4, 4);
                f[2] = 0;
                f[3] = 42;
                return f;
            },
            1 },
        { "Version43",
            [] {
                TTiffBuilder b = RgbBuilder(4, 4);
                b.SetHeader("II", 43);
                return b.Build();
            },
            1 },
        { "MixedMark",
            [] {
                TTiffBuilder b = RgbBuilder(4, 4);
                b.SetHeader("IM", 42);
                return b.Build();
            },
            1 },
        { "AcceptedRgbPlanar1", [] { return RgbFile(10, 6, { .RowsPerStrip = 4 }); }, 0, 10, 6,
            ikRgb, 2, 4, false },
        { "AcceptedGrey", [] { return MakeGreyTiff(10, 6, PatternGrey, { .RowsPerStrip = 2 }); }, 0,
            10, 6, ikGrey, 3, 2, false },
        { "AcceptedWithoutOptionalTags",
            [] {
                // Resolution = false leaves out entries 282 and 283. With 254 and 284 gone as
                // well, the file must still be accepted on defaults.
                TTiffBuilder b = RgbBuilder(10, 6, { .RowsPerStrip = 4, .Resolution = false });
                b.RemoveEntry(254);
                b.RemoveEntry(284);
                return b.Build();
            },
            0, 10, 6, ikRgb, 2, 4, false },
        { "Lzw",
            [] {
                // Compression 5 is LZW. The strips are still raw bytes, so the entry alone causes
                // the refusal.
                TTiffBuilder b = RgbBuilder(10, 6, { .RowsPerStrip = 4 });
                b.SetEntry(259, ttShort, 1, 5);
                return b.Build();
            },
            259, 10, 6, ikRgb, 2, 4, false },
        { "WhiteIsZero",
            [] {
                // Photometric 0 says that sample 0 is white, the reverse of the grey files
                // accepted here.
                TTiffBuilder b = GreyBuilder(10, 6, { .RowsPerStrip = 2 });
                b.SetEntry(262, ttShort, 1, 0);
                return b.Build();
            },
            262, 10, 6, ikGrey, 3, 2, false },
        { "Palette",
            [] {
                TTiffBuilder b = GreyBuilder(10, 6, { .RowsPerStrip = 2 });
                b.SetEntry(262, ttShort, 1, 3);
                // A colour map for 8-bit samples has 3 * 256 = 768 values. It makes the palette
                // file complete, but the refusal comes from 262.
                std::vector<uint32_t> map(768, 0);
                b.AddValues(320, ttShort, map);
                return b.Build();
            },
            262, 10, 6, ikGrey, 3, 2, false },
        { "PlanarRgb",
            [] {
                TTiffBuilder b = RgbBuilder(10, 6, { .RowsPerStrip = 4 });
                // Value 2 stores each colour in a plane of its own, while the reader expects R, G
                // and B side by side.
                b.SetEntry(284, ttShort, 1, 2);
                return b.Build();
            },
            284, 10, 6, ikRgb, 2, 4, false },
        { "PlanarConfigurationAsLong",
            [] {
                TTiffBuilder b = RgbBuilder(10, 6, { .RowsPerStrip = 4 });
                // The value 1 is the accepted one; the declared type LONG is what makes the entry
                // fail.
                b.SetEntry(284, ttLong, 1, 1);
                return b.Build();
            },
            284, 10, 6, ikRgb, 2, 4, false },
        { "PlanarConfigurationCountTwo",
            [] {
                TTiffBuilder b = RgbBuilder(10, 6, { .RowsPerStrip = 4 });
                b.SetEntry(284, ttShort, 2, 1);
                return b.Build();
            },
            284, 10, 6, ikRgb, 2, 4, false },
        { "Grey16Bit", // 258 rejected leaves Kind unset, so 262 and 277 fail too; 277 is last
            [] {
                TTiffBuilder b = GreyBuilder(10, 6, { .RowsPerStrip = 2 });
                b.SetEntry(258, ttShort, 1, 16);
                return b.Build();
            },
            277, 10, 6, NoKind, 3, 2, false },
        { "CompressionAndPhotometric",
            [] {
                // Two entries are refused, and the code returned belongs to the later one, 262.
                TTiffBuilder b = RgbBuilder(10, 6, { .RowsPerStrip = 4 });
                b.SetEntry(259, ttShort, 1, 5);
                b.SetEntry(262, ttShort, 1, 6);
                return b.Build();
            },
            262, 10, 6, ikRgb, 2, 4, false },
        { "Rgba",
            [] {
                // Four samples match neither the grey nor the RGB form of 258, so Kind stays unset
                // and 262 and 277 are refused after it. Tag 338 comes last and does not change the
                // result, which shows that it is not consulted.
                TTiffBuilder b = RgbBuilder(10, 6, { .RowsPerStrip = 4 });
                b.SetValues(258, ttShort, { 8, 8, 8, 8 });
                b.SetEntry(277, ttShort, 1, 4);
                b.AddEntry(338, ttShort, 1, 2);
                return b.Build();
            },
            277, 10, 6, NoKind, 2, 4, false },
        { "RgbWithSixteenBitSample", // count 3 sets Kind even when a sample is not 8 bits
            [] {
                TTiffBuilder b = RgbBuilder(10, 6, { .RowsPerStrip = 4 });
                // Because Kind is set all the same, 262 and 277 pass and 258 remains the code
                // returned.
                b.SetValues(258, ttShort, { 8, 16, 8 });
                return b.Build();
            },
            258, 10, 6, ikRgb, 2, 4, false },
        { "PhotometricRgbOnGrey",
            [] {
                TTiffBuilder b = GreyBuilder(10, 6, { .RowsPerStrip = 2 });
                b.SetEntry(262, ttShort, 1, 2);
                return b.Build();
            },
            262, 10, 6, ikGrey, 3, 2, false },
        { "PhotometricGreyOnRgb",
            [] {
                TTiffBuilder b = RgbBuilder(10, 6, { .RowsPerStrip = 4 });
                b.SetEntry(262, ttShort, 1, 1);
                return b.Build();
            },
            262, 10, 6, ikRgb, 2, 4, false },
        { "PhotometricNegativeIsAccepted",
            [] {
                TTiffBuilder b = RgbBuilder(10, 6, { .RowsPerStrip = 4 });
                // As a signed 32-bit number this field is -1, and the expected result 0 pins down
                // that such a value passes.
                b.SetEntry(262, ttShort, 1, 0xFFFFFFFFu);
                return b.Build();
            },
            0, 10, 6, ikRgb, 2, 4, false },
        { "PhotometricWithNonZeroHighBytes", // the value field is compared whole
            [] {
                TTiffBuilder b = RgbBuilder(10, 6, { .RowsPerStrip = 4 });
                // The SHORT in the low half is 2, the value for RGB, but the whole field is 65538.
                b.SetEntry(262, ttShort, 1, 0x00010002u);
                return b.Build();
            },
            262, 10, 6, ikRgb, 2, 4, false },
        { "PhotometricBeforeBitsPerSample", // checks see only earlier entries
            [] {
                TTiffBuilder b = RgbBuilder(10, 6, { .RowsPerStrip = 4 });
                b.RemoveEntry(262);
                // At index 0 the entry is met before 258, when Kind is still unset. Entry 258 then
                // sets Kind, so the test expects ikRgb together with the refusal.
                b.InsertEntry(0, 262, ttShort, 1, 2);
                return b.Build();
            },
            262, 10, 6, ikRgb, 2, 4, false },
        { "SamplesPerPixelThreeOnGrey",
            [] {
                TTiffBuilder b = GreyBuilder(10, 6, { .RowsPerStrip = 2 });
                b.SetEntry(277, ttShort, 1, 3);
                return b.Build();
            },
            277, 10, 6, ikGrey, 3, 2, false },
        { "NewSubfileTypeReduced",
            [] {
                TTiffBuilder b = RgbBuilder(10, 6, { .RowsPerStrip = 4 });
                b.SetEntry(254, ttLong, 1, 1);
                return b.Build();
            },
            254, 10, 6, ikRgb, 2, 4, false },
        { "StripByteCountsCountDiffers",
            [] {
                TTiffBuilder b = RgbBuilder(10, 6, { .RowsPerStrip = 4 });
                // The table is removed and appended anew with 3 counts, while StripOffsets keeps
                // 2. The two must agree in a file with several strips.
                b.RemoveEntry(279);
                b.AddStripByteCounts(ttLong, 3);
                return b.Build();
            },
            279, 10, 6, ikRgb, 2, 4, false },
        { "LaterRejectionWins",
            [] {
                TTiffBuilder b = RgbBuilder(10, 6, { .RowsPerStrip = 4 });
                b.SetEntry(259, ttShort, 1, 7);
                b.SetEntry(284, ttShort, 1, 2);
                return b.Build();
            },
            284, 10, 6, ikRgb, 2, 4, false },
        { "UnknownTagsSkipped",
            [] {
                TTiffBuilder b = RgbBuilder(10, 6, { .RowsPerStrip = 4 });
                b.AddAscii(305, "a program with a long name");
                b.AddEntry(274, ttShort, 1, 3); // Orientation is not consulted
                // Neither the count nor the position of an unknown tag may be followed, as this
                // position lies far outside the file. 65535 is also the largest count that passes,
                // since 65536 faults even in a skipped tag.
                b.AddEntry(65000, ttUndefined, 65535, 0xFFFFFFFFu);
                return b.Build();
            },
            0, 10, 6, ikRgb, 2, 4, false },
        // No strips to read: refused with the missing StripOffsets, unless an entry is refused
        // already.
        { "EmptyDirectory",
            [] {
                TTiffBuilder b;
                return b.Build();
            },
            273, 0, 0, NoKind, 0, 0, false },
        { "Tiled",
            [] {
                // A tiled file has no strip entries, so StripCount and RowsPerStrip stay 0 and the
                // missing 273 is reported. One RGB tile of 16 x 16 has 768 bytes.
                TTiffBuilder b = RgbBuilder(16, 16, { .RowsPerStrip = 8 });
                b.RemoveEntry(273);
                b.RemoveEntry(278);
                b.RemoveEntry(279);
                b.SetEntry(322, ttShort, 1, 16); // TileWidth
                b.SetEntry(323, ttShort, 1, 16); // TileLength
                b.SetEntry(324, ttLong, 1, 8); // TileOffsets
                b.SetEntry(325, ttLong, 1, 768); // TileByteCounts
                return b.Build();
            },
            273, 16, 16, ikRgb, 0, 0, false },
        { "TiledAndCompressed",
            [] {
                // Compression was refused before the missing strips are noticed, and that earlier
                // code is kept. Entry 278 is still there, hence RowsPerStrip 8.
                TTiffBuilder b = RgbBuilder(16, 16, { .RowsPerStrip = 8 });
                b.RemoveEntry(273);
                b.RemoveEntry(279);
                b.SetEntry(259, ttShort, 1, 5);
                b.SetEntry(324, ttLong, 1, 8);
                return b.Build();
            },
            259, 16, 16, ikRgb, 0, 8, false },
        { "StripOffsetsAndCountsOfNoStrips",
            [] {
                // The counts of both tables are 0 and therefore agree, so 279 passes and the lack
                // of strips is reported as 273.
                TTiffBuilder b = RgbBuilder(10, 6, { .RowsPerStrip = 4 });
                b.SetEntry(273, ttLong, 0, 0);
                b.SetEntry(279, ttLong, 0, 0);
                return b.Build();
            },
            273, 10, 6, ikRgb, 0, 4, false },
        { "StripOffsetsOfNoStripsWithCounts", // the counts of two strips are refused first
            [] {
                TTiffBuilder b = RgbBuilder(10, 6, { .RowsPerStrip = 4 });
                b.SetEntry(273, ttLong, 0, 0);
                return b.Build();
            },
            279, 10, 6, ikRgb, 0, 4, false },
        { "StripByteCountsMissing",
            [] {
                TTiffBuilder b = RgbBuilder(10, 6, { .RowsPerStrip = 4 });
                b.RemoveEntry(279);
                return b.Build();
            },
            279, 10, 6, ikRgb, 2, 4, false },
        { "SingleStripWithoutStripByteCounts", // pseudo-strips need no count from the file
            [] {
                // A row has 30 bytes, so 10240 / 30 = 341 rows fit into a piece, and the 6 rows
                // need just one.
                TTiffBuilder b = RgbBuilder(10, 6);
                b.RemoveEntry(279);
                return b.Build();
            },
            0, 10, 6, ikRgb, 1, 341, true },
        { "SingleStrip100x50", [] { return RgbFile(100, 50); }, 0, 100, 50, ikRgb, 2, 34, true },
        { "SingleStrip2000Wide", [] { return RgbFile(2000, 3); }, 0, 2000, 3, ikRgb, 3, 1, true },
        { "SingleStripGrey", [] { return MakeGreyTiff(100, 205, PatternGrey); }, 0, 100, 205,
            ikGrey, 3, 102, true },
        { "SingleStripWithoutKind", // RowsPerStrip 0 becomes 1; one pseudo-strip per row
            [] {
                // 262 and 277 go together with 258, because both would be refused while Kind is
                // unset.
                TTiffBuilder b = RgbBuilder(4, 5);
                b.RemoveEntry(258);
                b.RemoveEntry(262);
                b.RemoveEntry(277);
                b.SetEntry(278, ttShort, 1, 0);
                return b.Build();
            },
            0, 4, 5, NoKind, 5, 1, true },
        { "NegativeWidthFromWholeValueField",
            [] {
                TTiffBuilder b = RgbBuilder(4, 5, { .RowsPerStrip = 2 });
                // The field is taken as signed, and -1 fits the 16-bit Width, so there is no range
                // fault. The file has several strips, so no row size has to be worked out from the
                // width.
                b.SetEntry(256, ttLong, 1, 0xFFFFFFFFu);
                return b.Build();
            },
            0, -1, 5, ikRgb, 3, 2, false },
    };

    // Each case runs as a test named after it, so a name must be unique within its table.
    INSTANTIATE_TEST_SUITE_P(Tiff, ReadHeaderResult, ::testing::ValuesIn(HeaderCases),
        [](const auto& test) { return std::string(test.param.Name); });

    TEST(ReadHeader, EmptyDirectoryLeavesEveryImageFieldZero)
    {
        TTempDir dir;
        TTiffBuilder b;
        auto file = Reader(b.Build());
        EXPECT_EQ(file->ReadHeader(), 273);
        EXPECT_EQ(file->StripOffsets, 0);
        EXPECT_EQ(file->StripByteCounts, 0);
        EXPECT_EQ(file->XResolution, 0);
        EXPECT_EQ(file->YResolution, 0);
        // The directory starts at 8 with a 2-byte count, so with no entries the position stays at
        // 10.
        EXPECT_EQ(file->EntryPos, 10);
        EXPECT_EQ(file->StripOffsetsType, 0);
    }

    TEST(ReadHeader, FieldsOfAnAcceptedFile)
    {
        TTempDir dir;
        TTiffBuilder b = RgbBuilder(10, 6, { .RowsPerStrip = 4, .CountsType = ttShort });
        // A RATIONAL is a numerator and a denominator: 600 / 2 gives the 300 expected below.
        b.SetValues(282, ttRational, { 600, 2 });
        b.SetValues(283, ttRational, { 7, 0 }); // denominator 0 gives 0
        TBytes f = b.Build();
        auto file = Reader(f);
        ASSERT_EQ(file->ReadHeader(), 0);
        EXPECT_EQ(file->XResolution, 300);
        EXPECT_EQ(file->YResolution, 0);
        EXPECT_EQ(file->StripOffsetsType, ttLong);
        EXPECT_EQ(file->StripByteCountsType, ttShort);
        // After ReadHeader the position is one past the last entry, which is where an entry with
        // index EntryCount() would start.
        EXPECT_EQ(file->EntryPos, static_cast<int32_t>(b.EntryPosition(b.EntryCount())));
        // Two strips: a LONG offset table and SHORT counts in the entry.
        EXPECT_EQ(file->StripByteCounts, static_cast<int32_t>(120 | (60 << 16)));
    }

    TEST(ReadHeader, HugeResolutionIsKeptWithinItsField)
    {
        TTempDir dir;
        // The default resolution entries are left out, so the one added next is the only 282 in
        // the file.
        TTiffBuilder b = RgbBuilder(2, 2, { .Resolution = false });
        // The numerator is above the largest signed 32-bit number, and the result must end at
        // 32767, the top of the 16-bit field, without a fault.
        b.AddValues(282, ttRational, { 4000000000u, 1 });
        auto file = Reader(b.Build());
        ASSERT_EQ(file->ReadHeader(), 0);
        EXPECT_EQ(file->XResolution, 32767);
    }

    // ---- ReadHeader: faults ------------------------------------------------------------------

    struct FaultCase {
        const char* Name;
        std::function<TBytes()> Make;
        // The view does not own its text; the table fills it from the msg constants.
        std::string_view Fault;
    };

    void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.Name; }

    class ReadHeaderFault : public ::testing::TestWithParam<FaultCase> { };

    // These files are not answered with a tag code: ReadHeader itself must end with the fault
    // named in the table.
    TEST_P(ReadHeaderFault, EndsWithFault)
    {
        const FaultCase& c = GetParam();
        TTempDir dir;
        auto file = Reader(c.Make());
        EXPECT_EQ(FaultOf([&] { file->ReadHeader(); }), c.Fault);
    }

    // Starts from a valid file with two strips and sets one entry, adding it if the tag is not
    // there yet, as with 305. Two strips keep the piece arithmetic of single-strip files out of
    // these cases.
    TTiffBuilder WithEntry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
    {
        TTiffBuilder b = RgbBuilder(10, 6, { .RowsPerStrip = 4 });
        b.SetEntry(tag, type, count, value);
        return b;
    }

    // Several range cases sit right at a limit: 32768 and -32769 are the first values outside a
    // signed 16-bit field, and 65536 is the first count refused for any tag.
    const FaultCase FaultCases[] = {
        { "EmptyFile", [] { return TBytes {}; }, msg::ReadBeyondEnd },
        { "SevenBytes",
            [] {
                // One byte short of the 8-byte header, so the position of the directory is
                // incomplete.
                return TBytes { 'I', 'I', 42, 0, 8, 0, 0 };
            },
            msg::ReadBeyondEnd },
        { "IfdBeyondEnd",
            [] {
                TTiffBuilder b = RgbBuilder(4, 4);
                b.SetIfdPosition(100000);
                return b.Build();
            },
            msg::ReadBeyondEnd },
        { "IfdAtNegativePosition",
            [] {
                TTiffBuilder b = RgbBuilder(4, 4);
                // Taken as signed 32 bits this position is negative. It must give the same fault
                // as a position past the end.
                b.SetIfdPosition(0x80000000u);
                return b.Build();
            },
            msg::ReadBeyondEnd },
        { "DirectoryCutShort",
            [] {
                TBytes f = RgbFile(4, 4);
                // Keeps the header, the entry count, five whole entries and the first 6 bytes of
                // the sixth, 76 bytes in all.
                f.resize(8 + 2 + 12 * 5 + 6);
                return f;
            },
            msg::ReadBeyondEnd },
        { "BitsPerSampleValuesBeyondEnd",
            [] {
                TTiffBuilder b = RgbBuilder(4, 4);
                // Three SHORTs need 6 bytes and do not fit the 4-byte field, so its value is a
                // position that the reader has to go to.
                b.SetEntry(258, ttShort, 3, 1000000);
                return b.Build();
            },
            msg::ReadBeyondEnd },
        { "ResolutionBeyondEnd", [] { return WithEntry(282, ttRational, 1, 999999).Build(); },
            msg::ReadBeyondEnd },
        { "DirectoryOf32768Entries",
            [] {
                TBytes f = RgbFile(4, 4);
                // The directory is at 8, so these bytes are the entry count. In little-endian
                // order 00 80 is 32768, one more than a signed 16-bit number holds.
                f[8] = 0x00;
                f[9] = 0x80;
                return f;
            },
            msg::RangeCheckError },
        { "WidthAbove32767", [] { return WithEntry(256, ttShort, 1, 32768).Build(); },
            msg::RangeCheckError },
        { "HeightAsLong40000", [] { return WithEntry(257, ttLong, 1, 40000).Build(); },
            msg::RangeCheckError },
        { "WidthBelowMinus32768",
            [] { return WithEntry(256, ttSLong, 1, static_cast<uint32_t>(-32769)).Build(); },
            msg::RangeCheckError },
        { "RowsPerStripAbove32767", [] { return WithEntry(278, ttLong, 1, 0xFFFFFFF).Build(); },
            msg::RangeCheckError },
        { "CountAbove65535InSkippedTag", [] { return WithEntry(305, ttAscii, 65536, 0).Build(); },
            msg::RangeCheckError },
        { "CountWithTopBitInSkippedTag",
            [] { return WithEntry(305, ttAscii, 0x80000000u, 0).Build(); }, msg::RangeCheckError },
        { "StripOffsetsCountAbove32767", [] { return WithEntry(273, ttLong, 32768, 8).Build(); },
            msg::RangeCheckError },
        { "SingleStripRowOverflows", // 3 x 10923 bytes per row is past 32767
            [] {
                TTiffBuilder b = RgbBuilder(2, 2);
                b.SetEntry(256, ttShort, 1, 10923);
                return b.Build();
            },
            msg::IntegerOverflow },
        { "SingleStripWidthZero",
            [] {
                TTiffBuilder b = RgbBuilder(2, 2);
                // Width 0 makes a row of 0 bytes, and the rows per piece come from dividing by the
                // row size.
                b.SetEntry(256, ttShort, 1, 0);
                return b.Build();
            },
            msg::DivisionByZero },
    };

    INSTANTIATE_TEST_SUITE_P(Tiff, ReadHeaderFault, ::testing::ValuesIn(FaultCases),
        [](const auto& test) { return std::string(test.param.Name); });

    // The boundary partner of SingleStripRowOverflows. The row is longer than 10240 bytes, so a
    // piece falls back to one row and its byte count is the row's 32766. The file holds only 2 x 2
    // pixels, which does not matter because ReadHeader loads no strip.
    TEST(ReadHeader, LargestRowThatFitsSixteenBits)
    {
        TTempDir dir;
        TTiffBuilder b = RgbBuilder(2, 2);
        b.SetEntry(256, ttShort, 1, 10922); // 3 x 10922 = 32766
        auto file = Reader(b.Build());
        ASSERT_EQ(file->ReadHeader(), 0);
        EXPECT_EQ(file->RowsPerStrip, 1);
        EXPECT_EQ(file->StripByteCounts, 32766);
        EXPECT_EQ(file->StripCount, 2);
    }

    TEST(ReadHeader, StripCountRoundsUpWithoutOverflow)
    {
        TTempDir dir;
        TTiffBuilder b = GreyBuilder(2, 2);
        // Rounding up needs 32767 + 5119 = 37886, which is past 16 bits signed, and then 37886 /
        // 5120 = 7. The sum must therefore be formed in a wider type.
        b.SetEntry(257, ttShort, 1, 32767); // 32767 rows of 5120 per pseudo-strip
        auto file = Reader(b.Build());
        ASSERT_EQ(file->ReadHeader(), 0);
        EXPECT_EQ(file->RowsPerStrip, 5120);
        EXPECT_EQ(file->StripCount, 7);
    }

    // ---- Pseudo-strips -----------------------------------------------------------------------

    // A file with one strip is read in pieces of as many whole rows as fit 10240 bytes (at least
    // one row). The pixel operations reach only the first 10240 bytes of a piece, so a longer row
    // ends, for them, at LastReachableX.
    struct PseudoStripCase {
        const char* Name;
        bool Grey;
        int16_t Width, Height;
        int16_t RowsPerStrip, StripCount;
        // Bytes of a full piece, not of the whole strip: 34 rows of 300 bytes are 10200.
        int32_t StripByteCounts;
        int16_t LastReachableX;
    };

    void PrintTo(const PseudoStripCase& c, std::ostream* os) { *os << c.Name; }

    const PseudoStripCase PseudoStripCases[] = {
        { "Rgb100x50CutsInto34RowStrips", false, 100, 50, 34, 2, 10200, 100 },
        { "Rgb2000WideTakesOneRowEach", false, 2000, 4, 1, 4, 6000, 2000 },
        // 3 x 3413 = 10239: the next pixel would need bytes past 10240.
        { "Rgb4000WideReachesOnlyTheFirst10240Bytes", false, 4000, 2, 1, 2, 12000, 3413 },
        { "GreyRowLongerThanTheBound", true, 12000, 2, 1, 2, 12000, 10240 },
        // 7 rows of 1500 bytes: 6 rows to a piece, and the second holds the one row left.
        { "LastStripHoldsTheRemainingRows", false, 500, 7, 6, 2, 9000, 500 },
    };

    class PseudoStrips : public ::testing::TestWithParam<PseudoStripCase> { };

    // Checks the pieces against the file's own bytes first and then the pixels at both ends of the
    // reachable part of each row, since ReadStrip returns whole rows even where GetPixel stops at
    // 10240 bytes.
    TEST_P(PseudoStrips, PiecesHoldTheFileBytesAndPixelsReachTheBound)
    {
        const PseudoStripCase& c = GetParam();
        TTempDir dir;
        TTiffBuilder b = c.Grey ? GreyBuilder(c.Width, c.Height) : RgbBuilder(c.Width, c.Height);
        const TBytes f = b.Build();
        auto file = Reader(f);
        ASSERT_EQ(file->ReadHeader(), 0);
        EXPECT_TRUE(file->SingleStrip);
        EXPECT_EQ(file->RowsPerStrip, c.RowsPerStrip);
        EXPECT_EQ(file->StripByteCounts, c.StripByteCounts);
        EXPECT_EQ(file->StripCount, c.StripCount);
        // For a single strip the one offset stands in the entry itself, so the field is the
        // position of the strip and not of a table.
        EXPECT_EQ(file->StripOffsets, static_cast<int32_t>(b.StripPosition(0)));

        // Last piece first, so that no piece is simply the one after the piece read before it.
        const int rowBytes = c.Width * (c.Grey ? 1 : 3);
        for (int n = c.StripCount; n >= 1; --n) {
            SCOPED_TRACE(testing::Message() << "piece " << n);
            const int firstRow = (n - 1) * c.RowsPerStrip;
            // The last piece may be shorter. For 500 x 7 with 6 rows to a piece, piece 2 starts at
            // row index 6 and holds min(6, 1) = 1 row, 1500 bytes.
            const int rows = std::min<int>(c.RowsPerStrip, c.Height - firstRow);
            const TStripBuffer* bytes = nullptr;
            int16_t size = 0;
            ASSERT_EQ(file->ReadStrip(static_cast<int16_t>(n), bytes, size), 0);
            ASSERT_EQ(size, rows * rowBytes);
            const auto from = f.begin() + b.StripPosition(0) + firstRow * rowBytes;
            EXPECT_EQ(TBytes(bytes, bytes + size), TBytes(from, from + size));
        }

        for (int16_t y = 1; y <= c.Height; ++y) {
            for (const int16_t x : { int16_t { 1 }, c.LastReachableX }) {
                SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
                uint8_t r = 1, g = 1, bl = 1;
                EXPECT_EQ(file->GetPixel(x, y, r, g, bl), 0);
                const uint8_t grey = PatternGrey(x, y);
                const TRgb want = c.Grey ? TRgb { grey, grey, grey } : PatternRgb(x, y);
                // The extra parentheses are needed: the preprocessor would split the braced list
                // at its commas into several macro arguments.
                EXPECT_EQ((TRgb { r, g, bl }), want);
            }
            // Applies to rows longer than the bound. At 4000 RGB pixels, x = 3414 takes bytes
            // 10239 to 10241 of the piece, and only the first of them is below 10240.
            if (c.LastReachableX < c.Width) {
                uint8_t r, g, bl;
                const int16_t past = static_cast<int16_t>(c.LastReachableX + 1);
                EXPECT_EQ(
                    FaultOf([&] { file->GetPixel(past, y, r, g, bl); }), msg::RangeCheckError);
                EXPECT_EQ(
                    FaultOf([&] { file->GetPixel(c.Width, y, r, g, bl); }), msg::RangeCheckError);
            }
        }
    }

    INSTANTIATE_TEST_SUITE_P(Tiff, PseudoStrips, ::testing::ValuesIn(PseudoStripCases),
        [](const auto& test) { return std::string(test.param.Name); });

    // The header does not check that the strip's bytes exist, so the missing last byte shows up
    // late. Piece 1 holds 34 of the 50 rows and loads; piece 2 holds the other 16 and faults.
    TEST(ShortSingleStrip, ThePieceThatRunsPastTheEndIsReadBeyondEnd)
    {
        TTempDir dir;
        TBytes f = RgbFile(100, 50);
        f.resize(f.size() - 1);
        auto file = Reader(f);
        ASSERT_EQ(file->ReadHeader(), 0);
        const TStripBuffer* bytes;
        int16_t size;
        EXPECT_EQ(file->ReadStrip(1, bytes, size), 0);
        EXPECT_EQ(FaultOf([&] { file->ReadStrip(2, bytes, size); }), msg::ReadBeyondEnd);
    }

    // ---- Strip tables in their declared widths -----------------------------------------------

    struct LayoutCase {
        const char* Name;
        bool Grey;
        int Width, Height, RowsPerStrip;
        // The types declared for entries 273 and 279. They decide how wide the reader takes each
        // table element to be.
        uint16_t OffsetsType, CountsType;
    };

    void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.Name; }

    class StripLayouts : public ::testing::TestWithParam<LayoutCase> { };

    // Reads the same image through strip tables of different widths; the pixels must not depend on
    // them. RowsPerStrip must be above 0 and below Height, because the test divides by it and
    // expects more than one strip.
    TEST_P(StripLayouts, EveryStripAndPixelAsWritten)
    {
        const LayoutCase& c = GetParam();
        TTempDir dir;
        TBytes samples = c.Grey ? GreySamples(c.Width, c.Height, PatternGrey)
                                : RgbSamples(c.Width, c.Height, PatternRgb);
        TTiffBuilder b = ImageBuilder(c.Width, c.Height, c.Grey, samples,
            { c.RowsPerStrip, c.OffsetsType, c.CountsType, true });
        auto file = Reader(b.Build());
        ASSERT_EQ(file->ReadHeader(), 0);
        const int strips = (c.Height + c.RowsPerStrip - 1) / c.RowsPerStrip;
        ASSERT_EQ(file->StripCount, strips);
        EXPECT_FALSE(file->SingleStrip);

        TBytes joined;
        for (int16_t n = 1; n <= strips; ++n) {
            const TStripBuffer* bytes = nullptr;
            int16_t size = 0;
            ASSERT_EQ(file->ReadStrip(n, bytes, size), 0);
            // The bytes are appended before the next read, which may overwrite the buffer.
            joined.insert(joined.end(), bytes, bytes + size);
        }
        EXPECT_EQ(joined, samples);

        const int spp = c.Grey ? 1 : 3;
        for (int16_t y = 1; y <= c.Height; ++y)
            for (int16_t x = 1; x <= c.Width; ++x) {
                uint8_t r = 0, g = 0, bl = 0;
                ASSERT_EQ(file->GetPixel(x, y, r, g, bl), 0);
                // For an RGB image 7 wide, pixel (3, 2) starts at (1 * 7 + 2) * 3 = 27.
                size_t i = (static_cast<size_t>(y - 1) * c.Width + (x - 1)) * spp;
                TRgb want = c.Grey ? TRgb { samples[i], samples[i], samples[i] }
                                   : TRgb { samples[i], samples[i + 1], samples[i + 2] };
                ASSERT_EQ((TRgb { r, g, bl }), want) << "at " << x << ", " << y;
            }
    }

    // Values of up to 4 bytes stand in the entry itself: two SHORTs do, two LONGs do not. So 5
    // rows in strips of 3 give two counts in the entry, while 9 rows in strips of 2 give five
    // counts in a table elsewhere.
    const LayoutCase LayoutCases[] = {
        // The program's own layout: LONG offsets, SHORT counts (two of them in the entry).
        { "LongOffsetsShortCountsInEntry", false, 7, 5, 3, ttLong, ttShort },
        { "LongOffsetsShortCountTable", false, 7, 9, 2, ttLong, ttShort },
        // What most writers produce: LONG counts.
        { "LongCountsTwoStrips", false, 7, 5, 3, ttLong, ttLong },
        { "LongCountsManyStrips", true, 13, 11, 2, ttLong, ttLong },
        { "ShortOffsetsInEntry", false, 7, 5, 3, ttShort, ttShort },
        { "ShortOffsetsTable", true, 13, 11, 3, ttShort, ttLong },
        { "OneRowPerStrip", true, 5, 40, 1, ttLong, ttShort },
        // Other declared types keep 32-bit offsets and 16-bit counts.
        { "SignedTypesKeepThePlainWidths", false, 7, 9, 2, ttSLong, ttSShort },
        { "SignedTypesTwoStrips", true, 9, 4, 2, ttSLong, ttSShort },
    };

    INSTANTIATE_TEST_SUITE_P(Tiff, StripLayouts, ::testing::ValuesIn(LayoutCases),
        [](const auto& test) { return std::string(test.param.Name); });

    TEST(StripTables, TwoCountsInTheEntryAreLowThenHigh)
    {
        TTempDir dir;
        // Hand-made: two strips of different sizes whose counts stand in the entry.
        TTiffBuilder b = GreyBuilder(3, 4, { .RowsPerStrip = 3, .CountsType = ttShort });
        TBytes f = b.Build();
        auto file = Reader(f);
        ASSERT_EQ(file->ReadHeader(), 0);
        // Rows of 3 bytes in strips of 3 rows and 1 row give 9 and 3. Unequal sizes are what
        // reveals swapped halves; equal strips would pass either way.
        EXPECT_EQ(file->StripByteCounts, 9 | (3 << 16));
        const TStripBuffer* bytes;
        int16_t size;
        file->ReadStrip(1, bytes, size);
        EXPECT_EQ(size, 9);
        file->ReadStrip(2, bytes, size);
        EXPECT_EQ(size, 3);
        // The last byte of strip 2, which holds row 4 alone.
        EXPECT_EQ(bytes[2], PatternGrey(3, 4));
    }

    TEST(StripTables, ByteCountMustFitSixteenBitsSigned)
    {
        TTempDir dir;
        // 40000 fits an unsigned SHORT as well as a LONG, so in both widths the fault must come
        // from the signed 16-bit size that ReadStrip returns.
        for (uint16_t type : { ttLong, ttShort }) {
            SCOPED_TRACE(type);
            // 40000 bytes declared for strip 2; strip 1 has 10.
            TTiffBuilder b;
            b.AddStrip(TBytes(10, 1));
            b.AddStrip(TBytes(10, 2));
            b.AddStrip(TBytes(10, 3));
            b.AddEntry(256, ttShort, 1, 10);
            b.AddEntry(257, ttShort, 1, 3);
            b.AddEntry(258, ttShort, 1, 8);
            b.AddStripOffsets(ttLong);
            b.AddEntry(277, ttShort, 1, 1);
            b.AddEntry(278, ttShort, 1, 1);
            // The counts are written by hand and differ from the real strip sizes of 10. Three
            // values exceed 4 bytes in either type, so the reader goes through a table each time.
            b.AddValues(279, type, { 10, 40000, 32767 });
            auto file = Reader(b.Build());
            ASSERT_EQ(file->ReadHeader(), 0);
            const TStripBuffer* bytes;
            int16_t size;
            EXPECT_EQ(file->ReadStrip(1, bytes, size), 0);
            // The bad count is met only when its strip is asked for: ReadHeader accepted the file
            // and strip 1 was read.
            EXPECT_EQ(FaultOf([&] { file->ReadStrip(2, bytes, size); }), msg::RangeCheckError);
            // 32767 passes the range check and fails on the file's end instead.
            EXPECT_EQ(FaultOf([&] { file->ReadStrip(3, bytes, size); }), msg::ReadBeyondEnd);
        }
    }

    TEST(StripTables, StripBeyondTheFileEndsWithReadBeyondEnd)
    {
        TTempDir dir;
        TTiffBuilder b = RgbBuilder(4, 4, { .RowsPerStrip = 1 });
        TBytes f = b.Build();
        // Takes the last byte of strip 4 alone, so strip 3 before it still reads in full.
        f.resize(f.size() - 1);
        auto file = Reader(f);
        ASSERT_EQ(file->ReadHeader(), 0);
        const TStripBuffer* bytes;
        int16_t size;
        EXPECT_EQ(file->ReadStrip(3, bytes, size), 0);
        EXPECT_EQ(FaultOf([&] { file->ReadStrip(4, bytes, size); }), msg::ReadBeyondEnd);
    }

    // Offsets are LONGs, so the table element of strip 8193 lies 8192 * 4 = 32768 bytes in, one
    // past the signed 16-bit range; for strip 8192 it is 32764. ReadHeader still accepts the file
    // with all 8193 strips.
    TEST(StripTables, Strip8192IsReadAnd8193Overflows)
    {
        TTempDir dir;
        TTiffBuilder b = GreyBuilder(1, 8193, { .RowsPerStrip = 1, .CountsType = ttShort });
        auto file = Reader(b.Build());
        ASSERT_EQ(file->ReadHeader(), 0);
        ASSERT_EQ(file->StripCount, 8193);
        const TStripBuffer* bytes;
        int16_t size;
        ASSERT_EQ(file->ReadStrip(8192, bytes, size), 0);
        EXPECT_EQ(size, 1);
        EXPECT_EQ(bytes[0], PatternGrey(1, 8192));
        EXPECT_EQ(FaultOf([&] { file->ReadStrip(8193, bytes, size); }), msg::IntegerOverflow);
    }

    // ---- ReadStrip: range and buffer reuse ---------------------------------------------------

    TEST(ReadStrip, OutsideOneToStripCountIsRangeCheckError)
    {
        TTempDir dir;
        auto file = Reader(RgbFile(4, 6, { .RowsPerStrip = 2 }));
        ASSERT_EQ(file->ReadHeader(), 0);
        const TStripBuffer* bytes;
        int16_t size;
        // Six rows in strips of 2 make 3 strips, so 0 and 4 are the nearest numbers outside,
        // followed by the ends of the 16-bit range.
        for (int16_t n : std::initializer_list<int16_t> { 0, -1, 4, 32767, -32768 }) {
            SCOPED_TRACE(n);
            EXPECT_EQ(FaultOf([&] { file->ReadStrip(n, bytes, size); }), msg::RangeCheckError);
        }
        // The faults before must leave the reader usable, and 3 is the highest valid number.
        EXPECT_EQ(file->ReadStrip(3, bytes, size), 0);
    }

    TEST(ReadStrip, OnAFileWithoutStripsEveryNumberIsOutOfRange)
    {
        TTempDir dir;
        TTiffBuilder b;
        auto file = Reader(b.Build());
        ASSERT_EQ(file->ReadHeader(), 273);
        const TStripBuffer* bytes;
        int16_t size;
        // Strip 0 must fault although 0 is also what BufStrip[0] holds while nothing is loaded; it
        // must not pass for a held strip.
        EXPECT_EQ(FaultOf([&] { file->ReadStrip(0, bytes, size); }), msg::RangeCheckError);
        EXPECT_EQ(FaultOf([&] { file->ReadStrip(1, bytes, size); }), msg::RangeCheckError);
    }

    TEST(ReadStrip, HeightNeedingMoreStripsThanDeclared)
    {
        TTempDir dir;
        TTiffBuilder b = GreyBuilder(4, 6, { .RowsPerStrip = 2 });
        // ReadHeader does not compare the height with the strip count, so the gap appears at the
        // first pixel that needs strip 4, in row 7. Rows 1 to 6 stay readable.
        b.SetEntry(257, ttShort, 1, 8); // four strips needed, three declared
        auto file = Reader(b.Build());
        ASSERT_EQ(file->ReadHeader(), 0);
        uint8_t r, g, bl;
        EXPECT_EQ(file->GetPixel(4, 6, r, g, bl), 0);
        EXPECT_EQ(FaultOf([&] { file->GetPixel(1, 7, r, g, bl); }), msg::RangeCheckError);
    }

    TEST(ReadStrip, HeldStripIsReturnedWithoutReadingTheFile)
    {
        TTempDir dir;
        TBytes f = RgbFile(4, 6, { .RowsPerStrip = 2 });
        auto file = Reader(f);
        ASSERT_EQ(file->ReadHeader(), 0);
        const TStripBuffer* first;
        int16_t size;
        ASSERT_EQ(file->ReadStrip(2, first, size), 0);
        // A copy, since first points into the reader's own buffer and comparing that buffer with
        // itself would prove nothing.
        TBytes held(first, first + size);
        // Empty the file under the open reader: only a read of the file can fail now.
        WriteBytes("in.tif", {});
        const TStripBuffer* again;
        int16_t againSize = 0;
        EXPECT_EQ(file->ReadStrip(2, again, againSize), 0);
        EXPECT_EQ(again, first);
        EXPECT_EQ(againSize, size);
        EXPECT_EQ(TBytes(again, again + againSize), held);
        uint8_t r, g, b;
        // Rows 3 and 4 are strip 2, so GetPixel is served from the held strip as well.
        EXPECT_EQ(file->GetPixel(4, 4, r, g, b), 0);
        EXPECT_EQ((TRgb { r, g, b }), PatternRgb(4, 4));
        // Counter-check: another strip needs the file, which is now empty. Without this the
        // earlier successes would not show that nothing was read.
        EXPECT_EQ(FaultOf([&] { file->ReadStrip(1, again, againSize); }), msg::ReadBeyondEnd);
    }

    TEST(ReadStrip, BufferIsReusedAndNeverShrinks)
    {
        TTempDir dir;
        TTiffBuilder b;
        // Each strip is filled with its own size as byte value, so contents can be checked from
        // the size alone. Strips 3 and 5 are therefore alike, and BufStrip tells them apart.
        for (size_t n : { 30, 20, 50, 10, 50 })
            b.AddStrip(TBytes(n, static_cast<uint8_t>(n)));
        b.AddEntry(256, ttShort, 1, 10);
        b.AddEntry(257, ttShort, 1, 5);
        b.AddEntry(258, ttShort, 1, 8);
        b.AddStripOffsets(ttLong);
        b.AddEntry(277, ttShort, 1, 1);
        b.AddEntry(278, ttShort, 1, 1);
        b.AddStripByteCounts(ttShort);
        auto file = Reader(b.Build());
        ASSERT_EQ(file->ReadHeader(), 0);

        struct Step {
            // Bytes is the length of the strip, BufSize the capacity of the buffer that holds it.
            int16_t Strip, Bytes, BufSize;
            bool SameBuffer;
        };
        // The capacity grows when a strip does not fit and otherwise stays: 30 bytes allocate 30,
        // 20 fit, 50 need a new buffer, and the later 10, 50 and 30 use those 50.
        const Step steps[] = { { 1, 30, 30, false }, { 2, 20, 30, true }, { 3, 50, 50, false },
            { 4, 10, 50, true }, { 5, 50, 50, true }, { 1, 30, 50, true } };
        const TStripBuffer* previous = nullptr;
        for (const Step& s : steps) {
            SCOPED_TRACE(s.Strip);
            const TStripBuffer* bytes;
            int16_t size;
            ASSERT_EQ(file->ReadStrip(s.Strip, bytes, size), 0);
            EXPECT_EQ(size, s.Bytes);
            EXPECT_EQ(file->BufBytes[0], s.Bytes);
            EXPECT_EQ(file->BufSize[0], s.BufSize);
            EXPECT_EQ(file->BufStrip[0], s.Strip);
            EXPECT_EQ(bytes, file->StripBuf[0].get());
            // Only reuse is checked by address. A newly allocated buffer could happen to get the
            // old address, so a difference cannot be demanded.
            if (s.SameBuffer) {
                EXPECT_EQ(bytes, previous);
            }
            EXPECT_EQ(TBytes(bytes, bytes + size),
                TBytes(static_cast<size_t>(size), static_cast<uint8_t>(size)));
            previous = bytes;
            // Entries 1 and 2 stay empty.
            EXPECT_FALSE(file->StripBuf[1]);
            EXPECT_FALSE(file->StripBuf[2]);
        }
        TStripBuffer* found;
        int16_t foundBytes;
        // FindStrip looks among the held strips and does not load. Strip 1 was read last and is
        // found; strip 2 was replaced, which gives null and 0 bytes rather than a fault.
        file->FindStrip(1, found, foundBytes);
        EXPECT_EQ(found, file->StripBuf[0].get());
        EXPECT_EQ(foundBytes, 30);
        file->FindStrip(2, found, foundBytes);
        EXPECT_EQ(found, nullptr);
        EXPECT_EQ(foundBytes, 0);
    }

    TEST(ReadStrip, AFailedLoadLeavesNoStripHeld)
    {
        TTempDir dir;
        TBytes f = RgbFile(4, 6, { .RowsPerStrip = 2 });
        auto file = Reader(f);
        ASSERT_EQ(file->ReadHeader(), 0);
        const TStripBuffer* bytes;
        int16_t size;
        ASSERT_EQ(file->ReadStrip(1, bytes, size), 0);
        // One byte is gone from the end, so of the three strips just strip 3 fails to load.
        WriteBytes("in.tif", TBytes(f.begin(), f.end() - 1));
        EXPECT_EQ(FaultOf([&] { file->ReadStrip(3, bytes, size); }), msg::ReadBeyondEnd);
        // The failed load may have touched the buffer, so its strip number must be cleared.
        // Otherwise a later request could be answered with incomplete bytes.
        EXPECT_EQ(file->BufStrip[0], 0);
        WriteBytes("in.tif", f);
        // With the file restored, the same reader must succeed: the fault is not remembered. Strip
        // 3 starts at row 5, whose first red sample is checked next.
        ASSERT_EQ(file->ReadStrip(3, bytes, size), 0);
        EXPECT_EQ(bytes[0], PatternRgb(1, 5).R);
    }

    // ---- ReadStrip: reading ahead ------------------------------------------------------------

    // While the strips are read in the file's order, ReadStrip reads the file ahead of them. In
    // any order, a strip must come out as a reader that reads it alone gives it: the same bytes,
    // or the same fault.
    struct StripOutcome {
        std::string Fault;
        TBytes Bytes;
        // Compares fault text and bytes, so equal bytes with a different fault still count as a
        // difference.
        bool operator==(const StripOutcome&) const = default;
    };

    // Runs one ReadStrip and turns either ending into a value. After a fault Bytes stays empty,
    // because the assignment is not reached. The bytes are copied inside the call, so the outcome
    // outlives the reader and its buffer.
    StripOutcome ReadOne(TTiffFile& file, int16_t strip)
    {
        StripOutcome outcome;
        outcome.Fault = FaultOf([&] {
            const TStripBuffer* bytes = nullptr;
            int16_t size = 0;
            file.ReadStrip(strip, bytes, size);
            outcome.Bytes.assign(bytes, bytes + size);
        });
        return outcome;
    }

    // The file with its StripByteCounts table (of LONGs) moved to the file's end, and cut off
    // within entry Kept + 1.
    TBytes WithCountsTableCutAfter(TBytes f, size_t Kept)
    {
        // Little-endian reads, low byte first. The shift binds tighter than the bitwise or, so no
        // more parentheses are needed.
        auto u16 = [&](size_t at) { return size_t(f[at] | f[at + 1] << 8); };
        auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
        for (size_t e = 0, entries = u16(8); e < entries; ++e) {
            // The directory is taken to start at 8, with the count in 2 bytes and then 12 bytes
            // per entry: tag at 0, type at 2, count at 4, value or position at 8.
            const size_t entry = 10 + 12 * e;
            if (u16(entry) != 279)
                continue;
            // The entry must hold a position, so the file needs at least two strips; a single LONG
            // would stand in the entry itself. The old end of the file becomes the new place of
            // the table.
            const size_t table = u32(entry + 8), end = f.size();
            // Copied out first, because inserting a vector's own range into itself is not allowed.
            // The old table stays where it was, so no other position in the file changes.
            const TBytes counts(
                f.begin() + long(table), f.begin() + long(table + 4 * u32(entry + 4)));
            f.insert(f.end(), counts.begin(), counts.end());
            for (int i = 0; i < 4; ++i)
                f[entry + 8 + size_t(i)] = uint8_t(end >> (8 * i));
            // Keeps Kept whole counts and 2 of the 4 bytes of the next. With 600 of 900 counts the
            // cut falls inside the count of strip 601. Kept must be below the number of strips, or
            // resize would lengthen the file instead.
            f.resize(end + 4 * Kept + 2);
        }
        return f;
    }

    struct ReadAheadCase {
        const char* Name;
        std::function<TBytes()> Make;
    };

    void PrintTo(const ReadAheadCase& c, std::ostream* os) { *os << c.Name; }

    class ReadAhead : public ::testing::TestWithParam<ReadAheadCase> { };

    // First takes each strip from a reader of its own, then reads the strips in several orders
    // with one reader per order. Any difference comes from what the reader kept or read ahead for
    // earlier strips.
    TEST_P(ReadAhead, EveryOrderGivesEachStripAsItsOwnReadDoes)
    {
        TTempDir dir;
        WriteBytes("in.tif", GetParam().Make());
        // EXPECT and not ASSERT, as ASSERT leaves with a plain return and this lambda returns a
        // value.
        auto open = [] {
            auto file = std::make_unique<TTiffFile>("in.tif", false);
            EXPECT_EQ(file->ReadHeader(), 0);
            return file;
        };
        const int16_t n = open()->StripCount;
        // One element more than there are strips, so that a strip number is its own index; element
        // 0 is not used.
        std::vector<StripOutcome> alone(size_t(n) + 1);
        for (int16_t k = 1; k <= n; ++k)
            alone[size_t(k)] = ReadOne(*open(), k);

        // Counts up or down by the sign of step and includes last when a step lands on it:
        // range(1, 10, 3) gives 1, 4, 7, 10. A step of 0 would not end.
        auto range = [](int first, int last, int step) {
            std::vector<int16_t> order;
            for (int k = first; step > 0 ? k <= last : k >= last; k += step)
                order.push_back(int16_t(k));
            return order;
        };
        auto joined = [](std::vector<int16_t> a, const std::vector<int16_t>& b) {
            a.insert(a.end(), b.begin(), b.end());
            return a;
        };
        std::vector<int16_t> scattered;
        // 7919 is prime, so the order visits each strip exactly once unless n is a multiple of it.
        // For 900 strips it begins 1, 720, 539. The 64-bit product cannot overflow here.
        for (int k = 0; k < n; ++k)
            scattered.push_back(int16_t(int64_t(k) * 7919 % n + 1));
        const std::pair<const char*, std::vector<int16_t>> orders[] = {
            { "in order", range(1, n, 1) },
            { "twice in order", joined(range(1, n, 1), range(1, n, 1)) },
            { "every other", range(1, n, 2) },
            { "every third", range(1, n, 3) },
            { "backwards", range(n, 1, -1) },
            { "scattered", scattered },
            { "from the middle, then from the start", joined(range(n / 2, n, 1), range(1, n, 1)) },
        };
        for (const auto& [name, order] : orders) {
            SCOPED_TRACE(name);
            // A new reader for each order, so that strips held from the previous order cannot hide
            // a difference.
            auto file = open();
            for (int16_t k : order) {
                const StripOutcome got = ReadOne(*file, k);
                // Comparing to a bool with a message of its own keeps the contents of whole strips
                // out of the failure text. The fault and the size are enough to locate a mismatch.
                ASSERT_TRUE(got == alone[size_t(k)])
                    << "strip " << k << ": fault \"" << got.Fault << "\" and " << got.Bytes.size()
                    << " bytes, alone \"" << alone[size_t(k)].Fault << "\" and "
                    << alone[size_t(k)].Bytes.size() << " bytes";
            }
        }
    }

    // Files past the largest read ahead (1 MiB), with strips of one row, of several rows, and the
    // pseudo-strips of one strip, whole or cut off in a strip or in a strip table.
    TBytes RgbRows() { return RgbFile(1000, 900, { .RowsPerStrip = 1 }); }
    // The pixel data is 2700000, 1260000 and 1250000 bytes in the first three files, each above
    // 1048576, so one read ahead cannot cover a whole file.
    const ReadAheadCase ReadAheadCases[] = {
        { "RgbOneRowPerStrip", RgbRows },
        { "RgbThreeRowsShortCounts",
            [] { return RgbFile(700, 600, { .RowsPerStrip = 3, .CountsType = ttShort }); } },
        { "GreyOneStrip", [] { return MakeGreyTiff(2500, 500, PatternGrey); } },
        { "CutInAStrip",
            [] {
                TBytes f = RgbRows();
                // Leaves about three fifths, which is still more than 1 MiB. Strips past the cut
                // must fault in every order, and strips before it must not suffer from a read
                // ahead that runs into the end.
                f.resize(f.size() * 3 / 5 + 1234);
                return f;
            } },
        { "CountsTableCutShort", [] { return WithCountsTableCutAfter(RgbRows(), 600); } },
    };

    INSTANTIATE_TEST_SUITE_P(Tiff, ReadAhead, ::testing::ValuesIn(ReadAheadCases),
        [](const auto& test) { return std::string(test.param.Name); });

    // ---- GetPixel ----------------------------------------------------------------------------

    TEST(GetPixel, OutsideTheImageIsBlackWithoutReadingTheFile)
    {
        TTempDir dir;
        auto file = Reader(RgbFile(5, 3, { .RowsPerStrip = 2 }));
        ASSERT_EQ(file->ReadHeader(), 0);
        WriteBytes("in.tif", {}); // any read would now fail
        struct Point {
            int16_t X, Y;
        };
        // The image is 5 x 3. The points lie just outside each of its four edges, then at the
        // lowest coordinates and at the highest x in a valid row.
        for (Point p : { Point { 0, 1 }, Point { 6, 1 }, Point { 1, 4 }, Point { 1, 0 },
                 Point { -32768, -32768 }, Point { 32767, 2 } }) {
            SCOPED_TRACE(testing::Message() << p.X << ", " << p.Y);
            // Starting from 9 shows that black is really stored along with the result 2.
            uint8_t r = 9, g = 9, b = 9;
            EXPECT_EQ(file->GetPixel(p.X, p.Y, r, g, b), 2);
            EXPECT_EQ((TRgb { r, g, b }), (TRgb { 0, 0, 0 }));
        }
        // Still 0, so no load was even begun for a point outside.
        EXPECT_EQ(file->BufStrip[0], 0);
    }

    TEST(GetPixel, PixelBeyondTheLoadedBytesIsRangeCheckError)
    {
        TTempDir dir;
        // Strip 1 should hold two rows of 30 bytes but declares only 40.
        TTiffBuilder b;
        TBytes samples = RgbSamples(10, 4, PatternRgb);
        // The strip ends 40 bytes in, after three pixels and one byte of row 2. The next strip
        // starts at sample 60, the proper start of row 3, so it is complete.
        b.AddStrip(TBytes(samples.begin(), samples.begin() + 40));
        b.AddStrip(TBytes(samples.begin() + 60, samples.end()));
        b.AddEntry(256, ttShort, 1, 10);
        b.AddEntry(257, ttShort, 1, 4);
        b.AddValues(258, ttShort, { 8, 8, 8 });
        b.AddEntry(262, ttShort, 1, 2);
        b.AddStripOffsets(ttLong);
        b.AddEntry(277, ttShort, 1, 3);
        b.AddEntry(278, ttShort, 1, 2);
        b.AddStripByteCounts(ttLong);
        auto file = Reader(b.Build());
        ASSERT_EQ(file->ReadHeader(), 0);
        uint8_t r, g, bl;
        EXPECT_EQ(file->GetPixel(10, 1, r, g, bl), 0);
        EXPECT_EQ((TRgb { r, g, bl }), PatternRgb(10, 1));
        // Pixel (4, 2) is at bytes 39 to 41: its first byte is loaded, the others are not.
        EXPECT_EQ(FaultOf([&] { file->GetPixel(4, 2, r, g, bl); }), msg::RangeCheckError);
        // Bytes 57 to 59, wholly past the 40 loaded ones, unlike the pixel before, which is only
        // partly missing.
        EXPECT_EQ(FaultOf([&] { file->GetPixel(10, 2, r, g, bl); }), msg::RangeCheckError);
        EXPECT_EQ(file->GetPixel(10, 4, r, g, bl), 0);
        EXPECT_EQ((TRgb { r, g, bl }), PatternRgb(10, 4));
    }

    TEST(GetPixel, JumpsBetweenStrips)
    {
        TTempDir dir;
        auto file = Reader(RgbFile(9, 9, { .RowsPerStrip = 2 }));
        ASSERT_EQ(file->ReadHeader(), 0);
        // With 2 rows per strip these rows lie in strips 5, 1, 3, 1, 4 and 2, so each call needs a
        // different strip from the one held. Rows 2 and 8 are second rows, which checks the row
        // offset inside a strip too.
        for (int16_t y : std::initializer_list<int16_t> { 9, 1, 5, 2, 8, 3 }) {
            uint8_t r, g, b;
            ASSERT_EQ(file->GetPixel(3, y, r, g, b), 0);
            EXPECT_EQ((TRgb { r, g, b }), PatternRgb(3, y)) << y;
        }
    }

    TEST(GetPixel, RowOffsetPast32767Overflows)
    {
        TTempDir dir;
        // Grey, rows of 4000 bytes in strips of 11 rows: row 9 of a strip starts at 36000. The
        // strip declares 32000 bytes, all of them 7.
        TTiffBuilder b;
        b.AddStrip(TBytes(32000, 7));
        // Strip 2 holds row 12 alone and declares a single byte of it.
        b.AddStrip(TBytes(1, 8));
        b.AddEntry(256, ttShort, 1, 4000);
        b.AddEntry(257, ttShort, 1, 12);
        b.AddEntry(258, ttShort, 1, 8);
        b.AddEntry(262, ttShort, 1, 1);
        b.AddStripOffsets(ttLong);
        b.AddEntry(277, ttShort, 1, 1);
        b.AddEntry(278, ttShort, 1, 11);
        b.AddStripByteCounts(ttShort);
        auto file = Reader(b.Build());
        ASSERT_EQ(file->ReadHeader(), 0);
        uint8_t r, g, bl;
        // Row 10 has index 9 in its strip, and 9 * 4000 = 36000 exceeds 32767. The overflow is
        // reported before any bounds check on the offset.
        EXPECT_EQ(FaultOf([&] { file->GetPixel(1, 10, r, g, bl); }), msg::IntegerOverflow);
        // Row 4 starts at 12000. That is inside the 32000 loaded bytes but past the 10240 that
        // pixels can reach, so the fault is one of range.
        EXPECT_EQ(FaultOf([&] { file->GetPixel(1, 4, r, g, bl); }), msg::RangeCheckError);
        // Offset 4000 + 3999 = 7999 is within reach.
        EXPECT_EQ(file->GetPixel(4000, 2, r, g, bl), 0);
        EXPECT_EQ(r, 7);
        EXPECT_EQ(file->GetPixel(1, 12, r, g, bl), 0);
        EXPECT_EQ(r, 8);
        // Offset 1 in a strip of one byte: here the loaded length is the limit, not the 10240
        // bytes.
        EXPECT_EQ(FaultOf([&] { file->GetPixel(2, 12, r, g, bl); }), msg::RangeCheckError);
    }

    // An image without Kind is accepted, and GetPixel returns 0 but leaves the caller's variables
    // as they were. The result 0 alone therefore does not prove that a colour was stored.
    TEST(GetPixel, WithoutKindStoresNothing)
    {
        TTempDir dir;
        TTiffBuilder b = RgbBuilder(4, 5);
        b.RemoveEntry(258);
        b.RemoveEntry(262);
        b.RemoveEntry(277);
        auto file = Reader(b.Build());
        ASSERT_EQ(file->ReadHeader(), 0);
        // Three different values other than 0, so that stored black or swapped channels would be
        // noticed.
        uint8_t r = 5, g = 6, bl = 7;
        EXPECT_EQ(file->GetPixel(2, 2, r, g, bl), 0);
        EXPECT_EQ((TRgb { r, g, bl }), (TRgb { 5, 6, 7 }));
    }

    // In a file with several strips ReadHeader keeps the 0 that it finds, whereas for a single
    // strip it becomes 1. The division that finds the strip of a row then faults in GetPixel.
    TEST(GetPixel, RowsPerStripZeroInAMultiStripFile)
    {
        TTempDir dir;
        TTiffBuilder b = RgbBuilder(4, 6, { .RowsPerStrip = 2 });
        b.SetEntry(278, ttShort, 1, 0);
        auto file = Reader(b.Build());
        ASSERT_EQ(file->ReadHeader(), 0);
        uint8_t r, g, bl;
        EXPECT_EQ(FaultOf([&] { file->GetPixel(1, 1, r, g, bl); }), msg::DivisionByZero);
    }

} // namespace
} // namespace anulex::test
