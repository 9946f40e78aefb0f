// anulex-cli unwrap over several files with -o DIR: the good strips are the ones the single-file
// command writes, a broken file is reported under its name without stopping the others, and the
// exit status is the worst of the files, with one file at a time and with several at once.
#include "cli/Cli.h"

#include "core/runtime/Messages.h"
#include "support/SavedFiles.h"
#include "support/TestFiles.h"
#include "support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace anulex;
using namespace anulex::test;

namespace {

// Runs anulex-cli inside the test process through runCli and judges a batch by its exit status,
// its error text and the files it leaves behind. The fixture writes fresh sources before each
// test: two that unwrap, one that is refused with status 1, and one that fails while it is read,
// with status 2. Reference strips come from the single-file form of the same command, so no
// expected bytes are stored here. Strips stay on disk between runs of one test, so the tests that
// loop over job counts clear the output folder before each run.
struct TCliRun {
    int Status;
    std::string Out, Err;
};

TCliRun Cli(const std::vector<std::string>& args, bool terminal = false)
{
    std::ostringstream out, err;
    TCliOptions options;
    // The error stream is a string stream, so the option has to say whether it counts as a
    // terminal; this lets the progress bar be tested without one.
    options.ErrIsTerminal = terminal;
    int status = runCli(args, out, err, options);
    return { status, out.str(), err.str() };
}

// Takes args by value, so the caller's list is left as it was, and calls can be nested: the inner
// call's arguments come first, then those in more.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Two good sources of different kinds and sizes, one outside the supported subset (LZW), and one
// that ends inside its strip data.
class BatchCliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Seven divides neither 120 nor 90, so the last strip of this source is shorter than the
        // others.
        WriteBytes("ring.tif", MakeRgbTiff(120, 90, PatternRgb, { .RowsPerStrip = 7 }));
        WriteBytes("grey.tif", MakeGreyTiff(100, 100, PatternGrey));
        TTiffBuilder lzw = ImageBuilder(64, 64, false, RgbSamples(64, 64, PatternRgb));
        // Only the Compression entry (tag 259) is changed, to 5 for LZW. The refusal therefore has
        // to come from the tag, and 259 is the number that the expected messages name.
        lzw.SetEntry(259, ttShort, 1, 5);
        WriteBytes("lzw.tif", lzw.Build());
        TBytes cut = MakeRgbTiff(80, 80, PatternRgb, { .RowsPerStrip = 8 });
        // At one byte per sample a strip is 8 * 80 * 3 = 1920 bytes, so 3000 bytes take the last
        // strip and 1080 bytes of the one before it. The start of the file stays whole, so the
        // failure comes only once pixel data is read.
        cut.resize(cut.size() - 3000);
        WriteBytes("cut.tif", cut);
    }
    // What the single-file command writes for a source with the same options.
    TBytes SingleStrip(const std::string& source, const std::vector<std::string>& options)
    {
        // The prefix gives the reference its own name outside the batch's output folder, so making
        // it cannot change what the tests find there.
        std::string output = "single-" + source;
        TCliRun run = Cli(With({ "unwrap", source, output }, options));
        // An ASSERT would not compile here, because it returns without a value and this function
        // returns bytes.
        EXPECT_EQ(run.Status, 0) << run.Err;
        return ReadBytes(output);
    }

    TTempDir Dir;
};

TEST_F(BatchCliTest, WritesTheGoodStripsReportsTheBadFilesAndExitsWithTheWorst)
{
    const std::vector<std::string> options = { "--height", "20", "--width", "96", "--inner", "12" };
    std::string refused = "anulex-cli: lzw.tif: " + msg::CannotProcess(259) + "\n";
    struct Case {
        const char* Name;
        std::vector<std::string> Sources;
        int Status;
        std::vector<std::string> ErrLines; // in any order when several files run at once
    } cases[] = {
        { "all good", { "ring.tif", "grey.tif" }, 0, {} },
        { "one refused", { "ring.tif", "lzw.tif", "grey.tif" }, 1, { refused } },
        { "refused and missing", { "lzw.tif", "ring.tif", "missing.tif", "grey.tif" }, 2,
            { refused, "anulex-cli: missing.tif: " + std::string(msg::FileNotFound) + "\n" } },
    };
    // The references are made without --classic while the batch below runs with it, so the
    // comparison also requires both ways to give the same bytes.
    TBytes ring = SingleStrip("ring.tif", options), grey = SingleStrip("grey.tif", options);
    for (const Case& c : cases) {
        for (const char* jobs : { "1", "3" }) {
            SCOPED_TRACE(std::string(c.Name) + ", --jobs " + jobs);
            // Without this, strips left by the round before would satisfy the checks even if this
            // round wrote nothing.
            std::filesystem::remove_all("out");
            TCliRun run = Cli(With(
                With({ "--classic", "unwrap", "-o", "out", "--jobs", jobs }, options), c.Sources));
            EXPECT_EQ(run.Status, c.Status) << run.Err;
            // Each expected line is cut out of a copy once, wherever it stands, and the copy must
            // end up empty. That accepts any order but still catches extra text: a refusal printed
            // twice would leave one behind.
            std::string err = run.Err;
            for (const std::string& line : c.ErrLines) {
                size_t at = err.find(line);
                EXPECT_NE(at, std::string::npos) << line << " in:\n" << run.Err;
                // Erasing at npos would throw and hide the failure that was just recorded.
                if (at != std::string::npos)
                    err.erase(at, line.size());
            }
            EXPECT_EQ(err, "") << run.Err;
            EXPECT_EQ(ReadBytes("out/ring.strip.tif"), ring);
            EXPECT_EQ(ReadBytes("out/grey.strip.tif"), grey);
            EXPECT_FALSE(FileExists("out/lzw.strip.tif"));
            EXPECT_FALSE(FileExists("out/missing.strip.tif"));
        }
    }
}

TEST_F(BatchCliTest, AFileThatFailsHalfWayIsAFaultAndTheOthersAreStillWritten)
{
    TCliRun run = Cli({ "unwrap", "-o", "out", "ring.tif", "cut.tif", "grey.tif" });
    // A file that breaks while it is read counts as 2, whereas one refused for its format, such as
    // lzw.tif, counts as 1.
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(run.Err, "anulex-cli: cut.tif: " + std::string(msg::ReadBeyondEnd) + "\n");
    EXPECT_EQ(ReadBytes("out/ring.strip.tif"), SingleStrip("ring.tif", {}));
    EXPECT_EQ(ReadBytes("out/grey.strip.tif"), SingleStrip("grey.tif", {}));
    // The strip that was cut short is not left among the good ones.
    int files = 0;
    // Counting the files finds a remnant of cut.tif under whatever name it was left, which a check
    // for cut.strip.tif alone would miss.
    for (const auto& entry : std::filesystem::directory_iterator("out"))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2);
    EXPECT_FALSE(FileExists("out/cut.strip.tif"));
}

// Links planted in the output folder, at the outputs' names and at the names that a strip in
// the making once had ("<output>.partial-<pid>-<n>"), cannot make the batch write elsewhere: the
// strips replace the links at the outputs' names, and a file that fails keeps its earlier strip.
TEST_F(BatchCliTest, PlantedLinksLeadNowhereAndAFailingFileKeepsItsEarlierStrip)
{
    for (const char* jobs : { "1", "3" }) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        std::filesystem::remove_all("out");
        std::filesystem::remove_all("elsewhere");
        std::filesystem::create_directory("out");
        std::filesystem::create_directory("elsewhere");
        WriteText("elsewhere/victim", "keep me");
        // A relative link target is resolved from the folder that holds the link, hence the "..":
        // out/ring.strip.tif leads to elsewhere/victim.
        std::filesystem::create_symlink("../elsewhere/victim", "out/ring.strip.tif");
        // Collects the names that must still be in the output folder after the run; cut.strip.tif
        // is in it as a plain file, not a link.
        std::set<std::string> planted { "ring.strip.tif", "cut.strip.tif" };
        for (const char* stem : { "ring", "grey" }) {
            for (int n = 0; n < 3; ++n) {
                // runCli runs in this process, so getpid gives the same number that the command
                // itself would see.
                const std::string name = std::string(stem) + ".strip.tif.partial-"
                    + std::to_string(::getpid()) + "-" + std::to_string(n);
                std::filesystem::create_symlink("../elsewhere/victim", "out/" + name);
                planted.insert(name);
            }
        }
        WriteText("out/cut.strip.tif", "the strip of an earlier run");
        // chmod is not subject to the umask, so the mode is exactly 0640 and can be compared after
        // the run.
        ASSERT_EQ(::chmod("out/cut.strip.tif", 0640), 0);

        TCliRun run
            = Cli({ "unwrap", "-o", "out", "--jobs", jobs, "ring.tif", "cut.tif", "grey.tif" });
        EXPECT_EQ(run.Status, 2) << run.Err;
        EXPECT_EQ(ReadText("elsewhere/victim"), "keep me");
        // The victim's text shows that nothing was written through a link, and the listing shows
        // that nothing new was made beside it.
        EXPECT_EQ(FolderEntries("elsewhere"), std::set<std::string> { "victim" });
        // Reading the strip would follow a link and could not tell a link from a real file, so the
        // name itself is checked first.
        EXPECT_FALSE(std::filesystem::is_symlink("out/ring.strip.tif"));
        EXPECT_EQ(ReadBytes("out/ring.strip.tif"), SingleStrip("ring.tif", {}));
        EXPECT_EQ(ReadBytes("out/grey.strip.tif"), SingleStrip("grey.tif", {}));
        EXPECT_EQ(ReadText("out/cut.strip.tif"), "the strip of an earlier run");
        struct stat info { };
        ASSERT_EQ(::stat("out/cut.strip.tif", &info), 0);
        // The mask drops the file type bits from st_mode and keeps the permission bits, so a strip
        // rewritten with the same text but another mode would be noticed.
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        // grey.strip.tif is the one new name. Comparing whole sets then catches both a leftover
        // working file and a planted link that was removed.
        planted.insert("grey.strip.tif");
        EXPECT_EQ(FolderEntries("out"), planted);
    }
}

TEST_F(BatchCliTest, AWarningIsReportedForEveryFileItConcerns)
{
    TCliRun run = Cli({ "unwrap", "-o", "out", "--height", "2000", "ring.tif", "grey.tif" });
    EXPECT_EQ(run.Status, 0) << run.Err;
    std::string warning = msg::ValueClamped("--height", 2000, 1000) + "\n";
    // The whole text is compared, so each warning must appear once, under its own file and in the
    // order of the sources. A clamped value is no failure, so the status stays 0.
    EXPECT_EQ(run.Err, "anulex-cli: ring.tif: " + warning + "anulex-cli: grey.tif: " + warning);
}

TEST_F(BatchCliTest, NeverWritesOverASource)
{
    // In the folder of the sources, ring.tif's output would be the source ring.strip.tif.
    WriteBytes("ring.strip.tif", ReadBytes("grey.tif"));
    // The second source goes to ring.strip.strip.tif, which is free, so it is still unwrapped
    // while ring.tif is refused.
    TCliRun run = Cli({ "unwrap", "-o", ".", "ring.tif", "ring.strip.tif" });
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err, "anulex-cli: ring.tif: " + std::string(msg::OutputIsSource) + "\n");
    EXPECT_EQ(ReadBytes("ring.strip.tif"), ReadBytes("grey.tif"));
    EXPECT_TRUE(FileExists("ring.strip.strip.tif"));
}

TEST_F(BatchCliTest, OneProgressBarForTheWholeBatchOnATerminal)
{
    TCliRun run
        = Cli({ "--classic", "unwrap", "-o", "out", "ring.tif", "lzw.tif", "grey.tif" }, true);
    EXPECT_EQ(run.Status, 1);
    // The carriage return goes back to the start of the line and ESC[K clears what is left of it.
    // All 30 cells are filled and the count is 3/3 although lzw.tif was refused: a failed file
    // counts as done.
    std::string full = "\r[" + std::string(30, '#') + "] 3/3 files\x1b[K\n";
    // Stops the test if the text is too short; the unsigned subtraction below would otherwise wrap
    // round and substr would throw.
    ASSERT_GE(run.Err.size(), full.size()) << run.Err;
    EXPECT_EQ(run.Err.substr(run.Err.size() - full.size()), full) << run.Err;
    // The files' own row bars are not drawn.
    EXPECT_EQ(run.Err.find("/384"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("\r\x1b[Kanulex-cli: lzw.tif: " + msg::CannotProcess(259) + "\n"),
        std::string::npos)
        << run.Err;
}

TEST_F(BatchCliTest, UsageErrors)
{
    // The first case needs three names, because two without -o are the single-file form, a source
    // and its output.
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        std::string Message;
    } cases[] = {
        { "several sources without -o", { "unwrap", "ring.tif", "grey.tif", "lzw.tif" },
            std::string(msg::BatchNeedsOutputDir) },
        { "one file without -o", { "unwrap", "ring.tif" }, std::string(msg::UnwrapNeedsOutput) },
        { "--jobs without -o", { "unwrap", "--jobs", "2", "ring.tif", "x.tif" },
            "--jobs requires --output-dir" },
        { "negative --jobs", { "unwrap", "-o", "out", "--jobs", "-1", "ring.tif" },
            "--jobs: " + std::string(msg::JobsNotInRange) },
        { "--jobs not a number", { "unwrap", "-o", "out", "-j", "abc", "ring.tif" },
            "--jobs: " + std::string(msg::JobsNotInRange) },
        { "--jobs too large", { "unwrap", "-o", "out", "-j", "1025", "ring.tif" },
            "--jobs: " + std::string(msg::JobsNotInRange) },
        { "--jobs not whole", { "unwrap", "-o", "out", "-j", "1.5", "ring.tif" },
            "--jobs: " + std::string(msg::JobsNotInRange) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TCliRun run = Cli(c.Args);
        EXPECT_EQ(run.Status, CliUsage);
        EXPECT_EQ(run.Err, std::string(msg::UsageHint) + "\n" + "anulex-cli: " + c.Message + "\n");
        // Bad arguments have to be found before the output folder is made.
        EXPECT_FALSE(FileExists("out"));
        // In the case of --jobs without -o, x.tif stands where the single-file form has its
        // output, so it would appear if the command fell back to that form.
        EXPECT_FALSE(FileExists("x.tif"));
    }
}

} // namespace
