// The PPM conversion on real files: its refusals, the strips it reports, and a body of exactly the
// image's bytes.
#include "core/ppm/ConvertToPpm.h"

#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"
#include "support/FileSizeLimit.h"
#include "support/PlainTiff.h"
#include "support/SavedFiles.h"
#include "support/TestFiles.h"
#include "support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace anulex {
namespace {

    using test::TBytes;
    using test::TPlainImage;

    struct TPpmRun {
        bool Written = false;
        std::vector<std::string> Status;
        std::vector<std::string> Messages;
    };

    TPpmRun Convert(const std::string& tiff, const std::string& ppm, TImageKind variant)
    {
        TPpmRun run;
        TCommandUi ui;
        ui.ShowStatus = [&run](std::string_view text) { run.Status.emplace_back(text); };
        ui.ShowMessage = [&run](std::string_view text) { run.Messages.emplace_back(text); };
        run.Written = ConvertToPpm(tiff, ppm, variant, ui);
        return run;
    }

    int OpenDescriptors()
    {
        int count = 0;
        if (DIR* dir = ::opendir("/proc/self/fd")) {
            while (::readdir(dir))
                ++count;
            ::closedir(dir);
        }
        return count;
    }

    std::string RawHeader(int width, int height)
    {
        return "P6\r" + std::to_string(width) + " " + std::to_string(height) + "\r255\r";
    }

    TBytes Body(const TBytes& ppm, size_t header)
    {
        return TBytes(ppm.begin() + static_cast<std::ptrdiff_t>(header), ppm.end());
    }

    class ConvertToPpmTest : public testing::Test {
    protected:
        test::TTempDir Dir;
    };

    TEST_F(ConvertToPpmTest, RefusalsCreateNoFile)
    {
        test::WriteText("text.tif", "MM, not a little-endian TIFF file");
        test::WritePlainTiff("grey.tif", test::RandomImage(20, 10, true, 1));
        // A tiled file: its image lies in tiles, under tags the reader does not take for strips.
        test::TTiffBuilder tiled = test::ImageBuilder(
            16, 16, false, test::RgbSamples(16, 16, test::PatternRgb), { .RowsPerStrip = 16 });
        tiled.RemoveEntry(273);
        tiled.RemoveEntry(278);
        tiled.RemoveEntry(279);
        tiled.SetEntry(322, test::ttShort, 1, 16);
        tiled.SetEntry(323, test::ttShort, 1, 16);
        tiled.SetEntry(324, test::ttLong, 1, 8);
        tiled.SetEntry(325, test::ttLong, 1, 768);
        tiled.Write("tiled.tif");
        struct Case {
            const char* Tiff;
            std::string Message;
        };
        const Case cases[] = {
            { "text.tif", msg::PpmCannotProcess(1) },
            { "grey.tif", std::string(msg::PpmOnlyRgb) },
            { "tiled.tif", msg::PpmCannotProcess(273) },
        };
        for (const Case& c : cases) {
            for (TImageKind variant : { ikPpmRaw, ikPpmAscii }) {
                SCOPED_TRACE(testing::Message() << c.Tiff << " variant " << int { variant });
                TPpmRun run = Convert(c.Tiff, "out.ppm", variant);
                EXPECT_FALSE(run.Written);
                EXPECT_EQ(run.Messages, std::vector<std::string> { c.Message });
                EXPECT_TRUE(run.Status.empty());
                EXPECT_FALSE(test::FileExists("out.ppm"));
            }
        }
    }

    TEST_F(ConvertToPpmTest, APpmNameThatIsTheTiffIsRefusedAndTheTiffKept)
    {
        test::WritePlainTiff("pic.tif", test::RandomImage(20, 10, false, 2));
        std::filesystem::create_symlink("pic.tif", "pic.PPM");
        const TBytes before = test::ReadBytes("pic.tif");
        for (const char* ppm : { "pic.tif", "./pic.tif", "pic.PPM" }) {
            SCOPED_TRACE(ppm);
            TPpmRun run = Convert("pic.tif", ppm, ikPpmRaw);
            EXPECT_FALSE(run.Written);
            EXPECT_EQ(run.Messages, std::vector<std::string> { std::string(msg::OutputIsSource) });
            EXPECT_EQ(test::ReadBytes("pic.tif"), before);
        }
    }

    TEST_F(ConvertToPpmTest, ASingleStripArrivesInPseudoStrips)
    {
        // 100 x 50 RGB in one strip: pseudo-strips of 34 rows, 10200 and 4800 bytes.
        TPlainImage image = test::RandomImage(100, 50, false, 3);
        test::WritePlainTiff("one.tif", image);
        TPpmRun run = Convert("one.tif", "one.ppm", ikPpmRaw);
        ASSERT_TRUE(run.Written);
        EXPECT_EQ(run.Status,
            (std::vector<std::string> { msg::ConvertingStrip(1, 10200),
                msg::ConvertingStrip(2, 4800), std::string(msg::Done) }));
        std::string header = RawHeader(100, 50);
        TBytes ppm = test::ReadBytes("one.ppm");
        EXPECT_EQ(
            std::string(ppm.begin(), ppm.begin() + static_cast<std::ptrdiff_t>(header.size())),
            header);
        EXPECT_EQ(Body(ppm, header.size()), image.Pixels);
    }

    TEST_F(ConvertToPpmTest, TheBodyHoldsOnlyTheImageBytesOfAFullLastStrip)
    {
        // 100 x 45 in strips of 34 rows, the last one stored full: 10200 bytes each, although the
        // last strip's 11 rows take 3300.
        TPlainImage image = test::RandomImage(100, 45, false, 4);
        test::WritePlainTiff("full.tif", image, 34, true);
        for (TImageKind variant : { ikPpmRaw, ikPpmAscii }) {
            SCOPED_TRACE(int { variant });
            TPpmRun run = Convert("full.tif", "full.ppm", variant);
            ASSERT_TRUE(run.Written);
            EXPECT_EQ(run.Status,
                (std::vector<std::string> { msg::ConvertingStrip(1, 10200),
                    msg::ConvertingStrip(2, 10200), std::string(msg::Done) }));
            TBytes ppm = test::ReadBytes("full.ppm");
            if (variant == ikPpmRaw) {
                std::string header = RawHeader(100, 45);
                ASSERT_EQ(ppm.size(), header.size() + 100 * 45 * 3);
                EXPECT_EQ(Body(ppm, header.size()), image.Pixels);
            } else {
                // Fields of 4 characters: 10200 from strip 1 (680 full lines) and 3300 from
                // strip 2 (220 full lines), each line with its CR LF.
                std::string header = "P3\r100 45\r255\r";
                EXPECT_EQ(ppm.size(), header.size() + 13500 * 4 + 900 * 2);
            }
            // ImageMagick, which rejects a body longer than its header, reads the file.
            EXPECT_EQ(test::RunCommand("convert full.ppm -depth 8 rgb:full.raw"), 0);
            EXPECT_EQ(test::ReadBytes("full.raw"), image.Pixels);
        }
    }

    TEST_F(ConvertToPpmTest, OurOwnMultiStripOutputConvertsToAnExactBody)
    {
        // The program's own TIFF writer stores the last strip at full size.
        TPlainImage image = test::RandomImage(100, 45, false, 5);
        {
            TTiffFile tiff("own.tif", true);
            tiff.XResolution = tiff.YResolution = 100;
            tiff.WriteHeader(ikRgb, 45, 100);
            for (int y = 1; y <= 45; ++y) {
                for (int x = 1; x <= 100; ++x) {
                    uint8_t r, g, b;
                    image.At(x, y, r, g, b);
                    tiff.PutPixel(static_cast<int16_t>(x), static_cast<int16_t>(y), r, g, b);
                }
                if (y % tiff.RowsPerStrip == 0 || y == 45)
                    tiff.Flush();
            }
        }
        ASSERT_TRUE(Convert("own.tif", "own.ppm", ikPpmRaw).Written);
        std::string header = RawHeader(100, 45);
        TBytes ppm = test::ReadBytes("own.ppm");
        ASSERT_EQ(ppm.size(), header.size() + 13500);
        EXPECT_EQ(Body(ppm, header.size()), image.Pixels);
    }

    // Strips that hold fewer bytes than the header's width x height x 3: every strip is copied
    // and reported, then the copy ends in a fault instead of leaving a short body.
    TEST_F(ConvertToPpmTest, StripsShortOfTheImageEndInAFault)
    {
        struct Case {
            const char* Name;
            uint16_t Tag;
            uint32_t Value;
        };
        const Case cases[] = {
            { "HeightBeyondTheStrips", 257, 14 }, // three strips of 4, 4 and 2 rows hold 10
            { "WidthBeyondTheStrips", 256, 12 }, // rows of 10 pixels stored, 12 promised
        };
        for (const Case& c : cases) {
            test::TTiffBuilder b = test::ImageBuilder(
                10, 10, false, test::RgbSamples(10, 10, test::PatternRgb), { .RowsPerStrip = 4 });
            b.SetEntry(c.Tag, test::ttShort, 1, c.Value);
            b.Write("short.tif");
            for (TImageKind variant : { ikPpmRaw, ikPpmAscii }) {
                SCOPED_TRACE(testing::Message() << c.Name << " variant " << int { variant });
                TPpmRun run;
                TCommandUi ui;
                ui.ShowStatus = [&run](std::string_view text) { run.Status.emplace_back(text); };
                std::string fault;
                try {
                    ConvertToPpm("short.tif", "short.ppm", variant, ui);
                } catch (const TFault& f) {
                    fault = f.what();
                }
                EXPECT_EQ(fault, msg::ReadBeyondEnd);
                EXPECT_EQ(run.Status,
                    (std::vector<std::string> { msg::ConvertingStrip(1, 120),
                        msg::ConvertingStrip(2, 120), msg::ConvertingStrip(3, 60) }));
            }
        }
    }

    TEST_F(ConvertToPpmTest, APlainStripBeyond10240BytesIsARangeError)
    {
        // Strips of 40 rows of 100 RGB pixels: 12000 bytes, all of them image.
        test::WritePlainTiff("big.tif", test::RandomImage(100, 60, false, 6), 40);
        const int before = OpenDescriptors();
        test::TDiscardedOutput discarded;
        std::string fault;
        try {
            Convert("big.tif", "big.ppm", ikPpmAscii);
        } catch (const TFault& f) {
            fault = f.what();
        }
        EXPECT_EQ(fault, msg::RangeCheckError);
        EXPECT_EQ(OpenDescriptors(), before);
        // The fields of the first 10240 bytes were written, 682 full lines and 10 fields, into a
        // file that the fault removed.
        std::string header = "P3\r100 60\r255\r";
        EXPECT_EQ(discarded.Bytes.size(), header.size() + 10240 * 4 + 682 * 2);
        EXPECT_FALSE(test::FileExists("big.ppm"));

        // The raw variant writes such a strip in one piece.
        TPpmRun run = Convert("big.tif", "big.ppm", ikPpmRaw);
        EXPECT_TRUE(run.Written);
        EXPECT_EQ(run.Status,
            (std::vector<std::string> { msg::ConvertingStrip(1, 12000),
                msg::ConvertingStrip(2, 6000), std::string(msg::Done) }));
    }

    // A PPM can be written without seeking: a pipe, named as such or through a link, gets the
    // same bytes as a file, and stays a pipe.
    TEST_F(ConvertToPpmTest, APipeIsWrittenInPlace)
    {
        test::WritePlainTiff("pic.tif", test::RandomImage(40, 30, false, 3), 4);
        ASSERT_EQ(::mkfifo("out.pipe", 0600), 0);
        std::filesystem::create_symlink("out.pipe", "link.ppm");
        for (TImageKind variant : { ikPpmRaw, ikPpmAscii }) {
            ASSERT_TRUE(Convert("pic.tif", "file.ppm", variant).Written);
            const TBytes expected = test::ReadBytes("file.ppm");
            for (const char* output : { "out.pipe", "link.ppm" }) {
                SCOPED_TRACE(testing::Message() << output << " variant " << int { variant });
                const int reader = ::open("out.pipe", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                ASSERT_GE(reader, 0);
                // The pipe holds 64 KiB, more than either file.
                ASSERT_LT(expected.size(), 65536u);
                TPpmRun run = Convert("pic.tif", output, variant);
                EXPECT_TRUE(run.Written);
                TBytes got(65536);
                const ssize_t n = ::read(reader, got.data(), got.size());
                ::close(reader);
                got.resize(n > 0 ? size_t(n) : 0);
                EXPECT_EQ(test::FirstDifference(got, expected), -1);
                EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status("out.pipe")));
            }
        }
        EXPECT_TRUE(std::filesystem::is_symlink("link.ppm"));
    }

    // A conversion that fails part of the way leaves the PPM that it was to replace as it was.
    TEST_F(ConvertToPpmTest, AFailingConversionLeavesTheOldPpmAsItWas)
    {
        test::WritePlainTiff("pic.tif", test::RandomImage(100, 60, false, 3), 4);
        test::WritePlainTiff("big.tif", test::RandomImage(100, 60, false, 6), 40);
        test::WriteText("old.ppm", "an earlier PPM");
        ASSERT_EQ(::chmod("old.ppm", 0604), 0);
        const auto entries = test::FolderEntries();
        for (TImageKind variant : { ikPpmRaw, ikPpmAscii }) {
            SCOPED_TRACE(int { variant });
            std::string fault;
            try {
                test::TFileSizeLimit full(5000);
                Convert("pic.tif", "old.ppm", variant);
            } catch (const TFault& f) {
                fault = f.what();
            }
            EXPECT_EQ(fault, msg::DiskFull);
            EXPECT_EQ(test::ReadText("old.ppm"), "an earlier PPM");
            EXPECT_EQ(test::FolderEntries(), entries);
        }
        // The plain variant of a strip of 12000 bytes is a range error after its first 10240.
        EXPECT_THROW(Convert("big.tif", "old.ppm", ikPpmAscii), TFault);
        EXPECT_EQ(test::ReadText("old.ppm"), "an earlier PPM");
        struct stat info { };
        ASSERT_EQ(::stat("old.ppm", &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0604u);
        EXPECT_EQ(test::FolderEntries(), entries);
    }

} // namespace
} // namespace anulex
