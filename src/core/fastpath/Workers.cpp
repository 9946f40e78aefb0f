/*
 * Runs one job at a time on a fixed set of threads, each calling it once with its own index. Start
 * publishes the job under Mutex_ by setting Running_ and raising Generation_; each Loop then runs
 * it and counts Running_ down, and the last to finish wakes the waiters. A job's exception stays
 * in Error_ until Wait rethrows it.
 */
#include "core/fastpath/Workers.h"

#include <new>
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
        // Loop looks at Stop_ before it takes a job, so stopping while one is pending could make a
        // worker skip its share.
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
        // Workers call Job_ through a pointer without holding the lock, so it may be replaced only
        // once none is running it.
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
            // Comparing generations lets a worker that gets here after notify_all still find its
            // job, and keeps it from running the same one twice.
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

} // namespace anulex
