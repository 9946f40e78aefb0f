// The decoders beyond one stored form: pages, the colour spaces that only libtiff's RGBA reader
// converts, strips too large to hold (read in bands), a cache far smaller than the image shared
// by twins on several threads, uncompressed strips held as they lie in the file, and the
// description for the report window.
#include "codecs/CodecTestFiles.h"
#include "codecs/ImageSource.h"
#include "core/runtime/Messages.h"
#include "support/FaultText.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <thread>

namespace anulex::test {
namespace {

    std::unique_ptr<codecs::TImageSource> Open(
        const std::string& Name, int Page = 0, int64_t Cache = codecs::DefaultCacheBytes)
    {
        codecs::TOpened opened = codecs::OpenImageSource(Name, Page, Cache);
        EXPECT_EQ(opened.Refusal, "");
        return std::move(opened.Source);
    }

    class Decoder : public ::testing::Test {
    protected:
        void SetUp() override
        {
            Sources_ = MakeSources();
            WriteSourceFiles(Sources_);
        }
        TTempDir Dir_;
        TSources Sources_;
    };

    TEST_F(Decoder, ReadsThePageAsked)
    {
        ASSERT_NO_FATAL_FAILURE(RunTool("tiffcp -c lzw grey.tif rgb.tif bw.tif pages.tif"));
        const TBytes want[] = { ClassicPixels("grey.tif", true), ClassicPixels("rgb.tif", false),
            ClassicPixels("bw.tif", true) };
        for (int page = 0; page < 3; ++page) {
            SCOPED_TRACE(page);
            auto source = Open("pages.tif", page);
            ASSERT_TRUE(source);
            EXPECT_EQ(source->Info().Page, page);
            EXPECT_EQ(source->Info().Pages, 3);
            EXPECT_EQ(FirstDifference(ReadWhole(*source), want[page]), -1);
            // A twin opens the same page.
            EXPECT_EQ(FirstDifference(ReadWhole(*source->Twin()), want[page]), -1);
        }
        EXPECT_EQ(codecs::OpenImageSource("pages.tif", 3).Refusal, msg::DecoderNoPage(4, 3));
    }

    // CMYK and uncompressed YCbCr go through libtiff's RGBA reader, as its own tiff2rgba does.
    TEST_F(Decoder, ConvertsOtherColourSpacesAsLibtiffDoes)
    {
        const char* makers[] = { "convert rgb.ppm -colorspace CMYK -compress LZW in.tif",
            "convert rgb.ppm -colorspace CMYK -define tiff:tile-geometry=16x16 in.tif",
            "tiffcp -c none -p contig rgb.tif rgbc.tif && convert rgbc.tif -colorspace YCbCr "
            "-define tiff:photometric=ycbcr -compress none in.tif" };
        for (const char* make : makers) {
            SCOPED_TRACE(make);
            ASSERT_NO_FATAL_FAILURE(RunTool(std::string("rm -f in.tif ref.tif && ") + make));
            ASSERT_NO_FATAL_FAILURE(RunTool("tiff2rgba -n -c none in.tif ref.tif"));
            auto source = Open("in.tif");
            auto reference = Open("ref.tif");
            ASSERT_TRUE(source && reference);
            EXPECT_EQ(source->Info().Channels, 3);
            EXPECT_EQ(source->Info().Bits, 8);
            EXPECT_EQ(FirstDifference(ReadWhole(*source), ReadWhole(*reference)), -1);
        }
    }

    // An 18 MB strip is read in bands of rows; bands above the last one read start the strip's
    // decode again.
    TEST_F(Decoder, ReadsAStripTooLargeToHoldInBands)
    {
        WriteText("big.py", R"(import numpy as np, tifffile
a = np.random.default_rng(7).integers(0, 256, size=(2000, 3000, 3), dtype=np.uint8)
a.tofile("big.raw")
tifffile.imwrite("big.tif", a, photometric="rgb", rowsperstrip=2000, compression="zlib")
)");
        ASSERT_NO_FATAL_FAILURE(RunTool("python3 big.py"));
        const TBytes want = ReadBytes("big.raw");
        auto source = Open("big.tif");
        ASSERT_TRUE(source);
        const codecs::TImageInfo& info = source->Info();
        EXPECT_EQ(info.Blocks, 1);
        EXPECT_EQ(info.StoredBlockHeight, 2000);
        EXPECT_LT(info.BlockHeight, 2000);
        const int32_t bands[][2] = { { 1900, 100 }, { 0, 2000 }, { 733, 5 } };
        for (const auto& band : bands) {
            SCOPED_TRACE(band[0]);
            TBytes got(size_t(band[1]) * 3000 * 3);
            source->ReadRows(band[0], band[1], 0, 3000, got.data(), 3000 * 3);
            const TBytes part(want.begin() + std::ptrdiff_t(size_t(band[0]) * 9000),
                want.begin() + std::ptrdiff_t(size_t(band[0] + band[1]) * 9000));
            EXPECT_EQ(FirstDifference(got, part), -1);
        }
    }

    // Every block is let go as soon as it is read; four twins still read the right pixels.
    TEST_F(Decoder, TwinsShareACacheSmallerThanABlock)
    {
        ASSERT_NO_FATAL_FAILURE(RunTool("tiffcp -c lzw:2 -t -w 16 -l 16 rgb.tif tiled.tif"));
        const TBytes want = ClassicPixels("rgb.tif", false);
        auto source = Open("tiled.tif", 0, 1);
        ASSERT_TRUE(source);
        std::vector<std::unique_ptr<codecs::TImageSource>> twins;
        for (int i = 0; i < 4; ++i)
            twins.push_back(source->Twin());
        std::vector<TBytes> got(4);
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&, i] {
                // Each reads the image column band by column band, from another side.
                TBytes& out = got[size_t(i)];
                out.assign(want.size(), 0);
                for (int b = 0; b < 10; ++b) {
                    const int x0 = ((b + i * 3) % 10) * 10;
                    const int w = std::min(10, SourceWidth - x0);
                    if (w > 0)
                        twins[size_t(i)]->ReadRows(
                            0, SourceHeight, x0, w, out.data() + size_t(x0) * 3, SourceWidth * 3);
                }
            });
        for (std::thread& t : threads)
            t.join();
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(FirstDifference(got[size_t(i)], want), -1) << "twin " << i;
    }

    // A progressive JPEG of its first scan only (the DC coefficients): the band that a crop and a
    // skip decode is the same as that part of the whole image.
    TEST_F(Decoder, CropsAnIncompleteProgressiveJpegAsTheWholeImage)
    {
        WriteText("prog.py", R"(import numpy as np
from PIL import Image
a = np.random.default_rng(3).integers(0, 256, size=(64, 200, 3), dtype=np.uint8)
Image.fromarray(a).save("full.jpg", progressive=True, quality=90)
b = open("full.jpg", "rb").read()
second = b.index(b"\xff\xda", b.index(b"\xff\xda") + 2)
open("part.jpg", "wb").write(b[:second] + b"\xff\xd9")
)");
        ASSERT_NO_FATAL_FAILURE(RunTool("python3 prog.py"));
        auto source = Open("part.jpg");
        ASSERT_TRUE(source);
        const TBytes whole = ReadWhole(*source);
        TBytes part(21 * 50 * 3);
        source->Twin()->ReadRows(20, 21, 100, 50, part.data(), 50 * 3);
        TBytes want;
        for (int y = 20; y < 41; ++y)
            want.insert(want.end(), whole.begin() + (y * 200 + 100) * 3,
                whole.begin() + (y * 200 + 150) * 3);
        EXPECT_EQ(FirstDifference(part, want), -1);
    }

    // A 30000 x 30000 tiled LZW image whose tiles outside a box hold bytes that no LZW decoder
    // takes: a region within the box is read, so no tile outside it is decoded; one pixel outside
    // it shows that those tiles would fail.
    TEST_F(Decoder, ReadsOnlyTheTilesThatARegionMeets)
    {
        constexpr uint32_t side = 30000, tile = 256;
        constexpr uint32_t boxX0 = 14000, boxX1 = 16100, boxY0 = 14500, boxY1 = 16000;
        auto value = [](uint32_t x, uint32_t y) { return uint8_t((x + 3 * y) % 251); };
        {
            TIFF* tif = TIFFOpen("huge.tif", "w");
            ASSERT_NE(tif, nullptr);
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
            std::vector<uint8_t> pixels(tile * tile);
            const uint8_t spoilt[16] = { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF };
            for (uint32_t ty = 0; ty < side; ty += tile)
                for (uint32_t tx = 0; tx < side; tx += tile) {
                    const uint32_t n = TIFFComputeTile(tif, tx, ty, 0, 0);
                    if (tx + tile <= boxX0 || tx >= boxX1 || ty + tile <= boxY0 || ty >= boxY1) {
                        ASSERT_EQ(TIFFWriteRawTile(tif, n, const_cast<uint8_t*>(spoilt), 16), 16);
                        continue;
                    }
                    for (uint32_t y = 0; y < tile; ++y)
                        for (uint32_t x = 0; x < tile; ++x)
                            pixels[y * tile + x] = value(tx + x, ty + y);
                    ASSERT_GT(
                        TIFFWriteEncodedTile(tif, n, pixels.data(), tmsize_t(pixels.size())), 0);
                }
            TIFFClose(tif);
        }
        auto source = Open("huge.tif");
        ASSERT_TRUE(source);
        EXPECT_EQ(source->Info().Width, int32_t(side));
        // Band after band, as an unwrap reads its ring's bounding box.
        constexpr int32_t width = boxX1 - boxX0, rows = 100;
        std::vector<uint8_t> band(size_t(width) * rows);
        int wrong = 0;
        for (uint32_t y0 = boxY0; y0 < boxY1; y0 += rows) {
            source->ReadRows(int32_t(y0), rows, int32_t(boxX0), width, band.data(), size_t(width));
            for (uint32_t y = 0; y < uint32_t(rows); ++y)
                for (uint32_t x = 0; x < uint32_t(width); ++x)
                    wrong += band[y * width + x] != value(boxX0 + x, y0 + y);
        }
        EXPECT_EQ(wrong, 0);
        uint8_t outside = 0;
        EXPECT_EQ(FaultOf([&] { source->ReadRows(100, 1, 100, 1, &outside, 1); }),
            msg::ImageDamaged("Using code not yet in table"));
    }

    // Uncompressed strips are held as they lie in the file, read by runs of rows that lie back to
    // back: the rows that HoldRows hands out are those that ReadRows copies out of the decoded
    // blocks, for strips in the file's order or not, in either byte order, and a strip cut short
    // gives the same fault.
    TEST_F(Decoder, HoldsUncompressedStripsAsReadRowsReadsThem)
    {
        struct Form {
            const char* Name;
            const char* Mode; // libtiff's: "w" little-endian, "wb" big-endian
            uint16_t Bits;
            uint32_t RowsPerStrip;
            bool Reversed; // the strips written into the file from the last to the first
        };
        const Form forms[] = {
            { "16BitsARowAStrip", "w", 16, 1, false },
            { "8BitsSevenRows", "w", 8, 7, false },
            { "StripsReversed", "w", 8, 5, true },
            { "BigEndian16Bits", "wb", 16, 3, false },
            { "LastStripCut", nullptr, 8, 0, false },
        };
        for (const Form& f : forms) {
            SCOPED_TRACE(f.Name);
            if (f.Mode == nullptr) {
                // Pillow writes the directory before the strips: the cut loses pixels only.
                ASSERT_NO_FATAL_FAILURE(RunTool("python3 tools.py pil rgb in.tif"));
                TBytes bytes = ReadBytes("in.tif");
                bytes.resize(bytes.size() - 500);
                WriteBytes("in.tif", bytes);
            } else {
                constexpr uint32_t width = 301, height = 37;
                const size_t rowBytes = size_t(width) * 3 * (f.Bits / 8);
                TIFF* tif = TIFFOpen("in.tif", f.Mode);
                ASSERT_NE(tif, nullptr);
                TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
                TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
                TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, f.Bits);
                TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
                TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
                TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
                TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, f.RowsPerStrip);
                const uint32_t strips = (height + f.RowsPerStrip - 1) / f.RowsPerStrip;
                std::vector<uint8_t> strip(rowBytes * f.RowsPerStrip);
                for (uint32_t n = 0; n < strips; ++n) {
                    const uint32_t s = f.Reversed ? strips - 1 - n : n;
                    const uint32_t rows = std::min(f.RowsPerStrip, height - s * f.RowsPerStrip);
                    for (size_t i = 0; i < rows * rowBytes; ++i)
                        strip[i] = uint8_t((i * 7 + s * 31 + i / rowBytes) % 253);
                    EXPECT_GT(
                        TIFFWriteEncodedStrip(tif, s, strip.data(), tmsize_t(rows * rowBytes)), 0);
                }
                TIFFClose(tif);
            }
            auto source = Open("in.tif");
            ASSERT_TRUE(source);
            ASSERT_EQ(source->Info().Bits, f.Bits);
            const int32_t width = source->Info().Width, height = source->Info().Height;
            const size_t bpp = 3 * (f.Bits / 8);
            // The whole image, parts of strips, a few columns, one row.
            const int32_t regions[][4] = { { 0, height, 0, width }, { 3, 9, 10, 80 },
                { 30, 7, width - 1, 1 }, { 11, 1, 0, width } };
            for (const auto& r : regions) {
                SCOPED_TRACE(std::to_string(r[0]) + " " + std::to_string(r[1]));
                TBytes copied(size_t(r[1]) * size_t(r[3]) * bpp);
                const std::string copyFault = FaultOf([&] {
                    source->Twin()->ReadRows(
                        r[0], r[1], r[2], r[3], copied.data(), size_t(r[3]) * bpp);
                });
                TBytes held;
                const std::string holdFault = FaultOf([&] {
                    const uint8_t* const* rows = source->HoldRows(r[0], r[1], r[2], r[3]);
                    for (int32_t y = 0; y < r[1]; ++y)
                        held.insert(held.end(), rows[y], rows[y] + size_t(r[3]) * bpp);
                });
                EXPECT_EQ(holdFault, copyFault);
                if (f.Mode == nullptr && r[0] == 0) {
                    EXPECT_EQ(holdFault, msg::ReadBeyondEnd);
                } else {
                    EXPECT_EQ(holdFault, "");
                    EXPECT_EQ(FirstDifference(held, copied), -1);
                }
            }
        }
    }

    TEST_F(Decoder, ARegionOutsideTheImageIsARangeCheckError)
    {
        auto source = Open("rgb.tif");
        ASSERT_TRUE(source);
        TBytes out(size_t(SourceWidth) * SourceHeight * 3);
        const int32_t regions[][4] = { { -1, 1, 0, 1 }, { 0, 1, -1, 1 }, { 0, 0, 0, 1 },
            { 0, 1, 0, 0 }, { SourceHeight - 1, 2, 0, 1 }, { 0, 1, SourceWidth - 1, 2 },
            { 0, 1, 0, INT32_MAX }, { INT32_MAX, 1, 0, 1 } };
        for (const auto& r : regions) {
            SCOPED_TRACE(std::to_string(r[0]) + " " + std::to_string(r[1]) + " "
                + std::to_string(r[2]) + " " + std::to_string(r[3]));
            EXPECT_EQ(FaultOf([&] {
                source->ReadRows(r[0], r[1], r[2], r[3], out.data(), 3 * SourceWidth);
            }),
                msg::RangeCheckError);
        }
        EXPECT_EQ(
            FaultOf([&] { source->ReadRows(0, 1, 0, 2, out.data(), 5); }), msg::RangeCheckError);
    }

    TEST_F(Decoder, DescribesWhatItFound)
    {
        ASSERT_NO_FATAL_FAILURE(
            RunTool("tiffcp -8 -B -c lzw -p separate -t -w 32 -l 16 grey.tif rgb.tif out.tif"));
        auto source = Open("out.tif", 1);
        ASSERT_TRUE(source);
        const std::vector<std::string> want = { "  Format = BigTIFF, big-endian", "  Page = 2 of 2",
            "  Size = 97 x 61", "  Samples/Pixel = 3", "  Bits/Sample = 8", "  Colour = RGB",
            "  Compression = LZW", "  Tiles = 16 of 32 x 16", "  Planes = separate",
            "  Decoded to = RGB, 8 bits" };
        EXPECT_EQ(codecs::Describe(source->Info()), want);

        ASSERT_NO_FATAL_FAILURE(RunTool("convert ga.pam -interlace PNG out.png"));
        source = Open("out.png");
        ASSERT_TRUE(source);
        const std::vector<std::string> png = { "  Format = PNG", "  Size = 97 x 61",
            "  Samples/Pixel = 2", "  Bits/Sample = 8", "  Colour = grey with alpha",
            "  Compression = Deflate", "  Interlaced", "  Decoded to = grey, 8 bits" };
        EXPECT_EQ(codecs::Describe(source->Info()), png);
    }

} // namespace
} // namespace anulex::test
