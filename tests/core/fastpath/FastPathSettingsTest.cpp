// The shared memory budget of jobs that run side by side, and the buffers a thread keeps.
#include "core/fastpath/FastPathSettings.h"
#include "core/fastpath/BigBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace anulex {
namespace {

    TEST(MemoryBudget, AJobThatDoesNotFitWaitsUntilTheOthersGiveBack)
    {
        TMemoryBudget budget(100);
        auto first = std::make_unique<TMemoryBudget::TLease>(budget, 70);
        std::atomic<bool> taken { false };
        std::thread second([&] {
            TMemoryBudget::TLease lease(budget, 50);
            taken = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(taken);
        first.reset();
        second.join();
        EXPECT_TRUE(taken);
        EXPECT_EQ(budget.Peak(), 70);
    }

    TEST(MemoryBudget, AJobLargerThanTheBudgetRunsAlone)
    {
        TMemoryBudget budget(100);
        {
            TMemoryBudget::TLease big(budget, 250);
            EXPECT_EQ(budget.Peak(), 250);
        }
        // Once it is gone, leases that fit together are held together.
        TMemoryBudget::TLease a(budget, 60), b(budget, 40);
        EXPECT_EQ(budget.Peak(), 250);
    }

    TEST(MemoryBudget, ManyJobsNeverHoldMoreThanTheBudget)
    {
        TMemoryBudget budget(1000);
        std::vector<std::thread> jobs;
        for (int i = 0; i < 16; ++i)
            jobs.emplace_back([&budget, i] {
                for (int round = 0; round < 50; ++round) {
                    TMemoryBudget::TLease lease(budget, 100 + 37 * ((i + round) % 7));
                    std::this_thread::yield();
                }
            });
        for (auto& job : jobs)
            job.join();
        EXPECT_LE(budget.Peak(), 1000);
        EXPECT_GT(budget.Peak(), 300);
    }

    // Within a TKeptFastPathBuffers the pages of a buffer given up are handed out again, to a
    // buffer of about its size only; without one, and after it, every buffer is a fresh mapping.
    TEST(KeptFastPathBuffers, HandOutTheBuffersGivenUpOnlyForAboutTheirSize)
    {
        const size_t big = size_t(3) << 20, small = 90000;
        {
            const TKeptFastPathBuffers kept;
            uint8_t* bigData = nullptr;
            uint8_t* smallData = nullptr;
            {
                TBigBuffer a(big), b(small);
                bigData = a.Data();
                smallData = b.Data();
                a.Data()[big - 1] = 7;
            }
            {
                const TKeptFastPathBuffers inner; // keeps nothing of its own
            }
            TBigBuffer again(big - 4096), smallAgain(small);
            EXPECT_EQ(again.Data(), bigData);
            EXPECT_EQ(again.Data()[big - 1], 7); // as it was left
            EXPECT_EQ(smallAgain.Data(), smallData);
            // A buffer far smaller than the one kept gets pages of its own.
            TBigBuffer tiny(4096);
            EXPECT_NE(tiny.Data(), bigData);
            EXPECT_NE(tiny.Data(), smallData);
        }
        // The kept pages went back to the system: a new buffer is zeroed.
        TBigBuffer fresh(big);
        EXPECT_EQ(fresh.Data()[big - 1], 0);
    }

    // With a bound on the bytes kept, a buffer that would pass it goes back to the system, and the
    // ones within it are still kept.
    TEST(KeptFastPathBuffers, KeepNoMoreThanTheirBound)
    {
        const size_t big = size_t(4) << 20, small = size_t(1) << 20;
        const TKeptFastPathBuffers kept(big + small / 2);
        {
            TBigBuffer b(small), a(big); // a goes first: kept; then b would pass the bound
            a.Data()[0] = 1;
            b.Data()[0] = 2;
        }
        TBigBuffer smallAgain(small);
        EXPECT_EQ(smallAgain.Data()[0], 0); // fresh pages
        TBigBuffer bigAgain(big);
        EXPECT_EQ(bigAgain.Data()[0], 1); // the kept one
    }

} // namespace
} // namespace anulex
