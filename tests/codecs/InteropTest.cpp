// Files written by independent programs (tiffcp, ImageMagick, Pillow, tifffile, vips, OpenCV,
// netpbm) in every stored form decode to the pixels they were given: for 8 bits exactly the
// classic reader's pixels of the uncompressed source, for 16 bits the numpy array, for lossy JPEG
// what Pillow's libjpeg gives. Each file is also read by region through a twin, bottom band first,
// and the stored form that the tool was asked for is checked, so that a tool that quietly wrote
// another form cannot pass for it.
#include "codecs/CodecTestFiles.h"
#include "codecs/ImageSource.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <thread>

namespace anulex::test {
namespace {

    // Turns each row of a table into a test that lets an outside tool encode a known picture and
    // compares our decoder's bytes with a reference. Control runs from the table through the
    // parameterised test, which writes the source files, runs the row's command, builds the
    // reference and only then opens the tool's output. That order matters, because the reference
    // for a lossy row is itself decoded from the output file. A row's kind ties the parts
    // together: it selects the reference, the channel count and the bit depth. The whole image is
    // compared first, then four rectangles that a second thread reads through a twin, cut from the
    // same reference bytes.
    enum class TKind { Rgb, Grey, Bilevel, Rgba, GreyAlpha, Rgb16, Grey16, LossyRgb, LossyGrey };

    // The stored form's flags, compared as a whole.
    constexpr unsigned Tiled = 1, Planar = 2, BigEndian = 4, BigTiff = 8, Interlaced = 16;

    // One row of the table: a command and all that its output must satisfy. The pointers refer to
    // string literals, so rows are cheap to copy and own nothing.
    struct Case {
        // Becomes the last part of the test's name, so it must be unique in the table and hold
        // only letters, digits and underscores, as googletest demands.
        const char* Name;
        const char* Command; // run in the test's folder; writes Output
        // Must be the very file that Command writes, since it is opened by this name and, for
        // lossy kinds, also handed to the reference decoder. Its relative path is resolved in the
        // same folder as the command's.
        const char* Output;
        // Describes the pixels that should come out, not how they are stored: a palette file made
        // from the colour source is still Rgb, and a min-is-white file is still Grey.
        TKind Kind;
        const char* Compression; // the codec's name, or nullptr when the tool chooses
        // The sum of the constants above, compared for equality, so a property that is present but
        // not listed fails as surely as a missing one. A tiled, big-endian BigTIFF is 1 + 4 + 8 =
        // 13.
        unsigned Flags;
    };

    // Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
    // Case. Without it a failing test would print the struct as raw bytes.
    void PrintTo(const Case& c, std::ostream* os) { *os << c.Name; }

    // Builds the bytes that the decoder must return for a row. It reads files from the current
    // folder, so the source files must exist already, and for lossy kinds the tool must have run.
    // The s passed in must be the sources those files were written from, or the alpha would not
    // belong to the pixels.
    TBytes Expected(const Case& c, const TSources& s)
    {
        // There is no default label, so a compiler that checks switches over enums can point out a
        // kind added without a reference.
        switch (c.Kind) {
        case TKind::Rgb:
            return ClassicPixels("rgb.tif", false);
        case TKind::Grey:
            return ClassicPixels("grey.tif", true);
        case TKind::Bilevel:
            return ClassicPixels("bw.tif", true);
        case TKind::Rgba:
            // Alpha is folded into the colours rather than kept as a channel of its own: the
            // reference has three channels here and one for GreyAlpha, which agrees with
            // ChannelsOf.
            return OnBlack(ClassicPixels("rgb.tif", false), 3, s.Alpha);
        case TKind::GreyAlpha:
            return OnBlack(ClassicPixels("grey.tif", true), 1, s.Alpha);
        case TKind::Rgb16:
            // The same raw file serves little-endian and big-endian rows alike, so the decoder has
            // to return 16-bit samples in this file's byte order, whatever order the image stores.
            return ReadBytes("rgb16.raw");
        case TKind::Grey16:
            return ReadBytes("grey16.raw");
        case TKind::LossyRgb:
        case TKind::LossyGrey:
            // Lossy compression changes the pixels, so the source cannot serve as reference, and
            // the tool's own output is decoded by the other reader instead. The check is an EXPECT
            // because an ASSERT returns without a value, which a function returning TBytes cannot
            // do.
            EXPECT_EQ(RunCommand(ToolPath() + "python3 tools.py dump " + c.Output + " ref.raw"), 0);
            return ReadBytes("ref.raw");
        }
        // Reached only by a value outside the enumeration. The empty result then fails the size
        // check in the test instead of passing unnoticed.
        return {};
    }

    // The number of channels the decoder should report. Bilevel counts as one grey channel and the
    // alpha kinds lose their alpha, so the answer is 1 or 3, never 2 or 4. A new one-channel kind
    // must be added to this list, for whatever is not named here counts as 3.
    int ChannelsOf(TKind k)
    {
        return k == TKind::Grey || k == TKind::Bilevel || k == TKind::GreyAlpha
                || k == TKind::Grey16 || k == TKind::LossyGrey
            ? 1
            : 3;
    }

    // Carries only the parameter type and needs no state, since the test body makes all it uses.
    // The instantiation below refers to it by name.
    class CodecInterop : public ::testing::TestWithParam<Case> { };

    TEST_P(CodecInterop, DecodesToTheSourcePixels)
    {
        const Case& c = GetParam();
        // Declared before the image source, so it is destroyed after it: the opened file is let go
        // before the folder object ends.
        TTempDir dir;
        const TSources sources = MakeSources();
        WriteSourceFiles(sources);
        // A fatal assertion inside a helper leaves only that helper. Without this check, and the
        // same one after the tool has run, the test would go on with files that are missing or
        // half made.
        if (HasFatalFailure())
            return;
        RunTool(c.Command);
        if (HasFatalFailure())
            return;
        // Has to follow the tool's run, because for lossy kinds this decodes the file that the
        // tool has just written.
        const TBytes want = Expected(c, sources);

        codecs::TOpened opened = codecs::OpenImageSource(c.Output);
        // Fatal, because Source is dereferenced on the next line and a refused file may have none.
        ASSERT_EQ(opened.Refusal, "");
        codecs::TImageSource& source = *opened.Source;
        const codecs::TImageInfo& info = source.Info();
        EXPECT_EQ(info.Width, SourceWidth);
        EXPECT_EQ(info.Height, SourceHeight);
        EXPECT_EQ(info.Channels, ChannelsOf(c.Kind));
        // The depth of the decoded samples, not of the stored ones: a bilevel file keeps one bit
        // per pixel but must be reported as 8, in keeping with its 8-bit reference.
        EXPECT_EQ(info.Bits, c.Kind == TKind::Rgb16 || c.Kind == TKind::Grey16 ? 16 : 8);
        // Rows with nullptr accept any codec, yet their flags and pixels are still checked in
        // full. The predictor is not part of this name, so TiffcpLzw and TiffcpLzwPredictor both
        // expect LZW.
        if (c.Compression != nullptr) {
            EXPECT_EQ(info.Compression, c.Compression);
        }
        // Packs the reported properties into the same bits as the table. If a tool asked for a
        // tiled BigTIFF in big-endian order wrote a classic TIFF, this would give 5 instead of 13
        // and the row would fail.
        const unsigned flags = (info.Tiled ? Tiled : 0) | (info.Planar ? Planar : 0)
            | (info.BigEndian ? BigEndian : 0) | (info.BigTiff ? BigTiff : 0)
            | (info.Interlaced ? Interlaced : 0);
        EXPECT_EQ(flags, c.Flags);

        const TBytes got = ReadWhole(source);
        // Fatal, because the rows cut from want further down are addressed by image width and
        // pixel size, and a reference of another length would put those iterators out of range.
        ASSERT_EQ(got.size(), want.size());
        // FirstDifference gives -1 when the two are equal. A mismatch does not end the test, so
        // the region reads still run and show whether they go wrong as well.
        EXPECT_EQ(FirstDifference(got, want), -1);

        // Regions through a twin on another thread, the lowest band first, so that a PNG or JPEG
        // decode starts again and a TIFF meets blocks in any order.
        struct TRegion {
            // Covers rows Y0 to Y0 + Rows - 1 and columns X0 to X0 + Width - 1, in pixels.
            int32_t Y0, Rows, X0, Width;
        };
        // Needs a source at least 97 wide and 61 high. With 16 by 16 tiles the first region spans
        // tile rows 2 and 3 and tile columns 3 to 6, starting and ending inside tiles. The third
        // takes full rows from the top, and the last jumps forward again, from row 2 to row 30,
        // for a single pixel in the last column.
        const TRegion regions[]
            = { { 40, 21, 50, 47 }, { 17, 9, 33, 20 }, { 0, 3, 0, 97 }, { 30, 1, 96, 1 } };
        // Bytes for a whole pixel with all its channels: 1 for 8-bit grey, 3 for 8-bit colour, 6
        // for 16-bit colour.
        const size_t bpp = size_t(info.BytesPerPixel());
        // This string and the parts are written by the worker alone and read here only after join,
        // so they need no lock.
        std::string fault;
        std::vector<TBytes> parts;
        // An exception that leaves a thread's function ends the whole process, so it is caught
        // inside and its text carried out. Googletest can then report it as a failure of this one
        // row.
        std::thread worker([&] {
            try {
                // The twin is made, used and destroyed on the worker while this thread waits in
                // join, so the original source is not used by both threads at once.
                std::unique_ptr<codecs::TImageSource> twin = source.Twin();
                for (const TRegion& r : regions) {
                    TBytes part(size_t(r.Rows) * size_t(r.Width) * bpp);
                    // Rows are packed without gaps, so the step from one to the next is the
                    // region's width, not the image's: 47 * 3 = 141 bytes for the first region in
                    // 8-bit colour.
                    twin->ReadRows(r.Y0, r.Rows, r.X0, r.Width, part.data(), size_t(r.Width) * bpp);
                    // Parts are added in the order of the regions, which lets the comparison below
                    // pair them by index.
                    parts.push_back(std::move(part));
                }
            } catch (const std::exception& e) {
                fault = e.what();
            }
        });
        // Must come before any assertion that can return, for destroying a thread that is still
        // joinable terminates the program.
        worker.join();
        // Fatal, because after a fault the list is short, and comparing only the parts that were
        // read would say little.
        ASSERT_EQ(fault, "");
        for (size_t i = 0; i < parts.size(); ++i) {
            const TRegion& r = regions[i];
            TBytes expected;
            for (int32_t y = r.Y0; y < r.Y0 + r.Rows; ++y) {
                // Finds the region's row in the full image, where rows lie SourceWidth pixels
                // apart. With a width of 97 and 8-bit colour, row 40 from column 50 starts at (40
                // * 97 + 50) * 3 = 11790 and the copy ends before 11931.
                const auto row
                    = want.begin() + std::ptrdiff_t((size_t(y) * SourceWidth + size_t(r.X0)) * bpp);
                expected.insert(expected.end(), row, row + std::ptrdiff_t(size_t(r.Width) * bpp));
            }
            // Adds the region's index to a failure message, since the check is the same line for
            // all four.
            SCOPED_TRACE("region " + std::to_string(i));
            EXPECT_EQ(FirstDifference(parts[i], expected), -1);
        }
    }

    // The commands use redirection and &&, so they need a shell, and its quoting rules apply:
    // without quotes the > in byteorder=> would redirect output, and the brackets of vips options
    // could be taken as a pattern. Compression must match the decoder's name exactly. TIFF has two
    // codes for deflate, so pnmtotiff's -flate row expects Deflate where the other TIFF rows
    // expect AdobeDeflate. Progressive JPEG and interlaced PNG share the Interlaced flag.
    const Case Cases[] = {
        // libtiff's tiffcp, from the plain TIFFs.
        { "TiffcpLzw", "tiffcp -c lzw rgb.tif out.tif", "out.tif", TKind::Rgb, "LZW", 0 },
        { "TiffcpLzwPredictor", "tiffcp -c lzw:2 -r 5 rgb.tif out.tif", "out.tif", TKind::Rgb,
            "LZW", 0 },
        { "TiffcpDeflate", "tiffcp -c zip:2 rgb.tif out.tif", "out.tif", TKind::Rgb, "AdobeDeflate",
            0 },
        { "TiffcpPackBits", "tiffcp -c packbits rgb.tif out.tif", "out.tif", TKind::Rgb, "PackBits",
            0 },
        { "TiffcpTiled", "tiffcp -t -w 16 -l 16 rgb.tif out.tif", "out.tif", TKind::Rgb, "none",
            Tiled },
        { "TiffcpTiledLzw", "tiffcp -c lzw -t -w 32 -l 16 rgb.tif out.tif", "out.tif", TKind::Rgb,
            "LZW", Tiled },
        { "TiffcpPlanar", "tiffcp -p separate rgb.tif out.tif", "out.tif", TKind::Rgb, "none",
            Planar },
        { "TiffcpPlanarTiledDeflate", "tiffcp -p separate -t -w 16 -l 16 -c zip rgb.tif out.tif",
            "out.tif", TKind::Rgb, "AdobeDeflate", Tiled | Planar },
        { "TiffcpBigEndian", "tiffcp -B rgb.tif out.tif", "out.tif", TKind::Rgb, "none",
            BigEndian },
        { "TiffcpBigTiff", "tiffcp -8 rgb.tif out.tif", "out.tif", TKind::Rgb, "none", BigTiff },
        { "TiffcpBigTiffBigEndianTiledLzw", "tiffcp -8 -B -t -w 16 -l 16 -c lzw rgb.tif out.tif",
            "out.tif", TKind::Rgb, "LZW", BigTiff | BigEndian | Tiled },
        { "TiffcpJpegYcbcr", "tiffcp -c jpeg:90 -r 16 rgb.tif out.tif", "out.tif", TKind::LossyRgb,
            "JPEG", 0 },
        { "TiffcpJpegRgb", "tiffcp -c jpeg:r -r 16 rgb.tif out.tif", "out.tif", TKind::LossyRgb,
            "JPEG", 0 },
        { "TiffcpJpegTiled", "tiffcp -c jpeg -t -w 32 -l 32 rgb.tif out.tif", "out.tif",
            TKind::LossyRgb, "JPEG", Tiled },
        { "TiffcpGreyLzw", "tiffcp -c lzw:2 grey.tif out.tif", "out.tif", TKind::Grey, "LZW", 0 },
        { "TiffcpGreyTiledDeflateBigEndian", "tiffcp -B -c zip -t -w 16 -l 32 grey.tif out.tif",
            "out.tif", TKind::Grey, "AdobeDeflate", Tiled | BigEndian },
        { "TiffcpBilevelG4", "pamtotiff bw.pbm > bw1.tif && tiffcp -c g4 bw1.tif out.tif",
            "out.tif", TKind::Bilevel, "CCITT Group 4", 0 },
        { "TiffcpBilevelG3", "pamtotiff bw.pbm > bw1.tif && tiffcp -c g3 bw1.tif out.tif",
            "out.tif", TKind::Bilevel, "CCITT Group 3", 0 },
        // Netpbm's -lsb2msb only sets the tag; tiffcp reverses the bits as well.
        { "TiffcpBilevelLsbFirst",
            "pamtotiff bw.pbm > bw1.tif && tiffcp -f lsb2msb bw1.tif out.tif", "out.tif",
            TKind::Bilevel, "none", 0 },
        { "TiffcpBilevelTiled",
            "pamtotiff bw.pbm > bw1.tif && tiffcp -t -w 16 -l 16 bw1.tif out.tif", "out.tif",
            TKind::Bilevel, "none", Tiled },

        // ImageMagick.
        { "ImageMagickLzw", "convert rgb.ppm -compress LZW out.tif", "out.tif", TKind::Rgb, "LZW",
            0 },
        { "ImageMagickZip", "convert rgb.ppm -compress Zip out.tif", "out.tif", TKind::Rgb,
            "AdobeDeflate", 0 },
        { "ImageMagickPackBits", "convert rgb.ppm -compress RLE out.tif", "out.tif", TKind::Rgb,
            "PackBits", 0 },
        { "ImageMagickJpeg", "convert rgb.ppm -compress JPEG -quality 90 out.tif", "out.tif",
            TKind::LossyRgb, "JPEG", 0 },
        { "ImageMagickTiled", "convert rgb.ppm -define tiff:tile-geometry=16x16 out.tif", "out.tif",
            TKind::Rgb, "none", Tiled },
        { "ImageMagickBigEndian", "convert rgb.ppm -define tiff:endian=msb -compress LZW out.tif",
            "out.tif", TKind::Rgb, "LZW", BigEndian },
        { "ImageMagickBigTiff", "convert rgb.ppm TIFF64:out.tif", "out.tif", TKind::Rgb, "none",
            BigTiff },
        { "ImageMagickPlanar", "convert rgb.ppm -interlace Plane out.tif", "out.tif", TKind::Rgb,
            "none", Planar },
        { "ImageMagickPalette", "convert rgb.ppm -type Palette out.tif", "out.tif", TKind::Rgb,
            nullptr, 0 },
        { "ImageMagickGreyLzw", "convert grey.pgm -compress LZW out.tif", "out.tif", TKind::Grey,
            "LZW", 0 },
        { "ImageMagickBilevel", "convert bw.pbm out.tif", "out.tif", TKind::Bilevel, nullptr, 0 },
        { "ImageMagickRgba", "convert rgba.pam out.tif", "out.tif", TKind::Rgba, nullptr, 0 },
        { "ImageMagickGreyAlpha", "convert ga.pam out.tif", "out.tif", TKind::GreyAlpha, nullptr,
            0 },
        { "ImageMagick16Lzw", "convert rgb16.ppm -compress LZW out.tif", "out.tif", TKind::Rgb16,
            "LZW", 0 },
        { "ImageMagickGrey16Zip", "convert grey16.pgm -compress Zip out.tif", "out.tif",
            TKind::Grey16, "AdobeDeflate", 0 },
        { "ImageMagickPng", "convert rgb.ppm out.png", "out.png", TKind::Rgb, "Deflate", 0 },
        { "ImageMagickPngInterlaced", "convert rgb.ppm -interlace PNG out.png", "out.png",
            TKind::Rgb, "Deflate", Interlaced },
        { "ImageMagickPngPalette", "convert rgb.ppm PNG8:out.png", "out.png", TKind::Rgb, "Deflate",
            0 },
        { "ImageMagickPngGrey", "convert grey.pgm out.png", "out.png", TKind::Grey, "Deflate", 0 },
        { "ImageMagickPngBilevel", "convert bw.pbm out.png", "out.png", TKind::Bilevel, "Deflate",
            0 },
        { "ImageMagickPngRgba", "convert rgba.pam out.png", "out.png", TKind::Rgba, "Deflate", 0 },
        { "ImageMagickPng16", "convert rgb16.ppm out.png", "out.png", TKind::Rgb16, "Deflate", 0 },
        { "ImageMagickJpegFile", "convert rgb.ppm -quality 90 out.jpg", "out.jpg", TKind::LossyRgb,
            "JPEG", 0 },
        { "ImageMagickJpegProgressive", "convert rgb.ppm -interlace JPEG out.jpg", "out.jpg",
            TKind::LossyRgb, "JPEG", Interlaced },
        { "ImageMagickJpeg444", "convert rgb.ppm -sampling-factor 1x1 out.jpg", "out.jpg",
            TKind::LossyRgb, "JPEG", 0 },
        { "ImageMagickJpegGrey", "convert grey.pgm out.jpg", "out.jpg", TKind::LossyGrey, "JPEG",
            0 },

        // Pillow.
        { "PillowLzw", "python3 tools.py pil rgb out.tif compression=tiff_lzw", "out.tif",
            TKind::Rgb, "LZW", 0 },
        { "PillowDeflate", "python3 tools.py pil rgb out.tif compression=tiff_adobe_deflate",
            "out.tif", TKind::Rgb, "AdobeDeflate", 0 },
        { "PillowPackBits", "python3 tools.py pil rgb out.tif compression=packbits", "out.tif",
            TKind::Rgb, "PackBits", 0 },
        { "PillowJpegTiff", "python3 tools.py pil rgb out.tif compression=jpeg", "out.tif",
            TKind::LossyRgb, "JPEG", 0 },
        { "PillowPalette", "python3 tools.py pil palette out.tif", "out.tif", TKind::Rgb, "none",
            0 },
        { "PillowPaletteLzw", "python3 tools.py pil palette out.tif compression=tiff_lzw",
            "out.tif", TKind::Rgb, "LZW", 0 },
        { "PillowBilevel", "python3 tools.py pil bw out.tif", "out.tif", TKind::Bilevel, "none",
            0 },
        { "PillowBilevelG4", "python3 tools.py pil bw out.tif compression=group4", "out.tif",
            TKind::Bilevel, "CCITT Group 4", 0 },
        { "PillowRgba", "python3 tools.py pil rgba out.tif compression=tiff_lzw", "out.tif",
            TKind::Rgba, "LZW", 0 },
        { "PillowGreyAlpha", "python3 tools.py pil ga out.tif", "out.tif", TKind::GreyAlpha, "none",
            0 },
        { "PillowGrey16", "python3 tools.py pil grey16 out.tif", "out.tif", TKind::Grey16, "none",
            0 },
        { "PillowPng", "python3 tools.py pil rgb out.png", "out.png", TKind::Rgb, "Deflate", 0 },
        { "PillowPngPalette", "python3 tools.py pil palette out.png", "out.png", TKind::Rgb,
            "Deflate", 0 },
        { "PillowPngRgba", "python3 tools.py pil rgba out.png", "out.png", TKind::Rgba, "Deflate",
            0 },
        { "PillowPngGreyAlpha", "python3 tools.py pil ga out.png", "out.png", TKind::GreyAlpha,
            "Deflate", 0 },
        { "PillowPngGrey16", "python3 tools.py pil grey16 out.png", "out.png", TKind::Grey16,
            "Deflate", 0 },
        { "PillowPngBilevel", "python3 tools.py pil bw out.png", "out.png", TKind::Bilevel,
            "Deflate", 0 },
        { "PillowJpeg", "python3 tools.py pil rgb out.jpg quality=90", "out.jpg", TKind::LossyRgb,
            "JPEG", 0 },
        { "PillowJpegProgressive", "python3 tools.py pil rgb out.jpg progressive=1", "out.jpg",
            TKind::LossyRgb, "JPEG", Interlaced },
        { "PillowJpeg444", "python3 tools.py pil rgb out.jpg subsampling=0", "out.jpg",
            TKind::LossyRgb, "JPEG", 0 },
        { "PillowJpegGrey", "python3 tools.py pil grey out.jpg", "out.jpg", TKind::LossyGrey,
            "JPEG", 0 },

        // tifffile, from the numpy arrays.
        { "Tifffile16", "python3 tools.py tf rgb16 out.tif photometric=rgb", "out.tif",
            TKind::Rgb16, "none", 0 },
        { "Tifffile16Tiled", "python3 tools.py tf rgb16 out.tif photometric=rgb tile=16,16",
            "out.tif", TKind::Rgb16, "none", Tiled },
        { "Tifffile16Planar",
            "python3 tools.py tf rgb16 out.tif photometric=rgb planarconfig=separate", "out.tif",
            TKind::Rgb16, "none", Planar },
        { "Tifffile16BigEndian", "python3 tools.py tf rgb16 out.tif photometric=rgb 'byteorder=>'",
            "out.tif", TKind::Rgb16, "none", BigEndian },
        { "Tifffile16BigTiff", "python3 tools.py tf rgb16 out.tif photometric=rgb bigtiff=1",
            "out.tif", TKind::Rgb16, "none", BigTiff },
        { "Tifffile16Deflate", "python3 tools.py tf rgb16 out.tif photometric=rgb compression=zlib",
            "out.tif", TKind::Rgb16, "AdobeDeflate", 0 },
        { "TifffileGrey16TiledBigEndian",
            "python3 tools.py tf grey16 out.tif photometric=minisblack tile=32,16 'byteorder=>'",
            "out.tif", TKind::Grey16, "none", Tiled | BigEndian },
        { "TifffileTiledPlanar",
            "python3 tools.py tf rgb out.tif photometric=rgb planarconfig=separate tile=16,16",
            "out.tif", TKind::Rgb, "none", Tiled | Planar },
        // tifffile stores the array as given: the inverted grey, as min-is-white.
        { "TifffileMinIsWhite", "python3 tools.py tf greyinv out.tif photometric=miniswhite",
            "out.tif", TKind::Grey, "none", 0 },
        { "TifffilePalette", "python3 tools.py tf palette out.tif", "out.tif", TKind::Rgb, "none",
            0 },
        { "TifffileRgba", "python3 tools.py tf rgba out.tif photometric=rgb", "out.tif",
            TKind::Rgba, "none", 0 },

        // vips.
        { "VipsLzw", "vips copy rgb.ppm 'out.tif[compression=lzw]'", "out.tif", TKind::Rgb, "LZW",
            0 },
        { "VipsDeflatePredictor",
            "vips copy rgb.ppm 'out.tif[compression=deflate,predictor=horizontal]'", "out.tif",
            TKind::Rgb, "AdobeDeflate", 0 },
        { "VipsPackBits", "vips copy rgb.ppm 'out.tif[compression=packbits]'", "out.tif",
            TKind::Rgb, "PackBits", 0 },
        { "VipsTiled", "vips copy rgb.ppm 'out.tif[tile,tile-width=16,tile-height=16]'", "out.tif",
            TKind::Rgb, "none", Tiled },
        { "VipsTiledJpeg",
            "vips copy rgb.ppm 'out.tif[compression=jpeg,Q=90,tile,tile-width=16,tile-height=16]'",
            "out.tif", TKind::LossyRgb, "JPEG", Tiled },
        { "VipsBigTiff", "vips copy rgb.ppm 'out.tif[bigtiff,compression=lzw]'", "out.tif",
            TKind::Rgb, "LZW", BigTiff },
        { "VipsGrey", "vips copy grey.pgm out.tif", "out.tif", TKind::Grey, "none", 0 },
        { "Vips16", "vips copy rgb16.ppm 'out.tif[compression=lzw]'", "out.tif", TKind::Rgb16,
            "LZW", 0 },
        { "VipsPng", "vips copy rgb.ppm out.png", "out.png", TKind::Rgb, "Deflate", 0 },
        { "VipsPngInterlaced", "vips copy rgb.ppm 'out.png[interlace]'", "out.png", TKind::Rgb,
            "Deflate", Interlaced },
        { "VipsPng16", "vips copy rgb16.ppm out.png", "out.png", TKind::Rgb16, "Deflate", 0 },
        { "VipsJpeg", "vips copy rgb.ppm 'out.jpg[Q=90]'", "out.jpg", TKind::LossyRgb, "JPEG", 0 },

        // OpenCV.
        { "OpenCvTiff", "python3 tools.py cv rgb out.tif", "out.tif", TKind::Rgb, "LZW", 0 },
        { "OpenCvTiff16", "python3 tools.py cv rgb16 out.tif", "out.tif", TKind::Rgb16, "LZW", 0 },
        { "OpenCvTiffGrey16", "python3 tools.py cv grey16 out.tif", "out.tif", TKind::Grey16, "LZW",
            0 },
        { "OpenCvPng", "python3 tools.py cv rgb out.png", "out.png", TKind::Rgb, "Deflate", 0 },
        { "OpenCvPng16", "python3 tools.py cv rgb16 out.png", "out.png", TKind::Rgb16, "Deflate",
            0 },
        { "OpenCvPngRgba", "python3 tools.py cv rgba out.png", "out.png", TKind::Rgba, "Deflate",
            0 },
        { "OpenCvJpeg", "python3 tools.py cv rgb out.jpg IMWRITE_JPEG_QUALITY=90", "out.jpg",
            TKind::LossyRgb, "JPEG", 0 },
        { "OpenCvJpegProgressive", "python3 tools.py cv rgb out.jpg IMWRITE_JPEG_PROGRESSIVE=1",
            "out.jpg", TKind::LossyRgb, "JPEG", Interlaced },

        // netpbm.
        { "NetpbmLzw", "pnmtotiff -truecolor -lzw rgb.ppm > out.tif", "out.tif", TKind::Rgb, "LZW",
            0 },
        { "NetpbmFlate", "pnmtotiff -truecolor -flate rgb.ppm > out.tif", "out.tif", TKind::Rgb,
            "Deflate", 0 },
        { "NetpbmPackBits", "pnmtotiff -truecolor -packbits rgb.ppm > out.tif", "out.tif",
            TKind::Rgb, "PackBits", 0 },
        { "NetpbmPalette", "pnmtotiff rgb.ppm > out.tif", "out.tif", TKind::Rgb, "none", 0 },
        { "NetpbmMinIsWhite", "pnmtotiff -miniswhite grey.pgm > out.tif", "out.tif", TKind::Grey,
            "none", 0 },
        { "NetpbmBilevelG4", "pnmtotiff -g4 bw.pbm > out.tif", "out.tif", TKind::Bilevel,
            "CCITT Group 4", 0 },
        { "NetpbmBilevelG3", "pamtotiff -g3 bw.pbm > out.tif", "out.tif", TKind::Bilevel,
            "CCITT Group 3", 0 },
        { "Netpbm16", "pamtotiff rgb16.ppm > out.tif", "out.tif", TKind::Rgb16, "none", 0 },
        { "NetpbmPng", "pnmtopng rgb.ppm > out.png", "out.png", TKind::Rgb, "Deflate", 0 },
        { "NetpbmPngInterlaced", "pnmtopng -interlace rgb.ppm > out.png", "out.png", TKind::Rgb,
            "Deflate", Interlaced },
        { "NetpbmPng16", "pnmtopng rgb16.ppm > out.png", "out.png", TKind::Rgb16, "Deflate", 0 },
        { "NetpbmPngRgba", "pamrgbatopng rgba.pam > out.png", "out.png", TKind::Rgba, "Deflate",
            0 },
        { "NetpbmPngBilevel", "pnmtopng bw.pbm > out.png", "out.png", TKind::Bilevel, "Deflate",
            0 },
        { "NetpbmJpeg", "pnmtojpeg --quality=90 rgb.ppm > out.jpg", "out.jpg", TKind::LossyRgb,
            "JPEG", 0 },
        { "NetpbmJpegProgressive", "pnmtojpeg --progressive rgb.ppm > out.jpg", "out.jpg",
            TKind::LossyRgb, "JPEG", Interlaced },
        { "NetpbmJpegGrey", "pnmtojpeg grey.pgm > out.jpg", "out.jpg", TKind::LossyGrey, "JPEG",
            0 },
    };

    // Names tests after their rows instead of their index, as in
    // Tools/CodecInterop.DecodesToTheSourcePixels/TiffcpLzw, so a filter for one tool or form
    // keeps working when rows are added or moved.
    INSTANTIATE_TEST_SUITE_P(Tools, CodecInterop, ::testing::ValuesIn(Cases),
        [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.Name); });

} // namespace
} // namespace anulex::test
