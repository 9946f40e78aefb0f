// The files that the writers produce, read by independent programs: libtiff's tiffinfo and
// tiffdump, ImageMagick and Pillow for TIFF; netpbm and Pillow for PPM. For every TIFF, the tag
// report must list exactly the tags and values that tiffdump shows.
#include "core/imagefiles/TagReport.h"
#include "core/imagefiles/WrittenFiles.h"
#include "support/TestFiles.h"
#include "support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>

namespace anulex::test {
namespace {

    // Compares the pixels Pillow reads from an image file with a raw file of samples.
    const char* const PillowCheck = R"(import sys
from PIL import Image
name, mode, width, height, raw = sys.argv[1:6]
image = Image.open(name)
image.load()
if image.mode == 'P' and mode == 'RGB':  # a PNG of few colours comes as a palette image
    image = image.convert('RGB')
expected = open(raw, 'rb').read()
if image.mode != mode or image.size != (int(width), int(height)):
    print('read as', image.mode, image.size)
    sys.exit(1)
got = image.tobytes()
if got != expected:
    at = next((i for i in range(min(len(got), len(expected))) if got[i] != expected[i]),
              min(len(got), len(expected)))
    print('samples differ at', at, 'of', len(expected))
    sys.exit(1)
)";

    // A missing tool is a recorded failure, not a skip. ADD_FAILURE doesn't leave the caller, so
    // each caller must test the returned path for empty and return before it builds a command from
    // it.
    std::string RequireTool(const std::string& name)
    {
        std::string path = FindTool(name);
        if (path.empty())
            ADD_FAILURE() << name << " is not installed; scripts/setup installs it";
        return path;
    }

    // Runs a command with its output in a file, and returns the output; status set to the exit.
    std::string Output(const std::string& command, int& status)
    {
        status = RunCommand(command, "tool.out");
        // Read back at once, because the next call uses the same tool.out.
        return ReadText("tool.out");
    }

    // The script prints its finding and exits with 1 when mode, size or samples differ, and an
    // exception in Python also gives a nonzero exit. So the exit status is the verdict and the
    // captured output is only the explanation.
    void ExpectPillowReads(
        const std::string& file, const char* mode, int width, int height, const TBytes& samples)
    {
        WriteText("check.py", PillowCheck);
        WriteBytes("expected.raw", samples);
        int status = 0;
        std::string out = Output(SystemPython() + " check.py " + file + " " + mode + " "
                + std::to_string(width) + " " + std::to_string(height) + " expected.raw",
            status);
        EXPECT_EQ(status, 0) << "Pillow on " << file << ": " << out;
    }

    // One directory entry. The values stay text because their form depends on the tag: numbers to
    // split for most, a whole string for Software.
    struct TDumpEntry {
        uint32_t Tag, Type, Count;
        std::string Values; // as tiffdump prints them between < and >
    };

    std::vector<TDumpEntry> ParseTiffDump(const std::string& dump)
    {
        std::vector<TDumpEntry> entries;
        // The captures are tag, type, count and values: "ImageWidth (256) SHORT (3) 1<384>" gives
        // 256, 3, 1 and "384". Lines of another form, such as the dump's headings, are passed
        // over, so a caller must check the number of entries to notice one that didn't parse.
        const std::regex line(R"(^\S+ \((\d+)\) \S+ \((\d+)\) (\d+)<(.*)>$)");
        std::istringstream in(dump);
        std::string text;
        std::smatch m;
        while (std::getline(in, text))
            if (std::regex_match(text, m, line))
                entries.push_back({ static_cast<uint32_t>(std::stoul(m[1])),
                    static_cast<uint32_t>(std::stoul(m[2])),
                    static_cast<uint32_t>(std::stoul(m[3])), m[4] });
        return entries;
    }

    // Cuts at runs of white space. Empty text gives an empty list, on which the checks' v.at(0)
    // throws and so fails the test.
    std::vector<std::string> Split(const std::string& values)
    {
        std::vector<std::string> parts;
        std::istringstream in(values);
        std::string part;
        while (in >> part)
            parts.push_back(part);
        return parts;
    }

    // Little-endian, low byte first. The checked at() turns an offset beyond the file into an
    // exception, and so into a failed test instead of a stray read.
    uint32_t U16(const TBytes& b, size_t at) { return b.at(at) | (b.at(at + 1) << 8); }
    uint32_t U32(const TBytes& b, size_t at)
    {
        return U16(b, at) | (static_cast<uint32_t>(U16(b, at + 2)) << 16);
    }

    // The value V that a report line gives after its last " = " or "offset ".
    long long NumberAfter(const std::string& line, const std::string& marker)
    {
        // The last match counts. In "There are 10 strip offsets starting at offset 188 DataType =
        // 4" the word "offsets" doesn't match "offset ", and stoll stops after 188. It also skips
        // leading spaces, so padded fields parse too.
        size_t at = line.rfind(marker);
        if (at == std::string::npos)
            return -1;
        return std::stoll(line.substr(at + marker.size()));
    }

    // Checks one report line against the entry that tiffdump shows.
    void ExpectLineShows(const std::string& line, const TDumpEntry& e, const TBytes& file)
    {
        SCOPED_TRACE(line);
        const std::vector<std::string> v = Split(e.Values);
        const std::string tag = std::to_string(e.Tag);
        // Each report line opens with the tag number and two spaces. A mismatch means that report
        // and dump are out of step, so the remaining checks on this line are dropped; the caller
        // still goes on to the next line.
        ASSERT_EQ(line.substr(0, tag.size() + 2), tag + "  ");
        auto join = [&](const char* separator) {
            std::string s;
            for (size_t i = 0; i < v.size(); ++i)
                s += (i ? separator : "") + v[i];
            return s;
        };
        // A table of count values at the offset the line gives holds what tiffdump lists (it
        // lists the first values of a long table, then "...").
        auto expectTable = [&](long long at, int width) {
            // Catches the -1 of a marker not found before it is cast to an unsigned position. The
            // assertion leaves only this lambda.
            ASSERT_GE(at, 0);
            for (uint32_t i = 0; i < e.Count && i < v.size() && v[i] != "..."; ++i) {
                // Slots are 4 bytes for LONG offsets and 2 for SHORT counts: with the table at
                // 188, the third offset is read at 196.
                const size_t slot = static_cast<size_t>(at) + i * static_cast<size_t>(width);
                EXPECT_EQ(std::to_string(width == 4 ? U32(file, slot) : U16(file, slot)), v.at(i));
            }
        };
        switch (e.Tag) {
        case 254:
        case 256:
        case 257:
        case 277:
        case 278:
            // Only the number is compared for these single-value tags, not the wording before it.
            EXPECT_EQ(std::to_string(NumberAfter(line, " = ")), v.at(0));
            break;
        case 258:
            // The whole line must match: "8" for grey, "8, 8, 8" for RGB.
            EXPECT_EQ(line, tag + "  Bits/Sample = " + join(", "));
            break;
        case 259:
            EXPECT_EQ(v.at(0), "1");
            EXPECT_EQ(line, "259  Data is uncompressed");
            break;
        case 262:
            EXPECT_EQ(line, v.at(0) == "2" ? "262  RGB Image" : "262  Greyscale image");
            // The line above expects the greyscale text for any value but 2, so this check is what
            // rejects values other than 1 and 2.
            EXPECT_TRUE(v.at(0) == "1" || v.at(0) == "2");
            break;
        case 273:
        case 279: {
            const std::string what = e.Tag == 273 ? "offsets" : "byte counts";
            // The marker depends on the form of the line: a single byte count follows " of ",
            // while a single strip offset and the start of either table follow "offset ".
            const long long V
                = NumberAfter(line, e.Tag == 279 && e.Count == 1 ? " of " : "offset ");
            if (e.Count == 1) {
                EXPECT_EQ(std::to_string(V), v.at(0));
            } else {
                EXPECT_EQ(line,
                    tag + "  There are " + std::to_string(e.Count) + " strip " + what
                        + " starting at offset " + std::to_string(V)
                        + " DataType = " + std::to_string(e.Type));
                // The line then gives both counts read as one 32-bit number, the first in the low
                // half: two strips of 10200 bytes show as 10200 + 65536 * 10200 = 668477400. There
                // is no table to follow.
                if (e.Tag == 279 && e.Count == 2) // the two SHORT counts stand in the entry
                    EXPECT_EQ(V, std::stoll(v.at(0)) + 65536 * std::stoll(v.at(1)));
                else
                    expectTable(V, e.Type == 4 ? 4 : 2);
            }
            break;
        }
        case 282:
        case 283:
            // tiffdump prints the rational as a decimal number and the report gives a whole one,
            // so the dump's value is rounded before the comparison.
            EXPECT_EQ(NumberAfter(line, " = "), std::llround(std::stod(v.at(0))));
            EXPECT_EQ(line.size(), tag.size() + 16 + 6) << "a six-character field";
            break;
        case 296:
            EXPECT_EQ(v.at(0), "2");
            EXPECT_EQ(line, "296  Resolution Unit is INCH");
            break;
        case 305: {
            std::string text = e.Values;
            // tiffdump shows the string's closing zero byte as the two characters \0, which the
            // report line doesn't contain.
            if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\\0") == 0)
                text.resize(text.size() - 2);
            EXPECT_EQ(line, "305  Software = " + text);
            break;
        }
        default:
            ADD_FAILURE() << "a tag the writer does not write";
        }
    }

    struct TiffCase {
        const char* Name;
        bool Grey;
        int Width, Height;
    };

    // The sizes steer the strip layout, since a strip holds as many whole rows as fit in 10240
    // bytes. One, two and more strips take different branches for tags 273 and 279. At 2000 RGB
    // pixels a row takes 6000 bytes, so each of the 40 rows is its own strip; 37 grey pixels give
    // 276 rows per strip, hence three full strips and one with 173 rows.
    const TiffCase TiffCases[] = {
        { "RgbOneStrip", false, 100, 10 },
        { "RgbTwoStrips", false, 100, 50 },
        { "RgbManyStrips", false, 384, 76 },
        { "RgbRowPerStrip", false, 2000, 40 },
        { "RgbWidest", false, 3413, 3 },
        { "RgbOnePixel", false, 1, 1 },
        { "GreyOneStrip", true, 100, 10 },
        { "GreyTwoStrips", true, 200, 60 },
        { "GreyManyStrips", true, 384, 76 },
        { "GreyWidest", true, 10240, 2 },
        { "GreyOddSize", true, 37, 1001 },
    };

    // Every test gets a freshly written out.tif in its own directory, and the samples that a
    // correct reader must return. Samples come from the pixel pattern, not from the file, so an
    // error in writing can't hide in the expectation.
    class WrittenTiff : public ::testing::TestWithParam<TiffCase> {
    protected:
        void SetUp() override
        {
            const TiffCase& c = GetParam();
            WriteTiff("out.tif", c.Grey, c.Width, c.Height);
            Samples = c.Grey ? MeanGreySamples(c.Width, c.Height)
                             : RgbSamples(c.Width, c.Height, PatternRgb);
        }
        // A member, so the directory exists before SetUp writes into it and lasts until the test
        // is over.
        TTempDir Dir;
        TBytes Samples;
    };

    TEST_P(WrittenTiff, LibtiffReadsItWithoutComplaint)
    {
        const std::string tiffinfo = RequireTool("tiffinfo");
        const std::string tiffdump = RequireTool("tiffdump");
        // The failure is already recorded by RequireTool; going on would run a command without a
        // program name.
        if (tiffinfo.empty() || tiffdump.empty())
            return;
        int status = 0;
        // -D reads every strip's data.
        std::string info = Output(tiffinfo + " -D out.tif", status);
        EXPECT_EQ(status, 0) << info;
        // Without their first letters the words match in either case. The text is searched as well
        // as the status because a warning need not change the exit status.
        EXPECT_EQ(info.find("rror"), std::string::npos) << info;
        EXPECT_EQ(info.find("arning"), std::string::npos) << info;
        std::string dump = Output(tiffdump + " out.tif", status);
        EXPECT_EQ(status, 0) << dump;
        EXPECT_EQ(ParseTiffDump(dump).size(), 14u) << dump;
    }

    TEST_P(WrittenTiff, ImageMagickReadsThePixelsPut)
    {
        const TiffCase& c = GetParam();
        const std::string convert = RequireTool("convert");
        if (convert.empty())
            return;
        int status = 0;
        // The gray: and rgb: formats are bare samples without a header, so the output can be
        // compared with Samples byte for byte.
        std::string out = Output(
            convert + " out.tif -depth 8 " + (c.Grey ? "gray" : "rgb") + ":pixels.raw", status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_EQ(FirstDifference(ReadBytes("pixels.raw"), Samples), -1);
    }

    TEST_P(WrittenTiff, PillowReadsThePixelsPut)
    {
        const TiffCase& c = GetParam();
        // "L" is Pillow's 8-bit grey mode with one byte per pixel, the same form as the grey
        // Samples.
        ExpectPillowReads("out.tif", c.Grey ? "L" : "RGB", c.Width, c.Height, Samples);
    }

    TEST_P(WrittenTiff, TagReportListsWhatTiffdumpShows)
    {
        const std::string tiffdump = RequireTool("tiffdump");
        if (tiffdump.empty())
            return;
        int status = 0;
        const std::vector<TDumpEntry> dump = ParseTiffDump(Output(tiffdump + " out.tif", status));
        ASSERT_EQ(status, 0);
        std::string report;
        ASSERT_TRUE(WriteTagReportText("out.tif", report));
        std::vector<std::string> lines;
        // Lines end in CR LF, and at moves past both characters. Text after the last line end
        // would not be collected.
        for (size_t at = 0, end; (end = report.find("\r\n", at)) != std::string::npos; at = end + 2)
            lines.push_back(report.substr(at, end - at));
        // Two lines precede the first tag line, so 14 entries need 16 lines. This must be an
        // ASSERT, because the loop below indexes lines[i + 2] on the strength of it.
        ASSERT_EQ(lines.size(), dump.size() + 2);
        const TBytes file = ReadBytes("out.tif");
        for (size_t i = 0; i < dump.size(); ++i)
            ExpectLineShows(lines[i + 2], dump[i], file);
    }

    // The program's own reader takes every layout the writer makes, with the same pixels.
    TEST_P(WrittenTiff, OwnReaderReadsThePixelsPut)
    {
        const TiffCase& c = GetParam();
        TTiffFile tiff("out.tif", false);
        ASSERT_EQ(tiff.ReadHeader(), 0);
        EXPECT_EQ(tiff.Kind, c.Grey ? ikGrey : ikRgb);
        EXPECT_EQ(tiff.Width, c.Width);
        EXPECT_EQ(tiff.Height, c.Height);
        const int B = c.Grey ? 1 : 3;
        for (int y = 1; y <= c.Height; ++y) {
            for (int x = 1; x <= c.Width; ++x) {
                uint8_t rgb[3];
                ASSERT_EQ(tiff.GetPixel(static_cast<int16_t>(x), static_cast<int16_t>(y), rgb[0],
                              rgb[1], rgb[2]),
                    0);
                // Pixels count from 1 but samples from 0: in an RGB image 384 wide, x = 2, y = 3
                // starts at (2 * 384 + 1) * 3 = 2307.
                const size_t at = (static_cast<size_t>(y - 1) * c.Width + (x - 1)) * B;
                // A grey pixel must come back with its one sample in all three of red, green and
                // blue. ASSERT stops at the first wrong pixel instead of reporting thousands.
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(rgb[k], Samples[at + (c.Grey ? 0 : k)]) << x << "," << y;
            }
        }
    }

    // Five tests over eleven cases make 55 runs. GoogleTest builds the test names from Name, so it
    // must be unique within the table and hold only letters, digits and underscores.
    INSTANTIATE_TEST_SUITE_P(Files, WrittenTiff, ::testing::ValuesIn(TiffCases),
        [](const auto& test) { return std::string(test.param.Name); });

    // Here the test chooses the rows per strip itself and hands them to WritePpm; TiffCase has no
    // such field because the TIFF writer works them out from the width.
    struct PpmCase {
        const char* Name;
        bool Raw;
        int Width, Height, RowsPerStrip;
    };

    // Each kind of strip division is tried raw, plain or both. For 384 by 76 in strips of 8 rows,
    // nine strips have 9216 bytes and the last, with 4 rows, 4608.
    const PpmCase PpmCases[] = {
        { "RawSmall", true, 5, 3, 2 },
        { "PlainEndsOnALineEnd", false, 5, 3, 2 }, // last strip of 15 bytes
        { "PlainOddStrips", false, 7, 5, 2 }, // strips of 42 bytes, the last of 21
        { "Raw384x76", true, 384, 76, 8 }, { "Plain384x76", false, 384, 76, 8 },
        { "RawOnePixel", true, 1, 1, 1 }, { "PlainOnePixel", false, 1, 1, 1 },
        { "PlainWidestStrip", false, 3413, 2, 1 }, // strips of 10239 bytes
    };

    class WrittenPpm : public ::testing::TestWithParam<PpmCase> {
    protected:
        // The same Samples are the writer's input and the later expectation, so the readers must
        // return exactly the bytes handed in.
        void SetUp() override
        {
            const PpmCase& c = GetParam();
            Samples = RgbSamples(c.Width, c.Height, PatternRgb);
            WritePpm("out.ppm", c.Raw, c.Width, c.Height, Samples, c.RowsPerStrip);
        }
        TTempDir Dir;
        TBytes Samples;
    };

    TEST_P(WrittenPpm, NetpbmReadsIt)
    {
        const PpmCase& c = GetParam();
        const std::string pamfile = RequireTool("pamfile");
        const std::string pnmtopng = RequireTool("pnmtopng");
        if (pamfile.empty() || pnmtopng.empty())
            return;
        int status = 0;
        // The whole line is compared, so this also checks that the file is of the variant asked
        // for, raw or plain, which a comparison of pixels can't show.
        EXPECT_EQ(Output(pamfile + " out.ppm", status),
            std::string("out.ppm:\tPPM ") + (c.Raw ? "raw" : "plain") + ", "
                + std::to_string(c.Width) + " by " + std::to_string(c.Height) + "  maxval 255\n");
        EXPECT_EQ(status, 0);
        // The inner shell sends the PNG to out.png, so it stays out of the captured output, and
        // anything that is captured counts as a complaint. The single quotes keep the redirection
        // inside that shell.
        std::string err = Output("sh -c '" + pnmtopng + " out.ppm > out.png'", status);
        ASSERT_EQ(status, 0) << err;
        EXPECT_EQ(err, "");
        // Checking the converted PNG proves that netpbm decoded the samples correctly, not just
        // the header.
        ExpectPillowReads("out.png", "RGB", c.Width, c.Height, Samples);
    }

    TEST_P(WrittenPpm, PillowReadsIt)
    {
        const PpmCase& c = GetParam();
        // Pillow reads the PPM directly here, without netpbm in between, and must give the same
        // RGB bytes for raw and plain files.
        ExpectPillowReads("out.ppm", "RGB", c.Width, c.Height, Samples);
    }

    INSTANTIATE_TEST_SUITE_P(Files, WrittenPpm, ::testing::ValuesIn(PpmCases),
        [](const auto& test) { return std::string(test.param.Name); });

} // namespace
} // namespace anulex::test
