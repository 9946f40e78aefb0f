// TIFF files written by independent programs (libtiff's tiffcp, netpbm's pamtotiff, ImageMagick,
// Pillow) are read exactly: every pixel and every strip byte equals what they were given.
#include "core/imagefiles/Imgfiles.h"
#include "support/TestFiles.h"
#include "support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

namespace anulex::test {
namespace {

    // Feeds the TIFF reader files that outside tools wrote from a known pixel pattern and checks
    // that the same pixels come back. WriteSources stores the samples as src.pnm and src.raw,
    // WriteWithTool has the case's tool turn one of them into out.tif, and the test then compares
    // header fields, joined strips and single pixels with the samples. File names are relative, so
    // the test creates its TTempDir before anything is written. A missing tool travels back as
    // text in skip and skips the case, while a tool that runs and fails is a fatal failure.
    enum class TWriter { Tiffcp, Pamtotiff, ImageMagick, Pillow, PillowLibtiff };

    struct Case {
        const char* Name;
        TWriter Writer;
        bool Grey;
        int Width, Height;
        int RowsPerStrip; // 0: the writer's single strip
    };

    // GoogleTest finds this overload through the argument's namespace and prints the case name
    // instead of the struct's raw bytes.
    void PrintTo(const Case& c, std::ostream* os) { *os << c.Name; }

    // Single quotes make the shell take a path with spaces as one word. A single quote inside s
    // would end the quoting early, so s must not contain one.
    std::string Quoted(const std::string& s) { return "'" + s + "'"; }

    // The real ImageMagick convert, or "" when there is none.
    std::string ImageMagick()
    {
        std::string tool
            = ::access("/usr/bin/convert", X_OK) == 0 ? "/usr/bin/convert" : FindTool("convert");
        // The version text goes to im-version.txt, which the next statement reads, so the command
        // has to run first. A failing command counts as no tool.
        if (tool.empty() || RunCommand(Quoted(tool) + " -version", "im-version.txt") != 0)
            return "";
        // The name convert proves nothing by itself: a tool whose version text lacks "ImageMagick"
        // gives "", and the case is skipped rather than failed.
        return ReadText("im-version.txt").find("ImageMagick") == std::string::npos ? "" : tool;
    }

    // Tries the import that the script needs, so a Python without Pillow gives "" and leads to a
    // skip, not to a failing command later.
    std::string PillowPython()
    {
        std::string python = SystemPython();
        if (python.empty() || RunCommand(Quoted(python) + " -c 'import PIL.TiffImagePlugin'") != 0)
            return "";
        return python;
    }

    // Arguments are mode, width, height, rows, source and target. len(mode) doubles as bytes per
    // pixel, 1 for "L" and 3 for "RGB", so 9 rows of 97 RGB pixels give a strip_size of 9 * 97 * 3
    // = 2619. With rows 0 libtiff is not switched on.
    const char* PillowScript = R"(import sys
from PIL import Image, TiffImagePlugin
mode, w, h, rows, src, dst = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6]
im = Image.frombytes(mode, (w, h), open(src, "rb").read())
if rows > 0:
    TiffImagePlugin.WRITE_LIBTIFF = True
    im.save(dst, format="TIFF", compression="raw", strip_size=rows * w * len(mode))
else:
    im.save(dst, format="TIFF", compression="raw")
)";

    // Writes "src.pnm" (P6 or P5) and "src.raw" with the samples.
    void WriteSources(const Case& c, const TBytes& samples)
    {
        // Maxval 255 means one byte per sample, and exactly one whitespace byte may stand between
        // it and the samples. A 97 x 61 RGB case gets "P6", "97 61" and "255" on three lines, then
        // 17751 bytes.
        std::string header = std::string(c.Grey ? "P5" : "P6") + "\n" + std::to_string(c.Width)
            + " " + std::to_string(c.Height) + "\n255\n";
        TBytes pnm(header.begin(), header.end());
        pnm.insert(pnm.end(), samples.begin(), samples.end());
        WriteBytes("src.pnm", pnm);
        // No header here, because Image.frombytes in the Pillow script takes bare samples.
        WriteBytes("src.raw", samples);
    }

    // Produces "out.tif" with the case's writer; sets skip to the reason when a tool is missing.
    void WriteWithTool(const Case& c, std::string& skip)
    {
        // A case with 0 rows asks the tool for strips as tall as the image, which comes to one
        // strip: 61 rows for a 97 x 61 image.
        const int rows = c.RowsPerStrip > 0 ? c.RowsPerStrip : c.Height;
        const std::string rps = std::to_string(rows);
        // Closes the "{ " that the command has to open. The tool's messages are dropped, while its
        // standard output, the TIFF itself, goes to the file named in RunCommand's second
        // argument.
        const std::string quiet = " 2>/dev/null; }";
        switch (c.Writer) {
        case TWriter::Tiffcp:
        case TWriter::Pamtotiff: {
            // Needed for both writers, since tiffcp copies TIFF files and cannot start from
            // src.pnm.
            std::string pamtotiff = FindTool("pamtotiff");
            if (pamtotiff.empty()) {
                skip = "pamtotiff (netpbm) is not installed; scripts/setup installs it";
                return;
            }
            // Without -truecolor, pamtotiff may choose a palette for an image with few colours,
            // and the file would no longer be RGB.
            std::string options = c.Grey ? " -none" : " -truecolor -none";
            if (c.Writer == TWriter::Pamtotiff) {
                ASSERT_EQ(RunCommand("{ " + pamtotiff + options + " -rowsperstrip=" + rps
                                  + " src.pnm" + quiet,
                              "out.tif"),
                    0);
                return;
            }
            std::string tiffcp = FindTool("tiffcp");
            if (tiffcp.empty()) {
                skip = "tiffcp (libtiff-tools) is not installed; scripts/setup installs it";
                return;
            }
            // The base has one row per strip, so for any other row count tiffcp has to regroup the
            // rows itself.
            ASSERT_EQ(RunCommand("{ " + pamtotiff + options + " -rowsperstrip=1 src.pnm" + quiet,
                          "base.tif"),
                0);
            ASSERT_EQ(RunCommand(tiffcp + " -c none -r " + rps + " base.tif out.tif"), 0);
            return;
        }
        case TWriter::ImageMagick: {
            std::string convert = ImageMagick();
            if (convert.empty()) {
                skip = "ImageMagick's convert is not installed; scripts/setup installs it";
                return;
            }
            // The explicit type keeps convert from picking another colour layout that suits the
            // pixels, such as a palette.
            std::string kind = c.Grey ? " -colorspace Gray -type Grayscale" : " -type TrueColor";
            ASSERT_EQ(
                RunCommand(Quoted(convert) + " src.pnm" + kind
                    + " -depth 8 -compress none -define tiff:rows-per-strip=" + rps + " out.tif"),
                0);
            return;
        }
        case TWriter::Pillow:
        case TWriter::PillowLibtiff: {
            std::string python = PillowPython();
            if (python.empty()) {
                skip = "Pillow for /usr/bin/python3 is not installed; scripts/setup installs it";
                return;
            }
            // Passing the script as a file avoids quoting its text for the shell.
            WriteText("pil.py", PillowScript);
            // Rows 0 selects the script's branch without libtiff, whatever the case asks for.
            int pillowRows = c.Writer == TWriter::Pillow ? 0 : rows;
            ASSERT_EQ(RunCommand(Quoted(python) + " pil.py " + (c.Grey ? "L " : "RGB ")
                          + std::to_string(c.Width) + " " + std::to_string(c.Height) + " "
                          + std::to_string(pillowRows) + " src.raw out.tif"),
                0);
            return;
        }
        }
    }

    class TiffInterop : public ::testing::TestWithParam<Case> { };

    TEST_P(TiffInterop, PixelsEqualWhatWasWritten)
    {
        const Case& c = GetParam();
        TTempDir dir;
        const TBytes samples = c.Grey ? GreySamples(c.Width, c.Height, PatternGrey)
                                      : RgbSamples(c.Width, c.Height, PatternRgb);
        WriteSources(c, samples);
        std::string skip;
        WriteWithTool(c, skip);
        // An ASSERT inside WriteWithTool leaves only that function, so the test must stop here
        // itself before it opens an out.tif that may not exist.
        if (HasFatalFailure())
            return;
        if (!skip.empty())
            GTEST_SKIP() << skip;

        auto file = std::make_unique<TTiffFile>("out.tif", false);
        ASSERT_EQ(file->ReadHeader(), 0);
        ASSERT_EQ(file->Width, c.Width);
        ASSERT_EQ(file->Height, c.Height);
        ASSERT_EQ(file->Kind, c.Grey ? ikGrey : ikRgb);
        const int rowBytes = c.Width * (c.Grey ? 1 : 3);
        // Only a row count from 1 to Height - 1 gives several strips. The count rounds up: 61 rows
        // in strips of 7 are (61 + 6) / 7 = 9.
        if (c.RowsPerStrip > 0 && c.RowsPerStrip < c.Height) {
            // The writer kept the rows per strip that it was asked for.
            EXPECT_FALSE(file->SingleStrip);
            EXPECT_EQ(file->RowsPerStrip, c.RowsPerStrip);
            EXPECT_EQ(file->StripCount, (c.Height + c.RowsPerStrip - 1) / c.RowsPerStrip);
        } else {
            EXPECT_TRUE(file->SingleStrip);
            // A single strip is served in pieces of whole rows. For 97 RGB pixels a row has 291
            // bytes, 35 rows fit into 10240, and 61 rows make 2 pieces. The lower bound of 1
            // covers rows longer than the buffer.
            const int pseudoRows = std::max(1, StripBufferBytes / rowBytes);
            EXPECT_EQ(file->RowsPerStrip, pseudoRows);
            EXPECT_EQ(file->StripCount, (c.Height + pseudoRows - 1) / pseudoRows);
        }

        TBytes joined;
        for (int16_t n = 1; n <= file->StripCount; ++n) {
            const TStripBuffer* bytes = nullptr;
            int16_t size = 0;
            ASSERT_EQ(file->ReadStrip(n, bytes, size), 0);
            // Copied at once, because the next ReadStrip may reuse the buffer that bytes points
            // into.
            joined.insert(joined.end(), bytes, bytes + size);
        }
        ASSERT_EQ(joined.size(), samples.size());
        EXPECT_EQ(FirstDifference(joined, samples), -1);

        // Pixel by pixel, columns in the outer loop so that GetPixel jumps between strips.
        const int spp = c.Grey ? 1 : 3;
        int wrong = 0;
        for (int x = 1; x <= c.Width; ++x)
            for (int y = 1; y <= c.Height; ++y) {
                uint8_t r = 0, g = 0, b = 0;
                ASSERT_EQ(
                    file->GetPixel(static_cast<int16_t>(x), static_cast<int16_t>(y), r, g, b), 0);
                // Pixels count from 1 and samples from 0: with width 97 in RGB, pixel (2, 3)
                // starts at (2 * 97 + 1) * 3 = 585.
                const size_t i = (static_cast<size_t>(y - 1) * static_cast<size_t>(c.Width)
                                     + static_cast<size_t>(x - 1))
                    * static_cast<size_t>(spp);
                const TRgb want = c.Grey ? TRgb { samples[i], samples[i], samples[i] }
                                         : TRgb { samples[i], samples[i + 1], samples[i + 2] };
                // The increment runs for each differing pixel, so wrong holds the full count
                // although just the first five are reported.
                if (!(TRgb { r, g, b } == want) && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << ", " << y << " differs";
            }
        EXPECT_EQ(wrong, 0);
    }

    // Multi-strip cases keep their strips within 10240 bytes, so that every pixel can be reached.
    const Case Cases[] = {
        { "TiffcpRgbOneRowPerStrip", TWriter::Tiffcp, false, 97, 61, 1 },
        { "TiffcpRgb7Rows", TWriter::Tiffcp, false, 97, 61, 7 },
        { "TiffcpRgb35Rows", TWriter::Tiffcp, false, 97, 61, 35 },
        { "TiffcpRgbTwoStrips", TWriter::Tiffcp, false, 31, 20, 10 },
        { "TiffcpRgbSingleStrip", TWriter::Tiffcp, false, 97, 61, 0 },
        { "TiffcpGrey3Rows", TWriter::Tiffcp, true, 211, 47, 3 },
        { "TiffcpGreyTwoStrips", TWriter::Tiffcp, true, 211, 47, 24 },
        { "TiffcpGreySingleStrip", TWriter::Tiffcp, true, 211, 47, 0 },
        { "PamtotiffRgb5Rows", TWriter::Pamtotiff, false, 97, 61, 5 },
        { "PamtotiffGreySingleStrip", TWriter::Pamtotiff, true, 211, 47, 0 },
        { "ImageMagickRgbOneRowPerStrip", TWriter::ImageMagick, false, 97, 61, 1 },
        { "ImageMagickRgb16Rows", TWriter::ImageMagick, false, 97, 61, 16 },
        { "ImageMagickRgbSingleStrip", TWriter::ImageMagick, false, 97, 61, 0 },
        { "ImageMagickRgbLargeSingleStrip", TWriter::ImageMagick, false, 300, 200, 0 },
        { "ImageMagickGrey10Rows", TWriter::ImageMagick, true, 211, 47, 10 },
        { "ImageMagickGreySingleStrip", TWriter::ImageMagick, true, 211, 47, 0 },
        { "PillowRgbSingleStrip", TWriter::Pillow, false, 97, 61, 0 },
        { "PillowRgbLargeSingleStrip", TWriter::Pillow, false, 300, 200, 0 },
        { "PillowGreySingleStrip", TWriter::Pillow, true, 211, 47, 0 },
        { "PillowLibtiffRgb9Rows", TWriter::PillowLibtiff, false, 97, 61, 9 },
        { "PillowLibtiffRgbTwoStrips", TWriter::PillowLibtiff, false, 31, 20, 10 },
        { "PillowLibtiffGrey4Rows", TWriter::PillowLibtiff, true, 211, 47, 4 },
    };

    // The case name becomes part of the test name, so it must be unique in the table and made of
    // letters and digits.
    INSTANTIATE_TEST_SUITE_P(Tools, TiffInterop, ::testing::ValuesIn(Cases),
        [](const auto& test) { return std::string(test.param.Name); });

} // namespace
} // namespace anulex::test
