// The strip's key=value line: its exact text, a round trip that keeps every double, and the lines
// it refuses.
#include "core/sampling/StripDescription.h"

#include <gtest/gtest.h>

#include <clocale>

namespace anulex::test {
namespace {

    // Baseline that the tests below copy and alter. It leaves StartAngle, Clockwise, Arc,
    // Antialias and Outside at the struct's defaults, so changing one of those defaults alters the
    // text expected in the first test.
    TStripDescription W2()
    {
        TStripDescription d;
        d.Ring.CentreX = 1700.37;
        d.Ring.CentreY = 1699.81;
        d.Ring.Inner = 850;
        d.Ring.Outer = 1700;
        d.Ring.Rows = 1000;
        d.Ring.Columns = 5952;
        d.Sampling.Rotate = true;
        d.Sampling.Interpolation = TInterpolation::Bilinear;
        d.SourceName = "w2.tif";
        d.SourceWidth = 3400;
        d.SourceHeight = 3400;
        return d;
    }

    TEST(StripDescription, WritesOneLineOfPairs)
    {
        // The unset fields must still be written out: start=classic, direction=counter-clockwise,
        // arc=360, antialias=0 and outside=black come from the defaults, not from W2().
        EXPECT_EQ(FormatStripDescription(W2()),
            "anulex-ring=1 centre=1700.37,1699.81 inner=850 outer=1700 start=classic "
            "direction=counter-clockwise arc=360 rows=1000 columns=5952 rotate=1 "
            "interpolate=bilinear antialias=0 outside=black source=w2.tif source-size=3400x3400");
        TStripDescription d = W2();
        d.Ring.StartAngle = -12.5;
        d.Ring.Clockwise = true;
        d.Ring.Arc = 90.25;
        // Filled by position: interpolation, antialias, outside, rotate. Reordering the struct's
        // members would swap the two flags without a compile error; here they must give
        // antialias=1 and rotate=0.
        d.Sampling = { TInterpolation::Bicubic, true, TOutside::Transparent, false };
        // Spaces separate the pairs, so a space in a name is written as %20, and the escape sign
        // itself as %25.
        d.SourceName = "my ring 100%.tif";
        EXPECT_EQ(FormatStripDescription(d),
            "anulex-ring=1 centre=1700.37,1699.81 inner=850 outer=1700 start=-12.5 "
            "direction=clockwise arc=90.25 rows=1000 columns=5952 rotate=0 interpolate=bicubic "
            "antialias=1 outside=transparent source=my%20ring%20100%25.tif "
            "source-size=3400x3400");
    }

    TEST(StripDescription, ReadsBackWhatItWrote)
    {
        // A locale with a decimal comma changes nothing.
        const char* old = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
        TStripDescription cases[4] = { W2(), W2(), W2(), W2() };
        cases[1].Ring.CentreX = 0.1;
        // Extreme magnitudes and fractions with no finite binary or decimal form show up any loss
        // of digits.
        cases[1].Ring.CentreY = 1e-300;
        cases[1].Ring.Inner = 1.0 / 3.0;
        cases[1].Ring.Outer = 2.0 / 3.0;
        // The largest double below 360; rounding to fewer digits would read back as 360.
        cases[1].Ring.StartAngle = 359.99999999999994;
        cases[2].Ring.Clockwise = true;
        // A negative arc together with Clockwise: the sign and the direction are stored separately
        // and both must survive.
        cases[2].Ring.Arc = -45.5;
        cases[2].Sampling = { TInterpolation::Nearest, true, TOutside::Edge, false };
        // Holds a space, an equals sign, a percent sign and two non-ASCII bytes, the characters
        // most likely to upset splitting into pairs or unescaping.
        cases[3].SourceName = "dir/ring \xc3\xa9 =%.tif";
        cases[3].Sampling = { TInterpolation::BSpline, true, TOutside::Black, true };
        for (const TStripDescription& d : cases) {
            std::string line = FormatStripDescription(d);
            SCOPED_TRACE(line);
            TStripDescription back;
            ASSERT_TRUE(ParseStripDescription(line, back));
            // Exact equality on purpose: a tolerance would hide a lost last digit.
            EXPECT_EQ(back.Ring.CentreX, d.Ring.CentreX);
            EXPECT_EQ(back.Ring.CentreY, d.Ring.CentreY);
            EXPECT_EQ(back.Ring.Inner, d.Ring.Inner);
            EXPECT_EQ(back.Ring.Outer, d.Ring.Outer);
            EXPECT_EQ(back.Ring.StartAngle, d.Ring.StartAngle);
            EXPECT_EQ(back.Ring.Clockwise, d.Ring.Clockwise);
            EXPECT_EQ(back.Ring.Arc, d.Ring.Arc);
            EXPECT_EQ(back.Ring.Rows, d.Ring.Rows);
            EXPECT_EQ(back.Ring.Columns, d.Ring.Columns);
            EXPECT_EQ(back.Sampling.Interpolation, d.Sampling.Interpolation);
            EXPECT_EQ(back.Sampling.Antialias, d.Sampling.Antialias);
            EXPECT_EQ(back.Sampling.Outside, d.Sampling.Outside);
            EXPECT_EQ(back.Sampling.Rotate, d.Sampling.Rotate);
            EXPECT_EQ(back.SourceName, d.SourceName);
            EXPECT_EQ(back.SourceWidth, d.SourceWidth);
            EXPECT_EQ(back.SourceHeight, d.SourceHeight);
        }
        if (old)
            std::setlocale(LC_NUMERIC, "C");
    }

    TEST(StripDescription, RefusesWhatItDidNotWrite)
    {
        const std::string good = FormatStripDescription(W2());
        // Edits a copy of the good line at the first match. The text sought must occur in it,
        // since replace throws std::out_of_range when find returns npos.
        auto replaced = [&](const std::string& from, const std::string& to) {
            std::string s = good;
            s.replace(s.find(from), from.size(), to);
            return s;
        };
        struct Case {
            const char* Name;
            std::string Line;
        };
        // Apart from the first two, each line departs from the good one in a single respect, so a
        // refusal points to that rule. The repeated rows=1000 even agrees with the first value:
        // repetition alone is enough to refuse.
        const Case cases[] = {
            { "empty", "" },
            { "another program's text", "Unwrapped strip" },
            { "not first", replaced("anulex-ring=1 ", "") + " anulex-ring=1" },
            { "a later version", replaced("anulex-ring=1", "anulex-ring=2") },
            { "a decimal comma", replaced("centre=1700.37,1699.81", "centre=1700,37;1699,81") },
            { "a key missing", replaced(" inner=850", "") },
            { "a key twice", good + " rows=1000" },
            { "a pair without =", good + " extra" },
            { "a number with a tail", replaced("outer=1700", "outer=1700px") },
            { "not a number", replaced("inner=850", "inner=nan") },
            { "no rows", replaced("rows=1000", "rows=0") },
            { "an unknown sampling", replaced("bilinear", "lanczos") },
            { "a flag of 2", replaced("rotate=1", "rotate=2") },
            { "a bad escape", replaced("source=w2.tif", "source=w2%2.tif") },
            { "no source size", replaced("source-size=3400x3400", "source-size=3400") },
            { "two spaces", replaced(" inner", "  inner") },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            TStripDescription d;
            // A marker showing that a failed parse leaves the output alone, even when the fault
            // lies in source-size, the last pair, after a valid source name.
            d.SourceName = "unchanged";
            EXPECT_FALSE(ParseStripDescription(c.Line, d));
            EXPECT_EQ(d.SourceName, "unchanged");
        }
        // A key it does not know is skipped.
        TStripDescription d;
        // Unlike the bare word "extra" above, this is a well-formed pair, so new keys can be added
        // without changing the number after anulex-ring.
        EXPECT_TRUE(ParseStripDescription(good + " note=later", d));
    }

} // namespace
} // namespace anulex::test
