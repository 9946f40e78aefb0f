// The engine of the full path on several threads gives what it gives on one: the same strip, or
// the same fault (that of the topmost band). A baseline JPEG is read by several threads in runs of
// bands, each passing over the rows above its run; a TIFF by bands taken in turn.
#include "codecs/ImageSource.h"
#include "core/runtime/Messages.h"
#include "core/unwrapping/Geometry.h"
#include "fullpath/FullUnwrap.h"
#include "support/FaultText.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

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

} // namespace
} // namespace anulex
