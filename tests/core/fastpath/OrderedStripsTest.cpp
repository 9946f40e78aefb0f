// The worker protocol of the fast paths: the writer gets every strip in order, whatever the
// workers meet, and never waits for a strip that no worker is left to compute.
#include "core/fastpath/OrderedStrips.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace anulex {
namespace {

    struct TRun {
        std::vector<TOrderedStrips::TState> States; // per strip, from 1
        bool PlaceTakenEarly = false; // a strip was computed before its place was free
    };

    struct TProtocolCase {
        const char* Name;
        int Threads;
        int Count, Places;
        int ThrowingComputeAt; // 0: none
        int FailingComputeAt; // 0: none
        bool SideWorkThrows; // the inputs can never be read: nothing can be computed
        int WriterFaultAt; // 0: none; the writer stops there
    };

    void PrintTo(const TProtocolCase& c, std::ostream* os) { *os << c.Name; }

    // Runs the protocol on another thread and ends the test binary should it hang there.
    TRun RunWithDeadline(const TProtocolCase& c)
    {
        std::promise<TRun> result;
        auto future = result.get_future();
        std::thread([&c, promise = std::move(result)]() mutable {
            TRun run;
            TWorkers workers(c.Threads);
            std::atomic<int> written { 0 };
            std::atomic<int> loadsLeft { 3 };
            std::atomic<bool> early { false };
            TOrderedStrips::TJob job;
            job.Count = c.Count;
            job.Places = c.Places;
            job.InputsReady = [&](int) { return loadsLeft.load() <= 0; };
            job.SideWork = [&](int) {
                if (c.SideWorkThrows)
                    throw std::runtime_error("no source");
                return loadsLeft.fetch_sub(1) > 0;
            };
            job.Compute = [&](int, int k) {
                if (k - c.Places > written.load())
                    early = true;
                if (k == c.ThrowingComputeAt)
                    throw std::bad_alloc();
                return k != c.FailingComputeAt;
            };
            TOrderedStrips strips(workers, std::move(job));
            strips.Start();
            run.States.push_back(TOrderedStrips::Pending);
            for (int k = 1; k <= c.Count; ++k) {
                if (k == c.WriterFaultAt) {
                    strips.Stop();
                    break;
                }
                run.States.push_back(strips.Wait(k));
                written = k;
                strips.Written(k);
            }
            strips.Finish();
            run.PlaceTakenEarly = early;
            promise.set_value(run);
        }).detach();
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the protocol hangs";
            std::_Exit(1);
        }
        return future.get();
    }

    class OrderedStrips : public ::testing::TestWithParam<TProtocolCase> { };

    TEST_P(OrderedStrips, GivesEveryStripInOrderAndNeverHangs)
    {
        const TProtocolCase& c = GetParam();
        const TRun run = RunWithDeadline(c);
        EXPECT_FALSE(run.PlaceTakenEarly);
        const int last = c.WriterFaultAt ? c.WriterFaultAt - 1 : c.Count;
        ASSERT_EQ(int(run.States.size()), last + 1);
        for (int k = 1; k <= last; ++k) {
            SCOPED_TRACE(k);
            const bool fails
                = c.SideWorkThrows || k == c.ThrowingComputeAt || k == c.FailingComputeAt;
            EXPECT_EQ(
                run.States[size_t(k)], fails ? TOrderedStrips::Failed : TOrderedStrips::Computed);
        }
    }

    const TProtocolCase protocolCases[] = {
        // name, threads, strips, places, compute throws at, compute fails at, side work throws,
        // writer fault at
        { "Workers", 4, 200, 8, 0, 0, false, 0 },
        { "OneThread", 1, 50, 4, 0, 0, false, 0 },
        { "OnePlace", 3, 40, 1, 0, 0, false, 0 },
        { "ComputeFails", 4, 60, 8, 0, 17, false, 0 },
        { "ComputeThrows", 4, 60, 8, 17, 0, false, 0 },
        { "ComputeThrowsOneThread", 1, 60, 8, 17, 0, false, 0 },
        // An exception outside the computation: every worker leaves, and the writer redoes all.
        { "SideWorkThrows", 4, 60, 8, 0, 0, true, 0 },
        { "SideWorkThrowsOneThread", 1, 60, 8, 0, 0, true, 0 },
        // The writer meets a fault: the workers leave, and Stop returns.
        { "WriterFault", 4, 200, 8, 0, 0, false, 30 },
    };

    INSTANTIATE_TEST_SUITE_P(Cases, OrderedStrips, ::testing::ValuesIn(protocolCases),
        [](const ::testing::TestParamInfo<TProtocolCase>& test) {
            return std::string(test.param.Name);
        });

} // namespace
} // namespace anulex
