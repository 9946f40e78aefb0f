/*
 * Runs one job at a time on a fixed set of threads, and maps large memory blocks straight from the
 * system. Start publishes a job under Mutex_ and raises Generation_; each thread in Loop wakes,
 * calls the job with its own index and lowers Running_, and the one that brings it to zero wakes
 * the waiters. The first exception is held in Error_ until Wait rethrows it. Without threads,
 * Start runs the job on the caller before it returns.
 */
#include "core/runtime/Workers.h"

#include <new>
#include <sys/mman.h>
#include <utility>

namespace anulex {

TWorkers::TWorkers(int Count)
{
    if (Count <= 1)
        return;
    Threads_.reserve(size_t(Count));
    try {
        for (int i = 0; i < Count; ++i)
            Threads_.emplace_back([this, i] { Loop(i); });
    } catch (...) {
        // Fewer threads than asked for still do the work, and with none the caller's thread does.
        if (Threads_.size() == 1) {
            {
                std::unique_lock lock(Mutex_);
                Stop_ = true;
            }
            Wake_.notify_all();
            Threads_.front().join();
            Threads_.clear();
        }
    }
}

TWorkers::~TWorkers()
{
    {
        std::unique_lock lock(Mutex_);
        // Stop_ may be set only once the running job is done: Loop tests Stop_ before it takes a
        // job, so a thread still waking for a fresh one would leave without running it.
        Finished_.wait(lock, [this] { return Running_ == 0; });
        Stop_ = true;
    }
    Wake_.notify_all();
    for (auto& thread : Threads_)
        thread.join();
}

void TWorkers::Start(std::function<void(int)> Job)
{
    if (Threads_.empty()) {
        try {
            Job(0);
        } catch (...) {
            if (!Error_)
                Error_ = std::current_exception();
        }
        return;
    }
    {
        std::unique_lock lock(Mutex_);
        // Loop keeps a pointer to Job_ and calls it without the lock, so replacing Job_ before the
        // last job has finished would destroy a function in use.
        Finished_.wait(lock, [this] { return Running_ == 0; });
        Job_ = std::move(Job);
        Running_ = Count();
        ++Generation_;
    }
    Wake_.notify_all();
}

void TWorkers::Wait()
{
    std::unique_lock lock(Mutex_);
    Finished_.wait(lock, [this] { return Running_ == 0; });
    if (Error_)
        std::rethrow_exception(std::exchange(Error_, nullptr));
}

void TWorkers::Loop(int Index)
{
    uint64_t seen = 0;
    for (;;) {
        std::function<void(int)>* job;
        {
            std::unique_lock lock(Mutex_);
            // Comparing generations lets a thread that reaches this wait after the notify still
            // take the job, and keeps it from taking the same one twice.
            Wake_.wait(lock, [&] { return Stop_ || Generation_ != seen; });
            if (Stop_)
                return;
            seen = Generation_;
            job = &Job_;
        }
        std::exception_ptr error;
        try {
            (*job)(Index);
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::unique_lock lock(Mutex_);
            if (error && !Error_)
                Error_ = error;
            if (--Running_ == 0)
                Finished_.notify_all();
        }
    }
}

TBigBuffer::TBigBuffer(size_t Bytes)
{
    if (Bytes == 0)
        return;
    constexpr size_t huge = size_t(2) << 20;
    if (Bytes < huge) {
        void* p = mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        Data_ = static_cast<uint8_t*>(p);
        Size_ = Mapped_ = Bytes;
        return;
    }
    // Huge pages back only whole, aligned 2 MiB ranges: map one range more than needed, then give
    // back the unaligned head and the tail.
    const size_t mapped = (Bytes + huge - 1) / huge * huge;
    // For 3 MiB, mapped is 4 MiB and 6 MiB are reserved; a start 1 MiB past a boundary gives back
    // 1 MiB in front and 1 MiB behind.
    void* p
        = mmap(nullptr, mapped + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    auto start = reinterpret_cast<uintptr_t>(p);
    uintptr_t aligned = (start + huge - 1) / huge * huge;
    if (aligned > start)
        munmap(p, aligned - start);
    uintptr_t end = start + mapped + huge;
    if (end > aligned + mapped)
        munmap(reinterpret_cast<void*>(aligned + mapped), end - (aligned + mapped));
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(aligned), mapped, MADV_HUGEPAGE); // advice only
#endif
    Data_ = reinterpret_cast<uint8_t*>(aligned);
    Size_ = Bytes;
    // The destructor unmaps by this rounded size; with Size_ the end of the range could stay
    // mapped.
    Mapped_ = mapped;
}

TBigBuffer::~TBigBuffer()
{
    if (Data_)
        munmap(Data_, Mapped_);
}

TBigBuffer::TBigBuffer(TBigBuffer&& other) noexcept
    : Data_(std::exchange(other.Data_, nullptr))
    , Size_(std::exchange(other.Size_, 0))
    , Mapped_(std::exchange(other.Mapped_, 0))
{
}

TBigBuffer& TBigBuffer::operator=(TBigBuffer&& other) noexcept
{
    if (this != &other) {
        if (Data_)
            munmap(Data_, Mapped_);
        Data_ = std::exchange(other.Data_, nullptr);
        Size_ = std::exchange(other.Size_, 0);
        Mapped_ = std::exchange(other.Mapped_, 0);
    }
    return *this;
}

} // namespace anulex
