#pragma once
// What the fast paths may use: threads, memory for the source strips and the output ring, and a
// switch to the reference loop. A value that the fronts pass down with every save and conversion;
// nothing here is changed behind a caller's back. The result never depends on it: every setting
// gives the same bytes, status texts and faults.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace anulex {

class TMemoryBudget;

struct TFastPathSettings {
    bool Reference = false; // run the reference loop, with no fast path
    int Threads = 0; // 0: DefaultThreadCount(), fewer for a small job; n: n threads (1: none)
    // With Threads 0: at most this many (0: no bound). Jobs side by side (a batch) share the
    // processors this way, while each still runs a small job on fewer threads or none.
    int ThreadBound = 0;
    int64_t CacheBudget = int64_t(256) << 20; // bytes of source strips held at most
    // The output storage strips held in memory at once, and written with one write when no status
    // text is shown, in bytes (at least one strip each; the ring holds at least two runs).
    int64_t RingBytes = int64_t(4) << 20;
    int64_t RunBytes = int64_t(512) << 10;
    // Jobs that run side by side (a batch) take their memory from one budget; null: no other job.
    TMemoryBudget* SharedMemory = nullptr;
    // The output is a new file renamed over a name there now (TReplaceFile::Replaces). Its disk
    // room is then not taken ahead of its writes (StripSink.h): a file system that allocates blocks
    // only when pages go to the disk (ext4) sends such a file's pages to the disk at the rename,
    // which is what keeps a crash soon after the save from leaving neither the old file nor the new
    // one.
    bool ReplacesFile = false;
    // The source's pixels may be read in place, from a guarded mapping of its file
    // (core/runtime/GuardedMapping.h), instead of being copied into a cache first.
    bool ReadInPlace = true;
};

// The thread count for a loop that has no rule of its own for small jobs: Threads, else
// ThreadBound; 0 leaves the choice to the loop.
inline int FixedThreadCount(const TFastPathSettings& Settings)
{
    return Settings.Threads > 0 ? Settings.Threads : Settings.ThreadBound;
}

// The settings of this process, read from the environment once, at first use: ANULEX_REFERENCE=1
// runs the reference loop, ANULEX_THREADS=n (1 to 256) uses n threads, and ANULEX_CACHE_MB=m
// holds at most m MiB of source strips (for a batch: of all its jobs together).
const TFastPathSettings& DefaultFastPathSettings();

// The number of threads that a fast path uses when the settings leave it open: the hardware's
// threads, at most 8.
int DefaultThreadCount();

// Within its lifetime, the large buffers of the fast paths (TBigBuffer) that the jobs on this
// thread give up are kept, and the next jobs on this thread take them again, instead of giving the
// pages back to the system and having fresh ones cleared and mapped for every job: a batch worker
// holds one of these while it saves its files one after another. Only buffers of about the size
// asked for are taken again, and at most a few are kept, of at most KeepAtMost bytes in all (a
// buffer that would pass it goes back to the system); all are given back when it ends. Without
// one, every buffer goes back to the system at once. One per thread at a time.
class TKeptFastPathBuffers {
public:
    explicit TKeptFastPathBuffers(size_t KeepAtMost = SIZE_MAX);
    ~TKeptFastPathBuffers();
    TKeptFastPathBuffers(const TKeptFastPathBuffers&) = delete;
    TKeptFastPathBuffers& operator=(const TKeptFastPathBuffers&) = delete;

private:
    bool Owns_ = false; // false when an outer one on this thread keeps the buffers
};

// Memory shared by jobs that run side by side. A job takes what it needs before it allocates, and
// gives it back when it ends; a job that does not fit waits until the others have given back
// enough. A job that needs more than the whole budget runs when no other job holds any, so that
// every job runs in the end and the budget is exceeded only by a job alone.
class TMemoryBudget {
public:
    explicit TMemoryBudget(int64_t Bytes)
        : Total_(Bytes)
    {
    }
    TMemoryBudget(const TMemoryBudget&) = delete;
    TMemoryBudget& operator=(const TMemoryBudget&) = delete;

    // Holds Bytes of the budget for its lifetime.
    class TLease {
    public:
        TLease() = default;
        TLease(TMemoryBudget& Budget, int64_t Bytes);
        ~TLease() { Release(); }
        TLease(TLease&& other) noexcept;
        TLease& operator=(TLease&& other) noexcept;
        TLease(const TLease&) = delete;
        TLease& operator=(const TLease&) = delete;
        void Release();

    private:
        TMemoryBudget* Budget_ = nullptr;
        int64_t Bytes_ = 0;
    };

    int64_t Total() const { return Total_; }
    // The most bytes held at once so far, for tests and benchmarks.
    int64_t Peak() const;

private:
    void Take(int64_t Bytes);
    void Give(int64_t Bytes);

    const int64_t Total_;
    mutable std::mutex Mutex_;
    std::condition_variable Freed_;
    int64_t Held_ = 0;
    int64_t Peak_ = 0;
};

} // namespace anulex
