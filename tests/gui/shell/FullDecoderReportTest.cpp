// The report window of a file that only the full decoders read: what they found, after the
// classic report's lines or in place of its ERROR line; and the classic report, byte for byte, for
// every file that the classic reader serves.
#include "ShellFixture.h"
#include "core/imagefiles/TagReport.h"
#include "core/runtime/Messages.h"
#include "support/TiffBuilder.h"

#include <string>

namespace anulex::test {
namespace {

    const std::string Heading = "Read by the full decoder:\r\n";

    class FullDecoderReport : public ShellTest {
    protected:
        void SetUp() override
        {
            ShellTest::SetUp();
            Python = SystemPython();
            WriteBytes(
                Dir.File("plain.tif"), MakeRgbTiff(97, 61, PatternRgb, { .RowsPerStrip = 8 }));
        }
        // The classic report of a file, as the classic writer makes it.
        static std::string Classic(const std::string& name)
        {
            std::string text;
            WriteTagReportText(name, text);
            return text;
        }
        // Opens name, and checks that the window shows what Temp.txt holds; returns Temp.txt.
        std::string OpenedReport(const std::string& name)
        {
            Open(QString::fromStdString(name));
            const std::string report = ReadText(ReportPath());
            QString shown = QString::fromStdString(report);
            shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            shown.chop(1);
            EXPECT_EQ(MemoText(ReportWindows().last()), shown);
            return report;
        }
        std::string Python;
    };

    TEST_F(FullDecoderReport, AClassicFileKeepsTheClassicReportExactly)
    {
        const std::string plain = Dir.File("plain.tif");
        EXPECT_EQ(OpenedReport(plain), Classic(plain));
        // A file that no reader takes keeps its classic ERROR line.
        WriteText(Dir.File("notes.txt"), "no image here");
        EXPECT_EQ(OpenedReport(Dir.File("notes.txt")), std::string(msg::ReportNotPcTiff) + "\r\n");
    }

    TEST_F(FullDecoderReport, APngShowsWhatTheDecoderFoundInPlaceOfTheErrorLine)
    {
        if (Python.empty())
            GTEST_SKIP() << "no system python with Pillow";
        const std::string png = Dir.File("image.png");
        ASSERT_EQ(RunCommand(Python + " -c \"from PIL import Image; Image.open('"
                      + Dir.File("plain.tif") + "').save('" + png + "')\""),
            0);
        EXPECT_EQ(OpenedReport(png),
            Heading
                + "  Format = PNG\r\n  Size = 97 x 61\r\n  Samples/Pixel = 3\r\n"
                  "  Bits/Sample = 8\r\n  Colour = RGB\r\n  Compression = Deflate\r\n"
                  "  Decoded to = RGB, 8 bits\r\n");
    }

    TEST_F(FullDecoderReport, AnLzwTiffShowsTheDecodersLinesAfterTheClassicOnes)
    {
        if (FindTool("tiffcp").empty())
            GTEST_SKIP() << "no tiffcp";
        const std::string lzw = Dir.File("lzw.tif");
        ASSERT_EQ(RunCommand("tiffcp -c lzw " + Dir.File("plain.tif") + " " + lzw), 0);
        const std::string classic = Classic(lzw);
        ASSERT_NE(classic.find("Datacompression = 5"), std::string::npos) << classic;
        EXPECT_EQ(OpenedReport(lzw),
            classic + Heading
                + "  Format = TIFF, little-endian\r\n  Size = 97 x 61\r\n"
                  "  Samples/Pixel = 3\r\n  Bits/Sample = 8\r\n  Colour = RGB\r\n"
                  "  Compression = LZW\r\n  Strips = 8 of 8 rows\r\n"
                  "  Decoded to = RGB, 8 bits\r\n");
    }

} // namespace
} // namespace anulex::test
