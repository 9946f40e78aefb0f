// anulex-cli's four commands on real files: what they print, their exit statuses, the clamping of
// given values, and outputs byte-identical to the core's save and conversion.
#include "CliRun.h"

#include "core/imagefiles/TagReport.h"
#include "core/ppm/ConvertToPpm.h"
#include "core/runtime/Messages.h"
#include "core/unwrapping/ConvertUnwrapped.h"
#include "core/unwrapping/RingDefaults.h"
#include "support/PlainTiff.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace anulex {
namespace {

    using test::LastLine;
    using test::RunCliCapture;
    using test::TBytes;

    // Runs the commands in process through RunCliCapture and checks the exit status, both output
    // streams and the files left behind. The fixture gives each test a colour TIFF, a grey one and
    // a text file under a TIFF's name. Where bytes matter, the expected result comes from the core
    // itself (CoreSave for unwrap, ConvertToPpm for ppm, WriteTagReportText for report), so these
    // tests compare how the command passes its arguments on, not the pixels' correctness. Status 0
    // is success, even with warnings, 1 is a refusal and 2 a fault. Lines splits captured text for
    // exact, ordered comparison.
    std::vector<std::string> Lines(const std::string& text)
    {
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            // A last line without a line end still counts, while a final line end adds no empty
            // entry; empty lines in between are kept.
            if (end == std::string::npos)
                end = text.size();
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    // The save as the desktop program makes it: the core with the given ring and options.
    TBytes CoreSave(const std::string& source, int32_t cx, int32_t cy, int32_t inner, int32_t outer,
        int16_t height, int16_t width, bool round, bool rotate)
    {
        TUnwrapGeometry g { cx, cy, inner, outer };
        // EXPECT and not ASSERT, because an ASSERT returns without a value and so cannot stand in
        // a function that returns bytes.
        EXPECT_TRUE(ConvertUnwrapped(g, source, "core.tif", height, width, round, rotate, {}));
        TBytes bytes = test::ReadBytes("core.tif");
        // Removed so that the next call, as in the clamping loop, cannot read the result of an
        // earlier one.
        std::filesystem::remove("core.tif");
        return bytes;
    }

    // GoogleTest builds a new fixture for each test, so no test sees files through another's
    // object; tests may overwrite the sources' neighbours freely.
    class CliCommands : public testing::Test {
    protected:
        test::TTempDir Dir;
        void SetUp() override
        {
            // 8 rows a strip over 90 rows gives 11 full strips and one of 2 rows; the strip counts
            // and byte counts below depend on these sizes.
            test::WritePlainTiff("rgb.tif", test::RandomImage(120, 90, false, 21), 8);
            test::WritePlainTiff("grey.tif", test::RandomImage(120, 90, true, 22));
            test::WriteText("text.tif", "This is not a TIFF file.");
        }
    };

    TEST_F(CliCommands, InfoPrintsWhatTheReaderFound)
    {
        test::TCliResult r = RunCliCapture({ "info", "rgb.tif" });
        EXPECT_EQ(r.Status, 0);
        EXPECT_EQ(
            r.Out, "result: 0\nwidth: 120\nheight: 90\nkind: rgb\nstrips: 12\nrows-per-strip: 8\n");
        EXPECT_EQ(r.Err, "");

        // 85 rows of 120 bytes are 10200 of the 10800 bytes, and the 5 rows left make the second
        // strip.
        r = RunCliCapture({ "info", "grey.tif" });
        EXPECT_EQ(r.Status, 0);
        // One strip of 10800 bytes, read as pseudo-strips of 85 rows.
        EXPECT_EQ(r.Out,
            "result: 0\nwidth: 120\nheight: 90\nkind: grey\nstrips: 2\nrows-per-strip: 85\n");

        r = RunCliCapture({ "info", "text.tif" });
        EXPECT_EQ(r.Status, 1);
        // Only the first line is fixed here; the result code in it is the one that the message on
        // standard error repeats.
        EXPECT_EQ(Lines(r.Out).front(), "result: 1");
        EXPECT_EQ(r.Err, "anulex-cli: " + msg::CannotProcess(1) + "\n");

        // A directory without entries has no strips, and leaves every field 0.
        test::WriteBytes("empty.tif", { 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0 });
        // 273 is the number of the StripOffsets tag, the one the reader misses; the fields are
        // printed although the file is refused.
        r = RunCliCapture({ "info", "empty.tif" });
        EXPECT_EQ(r.Status, 1);
        EXPECT_EQ(
            r.Out, "result: 273\nwidth: 0\nheight: 0\nkind: other\nstrips: 0\nrows-per-strip: 0\n");
        EXPECT_EQ(r.Err, "anulex-cli: " + msg::CannotProcess(273) + "\n");

        // Two bytes end inside the TIFF header, so reading runs past the end of the file: a fault
        // with status 2, not a refusal with a result code.
        test::WriteText("short.tif", "II");
        r = RunCliCapture({ "info", "short.tif" });
        EXPECT_EQ(r.Status, 2);
        EXPECT_EQ(r.Err, "anulex-cli: " + std::string(msg::ReadBeyondEnd) + "\n");
    }

    TEST_F(CliCommands, ReportPrintsOrWritesTheTagReport)
    {
        std::string expected;
        // ASSERT, since the comparisons below mean nothing without the core's text.
        ASSERT_TRUE(WriteTagReportText("rgb.tif", expected));
        test::TCliResult r = RunCliCapture({ "report", "rgb.tif" });
        EXPECT_EQ(r.Status, 0);
        EXPECT_EQ(r.Out, expected);
        EXPECT_EQ(r.Err, "");

        r = RunCliCapture({ "report", "rgb.tif", "-o", "report.txt" });
        EXPECT_EQ(r.Status, 0);
        EXPECT_EQ(r.Out, "");
        EXPECT_EQ(test::ReadText("report.txt"), expected);

        // A refused report is still written: its text is the refusal itself, on standard output or
        // in the named file, and the same words go to standard error. The report ends its line
        // with CR LF, the message with LF alone.
        for (bool toFile : { false, true }) {
            SCOPED_TRACE(toFile);
            std::vector<std::string> args = { "report", "text.tif" };
            if (toFile)
                args.insert(args.end(), { "-o", "bad.txt" });
            r = RunCliCapture(args);
            EXPECT_EQ(r.Status, 1);
            EXPECT_EQ(r.Err, "anulex-cli: " + std::string(msg::ReportNotPcTiff) + "\n");
            EXPECT_EQ(toFile ? test::ReadText("bad.txt") : r.Out,
                std::string(msg::ReportNotPcTiff) + "\r\n");
        }

        // A missing source is a refusal with status 1 here, whereas info, ppm and unwrap treat it
        // as a fault with status 2.
        r = RunCliCapture({ "report", "none.tif" });
        EXPECT_EQ(r.Status, 1);
        // Finding the prefix at position 0 means that the line starts with it; what follows is
        // left open.
        EXPECT_EQ(
            LastLine(r.Err).rfind("anulex-cli: " + std::string(msg::ReportFileNotFound), 0), 0u);
    }

    // The refusal's line comes from the report as it was written, not from reading the report
    // back: a pipe named as the report has nothing more to give, and reading it would wait for
    // ever. Should the command open the pipe for reading all the same, the reader opens it for
    // writing once more and closes it, which ends that wait with nothing read.
    TEST_F(CliCommands, ARefusedReportIntoAPipeIsNotReadBack)
    {
        ASSERT_EQ(::mkfifo("report.pipe", 0600), 0);
        // Set by the main thread and read by the reader, hence atomic; piped needs no lock because
        // it is read only after the join.
        std::atomic<bool> finished { false };
        std::string piped;
        // The reader must run before the command starts, since opening a pipe for writing waits
        // for a reader. Keep ASSERT out of the lines from here to the join: it would return while
        // the thread is still joinable, which terminates the program.
        std::thread reader([&] {
            int in = ::open("report.pipe", O_RDONLY);
            if (in < 0)
                return;
            char chunk[256];
            // read gives 0 once the command has closed its end, and that ends the loop.
            for (ssize_t got; (got = ::read(in, chunk, sizeof chunk)) > 0;)
                piped.append(chunk, static_cast<size_t>(got));
            ::close(in);
            while (!finished) {
                // Without blocking, this open fails as long as nobody has the pipe open for
                // reading, so success means that the command is trying to read the report back.
                int out = ::open("report.pipe", O_WRONLY | O_NONBLOCK);
                if (out >= 0) {
                    ::close(out);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        test::TCliResult r = RunCliCapture({ "report", "text.tif", "-o", "report.pipe" });
        // Must come before the join: with no reading end opened, the flag is the only thing that
        // ends the reader's loop.
        finished = true;
        reader.join();
        EXPECT_EQ(r.Status, 1);
        EXPECT_EQ(r.Err, "anulex-cli: " + std::string(msg::ReportNotPcTiff) + "\n");
        EXPECT_EQ(piped, std::string(msg::ReportNotPcTiff) + "\r\n");
    }

    TEST_F(CliCommands, PpmConvertsLikeTheCore)
    {
        // Both passes write the same two names, so the second also covers replacing an existing
        // output.
        for (bool plain : { false, true }) {
            SCOPED_TRACE(plain);
            ASSERT_TRUE(ConvertToPpm("rgb.tif", "core.ppm", plain ? ikPpmAscii : ikPpmRaw, {}));
            std::vector<std::string> args = { "ppm", "rgb.tif", "cli.ppm" };
            // Placed after the command's name, giving ppm --plain rgb.tif cli.ppm.
            if (plain)
                args.insert(args.begin() + 1, "--plain");
            test::TCliResult r = RunCliCapture(args);
            EXPECT_EQ(r.Status, 0);
            EXPECT_EQ(r.Out, "");
            EXPECT_EQ(r.Err, "");
            EXPECT_EQ(test::ReadBytes("cli.ppm"), test::ReadBytes("core.ppm"));
        }
        // The two refusals must leave no output file: a grey source because of its kind, a text
        // file because it cannot be read at all.
        test::TCliResult r = RunCliCapture({ "--classic", "ppm", "grey.tif", "grey.ppm" });
        EXPECT_EQ(r.Status, 1);
        EXPECT_EQ(r.Err, "anulex-cli: " + std::string(msg::PpmOnlyRgb) + "\n");
        EXPECT_FALSE(test::FileExists("grey.ppm"));

        r = RunCliCapture({ "--classic", "ppm", "text.tif", "text.ppm" });
        EXPECT_EQ(r.Status, 1);
        EXPECT_EQ(r.Err, "anulex-cli: " + msg::PpmCannotProcess(1) + "\n");
        EXPECT_FALSE(test::FileExists("text.ppm"));
    }

    TEST_F(CliCommands, VerbosePrintsEveryStatusTextAndQuietNone)
    {
        test::TCliResult r = RunCliCapture({ "--verbose", "ppm", "rgb.tif", "out.ppm" });
        EXPECT_EQ(r.Status, 0);
        std::vector<std::string> expected;
        // Strips of 8 rows of 120 pixels; the last holds the 2 rows that remain.
        for (int i = 1; i <= 11; ++i)
            expected.push_back(msg::ConvertingStrip(i, 2880));
        // 2 rows of 120 pixels at 3 bytes are 720 bytes, against 8 x 120 x 3 = 2880 for a full
        // strip.
        expected.push_back(msg::ConvertingStrip(12, 720));
        expected.emplace_back(msg::Done);
        // The whole of standard error is compared, so an extra, missing or reordered text fails.
        EXPECT_EQ(Lines(r.Err), expected);

        // --no-round keeps the width at exactly 100. Rows are counted along the width here, so 100
        // texts are expected, whatever the height.
        r = RunCliCapture({ "unwrap", "rgb.tif", "out.tif", "--width", "100", "--no-round", "-v" });
        EXPECT_EQ(r.Status, 0);
        // The list still holds the strip texts of the ppm run.
        expected.clear();
        for (int y = 1; y <= 100; ++y)
            expected.push_back(msg::ConvertingRow(y));
        expected.emplace_back(msg::Done);
        EXPECT_EQ(Lines(r.Err), expected);

        // Quiet, even on a terminal.
        r = RunCliCapture({ "--quiet", "unwrap", "rgb.tif", "out.tif" }, true);
        EXPECT_EQ(r.Status, 0);
        EXPECT_EQ(r.Err, "");
    }

    TEST_F(CliCommands, AProgressBarIsDrawnOnlyOnATerminal)
    {
        // Standard error counts as no terminal unless the second argument says so, and then a
        // successful run prints nothing there.
        test::TCliResult r = RunCliCapture({ "--classic", "unwrap", "rgb.tif", "out.tif" });
        EXPECT_EQ(r.Err, "");
        r = RunCliCapture({ "--classic", "unwrap", "rgb.tif", "out.tif" }, true);
        EXPECT_EQ(r.Status, 0);
        EXPECT_EQ(r.Err.rfind("\r[", 0), 0u);
        // The total is the default width of 384 for unwrap; for ppm below it is the number of
        // strips, 12.
        EXPECT_NE(r.Err.find("] 384/384"), std::string::npos);
        EXPECT_EQ(r.Err.back(), '\n');
        r = RunCliCapture({ "--classic", "ppm", "rgb.tif", "out.ppm" }, true);
        EXPECT_NE(r.Err.find("] 12/12"), std::string::npos);
        // A fault ends the bar's line before its messages.
        // Strips of 4 rows of 3000 bytes, and a ring that reaches the last pixel of a strip row.
        test::WritePlainTiff("tall.tif", test::RandomImage(1000, 100, false, 22), 4);
        // The centre's X and the outer radius add up to 900 + 100 = 1000, the image's width. The
        // terminal flag is on, so that the bar has already been drawn when the fault comes.
        r = RunCliCapture({ "--classic", "unwrap", "tall.tif", "out.tif", "--centre", "900,50",
                              "--inner", "100", "--outer", "100" },
            true);
        EXPECT_EQ(r.Status, 2);
        EXPECT_EQ(LastLine(r.Err), "anulex-cli: " + std::string(msg::RangeCheckError));
        // The escape sequence clears the rest of the terminal line; the line end after it keeps
        // the first message from being joined to the bar.
        EXPECT_NE(r.Err.find("\x1b[K\nanulex-cli: "), std::string::npos) << r.Err;
        EXPECT_EQ(r.Err.rfind("\r[", 0), 0u);
    }

    TEST_F(CliCommands, UnwrapWithDefaultsSavesWhatTheWindowSaves)
    {
        // The ring is taken from the core's own defaults for 120 x 90, so this test follows a
        // change there; the clamping cases spell the numbers out.
        TRingDefaults ring = DefaultRing(120, 90);
        // 76 and 384 are the default height and width, and rounding and rotation are on unless
        // switched off.
        TBytes expected = CoreSave("rgb.tif", ring.X.Value, ring.Y.Value, ring.Inner.Value,
            ring.Outer.Value, 76, 384, true, true);
        test::TCliResult r = RunCliCapture({ "unwrap", "rgb.tif", "out.tif" });
        EXPECT_EQ(r.Status, 0);
        EXPECT_EQ(r.Out, "");
        EXPECT_EQ(r.Err, "");
        TBytes saved = test::ReadBytes("out.tif");
        // -1 stands for no difference.
        EXPECT_EQ(test::FirstDifference(saved, expected), -1);

        // The greyscale source gives a greyscale strip.
        expected = CoreSave("grey.tif", ring.X.Value, ring.Y.Value, ring.Inner.Value,
            ring.Outer.Value, 76, 384, true, true);
        // The ring computed for the colour file serves again, as both sources are 120 x 90.
        EXPECT_EQ(RunCliCapture({ "unwrap", "grey.tif", "grey-out.tif" }).Status, 0);
        EXPECT_EQ(test::FirstDifference(test::ReadBytes("grey-out.tif"), expected), -1);
    }

    TEST_F(CliCommands, GivenValuesInRangeAreUsedAsGiven)
    {
        // Each number differs from its default and lies within its limits, so an option that is
        // ignored or clamped changes the bytes or adds a warning. The two false values match
        // --no-round and --no-rotate.
        TBytes expected = CoreSave("rgb.tif", 40, 70, 12, 90, 50, 100, false, false);
        test::TCliResult r
            = RunCliCapture({ "unwrap", "rgb.tif", "out.tif", "--centre", "40,70", "--inner", "12",
                "--outer", "90", "--height", "50", "--width", "100", "--no-round", "--no-rotate" });
        EXPECT_EQ(r.Status, 0);
        EXPECT_EQ(r.Err, "");
        EXPECT_EQ(test::FirstDifference(test::ReadBytes("out.tif"), expected), -1);
    }

    TEST_F(CliCommands, GivenValuesAreClampedWithAWarning)
    {
        // One run with values outside the limits. Values that an option does not touch stay at
        // their defaults: centre 60,45, radii 26 and 52, height 76, width 384.
        struct Case {
            std::vector<std::string> Options;
            // Without the program's prefix, in the order in which they must be printed: X comes
            // before Y.
            std::vector<std::string> Warnings;
            // The ring after clamping. 9999999999 does not fit in 32 bits, yet the warning must
            // show it in full and the radius must become 105, not a wrapped number. That case also
            // has an inner radius above the outer 52, which is accepted.
            int32_t Cx, Cy, Inner, Outer;
            int16_t Height, Width;
        };
        // For 120 x 90: centre 1..120 and 1..90, radii up to 105, inner from 10, outer from 50.
        const Case cases[] = {
            { { "--centre", "0,500" },
                { msg::ValueClamped("--centre X", 0, 1), msg::ValueClamped("--centre Y", 500, 90) },
                1, 90, 26, 52, 76, 384 },
            { { "--inner", "5", "--outer", "-3" },
                { msg::ValueClamped("--inner", 5, 10), msg::ValueClamped("--outer", -3, 50) }, 60,
                45, 10, 50, 76, 384 },
            { { "--inner", "9999999999" }, { msg::ValueClamped("--inner", 9999999999, 105) }, 60,
                45, 105, 52, 76, 384 },
            { { "--height", "2000", "--width", "96" },
                { msg::ValueClamped("--height", 2000, 1000) }, 60, 45, 26, 52, 1000, 96 },
            { { "--height", "4", "--width", "7000" }, { msg::ValueClamped("--width", 7000, 6000) },
                60, 45, 26, 52, 4, 6000 },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Options.front());
            std::vector<std::string> args = { "unwrap", "rgb.tif", "out.tif" };
            args.insert(args.end(), c.Options.begin(), c.Options.end());
            test::TCliResult r = RunCliCapture(args);
            // Clamping warns but does not fail the command.
            EXPECT_EQ(r.Status, 0);
            std::vector<std::string> warnings;
            for (const std::string& w : c.Warnings)
                warnings.push_back("anulex-cli: " + w);
            // Compared as a whole, so a value within its limits, such as the width of 96, must
            // give no warning.
            EXPECT_EQ(Lines(r.Err), warnings);
            TBytes expected
                = CoreSave("rgb.tif", c.Cx, c.Cy, c.Inner, c.Outer, c.Height, c.Width, true, true);
            EXPECT_EQ(test::FirstDifference(test::ReadBytes("out.tif"), expected), -1);
        }
    }

    TEST_F(CliCommands, UnwrapRefusalsExitWith1AndCreateNoFile)
    {
        // Kept to prove after each case that the source has not been touched, above all when it is
        // named as the output.
        const TBytes source = test::ReadBytes("rgb.tif");
        struct Case {
            std::vector<std::string> Args;
            std::string Message;
            // Must not exist afterwards; empty where the output is the source, which does exist.
            // The spelling ./rgb.tif shows that the same file is recognised under another path.
            std::string Output;
        };
        const Case cases[] = {
            { { "unwrap", "rgb.tif", "rgb.tif" }, std::string(msg::OutputIsSource), "" },
            { { "unwrap", "rgb.tif", "./rgb.tif", "--no-rotate" }, std::string(msg::OutputIsSource),
                "" },
            { { "unwrap", "text.tif", "out.tif" }, msg::CannotProcess(1), "out.tif" },
            // A width of 0 is clamped to 1, which rounds to 0.
            { { "unwrap", "rgb.tif", "out.tif", "--width", "0" }, std::string(msg::StripSizeZero),
                "out.tif" },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Message);
            test::TCliResult r = RunCliCapture(c.Args);
            EXPECT_EQ(r.Status, 1);
            // Only the last line, because the case with width 0 may print its clamping warning
            // before the refusal.
            EXPECT_EQ(LastLine(r.Err), "anulex-cli: " + c.Message);
            if (!c.Output.empty()) {
                EXPECT_FALSE(test::FileExists(c.Output));
            }
            EXPECT_EQ(test::ReadBytes("rgb.tif"), source);
        }
    }

    // Tiled files, as libtiff's tiffcp and ImageMagick write them, have no strips: every command
    // that reads the image refuses them with the missing StripOffsets before it writes anything,
    // and the tag report lists them as any other file.
    TEST_F(CliCommands, TiledFilesAreRefusedByEveryCommandBeforeAnyOutput)
    {
        const std::string tiffcp = test::FindTool("tiffcp");
        const std::string convert = test::FindTool("convert");
        if (tiffcp.empty() || convert.empty())
            GTEST_SKIP() << "tiffcp (libtiff-tools) or ImageMagick is missing; scripts/setup "
                            "installs them";
        ASSERT_EQ(test::RunCommand(tiffcp + " -t -w 16 -l 16 -c none rgb.tif tiffcp.tif"), 0);
        ASSERT_EQ(test::RunCommand(convert
                      + " -size 64x48 gradient:red-blue -alpha off -type TrueColor -depth 8"
                        " -compress none -define tiff:tile-geometry=16x16 magick.tif"),
            0);
        // An existing file named as the output must keep its text, which shows that a refusal
        // comes before the output is opened for writing.
        test::WriteText("kept.out", "an earlier result");
        for (const char* tiled : { "tiffcp.tif", "magick.tif" }) {
            SCOPED_TRACE(tiled);
            struct Case {
                std::vector<std::string> Args;
                std::string Message;
            };
            const Case cases[] = {
                { { "--classic", "info", tiled }, msg::CannotProcess(273) },
                { { "--classic", "ppm", tiled, "out.ppm" }, msg::PpmCannotProcess(273) },
                { { "--classic", "ppm", "--plain", tiled, "out.ppm" }, msg::PpmCannotProcess(273) },
                { { "--classic", "ppm", tiled, "kept.out" }, msg::PpmCannotProcess(273) },
                { { "--classic", "unwrap", tiled, "out.tif" }, msg::CannotProcess(273) },
                { { "--classic", "unwrap", tiled, "kept.out" }, msg::CannotProcess(273) },
            };
            for (const Case& c : cases) {
                SCOPED_TRACE(c.Args[0] + " " + c.Args[c.Args.size() - 1]);
                test::TCliResult r = RunCliCapture(c.Args);
                EXPECT_EQ(r.Status, 1);
                EXPECT_EQ(LastLine(r.Err), "anulex-cli: " + c.Message);
                // Checked after each case, whichever output it names, as none of them may create a
                // file.
                EXPECT_FALSE(test::FileExists("out.ppm"));
                EXPECT_FALSE(test::FileExists("out.tif"));
                EXPECT_EQ(test::ReadText("kept.out"), "an earlier result");
            }
            // Index 4 is the fifth line of info, after result, width, height and kind.
            EXPECT_EQ(Lines(RunCliCapture({ "--classic", "info", tiled }).Out)[4], "strips: 0");
            EXPECT_EQ(RunCliCapture({ "--classic", "report", tiled }).Status, 0);
        }
    }

    TEST_F(CliCommands, UnwrapFaultsExitWith2)
    {
        // Strips of 4 rows of 3000 bytes, and a ring that reaches the last pixel of a strip row.
        test::WritePlainTiff("tall.tif", test::RandomImage(1000, 100, false, 22), 4);
        test::TCliResult r = RunCliCapture({ "--classic", "unwrap", "tall.tif", "out.tif",
            "--centre", "900,50", "--inner", "100", "--outer", "100" });
        EXPECT_EQ(r.Status, 2);
        // Without a terminal there is no bar, so standard error holds exactly these two messages,
        // the exceeded limit before the range error.
        EXPECT_EQ(r.Err,
            "anulex-cli: " + std::string(msg::LimitSourceStripBytes)
                + "\nanulex-cli: " + std::string(msg::RangeCheckError) + "\n");
        // A centre far out puts the ring beyond the 16-bit range.
        test::WritePlainTiff("huge.tif", test::RandomImage(32767, 1, true, 23));
        // 32767 is the largest signed 16-bit number, and 32767 + 16000 = 48767 lies beyond it.
        r = RunCliCapture({ "--classic", "unwrap", "huge.tif", "out.tif", "--centre", "32767,1",
            "--outer", "16000" });
        EXPECT_EQ(r.Status, 2);
        EXPECT_EQ(LastLine(r.Err), "anulex-cli: " + std::string(msg::RangeCheckError));
    }

} // namespace
} // namespace anulex
