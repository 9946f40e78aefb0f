// The settings that a batch hands to its jobs: a share of the processors each, and one memory
// budget for all the jobs that run side by side, so that the batch's memory has one bound
// however many jobs run. The process's own settings are never changed.
#include "cli/Batch.h"
#include "cli/Cli.h"
#include "core/fastpath/FastUnwrap.h"
#include "support/TestFiles.h"
#include "support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

namespace anulex::test {
namespace {

    TEST(BatchSettings, JobsShareTheProcessorsAndOneBudget)
    {
        TTempDir dir;
        const TFastPathSettings before = DefaultFastPathSettings();
        std::mutex mutex;
        std::vector<TFastPathSettings> seen;
        auto job = [&](const std::string&, const std::string& output,
                       const TFastPathSettings& fastPath) {
            WriteText(output, "strip");
            std::lock_guard lock(mutex);
            seen.push_back(fastPath);
            return TBatchFileResult {};
        };
        std::vector<std::string> sources = { "a.tif", "b.tif", "c.tif", "d.tif" };
        TBatchSettings settings { "out", 2, false, {} };
        settings.FastPath.CacheBudget = 64 << 20;
        std::ostringstream err;
        EXPECT_EQ(RunBatch(sources, settings, job, err), 0) << err.str();
        ASSERT_EQ(seen.size(), sources.size());
        const int share = int(std::max(1u, std::max(1u, std::thread::hardware_concurrency()) / 2));
        for (const TFastPathSettings& s : seen) {
            // A bound, not a count: a file too small for threads still runs on its job's own.
            EXPECT_EQ(s.Threads, 0);
            EXPECT_EQ(s.ThreadBound, share);
            EXPECT_EQ(FixedThreadCount(s), share);
            EXPECT_EQ(s.CacheBudget, 32 << 20);
            ASSERT_NE(s.SharedMemory, nullptr);
            EXPECT_EQ(s.SharedMemory, seen.front().SharedMemory);
        }
        // One job at a time runs on the settings as they are given.
        seen.clear();
        settings.Jobs = 1;
        std::filesystem::remove_all("out");
        EXPECT_EQ(RunBatch(sources, settings, job, err), 0) << err.str();
        for (const TFastPathSettings& s : seen) {
            EXPECT_EQ(s.Threads, 0);
            EXPECT_EQ(s.ThreadBound, 0);
            EXPECT_EQ(s.CacheBudget, 64 << 20);
            EXPECT_EQ(s.SharedMemory, nullptr);
        }
        const TFastPathSettings& after = DefaultFastPathSettings();
        EXPECT_EQ(after.Threads, before.Threads);
        EXPECT_EQ(after.CacheBudget, before.CacheBudget);
        EXPECT_EQ(after.SharedMemory, nullptr);
    }

    // Real saves at four at once, from a budget that holds the strips of about one of them: the
    // jobs wait for each other's memory, never hold more than the budget together, and write the
    // strips that they write one by one.
    TEST(BatchSettings, SavesAtOnceStayWithinTheBudget)
    {
        TTempDir dir;
        std::vector<std::string> args = { "unwrap", "--quiet", "--output-dir", "", "--jobs", "" };
        for (int i = 0; i < 8; ++i) {
            const std::string name = "s" + std::to_string(i) + ".tif";
            WriteBytes(name, MakeRgbTiff(1000, 700, PatternRgb, { .RowsPerStrip = 1 }));
            args.push_back(name);
        }
        auto batch
            = [&](const std::string& folder, const std::string& jobs, TMemoryBudget* budget) {
                  std::vector<std::string> a = args;
                  a[3] = folder;
                  a[5] = jobs;
                  TCliOptions options;
                  options.FastPath = TFastPathSettings {};
                  options.FastPath.CacheBudget = 3 << 20;
                  options.FastPath.SharedMemory = budget;
                  std::ostringstream out, err;
                  EXPECT_EQ(runCli(a, out, err, options), 0) << err.str();
              };
        TMemoryBudget budget(3 << 20);
        batch("one", "1", nullptr);
        batch("four", "4", &budget);
        EXPECT_GT(budget.Peak(), 1 << 20);
        EXPECT_LE(budget.Peak(), budget.Total());
        for (int i = 0; i < 8; ++i) {
            const std::string strip = "s" + std::to_string(i) + ".strip.tif";
            SCOPED_TRACE(strip);
            EXPECT_EQ(FirstDifference(ReadBytes("four/" + strip), ReadBytes("one/" + strip)), -1);
        }
    }

} // namespace
} // namespace anulex::test
