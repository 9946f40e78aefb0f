// The PPM writer's header and bodies, byte for byte.
#include "core/imagefiles/Imgfiles.h"
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"
#include "support/FaultText.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace anulex::test {
namespace {

    TBytes Text(const std::string& s) { return TBytes(s.begin(), s.end()); }

    struct HeaderCase {
        const char* Name;
        TImageKind Kind;
        int Width, Height;
        TBytes Expected;
    };

    const HeaderCase HeaderCases[] = {
        { "Raw1x1", ikPpmRaw, 1, 1,
            { 0x50, 0x36, 0x0D, 0x31, 0x20, 0x31, 0x0D, 0x32, 0x35, 0x35, 0x0D } },
        { "Raw384x76", ikPpmRaw, 384, 76,
            { 0x50, 0x36, 0x0D, 0x33, 0x38, 0x34, 0x20, 0x37, 0x36, 0x0D, 0x32, 0x35, 0x35,
                0x0D } },
        { "PlainLongest", ikPpmAscii, 32767, 32767, Text("P3\r32767 32767\r255\r") },
        { "PlainEmpty", ikPpmAscii, 0, 0, Text("P3\r0 0\r255\r") },
    };

    class PpmHeader : public ::testing::TestWithParam<HeaderCase> { };

    TEST_P(PpmHeader, IsWrittenExactly)
    {
        const HeaderCase& c = GetParam();
        TTempDir dir;
        {
            TPpmFile file("out.ppm", true);
            file.WriteHeader(c.Kind, static_cast<int16_t>(c.Height), static_cast<int16_t>(c.Width));
            EXPECT_EQ(file.Kind, c.Kind);
            EXPECT_EQ(file.Width, c.Width);
            EXPECT_EQ(file.Height, c.Height);
        }
        EXPECT_EQ(ReadBytes("out.ppm"), c.Expected);
    }

    INSTANTIATE_TEST_SUITE_P(Headers, PpmHeader, ::testing::ValuesIn(HeaderCases),
        [](const auto& test) { return std::string(test.param.Name); });

    // The longest header, 19 bytes, is neither padded nor cut: the first strip follows it at once.
    TEST(PpmHeader, TheFirstStripFollowsTheLongestHeaderAtOnce)
    {
        TTempDir dir;
        for (const TImageKind kind : { ikPpmRaw, ikPpmAscii }) {
            SCOPED_TRACE(std::to_string(kind));
            {
                TPpmFile file("out.ppm", true);
                file.WriteHeader(kind, 32767, 32767);
                const uint8_t strip[] = { 7, 8, 9 };
                file.WriteStrip(1, strip, 3);
            }
            const std::string text = ReadText("out.ppm");
            ASSERT_GE(text.size(), 19u);
            EXPECT_EQ(text.substr(0, 19),
                std::string(kind == ikPpmRaw ? "P6" : "P3") + "\r32767 32767\r255\r");
            EXPECT_EQ(text.substr(19),
                kind == ikPpmRaw ? std::string("\x07\x08\x09") : std::string("   7   8   9"));
        }
    }

    // Kinds a PPM cannot be written in, and sizes without a decimal form in the header.
    TEST(PpmHeader, RefusesWhatItCannotWrite)
    {
        struct Case {
            TImageKind Kind;
            int Width, Height;
        };
        for (const Case& c : { Case { ikRgb, 1, 1 }, Case { ikGrey, 1, 1 },
                 Case { ikPpmRaw, -1, 1 }, Case { ikPpmAscii, 1, -32768 } }) {
            SCOPED_TRACE(std::to_string(c.Kind) + " " + std::to_string(c.Width) + "x"
                + std::to_string(c.Height));
            TTempDir dir;
            TPpmFile file("out.ppm", true);
            EXPECT_EQ(FaultOf([&] {
                file.WriteHeader(
                    c.Kind, static_cast<int16_t>(c.Height), static_cast<int16_t>(c.Width));
            }),
                msg::RangeCheckError);
            file.DataFile.Close();
            EXPECT_EQ(ReadBytes("out.ppm").size(), 0u);
        }
    }

    TBytes Counting(size_t n)
    {
        TBytes b(n);
        for (size_t i = 0; i < n; ++i)
            b[i] = static_cast<uint8_t>(i + 1);
        return b;
    }

    // The plain fields of values, 4 characters each, without line ends.
    std::string Fields(const TBytes& values)
    {
        std::string s;
        char field[8];
        for (uint8_t v : values) {
            std::snprintf(field, sizeof field, "%4d", v);
            s += field;
        }
        return s;
    }

    struct BodyCase {
        const char* Name;
        TImageKind Kind;
        std::vector<TBytes> Strips;
        std::string Expected; // the body after the header
    };

    const std::string Crlf = "\r\n";
    const TBytes Twenty = Counting(20);
    const TBytes First15(Twenty.begin(), Twenty.begin() + 15);
    const TBytes Last5(Twenty.begin() + 15, Twenty.end());

    const BodyCase BodyCases[] = {
        { "PlainThreeBytes", ikPpmAscii, { { 0, 17, 255 } }, "   0  17 255" },
        { "PlainFifteenBytes", ikPpmAscii, { First15 }, Fields(First15) + Crlf },
        // Line 2 joins the end of strip 1 to the first 15 fields of strip 2.
        { "PlainTwoStripsOfTwenty", ikPpmAscii, { Twenty, Twenty },
            Fields(First15) + Crlf + Fields(Last5) + Fields(First15) + Crlf + Fields(Last5) },
        { "PlainSizeZero", ikPpmAscii, { {}, { 1 }, {} }, "   1" },
        { "PlainThirtyOne", ikPpmAscii, { Counting(31) },
            Fields(First15) + Crlf + Fields(Counting(30)).substr(60) + Crlf + "  31" },
        { "RawStripsBackToBack", ikPpmRaw, { { 0, 17, 255 }, {}, { 13, 10 } },
            std::string("\x00\x11\xff\x0d\x0a", 5) },
        { "RawSizeZero", ikPpmRaw, { {} }, "" },
    };

    // The body of a PPM whose header is width x height, given these strips.
    std::string BodyOf(TImageKind kind, int width, int height, const std::vector<TBytes>& strips)
    {
        {
            TPpmFile file("out.ppm", true);
            file.WriteHeader(kind, static_cast<int16_t>(height), static_cast<int16_t>(width));
            int16_t strip = 1;
            for (const TBytes& s : strips)
                file.WriteStrip(strip++, s.data(), static_cast<int16_t>(s.size()));
        }
        const std::string header = std::string(kind == ikPpmRaw ? "P6" : "P3") + "\r"
            + std::to_string(width) + " " + std::to_string(height) + "\r255\r";
        const std::string text = ReadText("out.ppm");
        EXPECT_EQ(text.substr(0, header.size()), header);
        return text.substr(std::min(header.size(), text.size()));
    }

    class PpmBody : public ::testing::TestWithParam<BodyCase> { };

    // Strips inside an image of 1000 x 1000 pixels, whose last sample none of them reaches.
    TEST_P(PpmBody, IsWrittenExactly)
    {
        const BodyCase& c = GetParam();
        TTempDir dir;
        EXPECT_EQ(BodyOf(c.Kind, 1000, 1000, c.Strips), c.Expected);
    }

    INSTANTIATE_TEST_SUITE_P(Bodies, PpmBody, ::testing::ValuesIn(BodyCases),
        [](const auto& test) { return std::string(test.param.Name); });

    struct ClosingCase {
        const char* Name;
        TImageKind Kind;
        int Width, Height;
        std::vector<TBytes> Strips;
        std::string Expected;
    };

    const ClosingCase ClosingCases[] = {
        { "OnePixel", ikPpmAscii, 1, 1, { { 0, 17, 255 } }, "   0  17 255\r\n" },
        { "EndsOnTheFifteenthField", ikPpmAscii, 5, 1, { First15 }, Fields(First15) + Crlf },
        { "TwoStrips", ikPpmAscii, 2, 2, { Counting(6), Counting(6) },
            Fields(Counting(6)) + Fields(Counting(6)) + Crlf },
        { "LastStripOfOneSample", ikPpmAscii, 7, 1, { Twenty, { 9 } },
            Fields(First15) + Crlf + Fields(Last5) + "   9" + Crlf },
        { "BytesBeyondTheImage", ikPpmAscii, 1, 1, { Counting(5) },
            "   1   2   3" + Crlf + "   4   5" },
        { "RawIsUnchanged", ikPpmRaw, 1, 1, { { 0, 17, 255 } }, std::string("\x00\x11\xff", 3) },
    };

    class PpmClosing : public ::testing::TestWithParam<ClosingCase> { };

    // Every plain sample has white space after it, the image's last one too: a line end follows
    // it unless the count of 15 put one there already.
    TEST_P(PpmClosing, LastSampleOfTheImageIsFollowedByALineEnd)
    {
        const ClosingCase& c = GetParam();
        TTempDir dir;
        EXPECT_EQ(BodyOf(c.Kind, c.Width, c.Height, c.Strips), c.Expected);
    }

    INSTANTIATE_TEST_SUITE_P(Closing, PpmClosing, ::testing::ValuesIn(ClosingCases),
        [](const auto& test) { return std::string(test.param.Name); });

    // The plain text breaks its lines by the count of fields, not by strips: two strips of 20
    // bytes make lines of 15, 20 and 5 fields (60, 80 and 20 characters).
    TEST(PpmBody, LinesBreakAfterEveryFifteenthFieldAcrossStrips)
    {
        TTempDir dir;
        const std::string body = BodyOf(ikPpmAscii, 1000, 1000, { Twenty, Twenty });
        std::vector<size_t> lengths;
        for (size_t start = 0;;) {
            const size_t end = body.find(Crlf, start);
            lengths.push_back((end == std::string::npos ? body.size() : end) - start);
            if (end == std::string::npos)
                break;
            start = end + Crlf.size();
        }
        EXPECT_EQ(lengths, (std::vector<size_t> { 60, 80, 20 }));
    }

    // The largest plain strip: every byte value, compared with an obvious field formatter.
    TEST(PpmBody, PlainFullStripMatchesFieldByField)
    {
        TBytes strip(10240);
        for (size_t i = 0; i < strip.size(); ++i)
            strip[i] = static_cast<uint8_t>((i * 37) ^ (i >> 8));
        std::string expected;
        char field[8];
        for (size_t i = 1; i <= strip.size(); ++i) {
            std::snprintf(field, sizeof field, "%4d", strip[i - 1]);
            expected += field;
            if (i % 15 == 0)
                expected += Crlf;
        }
        TTempDir dir;
        {
            TPpmFile file("out.ppm", true);
            file.WriteHeader(ikPpmAscii, 1000, 1000);
            file.WriteStrip(1, strip.data(), 10240);
            file.WriteStrip(2, strip.data(), 7);
        }
        expected += Fields(TBytes(strip.begin(), strip.begin() + 7));
        EXPECT_EQ(ReadText("out.ppm"), "P3\r1000 1000\r255\r" + expected);
    }

    // A plain strip beyond 10240 bytes: the fields of the first 10240 bytes are written, then the
    // 10241st byte is a range check error. A raw strip of any size is written whole.
    TEST(PpmBody, PlainStripBeyondTheBufferFailsAfterItsFirst10240Fields)
    {
        TBytes strip(12000, 255);
        TTempDir dir;
        {
            TPpmFile file("out.ppm", true);
            file.WriteHeader(ikPpmAscii, 1000, 1000);
            EXPECT_EQ(
                FaultOf([&] { file.WriteStrip(1, strip.data(), 10241); }), msg::RangeCheckError);
        }
        const std::string text = ReadText("out.ppm");
        const std::string header = "P3\r1000 1000\r255\r";
        // 10240 fields; 10240 = 15 x 682 + 10, so 682 line ends and none after the last field.
        ASSERT_EQ(text.size(), header.size() + 10240 * 4 + 682 * 2);
        EXPECT_EQ(text.substr(text.size() - 12), " 255 255 255");

        {
            TPpmFile file("raw.ppm", true);
            file.WriteHeader(ikPpmRaw, 1, 1);
            file.WriteStrip(1, strip.data(), 12000);
        }
        EXPECT_EQ(ReadBytes("raw.ppm").size(), 11u + 12000);
    }

} // namespace
} // namespace anulex::test
