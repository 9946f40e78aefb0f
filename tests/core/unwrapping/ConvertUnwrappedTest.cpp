// The save of the unwrapped strip on real files: sizes and orientation, the refusals that create
// no file, faults that leave both files closed, and the pixels checked against an independent
// reader of the output.
#include "core/unwrapping/ConvertUnwrapped.h"

#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"
#include "support/FaultText.h"
#include "support/FileSizeLimit.h"
#include "support/PlainTiff.h"
#include "support/SavedFiles.h"
#include "support/TestFiles.h"
#include "support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <numbers>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace anulex {
namespace {

    using test::TBytes;
    using test::TPlainImage;

    struct TSaveRun {
        bool Written = false;
        std::vector<std::string> Status;
        std::vector<std::string> Messages;
    };

    TSaveRun Save(TUnwrapGeometry& g, const std::string& source, const std::string& output,
        int16_t height, int16_t width, bool round, bool rotate)
    {
        TSaveRun run;
        TCommandUi ui;
        ui.ShowStatus = [&run](std::string_view text) { run.Status.emplace_back(text); };
        ui.ShowMessage = [&run](std::string_view text) { run.Messages.emplace_back(text); };
        run.Written = ConvertUnwrapped(g, source, output, height, width, round, rotate, ui);
        return run;
    }

    using test::FaultOf;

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

    // What the save wrote, as our own reader sees its header.
    struct TWritten {
        int16_t Result, Width, Height;
        TImageKind Kind;
    };
    TWritten Header(const std::string& name)
    {
        TTiffFile file(name, false);
        int16_t result = file.ReadHeader();
        return { result, file.Width, file.Height, file.Kind };
    }

    // The pixels of a TIFF file as ImageMagick reads them, 3 bytes or 1 byte a pixel.
    TBytes PixelsByImageMagick(const std::string& tiff, bool grey)
    {
        std::string raw = tiff + ".raw";
        std::string command
            = "convert '" + tiff + "' -depth 8 " + (grey ? "gray:'" : "rgb:'") + raw + "'";
        if (test::RunCommand(command) != 0)
            throw std::runtime_error("convert failed on " + tiff);
        return test::ReadBytes(raw);
    }

    class ConvertUnwrappedTest : public testing::Test {
    protected:
        test::TTempDir Dir;
        TUnwrapGeometry Ring { 30, 22, 10, 20 };

        void SetUp() override
        {
            test::WritePlainTiff("src.tif", test::RandomImage(60, 45, false, 5), 7);
        }
    };

    TEST_F(ConvertUnwrappedTest, DialogDefaultsGiveARotatedStrip76Wide384High)
    {
        TSaveRun run = Save(Ring, "src.tif", "out.tif", 76, 384, true, true);
        ASSERT_TRUE(run.Written);
        EXPECT_TRUE(run.Messages.empty());
        TWritten w = Header("out.tif");
        EXPECT_EQ(w.Result, 0);
        EXPECT_EQ(w.Width, 76);
        EXPECT_EQ(w.Height, 384);
        EXPECT_EQ(w.Kind, ikRgb);
        ASSERT_EQ(run.Status.size(), 385u);
        for (int y = 1; y <= 384; ++y)
            EXPECT_EQ(run.Status[static_cast<size_t>(y - 1)], msg::ConvertingRow(y));
        EXPECT_EQ(run.Status.back(), msg::Done);
        // The geometry is left as the save set it up.
        EXPECT_EQ(Ring.AngleStep, 2 * std::numbers::pi / 384);
        EXPECT_EQ(Ring.RadialStep, 10.0 / 76);
    }

    TEST_F(ConvertUnwrappedTest, OutputSizeFollowsRoundingAndRotation)
    {
        struct Case {
            int16_t Height, Width;
            bool Round, Rotate;
            int16_t OutWidth, OutHeight;
        };
        const Case cases[] = {
            { 78, 400, true, false, 384, 76 },
            { 78, 400, true, true, 76, 384 },
            { 76, 432, true, false, 384, 76 },
            { 76, 433, true, false, 480, 76 },
            { 50, 100, false, false, 100, 50 },
            { 50, 100, false, true, 50, 100 },
            { 1, 1, false, false, 1, 1 },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                << c.Height << " x " << c.Width << (c.Round ? " rounded" : "")
                << (c.Rotate ? " rotated" : ""));
            TSaveRun run = Save(Ring, "src.tif", "out.tif", c.Height, c.Width, c.Round, c.Rotate);
            ASSERT_TRUE(run.Written);
            TWritten w = Header("out.tif");
            EXPECT_EQ(w.Width, c.OutWidth);
            EXPECT_EQ(w.Height, c.OutHeight);
            EXPECT_EQ(run.Status.size(), static_cast<size_t>(c.OutHeight) + 1);
        }
    }

    struct PixelCase {
        const char* Name;
        bool Grey, Rotate;
        int16_t Height, Width;
        int Cx, Cy, R0, R1;
    };

    const PixelCase PixelCases[] = {
        { "RgbUnrotated", false, false, 23, 150, 30, 22, 6, 21 },
        { "RgbRotated", false, true, 23, 150, 30, 22, 6, 21 },
        { "GreyRotated", true, true, 30, 97, 28, 20, 4, 19 },
        // A ring that leaves the image on every side.
        { "RingBeyondTheEdges", false, true, 40, 120, 12, 40, 5, 60 },
    };

    class SavedPixels : public testing::TestWithParam<PixelCase> { };

    // For a source of random pixels, every pixel of the saved file, as ImageMagick reads it, is
    // the source pixel that the mapping formula gives, or black outside the source.
    TEST_P(SavedPixels, EveryPixelIsTheSourcePixelOfTheFormula)
    {
        const PixelCase& c = GetParam();
        test::TTempDir dir;
        TPlainImage source = test::RandomImage(60, 45, c.Grey, 11);
        test::WritePlainTiff("src.tif", source, 5);
        TUnwrapGeometry g { c.Cx, c.Cy, c.R0, c.R1 };
        ASSERT_TRUE(Save(g, "src.tif", "out.tif", c.Height, c.Width, false, c.Rotate).Written);

        EXPECT_EQ(Header("out.tif").Kind, c.Grey ? ikGrey : ikRgb);
        TBytes pixels = PixelsByImageMagick("out.tif", c.Grey);
        const int outWidth = c.Rotate ? c.Height : c.Width;
        const int outHeight = c.Rotate ? c.Width : c.Height;
        const int bytes = c.Grey ? 1 : 3;
        ASSERT_EQ(pixels.size(), static_cast<size_t>(outWidth) * outHeight * bytes);

        const double angleStep = 2 * std::numbers::pi / c.Width;
        const double radialStep = static_cast<double>(c.R1 - c.R0) / c.Height;
        int black = 0;
        for (int Y = 1; Y <= outHeight; ++Y) {
            for (int X = 1; X <= outWidth; ++X) {
                int column = c.Rotate ? c.Width - Y + 1 : X;
                int row = c.Rotate ? X : Y;
                double angle = angleStep * column;
                double radius = c.R0 + radialStep * row;
                int x = static_cast<int>(std::nearbyint(c.Cx + radius * std::sin(angle)));
                int y = static_cast<int>(std::nearbyint(c.Cy + radius * std::cos(angle)));
                uint8_t rgb[3] = { 0, 0, 0 };
                if (x >= 1 && x <= 60 && y >= 1 && y <= 45)
                    source.At(x, y, rgb[0], rgb[1], rgb[2]);
                else
                    ++black;
                size_t at = (static_cast<size_t>(Y - 1) * outWidth + (X - 1)) * bytes;
                for (int s = 0; s < bytes; ++s)
                    ASSERT_EQ(pixels[at + s], rgb[s])
                        << "output (" << X << ", " << Y << ") sample " << s;
            }
        }
        if (std::string(c.Name) == "RingBeyondTheEdges") {
            EXPECT_GT(black, outWidth * outHeight / 4);
        }
    }

    INSTANTIATE_TEST_SUITE_P(ConvertUnwrapped, SavedPixels, testing::ValuesIn(PixelCases),
        [](const testing::TestParamInfo<PixelCase>& test) { return std::string(test.param.Name); });

    TEST_F(ConvertUnwrappedTest, EachStorageStripIsWrittenWhenItIsComplete)
    {
        // 336 RGB pixels a row: 10 rows a storage strip; 25 rows make strips of 10, 10 and 5.
        std::vector<std::pair<std::string, uintmax_t>> sizes;
        TCommandUi ui;
        // The strip is written into a file of its own until it is complete.
        ui.ShowStatus = [&sizes](std::string_view text) {
            const std::string written = test::FileBeingWritten("out.tif");
            sizes.emplace_back(text, written.empty() ? 0 : std::filesystem::file_size(written));
        };
        ASSERT_TRUE(ConvertUnwrapped(Ring, "src.tif", "out.tif", 25, 336, false, false, ui));
        ASSERT_EQ(sizes.size(), 26u);
        const uintmax_t header = sizes[0].second;
        const uintmax_t strip = 10 * 336 * 3;
        for (int k = 1; k <= 25; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(sizes[static_cast<size_t>(k - 1)].second, header + (k - 1) / 10 * strip);
        }
        EXPECT_EQ(sizes[25].first, msg::Done);
        EXPECT_EQ(sizes[25].second, 0u) << "Done before the strip had its name";
        EXPECT_EQ(std::filesystem::file_size("out.tif"), header + 3 * strip);
    }

    TEST_F(ConvertUnwrappedTest, AnOutputThatIsTheSourceIsRefusedAndTheSourceKept)
    {
        const TBytes before = test::ReadBytes("src.tif");
        std::filesystem::create_directory("sub");
        std::filesystem::create_hard_link("src.tif", "hard.tif");
        std::filesystem::create_symlink("src.tif", "soft.tif");
        std::filesystem::create_symlink("../src.tif", "sub/up.tif");
        for (const char* output :
            { "src.tif", "./src.tif", "sub/../src.tif", "hard.tif", "soft.tif", "sub/up.tif" }) {
            SCOPED_TRACE(output);
            TSaveRun run = Save(Ring, "src.tif", output, 76, 384, true, true);
            EXPECT_FALSE(run.Written);
            EXPECT_EQ(run.Messages, std::vector<std::string> { std::string(msg::OutputIsSource) });
            EXPECT_TRUE(run.Status.empty());
            EXPECT_EQ(test::ReadBytes("src.tif"), before);
        }
        // The source named through a link is the same file too.
        TSaveRun run = Save(Ring, "soft.tif", "src.tif", 76, 384, true, true);
        EXPECT_EQ(run.Messages, std::vector<std::string> { std::string(msg::OutputIsSource) });
        EXPECT_EQ(test::ReadBytes("src.tif"), before);
    }

    TEST_F(ConvertUnwrappedTest, AStripSizeThatRoundsToZeroIsRefusedWithoutAFile)
    {
        struct Case {
            int16_t Height, Width;
        };
        for (Case c : { Case { 76, 48 }, Case { 2, 384 }, Case { 1, 1 } }) {
            SCOPED_TRACE(testing::Message() << c.Height << " x " << c.Width);
            TSaveRun run = Save(Ring, "src.tif", "out.tif", c.Height, c.Width, true, true);
            EXPECT_FALSE(run.Written);
            EXPECT_EQ(run.Messages, std::vector<std::string> { std::string(msg::StripSizeZero) });
            EXPECT_TRUE(run.Status.empty());
            EXPECT_FALSE(test::FileExists("out.tif"));
        }
    }

    TEST_F(ConvertUnwrappedTest, ASourceOutsideTheSubsetIsRefusedWithItsTag)
    {
        test::WriteText("text.tif", "This is not a TIFF file at all.");
        TBytes lzw = test::ReadBytes("src.tif");
        // The Compression entry is the fifth: its value field at 10 + 4 x 12 + 8.
        lzw[10 + 4 * 12 + 8] = 5;
        test::WriteBytes("lzw.tif", lzw);
        // Without BitsPerSample, PhotometricInterpretation and SamplesPerPixel the header passes,
        // but its pixels are of no kind a TIFF can be written with.
        test::TTiffBuilder noKind
            = test::ImageBuilder(8, 8, false, test::RgbSamples(8, 8, test::PatternRgb));
        for (uint16_t tag : std::initializer_list<uint16_t> { 258, 262, 277 })
            noKind.RemoveEntry(tag);
        test::WriteBytes("nokind.tif", noKind.Build());
        struct Case {
            const char* Source;
            int Tag;
        };
        for (Case c :
            { Case { "text.tif", 1 }, Case { "lzw.tif", 259 }, Case { "nokind.tif", 258 } }) {
            SCOPED_TRACE(c.Source);
            TSaveRun run = Save(Ring, c.Source, "out.tif", 76, 384, true, true);
            EXPECT_FALSE(run.Written);
            EXPECT_EQ(run.Messages, std::vector<std::string> { msg::CannotProcess(c.Tag) });
            EXPECT_TRUE(run.Status.empty());
            EXPECT_FALSE(test::FileExists("out.tif"));
        }
    }

    TEST_F(ConvertUnwrappedTest, AFaultClosesBothFilesAndLeavesNoOutput)
    {
        const int before = OpenDescriptors();
        const auto entries = test::FolderEntries();
        test::TDiscardedOutput discarded;
        // 6000 RGB pixels do not fit a storage strip: the first row fails past its 10240th byte.
        EXPECT_EQ(FaultOf([&] { Save(Ring, "src.tif", "wide.tif", 76, 6000, false, false); }),
            msg::RangeCheckError);
        EXPECT_EQ(OpenDescriptors(), before);
        // The header and the strip before the fault were written, into a file that is gone.
        ASSERT_TRUE(discarded.Seen);
        EXPECT_GT(discarded.Bytes.size(), 8u);
        EXPECT_EQ(discarded.Bytes[0], 'I');
        EXPECT_EQ(test::FolderEntries(), entries);

        // A source whose strips are cut off fails while it is read.
        TBytes cut = test::ReadBytes("src.tif");
        cut.resize(cut.size() - 1000);
        test::WriteBytes("cut.tif", cut);
        TUnwrapGeometry whole { 30, 22, 1, 30 };
        EXPECT_EQ(FaultOf([&] { Save(whole, "cut.tif", "out.tif", 76, 384, true, true); }),
            msg::ReadBeyondEnd);
        EXPECT_EQ(OpenDescriptors(), before);
        EXPECT_FALSE(test::FileExists("out.tif"));

        EXPECT_EQ(FaultOf([&] { Save(Ring, "none.tif", "out2.tif", 76, 384, true, true); }),
            msg::FileNotFound);
        EXPECT_FALSE(test::FileExists("out2.tif"));
        EXPECT_EQ(OpenDescriptors(), before);
    }

    // A save that fails part of the way leaves the strip that it was to replace as it was, mode
    // and all, and nothing else in the folder.
    TEST_F(ConvertUnwrappedTest, AFailingSaveLeavesTheOldStripAsItWas)
    {
        TBytes cut = test::ReadBytes("src.tif");
        cut.resize(cut.size() - 1000);
        test::WriteBytes("cut.tif", cut);
        ASSERT_TRUE(Save(Ring, "src.tif", "out.tif", 76, 384, true, true).Written);
        ASSERT_EQ(::chmod("out.tif", 0640), 0);
        const TBytes old = test::ReadBytes("out.tif");
        const auto entries = test::FolderEntries();
        struct Case {
            const char* Name;
            const char* Source;
            int16_t Width;
            bool Rotate;
            rlim_t FileLimit; // 0: none
            std::string_view Fault;
        };
        const Case cases[] = {
            // 6000 RGB pixels a row do not fit a storage strip.
            { "RangeCheckHalfWay", "src.tif", 6000, false, 0, msg::RangeCheckError },
            { "DiskFullHalfWay", "src.tif", 384, true, 20000, msg::DiskFull },
            { "SourceEndsHalfWay", "cut.tif", 384, true, 0, msg::ReadBeyondEnd },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            TUnwrapGeometry g
                = c.Source == std::string("cut.tif") ? TUnwrapGeometry { 30, 22, 1, 30 } : Ring;
            std::optional<test::TFileSizeLimit> limit;
            if (c.FileLimit > 0)
                limit.emplace(c.FileLimit);
            EXPECT_EQ(FaultOf([&] { Save(g, c.Source, "out.tif", 76, c.Width, false, c.Rotate); }),
                c.Fault);
            limit.reset();
            EXPECT_EQ(test::FirstDifference(test::ReadBytes("out.tif"), old), -1);
            struct stat info { };
            ASSERT_EQ(::stat("out.tif", &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0640u);
            EXPECT_EQ(test::FolderEntries(), entries);
        }
        // A save that succeeds replaces the strip and keeps its mode.
        ASSERT_TRUE(Save(Ring, "src.tif", "out.tif", 20, 96, false, true).Written);
        EXPECT_EQ(Header("out.tif").Height, 96);
        struct stat info { };
        ASSERT_EQ(::stat("out.tif", &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        EXPECT_EQ(test::FolderEntries(), entries);
    }

    // A TIFF strip cannot be written without seeking. A pipe or a device as the output, named as
    // such or through a link, is refused before the source is read (the source here would be
    // refused when read) and before anything is written.
    TEST_F(ConvertUnwrappedTest, APipeOrADeviceAsTheOutputIsRefusedBeforeTheSourceIsRead)
    {
        test::WriteText("text.tif", "MM, not a little-endian TIFF file");
        ASSERT_EQ(::mkfifo("out.pipe", 0600), 0);
        const int reader = ::open("out.pipe", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        std::filesystem::create_symlink("out.pipe", "link.tif");
        std::filesystem::create_symlink("/dev/null", "null.tif");
        for (const char* output : { "out.pipe", "link.tif", "null.tif", "/dev/null" }) {
            for (const char* source : { "src.tif", "text.tif" }) {
                SCOPED_TRACE(std::string(output) + " from " + source);
                TSaveRun run = Save(Ring, source, output, 76, 384, true, true);
                EXPECT_FALSE(run.Written);
                EXPECT_EQ(
                    run.Messages, std::vector<std::string> { std::string(msg::StripNeedsAFile) });
                EXPECT_TRUE(run.Status.empty());
            }
        }
        char byte = 0;
        EXPECT_LE(::read(reader, &byte, 1), 0) << "a strip went into the pipe";
        ::close(reader);
        EXPECT_TRUE(std::filesystem::is_symlink("link.tif"));
        EXPECT_TRUE(std::filesystem::is_symlink("null.tif"));
        EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    }

    // A link planted under the output's name is replaced by the strip; the file that it leads to
    // is not touched, and the folder holds nothing else.
    TEST_F(ConvertUnwrappedTest, ALinkAtTheOutputIsReplacedNotFollowed)
    {
        std::filesystem::create_directory("other");
        test::WriteText("other/victim.tif", "keep me");
        std::filesystem::create_symlink("other/victim.tif", "out.tif");
        std::filesystem::create_symlink("other/absent.tif", "dangling.tif");
        for (const char* output : { "out.tif", "dangling.tif" }) {
            SCOPED_TRACE(output);
            ASSERT_TRUE(Save(Ring, "src.tif", output, 76, 384, true, true).Written);
            EXPECT_FALSE(std::filesystem::is_symlink(output));
            EXPECT_EQ(Header(output).Result, 0);
        }
        EXPECT_EQ(test::ReadText("other/victim.tif"), "keep me");
        EXPECT_EQ(test::FolderEntries("other"), std::set<std::string> { "victim.tif" });
        EXPECT_EQ(test::FolderEntries(),
            (std::set<std::string> { "dangling.tif", "other", "out.tif", "src.tif" }));
    }

} // namespace
} // namespace anulex
