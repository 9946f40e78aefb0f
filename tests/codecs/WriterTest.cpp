// The libtiff and libpng strip writers: every form they take is read back exactly by our decoder
// and by an independent reader (tifffile for TIFF, after tiffcp for LZW; OpenCV for PNG), and a
// full disk is "Disk full".
#include "codecs/CodecIo.h"
#include "codecs/CodecTestFiles.h"
#include "codecs/ImageSource.h"
#include "codecs/StripWriters.h"
#include "core/runtime/Messages.h"
#include "support/FaultText.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace anulex::test {
namespace {

    enum class TOut { Tiff, Png };

    struct Case {
        const char* Name;
        TOut Out;
        codecs::TTiffCompression Compression;
        int32_t Width, Height;
        int Channels, Bits;
        const char* StoredCompression;
    };

    void PrintTo(const Case& c, std::ostream* os) { *os << c.Name; }

    TBytes Pattern(const Case& c)
    {
        TBytes pixels(size_t(c.Width) * size_t(c.Height) * size_t(c.Channels) * size_t(c.Bits / 8));
        uint32_t state = 99;
        for (size_t i = 0; i < pixels.size(); ++i) {
            state = state * 1664525u + 1013904223u;
            // Runs of equal bytes as well as noise, so that the compressors have work.
            pixels[i] = (i / 64) % 3 == 0 ? uint8_t(i / 640) : uint8_t(state >> 24);
        }
        return pixels;
    }

    const char* ReadBackScript = R"PY(import sys
import numpy as np
name, out = sys.argv[1], sys.argv[2]
if name.endswith(".tif"):
    import subprocess, tifffile
    if tifffile.TiffFile(name).pages[0].compression == 5:
        # tifffile decodes LZW only with imagecodecs; tiffcp unpacks it first.
        subprocess.run(["tiffcp", "-c", "none", name, "plain.tif"], check=True)
        name = "plain.tif"
    a = tifffile.imread(name)
else:
    import cv2
    a = cv2.imread(name, cv2.IMREAD_UNCHANGED)
    if a.ndim == 3:
        a = a[:, :, ::-1]
np.ascontiguousarray(a).astype(a.dtype.newbyteorder("=")).tofile(out)
)PY";

    class StripWriter : public ::testing::TestWithParam<Case> { };

    TEST_P(StripWriter, WritesWhatIsReadBack)
    {
        const Case& c = GetParam();
        TTempDir dir;
        const TBytes pixels = Pattern(c);
        const std::string name = c.Out == TOut::Tiff ? "out.tif" : "out.png";
        const size_t stride = size_t(c.Width) * size_t(c.Channels) * size_t(c.Bits / 8);
        {
            codecs::TStripFormat format { c.Width, c.Height, c.Channels, c.Bits, 120, {} };
            auto writer = c.Out == TOut::Tiff
                ? codecs::CreateTiffWriter(name, format, c.Compression)
                : codecs::CreatePngWriter(name, format);
            // In two parts, as a caller that writes band after band.
            const int32_t first = c.Height / 3;
            writer->WriteRows(pixels.data(), first, stride);
            writer->WriteRows(pixels.data() + size_t(first) * stride, c.Height - first, stride);
            writer->Finish();
        }

        codecs::TOpened opened = codecs::OpenImageSource(name);
        ASSERT_EQ(opened.Refusal, "");
        const codecs::TImageInfo& info = opened.Source->Info();
        EXPECT_EQ(info.Width, c.Width);
        EXPECT_EQ(info.Height, c.Height);
        EXPECT_EQ(info.Channels, c.Channels);
        EXPECT_EQ(info.Bits, c.Bits);
        EXPECT_EQ(info.Compression, c.StoredCompression);
        EXPECT_EQ(FirstDifference(ReadWhole(*opened.Source), pixels), -1);

        WriteText("back.py", ReadBackScript);
        RunTool("python3 back.py " + name + " back.raw");
        EXPECT_EQ(FirstDifference(ReadBytes("back.raw"), pixels), -1);
    }

    using codecs::TTiffCompression;
    const Case Cases[] = {
        { "TiffRgbWide", TOut::Tiff, TTiffCompression::None, 6000, 7, 3, 8, "none" },
        { "TiffRgbLzw", TOut::Tiff, TTiffCompression::Lzw, 4000, 9, 3, 8, "LZW" },
        { "TiffGreyDeflate", TOut::Tiff, TTiffCompression::Deflate, 777, 31, 1, 8, "AdobeDeflate" },
        { "TiffRgb16", TOut::Tiff, TTiffCompression::None, 384, 76, 3, 16, "none" },
        { "TiffRgb16Lzw", TOut::Tiff, TTiffCompression::Lzw, 384, 76, 3, 16, "LZW" },
        { "TiffGrey16Deflate", TOut::Tiff, TTiffCompression::Deflate, 501, 20, 1, 16,
            "AdobeDeflate" },
        { "PngRgb", TOut::Png, TTiffCompression::None, 6000, 5, 3, 8, "Deflate" },
        { "PngGrey", TOut::Png, TTiffCompression::None, 333, 17, 1, 8, "Deflate" },
        { "PngRgb16", TOut::Png, TTiffCompression::None, 384, 76, 3, 16, "Deflate" },
        { "PngGrey16", TOut::Png, TTiffCompression::None, 129, 40, 1, 16, "Deflate" },
    };

    INSTANTIATE_TEST_SUITE_P(Forms, StripWriter, ::testing::ValuesIn(Cases),
        [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.Name); });

    // Writes large enough to be realigned through the file's buffer land where they are asked to,
    // byte for byte: from any place in a cache line to any other, in one piece or several, with the
    // file written out as it goes or not, after one another and over what was written before.
    TEST(CodecFile, WritesLandWhereAskedFromAnyAlignment)
    {
        TTempDir dir;
        constexpr size_t Piece = size_t(256) << 10;
        struct Write {
            int64_t Position;
            size_t From; // the bytes' offset in the source buffer
            size_t Count;
        };
        const Write writes[] = {
            { 0, 0, 8 }, // a TIFF's header
            { 8, 0, 258000 }, // a strip, from a buffer on a cache line
            { 258008, 5, 3 * Piece + 1 }, // several pieces and one byte
            { 258008 + 3 * Piece + 1, 63, (size_t(64) << 10) - 1 }, // just below realigning
            { 258008 + 3 * Piece + (size_t(64) << 10), 8, size_t(64) << 10 }, // aligned alike
            { 100, 1, Piece }, // over bytes written before
        };
        TBytes source(size_t(8) << 20);
        uint32_t state = 5;
        for (uint8_t& b : source) {
            state = state * 1664525u + 1013904223u;
            b = uint8_t(state >> 24);
        }
        for (bool writeOut : { false, true }) {
            SCOPED_TRACE(writeOut ? "written out as it goes" : "left to the system");
            const std::string name = writeOut ? "out.bin" : "plain.bin";
            TBytes expected;
            {
                codecs::TCodecFile file(name, TByteFile::TMode::Create);
                if (writeOut)
                    file.WriteOutAsWritten();
                codecs::TErrorTrap trap;
                size_t at = 0; // a new place in the source for each write
                for (const Write& w : writes) {
                    const uint8_t* bytes = source.data() + at + w.From;
                    ASSERT_TRUE(file.WriteAt(w.Position, bytes, int64_t(w.Count), trap));
                    const size_t end = size_t(w.Position) + w.Count;
                    expected.resize(std::max(expected.size(), end));
                    std::memcpy(expected.data() + w.Position, bytes, w.Count);
                    at += w.Count + 64;
                }
                EXPECT_FALSE(trap.HasError());
                file.Close();
            }
            EXPECT_EQ(FirstDifference(ReadBytes(name), expected), -1);
        }
    }

    // Strips put into an uncompressed TIFF ahead, in any order, and given again by WriteRows make
    // the file that WriteRows alone makes; a strip given again from other memory is a fault, for
    // the file would not be the one that libtiff laid out.
    TEST(StripWriter, PutsStripsAheadWhereLibtiffLaysThemOut)
    {
        TTempDir dir;
        const Case c { "Ahead", TOut::Tiff, codecs::TTiffCompression::None, 700, 301, 3, 16, "" };
        const TBytes pixels = Pattern(c);
        const size_t stride = size_t(c.Width) * 6;
        const codecs::TStripFormat format { c.Width, c.Height, 3, 16, 72, {} };
        {
            auto writer = codecs::CreateTiffWriter("whole.tif", format, c.Compression);
            writer->WriteRows(pixels.data(), c.Height, stride);
            writer->Finish();
        }
        for (bool other : { false, true }) {
            SCOPED_TRACE(other ? "given again from other memory" : "given again");
            const TBytes copy = pixels;
            const std::string fault = FaultOf([&] {
                auto writer = codecs::CreateTiffWriter("ahead.tif", format, c.Compression);
                const int32_t rows = writer->RowsPerWrite();
                ASSERT_GT(rows, 0);
                ASSERT_LT(rows * 4, c.Height); // several strips, the last one shorter
                // The last strip, the second, the first: not in the file's order.
                const int32_t last = (c.Height - 1) / rows * rows;
                for (int32_t first : { last, rows, 0 })
                    EXPECT_TRUE(
                        writer->WriteAhead(first, pixels.data() + size_t(first) * stride, stride));
                EXPECT_FALSE(writer->WriteAhead(1, pixels.data() + stride, stride));
                EXPECT_FALSE(
                    writer->WriteAhead(rows, pixels.data() + size_t(rows) * stride, stride + 6));
                writer->WriteRows((other ? copy : pixels).data(), c.Height, stride);
                writer->Finish();
            });
            if (other) {
                EXPECT_EQ(fault, msg::RangeCheckError);
                continue;
            }
            EXPECT_EQ(fault, "");
            EXPECT_EQ(FirstDifference(ReadBytes("ahead.tif"), ReadBytes("whole.tif")), -1);
        }
    }

    TEST(StripWriterFault, AFullDiskIsDiskFull)
    {
        const TBytes row(3 * 2000, 7);
        for (bool png : { false, true }) {
            SCOPED_TRACE(png ? "PNG" : "TIFF");
            EXPECT_EQ(FaultOf([&] {
                codecs::TStripFormat format { 2000, 50, 3, 8, 0, {} };
                auto writer = png
                    ? codecs::CreatePngWriter("/dev/full", format)
                    : codecs::CreateTiffWriter("/dev/full", format, codecs::TTiffCompression::None);
                for (int y = 0; y < 50; ++y)
                    writer->WriteRows(row.data(), 1, row.size());
                writer->Finish();
            }),
                msg::DiskFull);
        }
    }

    TEST(StripWriterFault, AFolderCannotBeCreated)
    {
        TTempDir dir;
        codecs::TStripFormat format { 10, 10, 1, 8, 0, {} };
        EXPECT_EQ(FaultOf([&] {
            codecs::CreateTiffWriter(dir.Path().string(), format, codecs::TTiffCompression::None);
        }),
            msg::FileAccessDenied);
        EXPECT_EQ(FaultOf([&] { codecs::CreatePngWriter("no-such-folder/out.png", format); }),
            msg::FileNotFound);
    }

} // namespace
} // namespace anulex::test
