// The batch runner of anulex-cli unwrap, driven with a stand-in for the per-file command: output
// names, the refusals that protect sources and earlier outputs, the report of failing files, the
// worst exit status, running files at once, and the progress bar.
#include "cli/Batch.h"

#include "core/runtime/Messages.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>

using namespace anulex;
using namespace anulex::test;

namespace {

// A stand-in command: it records what it was asked to do, writes the output file, and gives the
// status and messages set up for its source.
struct TFakeCommand {
    // Looked up by the source exactly as the batch was given it; a source without an entry
    // succeeds with no message. Fill it before the run, since the jobs read it without taking the
    // mutex.
    std::map<std::string, TBatchFileResult> Results;
    std::mutex Mutex;
    // Source and output of each job that was started, in starting order. A source that the batch
    // refuses itself leaves no entry, which is how the tests tell a refusal from a failed job.
    std::vector<std::pair<std::string, std::string>> Calls;

    // The returned job holds a pointer to this object, so the command must outlive the RunBatch
    // call that uses it.
    TBatchFileJob Job()
    {
        return [this](
                   const std::string& source, const std::string& output, const TFastPathSettings&) {
            {
                // Jobs may run on several threads, so the list is locked, but only for the append;
                // the lookup and the file write can overlap.
                std::lock_guard lock(Mutex);
                Calls.emplace_back(source, output);
            }
            // find leaves the map unchanged, where operator[] would insert an entry and so race
            // with other jobs.
            auto found = Results.find(source);
            TBatchFileResult result = found == Results.end() ? TBatchFileResult {} : found->second;
            // A job set up to fail writes no output, so a strip on disk means that its job
            // succeeded.
            if (result.Status == 0)
                WriteText(output, "strip of " + source);
            return result;
        };
    }
};

TEST(BatchOutputName, IsTheSourceStemWithTheStripSuffixInTheFolder)
{
    // The source's folder and its last extension are dropped, in either letter case:
    // archive.2024.tif keeps ".2024". A name that already ends in .strip.tif gets a second suffix,
    // which keeps it apart from its source.
    struct Case {
        const char* Source;
        const char* Expected;
    } cases[] = {
        { "a.tif", "out/a.strip.tif" },
        { "scans/b.TIF", "out/b.strip.tif" },
        { "/abs/path/c.tiff", "out/c.strip.tif" },
        { "archive.2024.tif", "out/archive.2024.strip.tif" },
        { "noext", "out/noext.strip.tif" },
        { "../up/d.strip.tif", "out/d.strip.strip.tif" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Source);
        EXPECT_EQ(BatchOutputName("out", c.Source), c.Expected);
    }
}

TEST(RunBatch, ReportsEachFailingFileUnderItsNameAndGoesOnWithTheOthers)
{
    TTempDir dir;
    TFakeCommand command;
    // The job's message starts with the program name, as the single-file command prints it, and
    // the batch puts the source name after that prefix: "anulex-cli: File not found" becomes
    // "anulex-cli: gone.tif: File not found".
    command.Results["bad.tif"]
        = { 1, "anulex-cli: ERROR: cannot process this file, refer to TAG 259\n" };
    command.Results["gone.tif"] = { 2, "anulex-cli: File not found\n" };
    // Status 0 with a message: the warning is passed on, but the file counts as good and its strip
    // is written.
    command.Results["warned.tif"]
        = { 0, "anulex-cli: warning: --height 2000 is out of range; 1000 is used\n" };
    std::ostringstream err;
    // The settings are the output folder, the number of jobs, whether to draw the progress bar,
    // and the fast path settings. With one job the messages come in the order of the sources, so
    // the text can be compared whole.
    int status = RunBatch({ "a.tif", "bad.tif", "gone.tif", "warned.tif", "z.tif" },
        { "out", 1, false, {} }, command.Job(), err);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err.str(),
        "anulex-cli: bad.tif: ERROR: cannot process this file, refer to TAG 259\n"
        "anulex-cli: gone.tif: File not found\n"
        "anulex-cli: warned.tif: warning: --height 2000 is out of range; 1000 is used\n");
    EXPECT_EQ(command.Calls.size(), 5u);
    for (const char* written : { "out/a.strip.tif", "out/warned.strip.tif", "out/z.strip.tif" }) {
        SCOPED_TRACE(written);
        EXPECT_TRUE(FileExists(written));
    }
}

TEST(RunBatch, ExitStatusIsTheWorstOfTheFiles)
{
    struct Case {
        const char* Name;
        // One status per source, in order. Having both 1 then 2 and 2 then 1 shows that the result
        // is the largest status, not the first or last failure.
        std::vector<int> Statuses;
        int Expected;
    } cases[] = {
        { "all good", { 0, 0, 0 }, 0 },
        { "one refused", { 0, 1, 0 }, 1 },
        { "refused then fault", { 1, 2, 0 }, 2 },
        { "fault then refused", { 2, 1, 0 }, 2 },
        { "only the last fails", { 0, 0, 2 }, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir dir;
        TFakeCommand command;
        std::vector<std::string> sources;
        for (size_t i = 0; i < c.Statuses.size(); ++i) {
            sources.push_back("s" + std::to_string(i) + ".tif");
            command.Results[sources.back()] = { c.Statuses[i], "" };
        }
        std::ostringstream err;
        EXPECT_EQ(RunBatch(sources, { "out", 1, false, {} }, command.Job(), err), c.Expected);
        // Each source must reach the job, even those that come after a failure.
        EXPECT_EQ(command.Calls.size(), sources.size());
    }
}

TEST(RunBatch, NeverWritesOverASourceOfTheBatch)
{
    TTempDir dir;
    // Output folder "." : x.tif would be unwrapped into x.strip.tif, which is itself a source.
    WriteText("x.tif", "source x");
    WriteText("x.strip.tif", "source x.strip");
    WriteText("y.tif", "source y");
    std::filesystem::create_hard_link("y.tif", "keep.tif");
    // y.tif, keep.tif and keep.strip.tif are now three names of one file, so comparing paths alone
    // would not show that writing keep.strip.tif touches the source y.tif.
    std::filesystem::create_hard_link("y.tif", "keep.strip.tif");
    TFakeCommand command;
    std::ostringstream err;
    int status
        = RunBatch({ "x.tif", "x.strip.tif", "y.tif" }, { ".", 1, false, {} }, command.Job(), err);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.str(), "anulex-cli: x.tif: " + std::string(msg::OutputIsSource) + "\n");
    EXPECT_EQ(ReadText("x.strip.tif"), "source x.strip");
    // x.tif is refused before its job starts; only x.strip.tif and y.tif are run.
    EXPECT_EQ(command.Calls.size(), 2u);
    EXPECT_TRUE(FileExists("y.strip.tif"));

    // keep.tif's output keep.strip.tif is another name (a hard link) of the source y.tif.
    std::ostringstream err2;
    TFakeCommand command2;
    // y.strip.tif is still there from the run above. It is no source of this batch, so writing it
    // again is allowed, and the status of 1 comes from keep.tif alone.
    EXPECT_EQ(RunBatch({ "keep.tif", "y.tif" }, { ".", 1, false, {} }, command2.Job(), err2), 1);
    EXPECT_EQ(err2.str(), "anulex-cli: keep.tif: " + std::string(msg::OutputIsSource) + "\n");
    EXPECT_EQ(ReadText("y.tif"), "source y");

    // A source that does not exist yet is not created by another file's job either.
    std::ostringstream err3;
    TFakeCommand command3;
    // Neither source exists, so there is no file to compare and the clash has to be found from the
    // paths: sub/../n.tif gives ./n.strip.tif, which is the second source.
    EXPECT_EQ(
        RunBatch({ "sub/../n.tif", "n.strip.tif" }, { ".", 1, false, {} }, command3.Job(), err3),
        1);
    EXPECT_EQ(err3.str(), "anulex-cli: sub/../n.tif: " + std::string(msg::OutputIsSource) + "\n");
    EXPECT_FALSE(FileExists("n.strip.tif"));
}

TEST(RunBatch, RefusesALaterSourceWhoseOutputAnEarlierOneWrites)
{
    TTempDir dir;
    TFakeCommand command;
    std::ostringstream err;
    // The first three sources all map to out/a.strip.tif. The first one listed gets the name; the
    // others are refused, even the repeat of left/a.tif itself.
    int status = RunBatch({ "left/a.tif", "right/a.tif", "left/a.tif", "b.tif" },
        { "out", 1, false, {} }, command.Job(), err);
    EXPECT_EQ(status, 1);
    std::string taken = std::string(msg::BatchOutputTaken) + "\n";
    EXPECT_EQ(err.str(), "anulex-cli: right/a.tif: " + taken + "anulex-cli: left/a.tif: " + taken);
    // An ASSERT, because the next line indexes the list and must not run on an empty one.
    ASSERT_EQ(command.Calls.size(), 2u);
    EXPECT_EQ(command.Calls[0].first, "left/a.tif");
    EXPECT_EQ(ReadText("out/a.strip.tif"), "strip of left/a.tif");
}

TEST(RunBatch, MakesAMissingOutputFolderAndRefusesAFileInItsPlace)
{
    TTempDir dir;
    TFakeCommand command;
    std::ostringstream err;
    // Both levels of new/deeper are missing, so parent folders have to be made too.
    EXPECT_EQ(RunBatch({ "a.tif" }, { "new/deeper", 1, false, {} }, command.Job(), err), 0);
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(FileExists("new/deeper/a.strip.tif"));

    WriteText("plain", "a file");
    std::ostringstream err2;
    TFakeCommand command2;
    // Here the folder itself is at fault: the message names it instead of a source, and the batch
    // ends before any job is called.
    EXPECT_EQ(RunBatch({ "a.tif" }, { "plain", 1, false, {} }, command2.Job(), err2), 1);
    EXPECT_EQ(err2.str(), "anulex-cli: plain: " + std::string(msg::OutputDirIsAFile) + "\n");
    EXPECT_TRUE(command2.Calls.empty());
    EXPECT_EQ(ReadText("plain"), "a file");
}

TEST(RunBatch, JobsRunFilesAtTheSameTime)
{
    // Each file waits until three are in flight at once; with fewer workers the wait runs out.
    TTempDir dir;
    std::mutex mutex;
    std::condition_variable changed;
    // Jobs now in progress, and the highest number seen so far; both are guarded by the mutex.
    int inFlight = 0, most = 0;
    std::vector<std::string> sources;
    for (int i = 0; i < 6; ++i)
        sources.push_back("f" + std::to_string(i) + ".tif");
    auto job = [&](const std::string&, const std::string& output, const TFastPathSettings&) {
        std::unique_lock lock(mutex);
        ++inFlight;
        most = std::max(most, inFlight);
        changed.notify_all();
        // The wait gives up the mutex, so other jobs can enter and be counted. It tests most,
        // which does not fall again, because inFlight may already have dropped when a waiter
        // wakes. Once three have met, later files pass at once; five seconds is the limit when
        // they do not.
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return most >= 3; });
        --inFlight;
        // Unlocked before the write so that the jobs' file work can overlap as well.
        lock.unlock();
        WriteText(output, "strip");
        return TBatchFileResult {};
    };
    std::ostringstream err;
    EXPECT_EQ(RunBatch(sources, { "out", 3, false, {} }, job, err), 0);
    // Fewer than 3 means that the jobs did not overlap enough, more means that the limit of three
    // jobs was exceeded.
    EXPECT_EQ(most, 3);
    for (const std::string& source : sources)
        EXPECT_TRUE(FileExists(BatchOutputName("out", source))) << source;
}

TEST(RunBatch, AJobThatThrowsIsAFaultOfThatFileOnly)
{
    TTempDir dir;
    // The return type is spelled out because it cannot be deduced from "return {}".
    auto job = [](const std::string& source, const std::string& output,
                   const TFastPathSettings&) -> TBatchFileResult {
        if (source == "boom.tif")
            throw std::bad_alloc();
        WriteText(output, "strip");
        return {};
    };
    std::ostringstream err;
    // The exception has to become the result of boom.tif, with status 2 and its own message,
    // instead of leaving RunBatch; the other two files still get their strips.
    EXPECT_EQ(RunBatch({ "a.tif", "boom.tif", "c.tif" }, { "out", 2, false, {} }, job, err), 2);
    EXPECT_EQ(err.str(), "anulex-cli: boom.tif: " + std::string(msg::OutOfMemory) + "\n");
    EXPECT_TRUE(FileExists("out/a.strip.tif"));
    EXPECT_TRUE(FileExists("out/c.strip.tif"));
}

TEST(RunBatch, ProgressBarCountsTheFilesAndGivesWayToMessages)
{
    TTempDir dir;
    TFakeCommand command;
    command.Results["b.tif"]
        = { 1, "anulex-cli: ERROR: cannot process this file, refer to TAG 277\n" };
    std::ostringstream err;
    EXPECT_EQ(
        RunBatch({ "a.tif", "b.tif", "c.tif" }, { "out", 1, true, {} }, command.Job(), err), 1);
    std::string text = err.str();
    // Starts at 0 of 3, ends complete on a line of its own.
    EXPECT_EQ(text.rfind("\r[" + std::string(30, '.') + "] 0/3 files\x1b[K", 0), 0u) << text;
    std::string last = "\r[" + std::string(30, '#') + "] 3/3 files\x1b[K\n";
    // Guards the unsigned subtraction below, which would wrap round if the text were shorter than
    // the final bar.
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last) << text;
    // The message clears the bar's line first and stands on a line of its own.
    EXPECT_NE(text.find("\r\x1b[Kanulex-cli: b.tif: ERROR: cannot process this file, refer to TAG "
                        "277\n"),
        std::string::npos)
        << text;

    std::ostringstream quiet;
    TTempDir other;
    TFakeCommand command2;
    // With the progress flag off, a batch without messages must write nothing at all, not even
    // control characters.
    RunBatch({ "a.tif" }, { "out", 1, false, {} }, command2.Job(), quiet);
    EXPECT_EQ(quiet.str(), "");
}

} // namespace
