// The classic reader as a pixel source: each strip holds the bytes that ReadStrip delivers, as far
// as GetPixel can address them; a strip that cannot be read, or a file that changed under its
// name, is declined rather than raised.
#include "core/fastpath/TiffPixelSource.h"
#include "support/TestFiles.h"
#include "support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

namespace anulex::test {
namespace {

    TEST(TiffPixelSource, StripsHoldWhatReadStripDeliversUpToTheAddressableBytes)
    {
        TTempDir dir;
        // 4000 x 3 RGB in one strip: 36000 bytes, of which GetPixel addresses 10240.
        for (int rps : { 1, 2, 0 }) {
            SCOPED_TRACE(rps);
            WriteBytes("s.tif", MakeRgbTiff(4000, 3, PatternRgb, { .RowsPerStrip = rps }));
            TTiffFile reader("s.tif", false);
            ASSERT_EQ(reader.ReadHeader(), 0);
            ASSERT_TRUE(TTiffPixelSource::Serves("s.tif", reader));
            TTiffPixelSource source("s.tif", reader);
            EXPECT_EQ(source.Layout().RowBytes(), 12000);
            EXPECT_EQ(source.StripCapacity(), 10240);
            ASSERT_EQ(source.PrepareReaders(2), 2);
            std::vector<uint8_t> out(size_t(source.StripCapacity()));
            for (int32_t strip = 1; strip <= source.Layout().StripCount; ++strip) {
                const int64_t held = source.ReadStrip(int(strip % 2), strip, out.data());
                const TStripBuffer* bytes = nullptr;
                int16_t size = 0;
                reader.ReadStrip(int16_t(strip), bytes, size);
                ASSERT_EQ(held, std::min<int64_t>(size, 10240));
                EXPECT_EQ(std::memcmp(out.data(), bytes, size_t(held)), 0);
            }
        }
    }

    TEST(TiffPixelSource, DeclinesACutStripAndAFileThatChangedUnderItsName)
    {
        TTempDir dir;
        TBytes bytes = MakeGreyTiff(50, 40, PatternGrey, { .RowsPerStrip = 10 });
        WriteBytes("good.tif", bytes);
        bytes.resize(bytes.size() - 300); // the last strip is cut short
        WriteBytes("cut.tif", bytes);
        {
            TTiffFile reader("cut.tif", false);
            ASSERT_EQ(reader.ReadHeader(), 0);
            TTiffPixelSource source("cut.tif", reader);
            source.PrepareReaders(1);
            std::vector<uint8_t> out(size_t(source.StripCapacity()));
            EXPECT_EQ(source.ReadStrip(0, 1, out.data()), 500);
            EXPECT_EQ(source.ReadStrip(0, 4, out.data()), -1);
            // The reader goes on after a failed strip.
            EXPECT_EQ(source.ReadStrip(0, 2, out.data()), 500);
        }
        TTiffFile reader("good.tif", false);
        ASSERT_EQ(reader.ReadHeader(), 0);
        TTiffPixelSource source("good.tif", reader);
        source.PrepareReaders(1);
        std::filesystem::rename("cut.tif", "good.tif");
        std::vector<uint8_t> out(size_t(source.StripCapacity()));
        EXPECT_EQ(source.ReadStrip(0, 1, out.data()), -1);
        EXPECT_FALSE(TTiffPixelSource::Serves("nowhere.tif", reader));
    }

} // namespace
} // namespace anulex::test
