// The reader's and the writer's limits as the user meets them: every fault that a limit causes is
// told on stderr with what would get past it, just before the fault's own text; a save that cannot
// succeed is refused before any file is touched; and the files written by common programs that
// meet the limits.
#include "CliRun.h"

#include "cli/Batch.h"
#include "core/runtime/Messages.h"
#include "support/PlainTiff.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

namespace anulex {
namespace {

    using test::RunCliCapture;

    // Builds one stderr line exactly as the command line tool writes it, prefix and newline
    // included. The tests compare all of stderr with a sum of such lines, so an extra line, a lost
    // one or two in the wrong order fails them too.
    std::string Line(std::string_view text) { return "anulex-cli: " + std::string(text) + "\n"; }

    // The real ImageMagick convert (not a stand-in on PATH), and vips.
    std::string Tool(const std::string& name)
    {
        // The absolute path is tried first so that PATH has no say in which convert runs; any
        // other name, or a convert installed elsewhere, falls through to the lookup. Callers take
        // an empty result as "not installed" and stop there.
        if (name == "convert" && std::filesystem::exists("/usr/bin/convert"))
            return "/usr/bin/convert";
        return test::FindTool(name);
    }

    class Limits : public testing::Test {
    protected:
        // GoogleTest builds a new fixture object for each test, so no test sees another's files.
        // Cases looped over inside one test do share the directory, and each writes its src.tif
        // over the last one.
        test::TTempDir Dir;
    };

    // A source made by the program that users meet it from, and the command run on it.
    struct TProgramCase {
        const char* Name;
        const char* Tool;
        std::string Command; // after the tool's name; writes src.tif
        std::vector<std::string> Args;
        // The line expected ahead of the range check error. It tells apart limits that end in the
        // same fault.
        std::string_view Advice;
    };

    TEST_F(Limits, FilesOfCommonProgramsTellTheLimitBeforeTheFault)
    {
        // The sizes decide which advice is due. At 30 pixels of 3 bytes, 128 rows make 90 * 128 =
        // 11520 bytes: the row is small and the strip is to blame. A row of 2000 pixels has 6000
        // bytes, so again the strip is named, but one of 4000 pixels has 12000 by itself, and
        // fewer rows a strip would not help. The last case has that same row alone in its strip
        // and meets the plain PPM's own limit.
        const TProgramCase cases[] = {
            { "vips, 128 rows a strip of 30000 bytes", "vips", " black src.tif 300 400 --bands 3",
                { "--classic", "unwrap", "src.tif", "out.tif" }, msg::LimitSourceStripBytes },
            { "vips, 128 rows a strip of 11520 bytes", "vips", " black src.tif 30 400 --bands 3",
                { "--classic", "unwrap", "src.tif", "out.tif" }, msg::LimitSourceStripBytes },
            { "ImageMagick's 2000 x 1500", "convert",
                " -size 2000x1500 gradient:red-blue -type TrueColor -depth 8 src.tif",
                { "--classic", "unwrap", "src.tif", "out.tif" }, msg::LimitSourceStripBytes },
            { "a 4000 x 3000 photo", "convert",
                " -size 4000x3000 gradient:red-blue -type TrueColor -depth 8 src.tif",
                { "--classic", "unwrap", "src.tif", "out.tif" }, msg::LimitSourceRowBytes },
            { "a 4000 x 3000 photo, one row a strip, as a plain PPM", "convert",
                " -size 4000x3000 gradient:red-blue -type TrueColor -depth 8 "
                "-define tiff:rows-per-strip=1 src.tif",
                { "--classic", "ppm", "--plain", "src.tif", "out.ppm" }, msg::LimitPlainPpmStrip },
        };
        for (const TProgramCase& c : cases) {
            SCOPED_TRACE(c.Name);
            const std::string tool = Tool(c.Tool);
            ASSERT_FALSE(tool.empty()) << c.Tool << " is not installed; scripts/setup installs it";
            // The command text starts with a space, as it is joined straight to the tool's path. A
            // failure here ends the whole test, not just this case, since no later check would
            // mean anything without the source.
            ASSERT_EQ(test::RunCommand(tool + c.Command), 0);
            test::TCliResult r = RunCliCapture(c.Args);
            EXPECT_EQ(r.Status, 2);
            EXPECT_EQ(r.Err, Line(c.Advice) + Line(msg::RangeCheckError));
        }
    }

    TEST_F(Limits, TheAdviceGetsPastTheLimit)
    {
        // What the advice tells the user to run, on the same files.
        const std::string convert = Tool("convert"), tiffcp = Tool("tiffcp"), vips = Tool("vips");
        ASSERT_FALSE(convert.empty() || tiffcp.empty() || vips.empty());
        ASSERT_EQ(test::RunCommand(vips + " black v.tif 300 400 --bands 3"), 0);
        // One row a strip brings the strip down to 300 * 3 = 900 bytes.
        ASSERT_EQ(test::RunCommand(tiffcp + " -r 1 v.tif v1.tif"), 0);
        ASSERT_EQ(test::RunCommand(convert
                      + " -size 4000x3000 gradient:red-blue -type TrueColor -depth 8 p.tif"),
            0);
        // 3413 is the widest RGB row that stays below 10240 bytes: 3413 * 3 = 10239, while 3414
        // would give 10242. The height follows from the proportions, and one row a strip keeps the
        // strip as small as the row.
        ASSERT_EQ(
            test::RunCommand(convert + " p.tif -resize 3413x -define tiff:rows-per-strip=1 p1.tif"),
            0);
        for (const char* source : { "v1.tif", "p1.tif" }) {
            SCOPED_TRACE(source);
            test::TCliResult r = RunCliCapture({ "unwrap", source, "out.tif" });
            EXPECT_EQ(r.Status, 0);
            EXPECT_EQ(r.Err, "");
        }
    }

    // Our own fixtures, at the limits' edges.
    struct TFixtureCase {
        const char* Name;
        int Width, Height, RowsPerStrip;
        bool Grey;
        std::vector<std::string> Args;
        int Status;
        // All of stderr, empty where the command succeeds.
        std::string Err;
    };

    TEST_F(Limits, EachLimitIsToldExactlyWhereItIsMet)
    {
        const std::string rangeCheck = Line(msg::RangeCheckError);
        // A ring of one radius whose column at 90 degrees reaches the right edge of the image, in
        // the middle row of a strip: the last pixel of a row is read.
        auto edge = [](int centreX, const char* radius) {
            // Inner and outer get the same radius, and the centre plus the radius equals the
            // image's width: 3299 + 114 = 3413, 3300 + 114 = 3414, 900 + 100 = 1000. Change a
            // width in the table and its centre must move with it, or the edge is no longer
            // reached.
            return std::vector<std::string> { "--classic", "unwrap", "src.tif", "out.tif",
                "--centre", std::to_string(centreX) + ",50", "--inner", radius, "--outer", radius };
        };
        // The first two cases differ by one pixel of width and sit on either side of the limit.
        // The third has rows of only 3000 bytes but strips of 4 * 3000 = 12000, so the advice is
        // about the strip. The two PPM cases read the same kind of file, and only the plain form
        // faults.
        const TFixtureCase cases[] = {
            { "a last pixel at byte 10239 of its strip", 3413, 100, 1, false, edge(3299, "114"), 0,
                "" },
            { "a last pixel beyond byte 10239, a row of 10242 bytes", 3414, 100, 1, false,
                edge(3300, "114"), 2, Line(msg::LimitSourceRowBytes) + rangeCheck },
            { "a last pixel beyond byte 10239 in a strip of 4 rows of 3000 bytes", 1000, 100, 4,
                false, edge(900, "100"), 2, Line(msg::LimitSourceStripBytes) + rangeCheck },
            { "strips of 12000 bytes as a raw PPM", 1000, 40, 4, false,
                { "--classic", "ppm", "src.tif", "out.ppm" }, 0, "" },
            { "strips of 12000 bytes as a plain PPM", 1000, 40, 4, false,
                { "--classic", "ppm", "--plain", "src.tif", "out.ppm" }, 2,
                Line(msg::LimitPlainPpmStrip) + rangeCheck },
        };
        for (const TFixtureCase& c : cases) {
            SCOPED_TRACE(c.Name);
            test::WritePlainTiff(
                "src.tif", test::RandomImage(c.Width, c.Height, c.Grey, 5), c.RowsPerStrip);
            test::TCliResult r = RunCliCapture(c.Args);
            EXPECT_EQ(r.Status, c.Status);
            EXPECT_EQ(r.Err, c.Err);
        }
    }

    TEST_F(Limits, AFaultOfTheFileItselfMeetsNoLimit)
    {
        // Strips shorter than their rows: the pixels beyond lie past what the strip holds.
        test::WritePlainTiff("src.tif", test::RandomImage(100, 40, false, 6), 4);
        test::TBytes bytes = test::ReadBytes("src.tif");
        // The strips hold 4 * 300 = 1200 bytes, far below the limits met above, so the fault must
        // come alone, with no advice before it.
        bytes.resize(bytes.size() - 500);
        test::WriteBytes("cut.tif", bytes);
        test::TCliResult r = RunCliCapture({ "unwrap", "cut.tif", "out.tif" });
        EXPECT_EQ(r.Status, 2);
        EXPECT_EQ(r.Err, Line(msg::ReadBeyondEnd));
    }

    struct TWidthCase {
        const char* Name;
        std::vector<std::string> Options;
        bool Grey;
        bool Refused;
    };

    TEST_F(Limits, AnUnrotatedRgbStripTooWideIsRefusedBeforeAnyFileIsTouched)
    {
        // The width that counts is the one after rounding. 3408 lies halfway between 3360 and 3456
        // and goes down, to 3360 * 3 = 10080 bytes a row; 3409 goes up, to 3456 * 3 = 10368, and
        // is refused. Without rounding the edge is between 3413 and 3414. Greyscale has one byte a
        // pixel, so 6000 fits.
        const TWidthCase cases[] = {
            { "6000 unrotated", { "--no-rotate", "--width", "6000" }, false, true },
            { "3413 unrotated, not rounded", { "--no-rotate", "--no-round", "--width", "3413" },
                false, false },
            { "3414 unrotated, not rounded", { "--no-rotate", "--no-round", "--width", "3414" },
                false, true },
            { "3408 unrotated, rounded to 3360", { "--no-rotate", "--width", "3408" }, false,
                false },
            { "3409 unrotated, rounded to 3456", { "--no-rotate", "--width", "3409" }, false,
                true },
            { "6000 rotated", { "--width", "6000" }, false, false },
            { "6000 unrotated, greyscale", { "--no-rotate", "--width", "6000" }, true, false },
        };
        for (const TWidthCase& c : cases) {
            SCOPED_TRACE(c.Name);
            test::WritePlainTiff("src.tif", test::RandomImage(120, 90, c.Grey, 7), 8);
            // Planted anew for each case, because an accepted one replaces it. Finding this text
            // afterwards shows that a refusal came before the output was opened for writing.
            test::WriteText("out.tif", "an earlier strip");
            std::vector<std::string> args { "--classic", "unwrap", "src.tif", "out.tif" };
            args.insert(args.end(), c.Options.begin(), c.Options.end());
            test::TCliResult r = RunCliCapture(args);
            if (c.Refused) {
                // A refusal up front gives status 1 and a single line, unlike the faults met
                // midway, which give 2 and end with the range check error.
                EXPECT_EQ(r.Status, 1);
                EXPECT_EQ(r.Err, Line(msg::UnrotatedRgbTooWide));
                EXPECT_EQ(test::ReadText("out.tif"), "an earlier strip");
            } else {
                EXPECT_EQ(r.Status, 0);
                EXPECT_EQ(r.Err, "");
            }
        }
    }

    TEST_F(Limits, ABatchTellsTheLimitUnderTheFilesName)
    {
        // Both images have the same size and get the same ring; only the rows per strip differ,
        // 12000 bytes a strip against 3000, so just the first one faults.
        test::WritePlainTiff("wide.tif", test::RandomImage(1000, 100, false, 8), 4);
        test::WritePlainTiff("small.tif", test::RandomImage(1000, 100, false, 9), 1);
        test::TCliResult r = RunCliCapture({ "--classic", "unwrap", "-o", "out", "wide.tif",
            "small.tif", "--centre", "900,50", "--inner", "100", "--outer", "100" });
        // One failed file sets the status of the whole batch, yet the file after it is still
        // unwrapped, as the checks on the folder show.
        EXPECT_EQ(r.Status, 2);
        EXPECT_EQ(r.Err,
            Line("wide.tif: " + std::string(msg::LimitSourceStripBytes))
                + Line("wide.tif: " + std::string(msg::RangeCheckError)));
        EXPECT_TRUE(test::FileExists("out/small.strip.tif"));
        EXPECT_FALSE(test::FileExists("out/wide.strip.tif"));
    }

    TEST_F(Limits, ABatchWhoseFolderVanishesSaysSo)
    {
        for (const char* name : { "a.tif", "b.tif", "c.tif" })
            test::WritePlainTiff(name, test::RandomImage(120, 90, false, 10), 8);
        // The folder goes once the first file is done, as another program might remove it.
        int calls = 0;
        // Stands in for the batch's usual work on a file so that the folder can be removed at a
        // known moment. The counter is a plain int captured by reference, so the job must not run
        // on several threads at once.
        TBatchFileJob job
            = [&](const std::string& source, const std::string& output, const TFastPathSettings&) {
                  // Removed at the start of the second call, before its unwrap: a.tif is already
                  // done, while b.tif and c.tif both find no folder.
                  if (++calls == 2)
                      std::filesystem::remove_all("out");
                  // Each call has its own streams, so the text handed back belongs to one file;
                  // what goes to stdout is dropped.
                  std::ostringstream out, err;
                  int status = runCli({ "unwrap", source, output }, out, err);
                  return TBatchFileResult { status, err.str() };
              };
        std::ostringstream err;
        EXPECT_EQ(RunBatch({ "a.tif", "b.tif", "c.tif" }, { "out", 1, false, {} }, job, err), 2);
        // Nothing is expected for a.tif. The two later files each give the missing folder first
        // and then the fault, which also shows that the batch neither stops at b.tif nor makes the
        // folder again for c.tif.
        std::string expected;
        for (const char* name : { "b.tif", "c.tif" })
            expected += Line(name + std::string(": ") + std::string(msg::OutputDirMissing))
                + Line(name + std::string(": ") + std::string(msg::FileNotFound));
        EXPECT_EQ(err.str(), expected);
    }

} // namespace
} // namespace anulex
