// The engine of the full path on several threads gives what it gives on one: the same strip, or
// the same fault (that of the topmost band). A baseline JPEG is read by several threads in runs of
// bands, each passing over the rows above its run; a TIFF by bands taken in turn. The save that
// puts a file's strips into it ahead writes the file of the whole strip.
#include "codecs/ImageSource.h"
#include "core/runtime/GuardedMapping.h"
#include "core/runtime/Messages.h"
#include "core/unwrapping/Geometry.h"
#include "fullpath/FullSave.h"
#include "fullpath/FullUnwrap.h"
#include "support/FaultText.h"
#include "support/FileSizeLimit.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>

namespace anulex {
namespace {

    struct TResult {
        std::string Fault;
        std::vector<uint8_t> Pixels;
    };

    TResult Unwrap(const std::string& Name, int Threads)
    {
        TResult result;
        result.Fault = test::FaultOf([&] {
            codecs::TOpened opened = codecs::OpenImageSource(Name);
            ASSERT_EQ(opened.Refusal, "");
            TUnwrapGeometry g;
            g.CentreX = 300;
            g.CentreY = 230;
            g.Inner = 40;
            g.Outer = 260;
            g.Setup(120, 960);
            const auto sampler = fullpath::MakeNearestSampler(g, 120, 960);
            fullpath::TEngineSettings settings;
            settings.Threads = Threads;
            settings.BandBytes = 16 << 10; // many bands
            const fullpath::TStripImage strip
                = fullpath::UnwrapSource(*opened.Source, *sampler, 960, 120, true, settings);
            result.Pixels.assign(strip.Pixels.begin(), strip.Pixels.end());
        });
        return result;
    }

    struct TCase {
        const char* Name;
        const char* Make; // python, with numpy as np, PIL's Image and a picture a (600 x 460 RGB)
        std::string Fault; // with one thread as with several
        friend void PrintTo(const TCase& c, std::ostream* os) { *os << c.Name; }
    };

    const TCase Cases[] = {
        { "Jpeg", "Image.fromarray(a).save('in', format='JPEG', quality=90)", "" },
        { "JpegGrey", "Image.fromarray(a[:, :, 1]).save('in', format='JPEG', quality=75)", "" },
        { "JpegCut",
            "Image.fromarray(a).save('j.jpg', quality=90); b = open('j.jpg', 'rb').read(); "
            "open('in', 'wb').write(b[:len(b) * 2 // 3])",
            std::string(msg::ReadBeyondEnd) },
        { "TiffLzwSpoiltStrip",
            "Image.fromarray(a).save('t.tif', compression='tiff_lzw'); b = bytearray(open('t.tif', "
            "'rb').read()); b[len(b) // 2:len(b) // 2 + 64] = b'\\xff' * 64; open('in', "
            "'wb').write(b)",
            msg::ImageDamaged("Using code not yet in table") },
    };

    class FullUnwrapThreads : public testing::TestWithParam<TCase> { };

    TEST_P(FullUnwrapThreads, GiveTheStripOrTheFaultOfOneThread)
    {
        const TCase& c = GetParam();
        test::TTempDir dir;
        test::WriteText("make.py",
            std::string("import numpy as np\nfrom PIL import Image\n"
                        "y, x = np.mgrid[0:460, 0:600]\n"
                        "a = np.stack([(x * 7 + y) % 256, (y * 5) % 256, (x ^ y) % 256], "
                        "axis=-1).astype(np.uint8)\n")
                + c.Make + "\n");
        ASSERT_EQ(test::RunCommand(test::SystemPython() + " make.py"), 0);
        const TResult one = Unwrap("in", 1);
        EXPECT_EQ(one.Fault, c.Fault);
        EXPECT_EQ(one.Pixels.empty(), !c.Fault.empty());
        for (int threads : { 2, 3, 8 }) {
            SCOPED_TRACE(threads);
            const TResult many = Unwrap("in", threads);
            EXPECT_EQ(many.Fault, one.Fault);
            EXPECT_EQ(test::FirstDifference(many.Pixels, one.Pixels), -1);
        }
    }

    INSTANTIATE_TEST_SUITE_P(Sources, FullUnwrapThreads, testing::ValuesIn(Cases),
        [](const testing::TestParamInfo<TCase>& param) { return std::string(param.param.Name); });

    // A rotated 16-bit strip into an uncompressed TIFF, whose strips go into the file ahead: from a
    // source that the system maps (uncompressed, rows back to back), each strip of the file
    // sampled whole on a thread and put at once; from any other (LZW here), as the bands make the
    // strips whole. On any number of threads and bands, the file is the one written from the
    // whole strip; a source that fails (or shrinks while it is mapped), or a disk that fills up,
    // leaves no file.
    TEST(FullSaveAhead, WritesTheFileOfTheWholeStrip)
    {
        test::TTempDir dir;
        test::WriteText("make.py", R"(import numpy as np, subprocess, tifffile
y, x = np.mgrid[0:460, 0:600]
a = np.stack([(x * 7 + y) % 256, (y * 5) % 256, (x ^ y) % 256], axis=-1).astype(np.uint16) * 257
tifffile.imwrite('in.tif', a, photometric='rgb', rowsperstrip=1)
b = open('in.tif', 'rb').read()
open('cut.tif', 'wb').write(b[:len(b) * 2 // 3])
subprocess.run(['tiffcp', '-c', 'lzw', '-r', '16', 'in.tif', 'lzw.tif'], check=True)
)");
        ASSERT_EQ(test::RunCommand(test::SystemPython() + " make.py"), 0);
        // 5000 x 350 of 6 bytes: about forty strips of the file.
        constexpr int16_t height = 350, width = 5000;
        auto geometry = [] {
            TUnwrapGeometry g;
            g.CentreX = 300;
            g.CentreY = 230;
            g.Inner = 40;
            g.Outer = 260;
            return g;
        };
        {
            codecs::TOpened opened = codecs::OpenImageSource("in.tif");
            ASSERT_EQ(opened.Refusal, "");
            ASSERT_NE(opened.Source->MapPixels().Data, nullptr);
            TUnwrapGeometry g = geometry();
            g.Setup(height, width);
            const auto sampler = fullpath::MakeNearestSampler(g, height, width);
            const fullpath::TStripImage strip
                = fullpath::UnwrapSource(*opened.Source, *sampler, width, height, true);
            fullpath::WriteStripFile(strip, 3, 16, "whole.tif", fullpath::TStripFileKind::Tiff,
                codecs::TTiffCompression::None, {});
        }
        const test::TBytes whole = test::ReadBytes("whole.tif");
        struct TSource {
            const char* Name;
            rlim_t Room; // the most bytes a file may have, 0 for no limit
            std::string Fault;
        };
        const TSource sources[] = { { "in.tif", 0, "" }, { "lzw.tif", 0, "" },
            { "cut.tif", 0, std::string(msg::ReadBeyondEnd) },
            { "in.tif", rlim_t(whole.size() / 2), std::string(msg::DiskFull) },
            { "lzw.tif", rlim_t(whole.size() / 2), std::string(msg::DiskFull) } };
        for (int threads : { 1, 3, 8 }) {
            SCOPED_TRACE(threads);
            for (const TSource& source : sources) {
                SCOPED_TRACE(
                    std::string(source.Name) + " with room for " + std::to_string(source.Room));
                codecs::TOpened opened = codecs::OpenImageSource(source.Name);
                ASSERT_EQ(opened.Refusal, "");
                fullpath::TFullSaveOptions options;
                options.Engine.Threads = threads;
                options.Engine.BandBytes = 16 << 10; // many bands
                TUnwrapGeometry g = geometry();
                std::string fault;
                {
                    std::optional<test::TFileSizeLimit> limit;
                    if (source.Room > 0)
                        limit.emplace(source.Room);
                    fault = test::FaultOf([&] {
                        EXPECT_TRUE(fullpath::SaveFullStrip(*opened.Source, source.Name, g,
                            "ahead.tif", height, width, false, true, options, {}));
                    });
                }
                EXPECT_EQ(fault, source.Fault);
                if (!source.Fault.empty()) {
                    EXPECT_FALSE(std::filesystem::exists("ahead.tif"));
                    continue;
                }
                EXPECT_EQ(test::FirstDifference(test::ReadBytes("ahead.tif"), whole), -1);
                std::filesystem::remove("ahead.tif");
            }
        }
        // A source that loses its end while the save reads it through the mapping: the bands read
        // it as it is then and meet its end, and no file is left.
        for (int threads : { 1, 8 }) {
            SCOPED_TRACE(threads);
            std::filesystem::copy_file(
                "in.tif", "shrinks.tif", std::filesystem::copy_options::overwrite_existing);
            codecs::TOpened opened = codecs::OpenImageSource("shrinks.tif");
            ASSERT_EQ(opened.Refusal, "");
            std::atomic<bool> cut { false };
            SetGuardedRunObserverForTests([&] {
                if (!cut.exchange(true))
                    std::filesystem::resize_file(
                        "shrinks.tif", std::filesystem::file_size("in.tif") / 3);
            });
            fullpath::TFullSaveOptions options;
            options.Engine.Threads = threads;
            TUnwrapGeometry g = geometry();
            const std::string fault = test::FaultOf([&] {
                EXPECT_TRUE(fullpath::SaveFullStrip(*opened.Source, "shrinks.tif", g, "ahead.tif",
                    height, width, false, true, options, {}));
            });
            SetGuardedRunObserverForTests({});
            EXPECT_TRUE(cut);
            EXPECT_EQ(fault, msg::ReadBeyondEnd);
            EXPECT_FALSE(std::filesystem::exists("ahead.tif"));
        }
    }

} // namespace
} // namespace anulex
