// anulex-cli unwrap runs the fast save; its file, its status lines (--verbose) and its faults are
// those of the reference per-pixel loop called through the core.
#include "CliRun.h"

#include "core/fastpath/FastUnwrap.h"
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"
#include "core/unwrapping/ConvertUnwrapped.h"
#include "support/SavedFiles.h"
#include "support/TestFiles.h"
#include "support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace anulex::test {
namespace {

    // Unwraps one generated TIFF per case three times: through the core with the reference loop,
    // then through the command line with --verbose, then without it. The first run supplies the
    // expected bytes, status texts and fault text, and both command line runs are held against
    // them. Each TCliCase feeds the core call and the argument list alike, so a new field has to
    // reach both or the runs no longer do the same job.
    struct TCliCase {
        const char* Name;
        int SourceWidth, SourceHeight;
        bool Grey;
        int RowsPerStrip;
        int32_t CentreX, CentreY, Inner, Outer;
        int16_t Height, Width;
        bool Round, Rotate;
        double CutAt; // 0: the whole file; else the fraction of its bytes kept
        int Exit;
    };

    // GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
    // TCliCase; without it a failing case is printed as raw bytes.
    void PrintTo(const TCliCase& c, std::ostream* os) { *os << c.Name; }

    class FastSaveCli : public ::testing::TestWithParam<TCliCase> { };

    TEST_P(FastSaveCli, WritesTheReferenceLoopsFile)
    {
        const TCliCase& c = GetParam();
        TTempDir dir;
        TImageOptions options;
        options.RowsPerStrip = c.RowsPerStrip;
        TBytes source = c.Grey ? MakeGreyTiff(c.SourceWidth, c.SourceHeight, PatternGrey, options)
                               : MakeRgbTiff(c.SourceWidth, c.SourceHeight, PatternRgb, options);
        // In the 0.6 case the full file holds at least 300 * 200 * 3 = 180000 bytes of pixels, so
        // the cut takes part of them away.
        if (c.CutAt > 0)
            source.resize(size_t(double(source.size()) * c.CutAt));
        WriteBytes("source.tif", source);

        // The reference loop, through the core.
        TFastPathSettings settings;
        // The setting goes to this one call only; the command line runs get no such request.
        settings.Reference = true;
        std::vector<std::string> statuses;
        TCommandUi ui;
        // The view is copied into a string, as it is only borrowed during the call.
        ui.ShowStatus = [&](std::string_view text) { statuses.emplace_back(text); };
        TUnwrapGeometry g;
        g.CentreX = c.CentreX;
        g.CentreY = c.CentreY;
        g.Inner = c.Inner;
        g.Outer = c.Outer;
        std::string fault;
        TDiscardedOutput discarded;
        try {
            ConvertUnwrapped(
                g, "source.tif", "plain.tif", c.Height, c.Width, c.Round, c.Rotate, ui, settings);
        } catch (const TFault& f) {
            fault = f.what();
        }
        const TBytes plain = discarded.Of("plain.tif");

        std::vector<std::string> args = { "--verbose", "unwrap", "source.tif", "cli.tif",
            "--centre", std::to_string(c.CentreX) + "," + std::to_string(c.CentreY), "--inner",
            std::to_string(c.Inner), "--outer", std::to_string(c.Outer), "--height",
            std::to_string(c.Height), "--width", std::to_string(c.Width) };
        if (!c.Round)
            args.push_back("--no-round");
        if (!c.Rotate)
            args.push_back("--no-rotate");
        TCliResult r = RunCliCapture(args);
        EXPECT_EQ(r.Status, c.Exit) << r.Err;
        const TBytes cli = discarded.Of("cli.tif");
        // Read before the quiet run, so that it speaks of the --verbose run.
        EXPECT_TRUE(LastFastPathReport().Fast);

        // Without --verbose no status text is made, and the strips go out in runs: the same file.
        std::vector<std::string> quiet(args.begin() + 1, args.end());
        // Dropping --verbose moves each argument down by one, which puts the output name at index
        // 2.
        quiet[2] = "quiet.tif";
        TCliResult q = RunCliCapture(quiet);
        EXPECT_EQ(q.Status, c.Exit) << q.Err;

        // Without this, runs that all produced nothing would compare as equal. It holds for the
        // fault case too, where the partial output is compared.
        ASSERT_FALSE(plain.empty());
        EXPECT_EQ(cli.size(), plain.size());
        EXPECT_EQ(FirstDifference(cli, plain), -1);
        EXPECT_EQ(FirstDifference(discarded.Of("quiet.tif"), plain), -1);
        EXPECT_EQ(LastLine(q.Err), fault.empty() ? "" : "anulex-cli: " + fault);
        // --verbose prints every status text, one a line, then the final line of a fault.
        std::string expected;
        for (const std::string& s : statuses)
            expected += s + "\n";
        if (!fault.empty())
            expected += "anulex-cli: " + fault + "\n";
        EXPECT_EQ(r.Err, expected);
    }

    // PartlyOutside reaches from x = 20 - 180 = -160 and y = 30 - 180 = -150, so much of its ring
    // has no source pixel. Unrotated has 200 rows in strips of 3, which leaves 2 for the last
    // strip.
    const TCliCase cliCases[] = {
        { "Rotated", 300, 200, false, 1, 150, 100, 62, 125, 76, 384, true, true, 0, CliOk },
        { "Unrotated", 300, 200, false, 3, 150, 100, 62, 125, 50, 100, false, false, 0, CliOk },
        { "Rounded", 300, 200, false, 1, 150, 100, 62, 125, 78, 433, true, true, 0, CliOk },
        { "PartlyOutside", 300, 200, false, 1, 20, 30, 40, 180, 60, 200, false, true, 0, CliOk },
        { "Grey", 300, 200, true, 1, 150, 100, 62, 125, 76, 384, true, true, 0, CliOk },
        { "FaultInSourceStrip", 300, 200, false, 1, 150, 100, 62, 125, 76, 384, true, true, 0.6,
            CliFault },
    };

    INSTANTIATE_TEST_SUITE_P(Cases, FastSaveCli, ::testing::ValuesIn(cliCases),
        [](const ::testing::TestParamInfo<TCliCase>& test) {
            // Becomes part of the test's name, so each Name must be unique and hold no spaces or
            // punctuation.
            return std::string(test.param.Name);
        });

} // namespace
} // namespace anulex::test
