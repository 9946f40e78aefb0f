/*
 * Turns environment variables into the process-wide defaults, keeps one run report per thread, and
 * rations memory among jobs side by side. A lease takes its bytes when built, blocking in Take
 * until they fit, and hands them back through Give, which wakes the waiters. Held_ and Peak_
 * change only under Mutex_.
 */
#include "core/fastpath/FastPathSettings.h"

#include "core/fastpath/FastPathReport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace anulex {

namespace {
    // A whole decimal number from Low to High, or nothing.
    bool ParseNumber(const char* text, long Low, long High, long& value)
    {
        if (!text)
            return false;
        char* end = nullptr;
        value = std::strtol(text, &end, 10);
        // Refuses empty text and trailing characters, so "8x" is no number. An overflow comes back
        // as the limit of long, which the callers' ranges exclude. value is overwritten even on
        // failure.
        return end != text && *end == '\0' && value >= Low && value <= High;
    }
}

const TFastPathSettings& DefaultFastPathSettings()
{
    static const TFastPathSettings settings = [] {
        TFastPathSettings s;
        if (const char* reference = std::getenv("ANULEX_REFERENCE"))
            s.Reference = std::strcmp(reference, "1") == 0;
        long value = 0;
        if (ParseNumber(std::getenv("ANULEX_THREADS"), 1, 256, value))
            s.Threads = int(value);
        // The upper bound keeps the shift in range: 2^20 MiB becomes 2^40 bytes.
        if (ParseNumber(std::getenv("ANULEX_CACHE_MB"), 1, 1L << 20, value))
            s.CacheBudget = int64_t(value) << 20;
        return s;
    }();
    return settings;
}

namespace {
    thread_local TFastPathReport LastReport;
}

const TFastPathReport& LastFastPathReport() { return LastReport; }
TFastPathReport& LastFastPathReportForUpdate() { return LastReport; }

int DefaultThreadCount()
{
    // Beyond eight threads the loops gain nothing: they wait on memory, page faults and the file's
    // pages, and more threads only contend for those in the kernel.
    // Asked once: the system reads it from a file each time.
    static const int count = int(std::min(std::max(1u, std::thread::hardware_concurrency()), 8u));
    return count;
}

TMemoryBudget::TLease::TLease(TMemoryBudget& Budget, int64_t Bytes)
    : Budget_(&Budget)
    , Bytes_(std::max<int64_t>(0, Bytes))
{
    Budget_->Take(Bytes_);
}

TMemoryBudget::TLease::TLease(TLease&& other) noexcept
    : Budget_(std::exchange(other.Budget_, nullptr))
    , Bytes_(std::exchange(other.Bytes_, 0))
{
}

TMemoryBudget::TLease& TMemoryBudget::TLease::operator=(TLease&& other) noexcept
{
    if (this != &other) {
        // A lease built for this assignment already holds its bytes here, so both count at once
        // until this release.
        Release();
        Budget_ = std::exchange(other.Budget_, nullptr);
        Bytes_ = std::exchange(other.Bytes_, 0);
    }
    return *this;
}

void TMemoryBudget::TLease::Release()
{
    // Emptying both fields makes a second call, such as the destructor's, do nothing.
    if (Budget_)
        std::exchange(Budget_, nullptr)->Give(std::exchange(Bytes_, 0));
}

void TMemoryBudget::Take(int64_t Bytes)
{
    std::unique_lock lock(Mutex_);
    // With a total of 100 and 70 held, 30 goes ahead and 40 waits. A lone 150 passes through Held_
    // == 0; the difference is then -50, so even a request for 0 waits.
    Freed_.wait(lock, [&] { return Held_ == 0 || Bytes <= Total_ - Held_; });
    Held_ += Bytes;
    Peak_ = std::max(Peak_, Held_);
}

void TMemoryBudget::Give(int64_t Bytes)
{
    {
        std::lock_guard lock(Mutex_);
        Held_ -= Bytes;
    }
    // Waiters want different amounts, so waking just one could pick a job that still does not fit.
    Freed_.notify_all();
}

int64_t TMemoryBudget::Peak() const
{
    std::lock_guard lock(Mutex_);
    return Peak_;
}

} // namespace anulex
