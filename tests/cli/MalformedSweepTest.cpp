// Malformed input through every command of anulex-cli, in process: valid files of several layouts
// (RGB and grey, one strip and several, made by the test's builder, by our own writer and by an
// independent program), cut off at every length and with bytes of their header, directory and
// out-of-line values overwritten. Every run must end in a success, a refusal ("ERROR: ...") or a
// run-time fault, and leave no file open; a crash, a hang or a read outside a buffer fails the
// test under the sanitizers.
#include "cli/Cli.h"
#include "core/imagefiles/Imgfiles.h"
#include "support/Outcomes.h"
#include "support/TestFiles.h"
#include "support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>

namespace anulex {
namespace {

    using test::TBytes;

    // A valid file written by our own TIFF writer: RGB 400 x 20, so 8 rows per strip and 3 strips,
    // the last one longer than its rows need.
    TBytes WrittenByUs()
    {
        {
            auto out = std::make_unique<TTiffFile>("written.tif", true);
            out->XResolution = 100;
            out->YResolution = 100;
            out->WriteHeader(ikRgb, 20, 400);
            for (int16_t y = 1; y <= 20; ++y) {
                for (int16_t x = 1; x <= 400; ++x)
                    out->PutPixel(x, y, static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                        static_cast<uint8_t>(x ^ y));
                if (y % out->RowsPerStrip == 0 || y == 20)
                    out->Flush();
            }
            out->DataFile.Close();
        }
        return test::ReadBytes("written.tif");
    }

    // A valid file written by ImageMagick: RGB 9 x 8 in strips of 3 rows, its directory after the
    // strips. Empty when the program is not installed.
    TBytes WrittenByImageMagick()
    {
        std::string convert = test::FindTool("convert");
        if (convert.empty())
            return {};
        std::string command = convert
            + " -size 9x8 gradient:red-blue -alpha off -type TrueColor -depth 8 -compress none"
              " -define tiff:rows-per-strip=3 magick.tif";
        if (test::RunCommand(command) != 0)
            return {};
        return test::ReadBytes("magick.tif");
    }

    struct Case {
        const char* Name;
        std::function<TBytes()> Make;
    };
    void PrintTo(const Case& c, std::ostream* os) { *os << c.Name; }

    const Case Cases[] = {
        { "RgbOneStrip", [] { return test::MakeRgbTiff(11, 7, test::PatternRgb); } },
        { "GreyStripsOfTwoRows",
            [] {
                return test::MakeGreyTiff(10, 9, test::PatternGrey,
                    { .RowsPerStrip = 2,
                        .OffsetsType = test::ttLong,
                        .CountsType = test::ttShort });
            } },
        { "GreyTwoStripsCountsInEntry",
            [] {
                return test::MakeGreyTiff(6, 4, test::PatternGrey,
                    { .RowsPerStrip = 2,
                        .OffsetsType = test::ttLong,
                        .CountsType = test::ttShort });
            } },
        { "RgbWrittenByUs", WrittenByUs },
        { "RgbWrittenByImageMagick", WrittenByImageMagick },
    };

    uint32_t U16(const TBytes& b, size_t at) { return b[at] | (b[at + 1] << 8); }
    uint32_t U32(const TBytes& b, size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }

    // The positions of a valid little-endian file's structure: the header, the directory with its
    // next-directory field, and the first bytes of every value kept outside its entry.
    std::vector<size_t> StructurePositions(const TBytes& file)
    {
        std::vector<size_t> at;
        for (size_t i = 0; i < 8; ++i)
            at.push_back(i);
        size_t ifd = U32(file, 4);
        size_t entries = U16(file, ifd);
        for (size_t i = ifd; i < ifd + 2 + 12 * entries + 4 && i < file.size(); ++i)
            at.push_back(i);
        for (size_t k = 0; k < entries; ++k) {
            size_t e = ifd + 2 + 12 * k;
            uint32_t type = U16(file, e + 2), count = U32(file, e + 4), value = U32(file, e + 8);
            uint32_t width = type == 3 ? 2 : type == 4 ? 4 : type == 5 ? 8 : 1;
            uint64_t bytes = uint64_t { count } * width;
            if (bytes <= 4)
                continue;
            for (uint64_t i = value; i < value + bytes && i < value + 48 && i < file.size(); ++i)
                at.push_back(static_cast<size_t>(i));
        }
        return at;
    }

    // The lengths a file is cut to: every length up to 300 bytes, then about 40 more spread over
    // the rest (the strip data, where a cut ends the same way wherever it falls).
    std::vector<size_t> CutLengths(size_t size)
    {
        std::vector<size_t> lengths;
        for (size_t n = 0; n < size && n <= 300; ++n)
            lengths.push_back(n);
        size_t stride = size > 300 ? (size - 300) / 40 + 1 : 1;
        for (size_t n = 301; n < size; n += stride)
            lengths.push_back(n);
        if (size > 0)
            lengths.push_back(size - 1);
        return lengths;
    }

    // Whether a PPM file holds exactly what its header promises: width x height x 3 samples, as
    // bytes (P6) or as decimal fields (P3), and nothing after them.
    testing::AssertionResult BodyMatchesHeader(const TBytes& ppm)
    {
        const std::string text(ppm.begin(), ppm.end());
        std::istringstream in(text);
        std::string magic;
        long width = -1, height = -1, largest = -1;
        in >> magic >> width >> height >> largest;
        if (!in || (magic != "P6" && magic != "P3") || width < 0 || height < 0)
            return testing::AssertionFailure() << "no PPM header";
        const long samples = width * height * 3;
        const long body = long(text.size()) - long(in.tellg()) - 1;
        if (magic == "P6") {
            if (body != samples)
                return testing::AssertionFailure()
                    << width << " x " << height << " x 3 = " << samples << " bytes promised, "
                    << body << " in the body";
            return testing::AssertionSuccess();
        }
        long fields = 0;
        for (int value; in >> value;)
            ++fields;
        if (!in.eof() || fields != samples)
            return testing::AssertionFailure()
                << samples << " fields promised, " << fields << " in the body";
        return testing::AssertionSuccess();
    }

    // Runs one command on the file "in.tif" and checks how it ended.
    void RunOne(const std::vector<std::string>& args)
    {
        if (args[0] == "ppm")
            std::filesystem::remove("out.ppm");
        std::ostringstream out, err;
        int before = test::OpenFileCount();
        int status = runCli(args, out, err);
        EXPECT_EQ(test::OpenFileCount(), before) << "a file was left open";
        std::string text = err.str();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        std::string last
            = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
        const std::string prefix = "anulex-cli: ";
        std::string message = last.rfind(prefix, 0) == 0 ? last.substr(prefix.size()) : "";
        switch (status) {
        case CliOk:
            if (args[0] == "ppm") {
                EXPECT_TRUE(BodyMatchesHeader(test::ReadBytes("out.ppm")));
            }
            break;
        case CliRefused:
            // info and report say "no" through their output; the others with a refusal.
            if (args[0] == "ppm" || args[0] == "unwrap") {
                EXPECT_TRUE(test::IsRefusalText(message)) << "last line: " << last;
            }
            break;
        case CliFault:
            EXPECT_TRUE(test::IsRunTimeFaultText(message)) << "last line: " << last;
            break;
        default:
            ADD_FAILURE() << "exit status " << status << ", last line: " << last;
        }
    }

    void RunEveryCommand(const TBytes& file, bool plain)
    {
        test::WriteBytes("in.tif", file);
        RunOne({ "info", "in.tif" });
        RunOne({ "report", "in.tif" });
        if (plain) {
            RunOne({ "ppm", "--plain", "in.tif", "out.ppm" });
        } else {
            RunOne({ "ppm", "in.tif", "out.ppm" });
        }
        RunOne({ "unwrap", "in.tif", "out.tif", "--height", "4", "--width", "96", "--quiet" });
    }

    class MalformedSweep : public testing::TestWithParam<Case> { };

    TEST_P(MalformedSweep, ValidFileIsConvertedByEveryCommand)
    {
        test::TTempDir dir;
        TBytes file = GetParam().Make();
        if (file.empty())
            GTEST_SKIP() << "the independent writer is not installed";
        test::WriteBytes("in.tif", file);
        const bool grey = std::string(GetParam().Name).rfind("Grey", 0) == 0;
        for (const auto& args : std::vector<std::vector<std::string>> { { "info", "in.tif" },
                 { "report", "in.tif" }, { "ppm", "--classic", "in.tif", "out.ppm" },
                 { "ppm", "--classic", "--plain", "in.tif", "out.ppm" },
                 { "unwrap", "in.tif", "out.tif", "--height", "4", "--width", "96" } }) {
            std::ostringstream out, err;
            SCOPED_TRACE(args[0]);
            // Only RGB images become PPM files.
            EXPECT_EQ(runCli(args, out, err), grey && args[0] == "ppm" ? CliRefused : CliOk)
                << err.str();
        }
    }

    TEST_P(MalformedSweep, CutAtEveryLength)
    {
        test::TTempDir dir;
        TBytes file = GetParam().Make();
        if (file.empty())
            GTEST_SKIP() << "the independent writer is not installed";
        for (size_t n : CutLengths(file.size())) {
            SCOPED_TRACE("cut to " + std::to_string(n) + " bytes");
            RunEveryCommand(
                TBytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(n)), n % 2 == 1);
            if (HasFailure())
                return;
        }
    }

    TEST_P(MalformedSweep, StructureBytesOverwritten)
    {
        test::TTempDir dir;
        TBytes file = GetParam().Make();
        if (file.empty())
            GTEST_SKIP() << "the independent writer is not installed";
        int run = 0;
        for (size_t at : StructurePositions(file)) {
            const uint8_t original = file[at];
            for (uint8_t value :
                { uint8_t { 0x00 }, uint8_t { 0xFF }, static_cast<uint8_t>(original ^ 0x80) }) {
                if (value == original)
                    continue;
                SCOPED_TRACE("byte " + std::to_string(at) + " set to " + std::to_string(value));
                TBytes mutant = file;
                mutant[at] = value;
                RunEveryCommand(mutant, ++run % 2 == 0);
                if (HasFailure())
                    return;
            }
        }
    }

    INSTANTIATE_TEST_SUITE_P(Files, MalformedSweep, testing::ValuesIn(Cases),
        [](const testing::TestParamInfo<Case>& test) { return std::string(test.param.Name); });

} // namespace
} // namespace anulex
