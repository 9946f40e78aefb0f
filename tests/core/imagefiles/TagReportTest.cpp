// The TIFF tag report, line by line, its ERROR lines and faults, and how it replaces the report
// file.
#include "core/imagefiles/TagReport.h"
#include "core/imagefiles/WrittenFiles.h"
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"
#include "support/FaultText.h"
#include "support/TestFiles.h"
#include "support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace anulex::test {
namespace {

    namespace fs = std::filesystem;

    // Each line gets its own CR LF, the last one too, so the result equals a whole report and not
    // just a part of one. An empty list gives an empty string.
    std::string Lines(const std::vector<std::string>& lines)
    {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\r\n";
        return text;
    }

    // These two lines open a report once the TIFF header is accepted. A report that consists of an
    // ERROR line has neither of them, so the error cases leave them out.
    const std::string Heading = "Tag   Contents";
    const std::string Rule = "-----|----------------------------";

    // The report of the file in.tif through both forms, which must agree.
    std::string ReportOf(const TBytes& tiff, bool* listed = nullptr)
    {
        // All names here are relative, so a caller needs a live TTempDir before it calls this.
        // in.tif and Temp.txt stay behind in that folder for further checks by the test.
        WriteBytes("in.tif", tiff);
        const bool toFile = WriteTagReport("in.tif", "Temp.txt");
        std::string text;
        const bool toText = WriteTagReportText("in.tif", text);
        // The result tells a listed directory (true) from a report that holds only an ERROR line
        // (false). A fault raised in either form passes through to the test, so cases that expect
        // one call the two forms directly.
        EXPECT_EQ(toFile, toText);
        EXPECT_EQ(ReadText("Temp.txt"), text);
        if (listed)
            *listed = toFile;
        return text;
    }

    // Only names are collected, not contents, and subfolders are not entered. The set makes two
    // snapshots comparable whatever order the directory is read in, so a file left behind by a
    // failed report shows up as a difference.
    std::set<std::string> FolderEntries()
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(fs::current_path()))
            names.insert(entry.path().filename().string());
        return names;
    }

    // The numbers depend on each other: 76 rows at 8 rows per strip make 9 full strips and one of
    // 4 rows, hence 10. Ten LONG offsets of 4 bytes from 188 end at 228, which is where the table
    // of byte counts starts.
    TEST(TagReport, SampleReportOfTheWrittenRgbFile)
    {
        TTempDir dir;
        WriteTiff("sample.tif", false, 384, 76);
        bool listed = false;
        EXPECT_EQ(ReportOf(ReadBytes("sample.tif"), &listed),
            "Tag   Contents\r\n"
            "-----|----------------------------\r\n"
            "254  NewSubFileType = 0\r\n"
            "256  Width  = 384\r\n"
            "257  Height = 76\r\n"
            "258  Bits/Sample = 8, 8, 8\r\n"
            "259  Data is uncompressed\r\n"
            "262  RGB Image\r\n"
            "273  There are 10 strip offsets starting at offset 188 DataType = 4\r\n"
            "277  Samples/Pixel = 3\r\n"
            "278  Rows/Strip = 8\r\n"
            "279  There are 10 strip byte counts starting at offset 228 DataType = 3\r\n"
            "282  XResolution =    100\r\n"
            "283  YResolution =    100\r\n"
            "296  Resolution Unit is INCH\r\n"
            "305  Software = Zentrovalisk Special\r\n");
        EXPECT_TRUE(listed);
    }

    // The tags are deliberately not ascending, and the expected lines keep the order of the
    // entries, so the report may not sort them. A tag without a line of its own starts with two
    // spaces instead of its number.
    TEST(TagReport, UnusualEntriesInFileOrder)
    {
        TTempDir dir;
        TTiffBuilder b;
        b.AddEntry(339, ttShort, 1, 1);
        b.AddEntry(259, ttShort, 1, 5);
        b.AddEntry(262, ttShort, 1, 0);
        b.AddEntry(296, ttShort, 1, 4);
        EXPECT_EQ(ReportOf(b.Build()),
            Lines({ Heading, Rule,
                "  Unkown directory entry. Tag = 339 DataType = 3 Count = 1 Contents = 1",
                "259  Datacompression = 5", "262  PhotometricInterpretation = 0",
                "296  Unknown Resolution Unit, value = 4" }));
    }

    // A directory of zero entries is still a listed one: the result is true and no ERROR line
    // appears.
    TEST(TagReport, EmptyDirectoryGivesTheHeadingOnly)
    {
        TTempDir dir;
        bool listed = false;
        EXPECT_EQ(ReportOf(TTiffBuilder().Build(), &listed), Lines({ Heading, Rule }));
        EXPECT_TRUE(listed);
    }

    // One directory entry and the single line it must produce. Value counts only while Blob is
    // empty; with a blob, the entry holds the blob's position and Value is ignored. Line is given
    // without its CR LF, which Lines adds.
    struct LineCase {
        const char* Name;
        uint16_t Tag, Type;
        uint32_t Count, Value;
        TBytes Blob; // when given, the value field is the blob's position
        std::string Line;
    };

    // The numerator comes first, then the denominator. The casts keep the bit pattern of negative
    // numbers, so -7 is stored as 0xFFFFFFF9 and must be read back as signed.
    TBytes Rational(int32_t num, int32_t den)
    {
        return Longs32({ static_cast<uint32_t>(num), static_cast<uint32_t>(den) });
    }
    // No NUL is added. A case that wants one passes an explicit length, as with the 20 letters of
    // the software name and a length of 21.
    TBytes Chars(const std::string& s) { return TBytes(s.begin(), s.end()); }
    // Packs four characters as they lie in a little-endian value field, the first in the lowest
    // byte: "abXY" becomes 0x59586261. The array of 5 admits only literals of four characters plus
    // their NUL. Going through uint8_t keeps a character above 127 from spreading its sign into
    // the higher bytes.
    uint32_t FieldOf(const char (&text)[5])
    {
        return static_cast<uint32_t>(static_cast<uint8_t>(text[0]))
            | static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8
            | static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16
            | static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
    }

    // Values of up to 4 bytes stand in the entry itself: two SHORTs 8 and 16 are 8 + 16 * 65536,
    // the low half first. Single numbers use all 32 bits, so 0x00010001 is 65537 and not 1, and
    // they print as signed. Resolutions round half away from zero (5/2 gives 3, -7/2 gives -4),
    // become 0 for a zero denominator, and are padded to 6 characters, which longer numbers
    // exceed. -2147483648 / -1 gives 2147483648, which does not fit a signed 32-bit result.
    const LineCase LineCases[] = {
        { "NewSubFileType", 254, ttLong, 1, 0, {}, "254  NewSubFileType = 0" },
        { "WidthNegative", 256, ttLong, 1, 0xFFFFFFFF, {}, "256  Width  = -1" },
        { "HeightLong", 257, ttLong, 1, 70000, {}, "257  Height = 70000" },
        { "BitsThree", 258, ttShort, 3, 0, Shorts16({ 16, 65535, 0 }),
            "258  Bits/Sample = 16, 65535, 0" },
        { "BitsOneInEntry", 258, ttShort, 1, 8, {}, "258  Bits/Sample = 8" },
        { "BitsTwoInEntry", 258, ttShort, 2, 8 | 16u << 16, {}, "258  Bits/Sample = 8, 16" },
        { "BitsFourAtOffset", 258, ttShort, 4, 0, Shorts16({ 8, 8, 8, 8 }),
            "258  Bits/Sample = 8, 8, 8, 8" },
        { "BitsNone", 258, ttShort, 0, 0, {}, "258  Bits/Sample = " },
        { "BitsSixteenAtOffset", 258, ttShort, 16, 0,
            Shorts16({ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 }),
            "258  Bits/Sample = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16" },
        { "BitsMoreThanShown", 258, ttShort, 65535, 0, TBytes(2 * 65535, 0),
            "258  Bits/Sample = 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ..." },
        { "Uncompressed", 259, ttShort, 1, 1, {}, "259  Data is uncompressed" },
        { "CompressionPadded", 259, ttShort, 1, 0x00010001, {}, "259  Datacompression = 65537" },
        { "Rgb", 262, ttShort, 1, 2, {}, "262  RGB Image" },
        { "Grey", 262, ttShort, 1, 1, {}, "262  Greyscale image" },
        { "Palette", 262, ttShort, 1, 3, {}, "262  PhotometricInterpretation = 3" },
        { "PhotometricNegative", 262, ttLong, 1, 0xFFFFFFFE, {},
            "262  PhotometricInterpretation = -2" },
        { "OffsetsTable", 273, ttLong, 10, 188, {},
            "273  There are 10 strip offsets starting at offset 188 DataType = 4" },
        { "OffsetsSingle", 273, ttLong, 1, 225, {},
            "273  There is a single strip starting at offset 225" },
        { "OffsetsCountZero", 273, ttShort, 0, 7, {},
            "273  There is a single strip starting at offset 7" },
        { "SamplesPerPixel", 277, ttShort, 1, 3, {}, "277  Samples/Pixel = 3" },
        { "RowsPerStrip", 278, ttLong, 1, 8, {}, "278  Rows/Strip = 8" },
        { "CountsTable", 279, ttShort, 10, 228, {},
            "279  There are 10 strip byte counts starting at offset 228 DataType = 3" },
        // Two SHORT counts stand in the entry; the line gives the value field as one number.
        { "CountsTwoInEntry", 279, ttShort, 2, 10200 | 10200u << 16, {},
            "279  There are 2 strip byte counts starting at offset 668477400 DataType = 3" },
        { "CountsSingle", 279, ttShort, 1, 10200, {},
            "279  There is a single strip byte count of 10200" },
        { "CountsCountZero", 279, ttLong, 0, 0, {},
            "279  There is a single strip byte count of 0" },
        { "XRes72", 282, ttRational, 1, 0, Rational(72, 1), "282  XResolution =     72" },
        { "XRes300", 282, ttRational, 1, 0, Rational(300, 1), "282  XResolution =    300" },
        { "XResThird", 282, ttRational, 1, 0, Rational(1, 3), "282  XResolution =      0" },
        { "XResDenominatorZero", 282, ttRational, 1, 0, Rational(5, 0),
            "282  XResolution =      0" },
        { "XResHalfUp", 282, ttRational, 1, 0, Rational(1, 2), "282  XResolution =      1" },
        { "XResHalfAwayFromZero", 282, ttRational, 1, 0, Rational(5, 2),
            "282  XResolution =      3" },
        { "XResNegativeHalf", 282, ttRational, 1, 0, Rational(-7, 2), "282  XResolution =     -4" },
        { "XResNegativeDenominator", 282, ttRational, 1, 0, Rational(7, -2),
            "282  XResolution =     -4" },
        { "XResNegativeSmall", 282, ttRational, 1, 0, Rational(-1, 3),
            "282  XResolution =      0" },
        { "XResWide", 282, ttRational, 1, 0, Rational(1234567, 1), "282  XResolution = 1234567" },
        { "XResLargest", 282, ttRational, 1, 0, Rational(-2147483647 - 1, -1),
            "282  XResolution = 2147483648" },
        { "YRes", 283, ttRational, 1, 0, Rational(200, 3), "283  YResolution =     67" },
        { "YResDenominatorZero", 283, ttRational, 1, 0, Rational(0, 0),
            "283  YResolution =      0" },
        { "Planar", 284, ttShort, 1, 1, {}, "284  PlanarConfiguration = 1" },
        { "UnitNone", 296, ttShort, 1, 1, {}, "296  Resolution Unit is not defined" },
        { "UnitInch", 296, ttShort, 1, 2, {}, "296  Resolution Unit is INCH" },
        { "UnitCm", 296, ttShort, 1, 3, {}, "296  Resolution Unit is CM" },
        { "UnitPadded", 296, ttShort, 1, 0x00010002, {},
            "296  Unknown Resolution Unit, value = 65538" },
        { "UnitNegative", 296, ttLong, 1, 0xFFFFFFFF, {},
            "296  Unknown Resolution Unit, value = -1" },
        { "Software", 305, ttAscii, 21, 0, Chars(std::string("Zentrovalisk Special", 21)),
            "305  Software = Zentrovalisk Special" },
        { "SoftwareWithoutNul", 305, ttAscii, 5, 0, Chars("Hello"), "305  Software = Hello" },
        { "SoftwareStopsAtNul", 305, ttAscii, 8, 0, Chars(std::string("ab\0cdefg", 8)),
            "305  Software = ab" },
        { "SoftwareCutTo255", 305, ttAscii, 300, 0, Chars(std::string(300, 'x')),
            "305  Software = " + std::string(255, 'x') },
        { "SoftwareInEntry", 305, ttAscii, 4, FieldOf("abc\0"), {}, "305  Software = abc" },
        { "SoftwareShortInEntry", 305, ttAscii, 2, FieldOf("abXY"), {}, "305  Software = ab" },
        { "SoftwareEmpty", 305, ttAscii, 0, FieldOf("abcd"), {}, "305  Software = " },
        { "Unknown", 339, ttShort, 1, 1, {},
            "  Unkown directory entry. Tag = 339 DataType = 3 Count = 1 Contents = 1" },
        { "UnknownLargest", 65535, 65535, 65535, 0x80000000, {},
            "  Unkown directory entry. Tag = 65535 DataType = 65535 Count = 65535 Contents = "
            "-2147483648" },
    };

    // Holds no state of its own; it only gives the suite a name and its parameter type.
    class TagReportLine : public ::testing::TestWithParam<LineCase> { };

    // Each case builds a file with exactly one entry, so anything beyond the heading, the rule and
    // the expected line is a failure.
    TEST_P(TagReportLine, IsExact)
    {
        const LineCase& c = GetParam();
        TTempDir dir;
        TTiffBuilder b;
        // An empty blob cannot be told from no blob at all, so cases with a count of 0, such as
        // BitsNone, take this branch and set the value field directly.
        if (c.Blob.empty())
            b.AddEntry(c.Tag, c.Type, c.Count, c.Value);
        else
            b.AddEntryAtBlob(c.Tag, c.Type, c.Count, b.AddBlob(c.Blob));
        EXPECT_EQ(ReportOf(b.Build()), Lines({ Heading, Rule, c.Line }));
    }

    // The case names become part of the test names, so they must be unique within the table and
    // consist of letters, digits and underscores.
    INSTANTIATE_TEST_SUITE_P(Lines, TagReportLine, ::testing::ValuesIn(LineCases),
        [](const auto& test) { return std::string(test.param.Name); });

    // Turns a braced list into a file exactly as spelled out, which allows files that end in the
    // middle of a header or an entry, or whose directory claims more entries than follow.
    TBytes Raw(const std::vector<uint8_t>& bytes) { return bytes; }

    // An empty Fault selects the Report check, so a case fills in one of the two. Fault is a view
    // and does not own its text, which has to outlive the table.
    struct ErrorCase {
        const char* Name;
        TBytes File;
        std::string Report; // the whole report, or
        std::string_view Fault; // the fault raised
    };

    // Apart from the mark and the version this is a complete file with a Width entry. The expected
    // report has no line for that entry, so the header must be judged before anything is listed.
    TBytes Header(const std::string& order, uint16_t version)
    {
        TTiffBuilder b;
        b.SetHeader(order, version);
        b.AddEntry(256, ttShort, 1, 1);
        return b.Build();
    }
    // The value goes into the entry unaltered, so a case can point an offset outside the small
    // file or give a count that is too large.
    TBytes WithEntry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
    {
        TTiffBuilder b;
        b.AddEntry(tag, type, count, value);
        return b.Build();
    }

    // One entry whose value field is the position of a blob, the last bytes of the file.
    TBytes WithBlobEntry(uint16_t tag, uint32_t count, const TBytes& blob)
    {
        // The count may exceed what the blob holds. Since the blob ends the file, 17 SHORTs
        // claimed over a blob of 16 reach 2 bytes past the end.
        TTiffBuilder b;
        b.AddEntryAtBlob(tag, tag == 305 ? ttAscii : ttShort, count, b.AddBlob(blob));
        return b.Build();
    }

    // A wrong mark or version gives an ERROR line; a file that ends too early gives a fault. The
    // offset bytes A0 86 01 00 mean 100000, far beyond that 10-byte file. EntryCutOff announces 2
    // entries, but the file stops 2 bytes into the second. The directories of 32768 and 65535
    // entries end right after their count, so getting a range check error and not a read error
    // shows that the count is tested before any entry is read.
    const ErrorCase ErrorCases[] = {
        { "BigEndian", Header("MM", 42), Lines({ "ERROR: Not a PC TIFF file" }), "" },
        { "Version43", Header("II", 43), Lines({ "ERROR: Not a PC TIFF file" }), "" },
        { "MixedMark", Header("IM", 42), Lines({ "ERROR: Not a PC TIFF file" }), "" },
        { "EightOtherBytes", Raw({ 'G', 'I', 'F', '8', '9', 'a', 0, 0 }),
            Lines({ "ERROR: Not a PC TIFF file" }), "" },
        { "SevenBytes", Raw({ 'I', 'I', 42, 0, 8, 0, 0 }), "", msg::ReadBeyondEnd },
        { "HeaderWithoutDirectory", Raw({ 'I', 'I', 42, 0, 8, 0, 0, 0 }), "", msg::ReadBeyondEnd },
        { "DirectoryPastTheEnd", Raw({ 'I', 'I', 42, 0, 0xA0, 0x86, 1, 0, 0, 0 }), "",
            msg::ReadBeyondEnd },
        { "DirectoryAtNegativeOffset", Raw({ 'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0xFF }), "",
            msg::ReadBeyondEnd },
        { "EntryCutOff",
            Raw({ 'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0, 0, 1, 3, 0, 1, 0, 0, 0, 5, 0, 0, 0, 1, 1 }),
            "", msg::ReadBeyondEnd },
        { "BitsPastTheEnd", WithEntry(258, ttShort, 3, 1000), "", msg::ReadBeyondEnd },
        // Values past the ones shown are not read, but must be in the file all the same.
        { "BitsNotShownPastTheEnd", WithBlobEntry(258, 17, Shorts16(std::vector<uint16_t>(16, 8))),
            "", msg::ReadBeyondEnd },
        { "SoftwareNotShownPastTheEnd", WithBlobEntry(305, 300, TBytes(299, 'x')), "",
            msg::ReadBeyondEnd },
        { "XResPastTheEnd", WithEntry(282, ttRational, 1, 20), "", msg::ReadBeyondEnd },
        { "YResAtNegativeOffset", WithEntry(283, ttRational, 1, 0xFFFFFFF0), "",
            msg::ReadBeyondEnd },
        { "SoftwarePastTheEnd", WithEntry(305, ttAscii, 30, 10), "", msg::ReadBeyondEnd },
        { "DirectoryOf32768Entries", Raw({ 'I', 'I', 42, 0, 8, 0, 0, 0, 0x00, 0x80 }), "",
            msg::RangeCheckError },
        { "DirectoryOf65535Entries", Raw({ 'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF }), "",
            msg::RangeCheckError },
        { "EntryCountAbove65535", WithEntry(339, ttShort, 65536, 1), "", msg::RangeCheckError },
    };

    class TagReportError : public ::testing::TestWithParam<ErrorCase> { };

    // Both forms are held to the same outcome: ReportOf compares them for ERROR lines, and the
    // fault branch calls each in turn.
    TEST_P(TagReportError, GivesItsLineOrFault)
    {
        const ErrorCase& c = GetParam();
        TTempDir dir;
        if (c.Fault.empty()) {
            // Starts as true, so the check for false below passes only if the call really reported
            // that nothing was listed.
            bool listed = true;
            EXPECT_EQ(ReportOf(c.File, &listed), c.Report);
            EXPECT_FALSE(listed);
            return;
        }
        WriteBytes("in.tif", c.File);
        EXPECT_EQ(FaultOf([] { WriteTagReport("in.tif", "Temp.txt"); }), c.Fault);
        // Temp.txt did not exist before, so a fault must not leave a partial or empty report under
        // that name.
        EXPECT_FALSE(FileExists("Temp.txt"));
        std::string text;
        EXPECT_EQ(FaultOf([&] { WriteTagReportText("in.tif", text); }), c.Fault);
    }

    INSTANTIATE_TEST_SUITE_P(Errors, TagReportError, ::testing::ValuesIn(ErrorCases),
        [](const auto& test) { return std::string(test.param.Name); });

    // The largest directory the report lists: its last entry ends the listing, with nothing read
    // beyond the directory (the next-directory field, then the end of the file, follow it).
    // Every entry here holds the most Bits/Sample values an entry can, yet the report stays
    // small: each line shows a bounded part of them.
    TEST(TagReport, DirectoryOf32767EntriesIsListedToItsEnd)
    {
        TTempDir dir;
        TTiffBuilder b;
        // All entries share this one blob of 131070 bytes. A blob for each entry would bring the
        // file to about 4 GB.
        const int bits = b.AddBlob(TBytes(2 * 65535, 0));
        // 32767 is the last accepted count; DirectoryOf32768Entries in ErrorCases covers the first
        // refused one.
        for (int k = 0; k < 32767; ++k)
            b.AddEntryAtBlob(258, ttShort, 65535, bits);
        // Sixteen values are shown and the dots stand for the other 65519. That makes 72 bytes a
        // line and about 2.4 MB in all, where writing out every value would take over 6 GB.
        const std::string line
            = "258  Bits/Sample = 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ...\r\n";
        std::string expected = Lines({ Heading, Rule });
        for (int k = 0; k < 32767; ++k)
            expected += line;
        bool listed = false;
        const std::string report = ReportOf(b.Build(), &listed);
        EXPECT_TRUE(listed);
        // The sizes are compared first because they are short to print. The text check below uses
        // EXPECT_TRUE, so a mismatch there does not print both long strings.
        EXPECT_EQ(report.size(), expected.size());
        EXPECT_TRUE(report == expected);
    }

    // The expanded name: absolute, "." and ".." resolved, the letters as they were.
    TEST(TagReport, FileNotFoundShowsTheExpandedName)
    {
        TTempDir dir;
        // The last case needs a real folder of this name, to show that a folder counts as a file
        // not found.
        fs::create_directory("sub");
        const std::string here = fs::current_path().string();
        struct Case {
            std::string Name, Expanded;
        };
        const Case cases[] = {
            { "MiXed.TIF", here + "/MiXed.TIF" }, { "./sub/../missing.tif", here + "/missing.tif" },
            { "sub//./Gone.Tif", here + "/sub/Gone.Tif" },
            { here + "/sub/../sub/x.tif", here + "/sub/x.tif" },
            { "sub", here + "/sub" }, // a folder is not a file
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            // A TIFF that is not found gives a report of one ERROR line and the result false, not
            // a fault. Each pass also replaces the report of the pass before.
            EXPECT_FALSE(WriteTagReport(c.Name, "Temp.txt"));
            EXPECT_EQ(ReadText("Temp.txt"), Lines({ "ERROR: File not found: " + c.Expanded }));
            std::string text;
            EXPECT_FALSE(WriteTagReportText(c.Name, text));
            EXPECT_EQ(text, Lines({ "ERROR: File not found: " + c.Expanded }));
        }
    }

    TEST(TagReport, ExistingReportIsReplacedNotAppended)
    {
        TTempDir dir;
        // The old text is much longer than the new report, so writing over its start without
        // cutting the rest would leave a tail of z that the comparison catches.
        WriteText("Temp.txt", std::string(5000, 'z'));
        EXPECT_EQ(ReportOf(TTiffBuilder().Build()), Lines({ Heading, Rule }));
        EXPECT_EQ(ReadText("Temp.txt"), Lines({ Heading, Rule }));
    }

    // A report cut short by a fault leaves the previous report as it was and no new file beside
    // it; the text form holds the lines before the fault.
    TEST(TagReport, FaultLeavesThePreviousReport)
    {
        TTempDir dir;
        WriteText("Temp.txt", "previous report\r\n");
        TTiffBuilder b;
        b.AddEntry(256, ttShort, 1, 7);
        // The rational is said to lie at 5000, far past the end of this small file. Placed between
        // two good entries, it shows that the line before it is kept and the Height entry after it
        // is never reached.
        b.AddEntry(282, ttRational, 1, 5000);
        b.AddEntry(257, ttShort, 1, 9);
        WriteBytes("in.tif", b.Build());
        // Taken after in.tif and the old report exist, so that only files made by the failing call
        // can change the listing.
        const auto before = FolderEntries();
        EXPECT_EQ(FaultOf([] { WriteTagReport("in.tif", "Temp.txt"); }), msg::ReadBeyondEnd);
        EXPECT_EQ(ReadText("Temp.txt"), "previous report\r\n");
        EXPECT_EQ(FolderEntries(), before);
        // The old content must be gone afterwards, which shows that the text form clears its
        // argument and does not append to it.
        std::string text = "stale";
        EXPECT_EQ(FaultOf([&] { WriteTagReportText("in.tif", text); }), msg::ReadBeyondEnd);
        EXPECT_EQ(text, Lines({ Heading, Rule, "256  Width  = 7" }));
    }

    // A report that cannot be placed raises a fault, unlike a TIFF that cannot be found. An empty
    // report name counts as not found, while the name of an existing folder is denied and the
    // folder stays.
    TEST(TagReport, ReportInAMissingFolderIsAFault)
    {
        TTempDir dir;
        WriteBytes("in.tif", TTiffBuilder().Build());
        EXPECT_EQ(FaultOf([] { WriteTagReport("in.tif", "nowhere/Temp.txt"); }), msg::FileNotFound);
        EXPECT_EQ(FaultOf([] { WriteTagReport("in.tif", ""); }), msg::FileNotFound);
        fs::create_directory("folder");
        EXPECT_EQ(FaultOf([] { WriteTagReport("in.tif", "folder"); }), msg::FileAccessDenied);
        EXPECT_TRUE(fs::is_directory("folder"));
    }

    // The report is never written over the file it reports on, by whatever name it is reached.
    TEST(TagReport, RefusesToWriteOverTheTiff)
    {
        // Setup gives the TIFF its final name or links it, and the two names are then passed to
        // the report. A ReportName that starts with $PWD is completed in the loop, because the
        // temporary folder is not known when the table is built.
        struct Case {
            const char* Name;
            std::function<void()> Setup; // the TIFF is tiff.bin before Setup
            std::string TiffName, ReportName;
        };
        // Comparing names is not enough for these cases. Normalising the path settles the first
        // three, but a hard link shares only the file itself with the TIFF, and the symlinks have
        // to be followed, from the report's side in one case and from the TIFF's side in the
        // other.
        const Case cases[] = {
            { "TiffNamedLikeTheReport", [] { fs::rename("tiff.bin", "Temp.txt"); }, "Temp.txt",
                "Temp.txt" },
            { "OtherSpellingOfTheName", [] { fs::rename("tiff.bin", "Temp.txt"); },
                "./sub/../Temp.txt", "Temp.txt" },
            { "AbsoluteReportName", [] { fs::rename("tiff.bin", "Temp.txt"); }, "Temp.txt",
                "$PWD/Temp.txt" },
            { "ReportIsAHardLink", [] { fs::create_hard_link("tiff.bin", "Temp.txt"); }, "tiff.bin",
                "Temp.txt" },
            { "ReportIsASymlink", [] { fs::create_symlink("tiff.bin", "Temp.txt"); }, "tiff.bin",
                "Temp.txt" },
            { "TiffIsASymlinkToTheReport",
                [] {
                    fs::rename("tiff.bin", "Temp.txt");
                    fs::create_symlink("Temp.txt", "link.tif");
                },
                "link.tif", "Temp.txt" },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            // Declared inside the loop so that each case starts in a fresh folder, without the
            // links and renamed files of the one before.
            TTempDir dir;
            // The path ./sub/../Temp.txt resolves only if sub exists, because the system looks up
            // each folder on the way before it applies "..".
            fs::create_directory("sub");
            WriteTiff("tiff.bin", false, 20, 20);
            const TBytes tiff = ReadBytes("tiff.bin");
            c.Setup();
            const auto before = FolderEntries();
            // Resolved before the call, so the check afterwards reads the file that held the TIFF,
            // even if the call had put something else in place of a link.
            const std::string tiffPath = fs::canonical(c.TiffName).string();
            // rfind with position 0 matches only at the start of the string, so this is a prefix
            // test. Cutting 4 characters leaves /Temp.txt to go after the current folder.
            const std::string reportName = c.ReportName.rfind("$PWD", 0) == 0
                ? fs::current_path().string() + c.ReportName.substr(4)
                : c.ReportName;
            EXPECT_EQ(
                FaultOf([&] { WriteTagReport(c.TiffName, reportName); }), msg::ReportOverSource);
            // The refusal has to come before anything is written: the bytes are unchanged and no
            // extra file has appeared beside them.
            EXPECT_EQ(ReadBytes(tiffPath), tiff);
            EXPECT_EQ(FolderEntries(), before);
        }
    }

    // A link planted under the report's name is replaced by the report; what it points to is not
    // touched, and a dangling link does not create its target.
    TEST(TagReport, PlantedSymlinkIsNotFollowed)
    {
        TTempDir dir;
        fs::create_directory("other");
        WriteText("other/victim.txt", "keep me");
        WriteBytes("in.tif", TTiffBuilder().Build());
        for (const char* target : { "other/victim.txt", "other/absent.txt" }) {
            SCOPED_TRACE(target);
            // Removes whatever the name itself holds: nothing in the first pass, the finished
            // report in the second. fs::remove does not fail when there is nothing to remove, and
            // it would take away a link, not its target.
            fs::remove("Temp.txt");
            fs::create_symlink(target, "Temp.txt");
            EXPECT_TRUE(WriteTagReport("in.tif", "Temp.txt"));
            // The name must now belong to a regular file. If the text had been written through the
            // link, the link would still be here.
            EXPECT_FALSE(fs::is_symlink("Temp.txt"));
            EXPECT_EQ(ReadText("Temp.txt"), Lines({ Heading, Rule }));
        }
        EXPECT_EQ(ReadText("other/victim.txt"), "keep me");
        EXPECT_FALSE(FileExists("other/absent.txt"));
        // The full listing also rules out a temporary file left over from replacing the link.
        EXPECT_EQ(FolderEntries(), (std::set<std::string> { "Temp.txt", "in.tif", "other" }));
    }

    // A link at the report's name that leads to a device or a pipe is neither written through
    // nor replaced; nothing is created.
    TEST(TagReport, LinkToADeviceOrAPipeIsRefused)
    {
        TTempDir dir;
        WriteBytes("in.tif", TTiffBuilder().Build());
        // The pipe must exist before it is opened below, and the test cannot go on without it,
        // hence ASSERT.
        ASSERT_EQ(::mkfifo("pipe", 0600), 0);
        // A reader that never blocks, so that a report wrongly sent into the pipe shows in it.
        const int reader = ::open("pipe", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        for (const char* target : { "pipe", "/dev/null" }) {
            SCOPED_TRACE(target);
            fs::remove("Temp.txt");
            fs::create_symlink(target, "Temp.txt");
            // The link is already part of this snapshot, so an equal listing afterwards means that
            // nothing was added or removed.
            const auto before = FolderEntries();
            EXPECT_EQ(FaultOf([] { WriteTagReport("in.tif", "Temp.txt"); }), msg::FileAccessDenied);
            // The refusal leaves the link in place, whereas a link to an ordinary file, in the
            // test above, is replaced.
            EXPECT_TRUE(fs::is_symlink("Temp.txt"));
            EXPECT_EQ(FolderEntries(), before);
        }
        char byte = 0;
        // With no writer and no data, read returns 0, and it returns -1 if a writer is still open
        // but has sent nothing. Only a byte that arrived gives 1, so both other results pass.
        EXPECT_LE(::read(reader, &byte, 1), 0) << "the report went into the pipe";
        ::close(reader);
        EXPECT_TRUE(fs::is_fifo("pipe"));
        // Replacing the link's target with a regular file would have changed its type, so the
        // types of the pipe and the device are checked at the end.
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
    }

} // namespace
} // namespace anulex::test
