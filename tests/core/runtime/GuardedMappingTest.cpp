// Reads through a guarded mapping: the file's bytes, and a page that the file has lost (it was
// truncated after the mapping was made) ends the guarded run instead of the process.
#include "core/runtime/GuardedMapping.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace anulex::test {
namespace {

    const size_t Page = size_t(::sysconf(_SC_PAGESIZE));

    // Sums the bytes, counting in memory every byte seen, so that a run cut short shows where.
    struct TSum {
        const uint8_t* Data = nullptr;
        size_t Count = 0;
        volatile uint64_t Sum = 0;
        volatile size_t Seen = 0;
    };

    void SumBytes(void* Context)
    {
        TSum& s = *static_cast<TSum*>(Context);
        for (size_t i = 0; i < s.Count; ++i) {
            s.Sum = s.Sum + s.Data[i];
            s.Seen = i + 1;
        }
    }

    // A file of Pages pages, byte i holding i % 251, open for reading.
    struct TPagesFile {
        explicit TPagesFile(size_t Pages)
        {
            TBytes bytes(Pages * Page);
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = uint8_t(i % 251);
            WriteBytes("pages.bin", bytes);
            Handle = ::open("pages.bin", O_RDONLY | O_CLOEXEC);
            for (uint8_t b : bytes)
                Sum += b;
        }
        ~TPagesFile() { ::close(Handle); }
        int Handle = -1;
        uint64_t Sum = 0;
    };

    bool BusErrorBlocked()
    {
        sigset_t now;
        sigemptyset(&now);
        ::sigprocmask(SIG_BLOCK, nullptr, &now);
        return sigismember(&now, SIGBUS) == 1;
    }

    TEST(GuardedMapping, ReadsTheFilesBytes)
    {
        TTempDir dir;
        TPagesFile file(3);
        const TGuardedMapping map(file.Handle, int64_t(3 * Page));
        ASSERT_NE(map.Data(), nullptr);
        TSum sum { map.Data(), 3 * Page };
        EXPECT_TRUE(RunGuarded(map, SumBytes, &sum));
        EXPECT_EQ(sum.Sum, file.Sum);
        EXPECT_EQ(sum.Seen, 3 * Page);
    }

    TEST(GuardedMapping, APageThatTheFileHasLostEndsTheRunAndNotTheProcess)
    {
        TTempDir dir;
        TPagesFile file(5);
        const TGuardedMapping map(file.Handle, int64_t(5 * Page));
        ASSERT_NE(map.Data(), nullptr);
        ASSERT_EQ(::truncate("pages.bin", off_t(Page + 100)), 0);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            TSum sum { map.Data(), 5 * Page };
            EXPECT_FALSE(RunGuarded(map, SumBytes, &sum));
            // The page that holds the file's end is read (zeros after it); the next one is lost.
            EXPECT_EQ(sum.Seen, 2 * Page);
            EXPECT_FALSE(BusErrorBlocked());
        }
        // Reads of what the file still holds run to their end, and are still told apart: the
        // file is shorter than the mapping (within the page that holds its end, the bytes after
        // it read as zeros and raise no signal).
        for (const size_t bytes : { Page, Page + 200 }) {
            TSum head { map.Data(), bytes };
            EXPECT_FALSE(RunGuarded(map, SumBytes, &head));
            EXPECT_EQ(head.Seen, bytes);
        }
        // A mapping of the file as it is now reads whole.
        const TGuardedMapping now(file.Handle, int64_t(Page + 100));
        TSum whole { now.Data(), Page + 100 };
        EXPECT_TRUE(RunGuarded(now, SumBytes, &whole));
    }

    struct TNested {
        const TGuardedMapping* Map;
        bool InnerRan = false;
        bool InnerResult = true;
    };

    void RunInner(void* Context)
    {
        auto& n = *static_cast<TNested*>(Context);
        n.InnerResult = RunGuarded(
            *n.Map, [](void* c) { static_cast<TNested*>(c)->InnerRan = true; }, &n);
    }

    TEST(GuardedMapping, RunsNothingWithoutTheGuard)
    {
        TTempDir dir;
        TPagesFile file(1);
        const TGuardedMapping map(file.Handle, int64_t(Page));
        TSum sum { map.Data(), Page };
        ASSERT_TRUE(RunGuarded(map, SumBytes, &sum));

        // Another handler has taken SIGBUS: no read is made that nothing would catch.
        struct sigaction theirs {
        }, saved {};
        theirs.sa_handler = [](int) { std::_Exit(3); };
        sigemptyset(&theirs.sa_mask);
        ASSERT_EQ(::sigaction(SIGBUS, &theirs, &saved), 0);
        sum.Seen = 0;
        EXPECT_FALSE(RunGuarded(map, SumBytes, &sum));
        EXPECT_EQ(sum.Seen, 0u);
        ASSERT_EQ(::sigaction(SIGBUS, &saved, nullptr), 0);
        EXPECT_TRUE(RunGuarded(map, SumBytes, &sum));

        // An empty mapping, and a run inside a run.
        EXPECT_FALSE(RunGuarded(TGuardedMapping(), SumBytes, &sum));
        EXPECT_EQ(TGuardedMapping(-1, 100).Data(), nullptr);
        TNested nested { &map };
        EXPECT_TRUE(RunGuarded(map, RunInner, &nested));
        EXPECT_FALSE(nested.InnerResult);
        EXPECT_FALSE(nested.InnerRan);
    }

    // A fault that no guarded run made is the process's end, as it was without the guard, or
    // goes to the handler that was there before the guard's.
    TEST(GuardedMappingDeathTest, ABusErrorOutsideAGuardedRunIsAsBefore)
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        TTempDir dir;
        auto lostPageRead = [](bool withHandler) {
            if (withHandler) {
                struct sigaction theirs { };
                theirs.sa_handler = [](int) { std::_Exit(42); };
                sigemptyset(&theirs.sa_mask);
                ::sigaction(SIGBUS, &theirs, nullptr);
            }
            TPagesFile file(3);
            const TGuardedMapping map(file.Handle, int64_t(3 * Page));
            // Every way that does not end in the fault exits with 0, which is no death.
            if (::truncate("pages.bin", off_t(Page)) != 0)
                std::_Exit(0);
            TSum sum { map.Data(), 3 * Page };
            if (RunGuarded(map, SumBytes, &sum))
                std::_Exit(0);
            const volatile uint8_t* lost = map.Data() + 2 * Page;
            (void)*lost;
            std::_Exit(0);
        };
        EXPECT_DEATH(lostPageRead(false), "");
        EXPECT_EXIT(lostPageRead(true), ::testing::ExitedWithCode(42), "");
    }

} // namespace
} // namespace anulex::test
