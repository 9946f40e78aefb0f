/*
 * Checks a ring kept as fractions of the picture size, so that it can be applied to pictures of
 * another size. ToRelativeRing turns pixels into fractions, FormatRingFile and WriteRingFile put
 * them into JSON text, and ReadRingFile or ParseRingFile followed by FromRelativeRing lead back to
 * pixels. Unusable text is reported by a false result and a refusal message, whereas a file that
 * does not exist raises a fault.
 */
#include "core/unwrapping/RingFile.h"

#include "core/runtime/Messages.h"
#include "support/FaultText.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace anulex {
namespace {

    TEST(RingFile, PixelsToFractionsAndBack)
    {
        // The centre of pixel (500, 350) of a 1000 x 700 picture is its middle; the radii are
        // fractions of (1000 + 700) / 2 = 850.
        const TRelativeRing relative = ToRelativeRing({ 500.5, 350.5, 212.5, 425 }, 1000, 700);
        // Pixel positions carry a half-pixel offset that is taken off before scaling: (500.5 -
        // 0.5) / 1000 = 0.5.
        EXPECT_DOUBLE_EQ(relative.CentreX, 0.5);
        EXPECT_DOUBLE_EQ(relative.CentreY, 0.5);
        EXPECT_DOUBLE_EQ(relative.Inner, 0.25);
        EXPECT_DOUBLE_EQ(relative.Outer, 0.5);
        // On a picture of twice the size the same ring lands on twice the pixels.
        const TPixelRing doubled = FromRelativeRing(relative, 2000, 1400);
        // The half pixel is added after scaling, 0.5 x 2000 + 0.5 = 1000.5; scaling 500.5 directly
        // would give 1001. The radii have no such offset: 0.25 x (2000 + 1400) / 2 = 425.
        EXPECT_DOUBLE_EQ(doubled.CentreX, 1000.5);
        EXPECT_DOUBLE_EQ(doubled.CentreY, 700.5);
        EXPECT_DOUBLE_EQ(doubled.Inner, 425);
        EXPECT_DOUBLE_EQ(doubled.Outer, 850);
        // Whole pixels come back whole on the same size, across the whole range.
        for (int x : { 1, 2, 17, 999, 1000, 32767 }) {
            SCOPED_TRACE(x);
            const TPixelRing back = FromRelativeRing(
                ToRelativeRing({ double(x), double(x), 10, 50 }, 32767, 700), 32767, 700);
            // The fraction may be inexact, so the result is rounded before it is compared. The
            // same x serves as the vertical centre on a height of 700, which shows that a centre
            // far outside the picture is not clamped.
            EXPECT_EQ(std::nearbyint(back.CentreX), x);
            EXPECT_EQ(std::nearbyint(back.CentreY), x);
        }
    }

    TEST(RingFile, TextRoundTripsExactly)
    {
        // These values have no exact binary form, so the text must carry enough digits for the
        // very same double to be read back.
        const TRelativeRing ring { 0.1, 2.0 / 3, 0.123456789012345678, 1e-7 };
        const std::string text = FormatRingFile(ring);
        EXPECT_EQ(text.back(), '\n');
        TRelativeRing read;
        std::string refusal;
        ASSERT_TRUE(ParseRingFile(text, read, refusal)) << refusal;
        EXPECT_EQ(read.CentreX, ring.CentreX);
        EXPECT_EQ(read.CentreY, ring.CentreY);
        EXPECT_EQ(read.Inner, ring.Inner);
        EXPECT_EQ(read.Outer, ring.Outer);
        // Pins the layout of the text: short numbers stay short, and a whole 1 is written without
        // a decimal point.
        EXPECT_EQ(FormatRingFile({ 0.5, 0.25, 0.125, 1 }),
            "{\"centre\": [0.5, 0.25], \"inner\": 0.125, \"outer\": 1}\n");
    }

    struct ParseCase {
        const char* Name;
        const char* Text;
        std::string_view Refusal; // empty: read as 0.5, 0.25, 0.1, 0.4
    };
    // GoogleTest finds this by argument-dependent lookup and shows the case name instead of the
    // bytes of the struct.
    void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.Name; }

    // Two refusals are told apart. Broken JSON, a missing member or a centre of one number gives
    // RingFileRefused; a value that is present but is text, negative or too large for a double,
    // such as 1e999, gives RingFileBadNumber.
    const ParseCase ParseCases[] = {
        { "Compact", R"({"centre":[0.5,0.25],"inner":0.1,"outer":0.4})", {} },
        { "AnyOrderAndSpace",
            "\r\n { \"outer\" : 4e-1 ,\n\t\"inner\": 0.1, \"centre\": [ 0.5 , "
            "25E-2 ] }\n\n",
            {} },
        { "OtherMembersIgnored",
            R"({"camera": "K-7", "n": [1, [2, "x"]], "ok": true, "centre":[0.5,0.25],)"
            R"("inner":0.1,"outer":0.4, "none": null})",
            {} },
        { "Empty", "", msg::RingFileRefused },
        { "NotAnObject", "[0.5, 0.25]", msg::RingFileRefused },
        { "OuterMissing", R"({"centre":[0.5,0.25],"inner":0.1})", msg::RingFileRefused },
        { "CentreOfOneNumber", R"({"centre":[0.5],"inner":0.1,"outer":0.4})",
            msg::RingFileRefused },
        { "TrailingText", R"({"centre":[0.5,0.25],"inner":0.1,"outer":0.4} x)",
            msg::RingFileRefused },
        { "Unterminated", R"({"centre":[0.5,0.25],"inner":0.1,"outer":0.4)", msg::RingFileRefused },
        { "RadiusAsText", R"({"centre":[0.5,0.25],"inner":"0.1","outer":0.4})",
            msg::RingFileBadNumber },
        { "NegativeRadius", R"({"centre":[0.5,0.25],"inner":-0.1,"outer":0.4})",
            msg::RingFileBadNumber },
        { "Infinite", R"({"centre":[1e999,0.25],"inner":0.1,"outer":0.4})",
            msg::RingFileBadNumber },
    };

    class RingFileParse : public testing::TestWithParam<ParseCase> { };

    TEST_P(RingFileParse, ReadsOrRefuses)
    {
        const ParseCase& c = GetParam();
        // The nines differ from the expected values, so a successful parse must have overwritten
        // all four, and a refused one can be seen to have left the centre alone.
        TRelativeRing ring { 9, 9, 9, 9 };
        std::string refusal;
        const bool read = ParseRingFile(c.Text, ring, refusal);
        if (c.Refusal.empty()) {
            ASSERT_TRUE(read) << refusal;
            EXPECT_EQ(ring.CentreX, 0.5);
            EXPECT_EQ(ring.CentreY, 0.25);
            EXPECT_EQ(ring.Inner, 0.1);
            EXPECT_EQ(ring.Outer, 0.4);
        } else {
            EXPECT_FALSE(read);
            EXPECT_EQ(refusal, c.Refusal);
            EXPECT_EQ(ring.CentreX, 9) << "a refused text leaves the ring alone";
        }
    }

    INSTANTIATE_TEST_SUITE_P(Texts, RingFileParse, testing::ValuesIn(ParseCases),
        [](const auto& test) { return std::string(test.param.Name); });

    TEST(RingFile, WritesAndReadsAFile)
    {
        test::TTempDir dir;
        const std::string name = dir.File("camera.ring.json");
        WriteRingFile(name, { 0.5, 0.25, 0.1, 0.4 });
        // The file must hold the formatted text and nothing more.
        EXPECT_EQ(test::ReadText(name), FormatRingFile({ 0.5, 0.25, 0.1, 0.4 }));
        TRelativeRing ring;
        std::string refusal;
        ASSERT_TRUE(ReadRingFile(name, ring, refusal)) << refusal;
        EXPECT_EQ(ring.Outer, 0.4);

        EXPECT_EQ(test::FaultOf([&] { ReadRingFile(dir.File("missing.json"), ring, refusal); }),
            msg::FileNotFound);
        // The temporary stream closes at the end of this statement, so all 70000 spaces are in the
        // file before it is read.
        std::ofstream(dir.File("big.json")) << std::string(70000, ' ');
        // This file exists, so the answer is a refusal and not a fault.
        EXPECT_FALSE(ReadRingFile(dir.File("big.json"), ring, refusal));
        EXPECT_EQ(refusal, msg::RingFileRefused);
    }

} // namespace
} // namespace anulex
