// The TIFF writer's layouts byte for byte, and its failures.
#include "core/imagefiles/Imgfiles.h"
#include "core/imagefiles/WrittenFiles.h"
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"
#include "support/FaultText.h"
#include "support/TestFiles.h"
#include "support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace anulex::test {
namespace {

    uint32_t U16(const TBytes& b, size_t at) { return b.at(at) | (b.at(at + 1) << 8); }
    uint32_t U32(const TBytes& b, size_t at)
    {
        return U16(b, at) | (static_cast<uint32_t>(U16(b, at + 2)) << 16);
    }

    std::unique_ptr<TTiffFile> NewWriter(const std::string& name)
    {
        auto file = std::make_unique<TTiffFile>(name, true);
        file->XResolution = 100;
        file->YResolution = 100;
        return file;
    }

    struct LayoutCase {
        const char* Name;
        bool Grey;
        int Width, Height;
        int RowsPerStrip, StripCount;
        uint32_t OffsetsTable; // 0: the one strip's offset stands in the entry
        uint32_t CountsTable; // 0: the counts stand in the entry
        uint32_t XResAt, YResAt, SoftwareAt, FirstStrip;
        uint32_t StripBytes, FileBytes;
    };

    const LayoutCase LayoutCases[] = {
        // The two worked layouts.
        { "Rgb384x76", false, 384, 76, 8, 10, 188, 228, 248, 256, 264, 285, 9216, 92445 },
        { "Grey384x76", true, 384, 76, 26, 3, 182, 194, 200, 208, 216, 237, 9984, 30189 },
        // One strip: both tables stand in their entries.
        { "RgbOneStrip", false, 100, 10, 34, 1, 0, 0, 188, 196, 204, 225, 10200, 10425 },
        { "GreyOneStrip", true, 100, 10, 102, 1, 0, 0, 182, 190, 198, 219, 10200, 10419 },
        // Two strips: an offset table, and the two counts in the StripByteCounts entry.
        { "RgbTwoStrips", false, 100, 50, 34, 2, 188, 0, 196, 204, 212, 233, 10200, 20633 },
        { "GreyTwoStrips", true, 200, 60, 51, 2, 182, 0, 190, 198, 206, 227, 10200, 20627 },
        // The widest rows that fit a strip buffer: one row per strip.
        { "RgbWidest", false, 3413, 3, 1, 3, 188, 200, 206, 214, 222, 243, 10239, 30960 },
        { "GreyWidest", true, 10240, 2, 1, 2, 182, 0, 190, 198, 206, 227, 10240, 20707 },
        { "RgbOnePixel", false, 1, 1, 3413, 1, 0, 0, 188, 196, 204, 225, 10239, 10464 },
    };

    class TiffWriteLayout : public ::testing::TestWithParam<LayoutCase> { };

    TEST_P(TiffWriteLayout, FileHoldsTheExactLayout)
    {
        const LayoutCase& c = GetParam();
        TTempDir dir;
        const int B = c.Grey ? 1 : 3;
        const uint32_t S = static_cast<uint32_t>(c.StripCount);
        {
            auto file = NewWriter("out.tif");
            file->WriteHeader(c.Grey ? ikGrey : ikRgb, static_cast<int16_t>(c.Height),
                static_cast<int16_t>(c.Width));
            EXPECT_EQ(file->RowsPerStrip, c.RowsPerStrip);
            EXPECT_EQ(file->StripCount, c.StripCount);
            EXPECT_EQ(
                file->StripOffsets, static_cast<int32_t>(c.OffsetsTable ? c.OffsetsTable : 90));
            EXPECT_EQ(
                file->StripByteCounts, static_cast<int32_t>(c.CountsTable ? c.CountsTable : 126));
            EXPECT_EQ(file->EntryPos, 178);
            EXPECT_EQ(file->DataPos, static_cast<int32_t>(c.FirstStrip));
            for (int y = 1; y <= c.Height; ++y) {
                for (int x = 1; x <= c.Width; ++x) {
                    TRgb p = PatternRgb(x, y);
                    file->PutPixel(static_cast<int16_t>(x), static_cast<int16_t>(y), p.R, p.G, p.B);
                }
                if (y % c.RowsPerStrip == 0 || y == c.Height)
                    file->Flush();
            }
            file->DataFile.Close();
        }
        const TBytes f = ReadBytes("out.tif");
        ASSERT_EQ(f.size(), c.FileBytes);
        ASSERT_EQ(c.FileBytes, c.FirstStrip + S * c.StripBytes);

        const TBytes head = { 'I', 'I', 42, 0, 8, 0, 0, 0, 14, 0 };
        EXPECT_EQ(TBytes(f.begin(), f.begin() + 10), head);

        struct Entry {
            uint32_t Tag, Type, Count, Value;
        };
        const uint32_t counts = S == 1 ? c.StripBytes
            : S == 2                   ? c.StripBytes | (c.StripBytes << 16)
                                       : c.CountsTable;
        const Entry entries[14] = {
            { 254, 4, 1, 0 },
            { 256, 3, 1, static_cast<uint32_t>(c.Width) },
            { 257, 3, 1, static_cast<uint32_t>(c.Height) },
            { 258, 3, c.Grey ? 1u : 3u, c.Grey ? 8u : 182u },
            { 259, 3, 1, 1 },
            { 262, 3, 1, c.Grey ? 1u : 2u },
            { 273, 4, S, S == 1 ? c.FirstStrip : c.OffsetsTable },
            { 277, 3, 1, c.Grey ? 1u : 3u },
            { 278, 3, 1, static_cast<uint32_t>(c.RowsPerStrip) },
            { 279, 3, S, counts },
            { 282, 5, 1, c.XResAt },
            { 283, 5, 1, c.YResAt },
            { 296, 3, 1, 2 },
            { 305, 2, 21, c.SoftwareAt },
        };
        for (size_t k = 0; k < 14; ++k) {
            SCOPED_TRACE("entry " + std::to_string(k + 1));
            const size_t at = 10 + 12 * k;
            EXPECT_EQ(U16(f, at), entries[k].Tag);
            EXPECT_EQ(U16(f, at + 2), entries[k].Type);
            EXPECT_EQ(U32(f, at + 4), entries[k].Count);
            // The whole value field: a SHORT in its first two bytes, zero in the last two.
            EXPECT_EQ(U32(f, at + 8), entries[k].Value);
        }
        EXPECT_EQ(U32(f, 178), 0u) << "next IFD";

        if (!c.Grey) {
            EXPECT_EQ(U16(f, 182), 8u);
            EXPECT_EQ(U16(f, 184), 8u);
            EXPECT_EQ(U16(f, 186), 8u);
        }
        for (uint32_t k = 1; S >= 2 && k <= S; ++k)
            EXPECT_EQ(U32(f, c.OffsetsTable + 4 * (k - 1)), c.FirstStrip + (k - 1) * c.StripBytes)
                << "offset slot " << k;
        for (uint32_t k = 1; S >= 3 && k <= S; ++k)
            EXPECT_EQ(U16(f, c.CountsTable + 2 * (k - 1)), c.StripBytes) << "count slot " << k;
        EXPECT_EQ(U32(f, c.XResAt), 100u);
        EXPECT_EQ(U32(f, c.XResAt + 4), 1u);
        EXPECT_EQ(U32(f, c.YResAt), 100u);
        EXPECT_EQ(U32(f, c.YResAt + 4), 1u);
        const char software[] = "Zentrovalisk Special";
        EXPECT_EQ(std::memcmp(&f[c.SoftwareAt], software, sizeof software), 0);
        EXPECT_EQ(c.SoftwareAt + sizeof software, c.FirstStrip) << "the area has no gaps";

        // Strip data: the pixels in file order, and zero bytes in the rows after the last row.
        TBytes expected(S * c.StripBytes, 0);
        const TBytes samples = c.Grey ? MeanGreySamples(c.Width, c.Height)
                                      : RgbSamples(c.Width, c.Height, PatternRgb);
        std::copy(samples.begin(), samples.end(), expected.begin());
        const TBytes strips(f.begin() + c.FirstStrip, f.end());
        EXPECT_EQ(FirstDifference(strips, expected), -1) << "first difference in the strips";
        EXPECT_EQ(static_cast<size_t>(c.Width) * c.Height * B, samples.size());
    }

    INSTANTIATE_TEST_SUITE_P(Layouts, TiffWriteLayout, ::testing::ValuesIn(LayoutCases),
        [](const auto& test) { return std::string(test.param.Name); });

    // The strip offsets of the RGB worked layout: strip k at 285 + 9216 (k - 1).
    TEST(TiffWrite, RgbWorkedLayoutStripPositions)
    {
        TTempDir dir;
        WriteTiff("out.tif", false, 384, 76);
        const TBytes f = ReadBytes("out.tif");
        for (uint32_t k = 1; k <= 10; ++k)
            EXPECT_EQ(U32(f, 188 + 4 * (k - 1)), 285 + 9216 * (k - 1));
        // Strip 10 holds rows 73 to 76 and four rows of zeros, at full size.
        EXPECT_EQ(U16(f, 228 + 2 * 9), 9216u);
        const size_t padding = 285 + 9216 * 9 + 4 * 384 * 3;
        EXPECT_EQ(f.size() - padding, 4u * 384 * 3);
        EXPECT_TRUE(std::all_of(
            f.begin() + static_cast<long>(padding), f.end(), [](uint8_t b) { return b == 0; }));
    }

    struct HeaderFailure {
        const char* Name;
        TImageKind Kind;
        int Width, Height;
        std::string_view Fault;
        size_t BytesKept; // the header and the entries written before the fault
    };

    const HeaderFailure HeaderFailures[] = {
        { "RgbWidth10923", ikRgb, 10923, 10, msg::IntegerOverflow, 82 },
        { "RgbWidth32767", ikRgb, 32767, 10, msg::IntegerOverflow, 82 },
        { "GreyWidth0", ikGrey, 0, 10, msg::DivisionByZero, 82 },
        { "NegativeWidth", ikRgb, -5, 10, msg::RangeCheckError, 22 },
        { "NegativeHeight", ikGrey, 5, -10, msg::RangeCheckError, 34 },
        { "PpmKind", ikPpmRaw, 5, 10, msg::RangeCheckError, 0 },
    };

    class TiffWriteHeaderFailure : public ::testing::TestWithParam<HeaderFailure> { };

    TEST_P(TiffWriteHeaderFailure, RaisesAndKeepsTheEntriesWrittenBefore)
    {
        const HeaderFailure& c = GetParam();
        TTempDir dir;
        {
            auto file = NewWriter("out.tif");
            EXPECT_EQ(FaultOf([&] {
                file->WriteHeader(
                    c.Kind, static_cast<int16_t>(c.Height), static_cast<int16_t>(c.Width));
            }),
                c.Fault);
        }
        const TBytes f = ReadBytes("out.tif");
        ASSERT_EQ(f.size(), c.BytesKept);
        if (c.BytesKept == 0)
            return;
        EXPECT_EQ(
            TBytes(f.begin(), f.begin() + 10), (TBytes { 'I', 'I', 42, 0, 8, 0, 0, 0, 14, 0 }));
        const uint32_t tags[] = { 254, 256, 257, 258, 259, 262 };
        for (size_t k = 0; 10 + 12 * (k + 1) <= f.size(); ++k)
            EXPECT_EQ(U16(f, 10 + 12 * k), tags[k]);
    }

    INSTANTIATE_TEST_SUITE_P(Failures, TiffWriteHeaderFailure, ::testing::ValuesIn(HeaderFailures),
        [](const auto& test) { return std::string(test.param.Name); });

    TEST(TiffWrite, RgbWidth10922StillFitsTheArithmetic)
    {
        TTempDir dir;
        auto file = NewWriter("out.tif");
        file->WriteHeader(ikRgb, 2, 10922);
        EXPECT_EQ(file->RowsPerStrip, 1);
        EXPECT_EQ(file->StripCount, 2);
    }

    struct WideRow {
        const char* Name;
        bool Grey;
        int Width; // one pixel wider than a strip buffer holds
        uint32_t FirstStrip;
    };

    class TiffWriteWideRow : public ::testing::TestWithParam<WideRow> { };

    // A row longer than 10240 bytes: the last pixel whose samples fit is stored, and the first
    // sample beyond the 10240th byte is a range check error. The header and the strip flushed
    // before stay in the file; the slots of the failed strip are never written.
    TEST_P(TiffWriteWideRow, FirstSampleBeyondTheBufferFails)
    {
        const WideRow& c = GetParam();
        const int B = c.Grey ? 1 : 3;
        const int lastFit = 10240 / B;
        TTempDir dir;
        {
            auto file = NewWriter("out.tif");
            file->WriteHeader(c.Grey ? ikGrey : ikRgb, 2, static_cast<int16_t>(c.Width));
            ASSERT_EQ(file->RowsPerStrip, 1);
            for (int x = 1; x <= lastFit; ++x)
                file->PutPixel(static_cast<int16_t>(x), 1, 10, 20, 30);
            file->Flush();
            file->PutPixel(static_cast<int16_t>(lastFit), 2, 1, 2, 3);
            EXPECT_EQ(
                FaultOf([&] { file->PutPixel(static_cast<int16_t>(lastFit + 1), 2, 7, 8, 9); }),
                msg::RangeCheckError);
            if (!c.Grey) {
                // Red landed at the 10240th byte; green would be the 10241st.
                EXPECT_EQ(file->StripBuf[0][10239], 7);
                EXPECT_EQ(file->StripBuf[0][10240], 0);
            }
        }
        const TBytes f = ReadBytes("out.tif");
        const uint32_t stripBytes = static_cast<uint32_t>(c.Width * B);
        ASSERT_EQ(f.size(), c.FirstStrip + stripBytes);
        // The offset table's second slot and the second count stay zero.
        EXPECT_EQ(U32(f, 90), c.FirstStrip - 8 - 16 - 21);
        EXPECT_EQ(U32(f, U32(f, 90)), c.FirstStrip);
        EXPECT_EQ(U32(f, U32(f, 90) + 4), 0u);
        EXPECT_EQ(U32(f, 126), stripBytes);
    }

    INSTANTIATE_TEST_SUITE_P(Rows, TiffWriteWideRow,
        ::testing::Values(
            WideRow { "Rgb3414", false, 3414, 233 }, WideRow { "Grey10241", true, 10241, 227 }),
        [](const auto& test) { return std::string(test.param.Name); });

    TEST(TiffWrite, GreyIsTheTruncatedMean)
    {
        struct Case {
            uint8_t R, G, B, Grey;
        };
        const Case cases[] = { { 255, 255, 254, 254 }, { 1, 1, 0, 0 }, { 255, 255, 255, 255 },
            { 0, 0, 0, 0 }, { 2, 2, 1, 1 }, { 10, 20, 30, 20 }, { 0, 0, 2, 0 } };
        TTempDir dir;
        auto file = NewWriter("out.tif");
        file->WriteHeader(ikGrey, 1, static_cast<int16_t>(std::size(cases)));
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(
                std::to_string(c.R) + " " + std::to_string(c.G) + " " + std::to_string(c.B));
            file->PutPixel(static_cast<int16_t>(i + 1), 1, c.R, c.G, c.B);
            EXPECT_EQ(file->StripBuf[0][i], c.Grey);
        }
    }

    // Done without Flush leaves the held strip out of the file and its slots unwritten; a
    // Flush with no strip held writes nothing.
    TEST(TiffWrite, UnflushedStripIsNotInTheFile)
    {
        TTempDir dir;
        {
            auto file = NewWriter("out.tif");
            file->WriteHeader(ikRgb, 50, 100); // two strips of 34 rows
            for (int y = 1; y <= 34; ++y)
                for (int x = 1; x <= 100; ++x)
                    file->PutPixel(static_cast<int16_t>(x), static_cast<int16_t>(y), 1, 2, 3);
            file->Flush();
            file->Flush();
            EXPECT_EQ(file->DataPos, 233 + 10200);
            for (int x = 1; x <= 100; ++x)
                file->PutPixel(static_cast<int16_t>(x), 35, 4, 5, 6);
        }
        const TBytes f = ReadBytes("out.tif");
        ASSERT_EQ(f.size(), 233u + 10200);
        EXPECT_EQ(U32(f, 188), 233u);
        EXPECT_EQ(U32(f, 192), 0u);
        EXPECT_EQ(U32(f, 126), 10200u);
    }

    TEST(TiffWrite, WriteStripRecordsTheCallersBytes)
    {
        TTempDir dir;
        TBytes strip(300);
        for (size_t i = 0; i < strip.size(); ++i)
            strip[i] = static_cast<uint8_t>(i * 7);
        const TBytes kept = strip;
        {
            auto file = NewWriter("out.tif");
            file->WriteHeader(ikGrey, 250, 100); // 102 rows per strip, 3 strips
            ASSERT_EQ(file->StripCount, 3);
            file->WriteStrip(1, strip.data(), 300);
            file->WriteStrip(2, strip.data(), 100);
            EXPECT_EQ(file->StripBuf[0], nullptr);
        }
        EXPECT_EQ(strip, kept);
        const TBytes f = ReadBytes("out.tif");
        // Offsets table at 182, counts table at 194, Software up to 236, strips from 237; the
        // third strip's slots stay zero.
        ASSERT_EQ(f.size(), 237u + 400);
        EXPECT_EQ(U32(f, 182), 237u);
        EXPECT_EQ(U32(f, 186), 537u);
        EXPECT_EQ(U32(f, 190), 0u);
        EXPECT_EQ(U16(f, 194), 300u);
        EXPECT_EQ(U16(f, 196), 100u);
        EXPECT_EQ(U16(f, 198), 0u);
        EXPECT_EQ(TBytes(f.begin() + 237, f.begin() + 537), strip);
        EXPECT_EQ(TBytes(f.begin() + 537, f.end()), TBytes(strip.begin(), strip.begin() + 100));
    }

    // A strip without a slot in the tables would overwrite the values after them: refused, and
    // nothing is written.
    TEST(TiffWrite, StripNumberOutsideTheTablesIsARangeCheckError)
    {
        TTempDir dir;
        TBytes strip(50, 0xAB);
        auto file = NewWriter("out.tif");
        file->WriteHeader(ikGrey, 250, 100);
        const TBytes before = ReadBytes("out.tif");
        for (int16_t stripNo : std::initializer_list<int16_t> { 0, 4, -1 }) {
            SCOPED_TRACE(stripNo);
            EXPECT_EQ(FaultOf([&] { file->WriteStrip(stripNo, strip.data(), 50); }),
                msg::RangeCheckError);
        }
        // A pixel below the last strip's rows lands in no strip of the file.
        EXPECT_EQ(FaultOf([&] {
            file->PutPixel(1, 307, 1, 1, 1);
            file->Flush();
        }),
            msg::RangeCheckError);
        EXPECT_EQ(ReadBytes("out.tif"), before);
    }

    TEST(TiffWrite, PixelOutsideItsStripIsARangeCheckError)
    {
        TTempDir dir;
        auto file = NewWriter("out.tif");
        file->WriteHeader(ikRgb, 4, 10); // one strip of 341 rows, 10230 bytes
        EXPECT_EQ(FaultOf([&] { file->PutPixel(0, 1, 1, 1, 1); }), msg::RangeCheckError);
        // Column 11 of row 341 lies past the strip's last byte, though within 10240.
        EXPECT_EQ(FaultOf([&] { file->PutPixel(11, 341, 1, 1, 1); }), msg::RangeCheckError);
        EXPECT_EQ(FaultOf([&] { file->PutPixel(10, 341, 1, 1, 1); }), "");
    }

} // namespace
} // namespace anulex::test
