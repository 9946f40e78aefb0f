#pragma once
// A small pool of worker threads for the loops that compute in parallel.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace anulex {

class TWorkers {
public:
    // Count threads; they wait for jobs until the pool is destroyed. A count of 1 or less makes
    // no thread at all: Start then runs the job on the calling thread before it returns.
    explicit TWorkers(int Count);
    ~TWorkers(); // waits for the running job, then ends the threads
    TWorkers(const TWorkers&) = delete;
    TWorkers& operator=(const TWorkers&) = delete;

    int Count() const { return Threads_.empty() ? 1 : int(Threads_.size()); }
    // Runs Job(worker index) once on every worker; returns at once. One job at a time.
    void Start(std::function<void(int)> Job);
    // Waits until every worker has returned from the job; rethrows the first exception one of them
    // let escape.
    void Wait();
    void Run(std::function<void(int)> Job)
    {
        Start(std::move(Job));
        Wait();
    }

private:
    void Loop(int Index);

    std::vector<std::thread> Threads_;
    std::mutex Mutex_;
    std::condition_variable Wake_;
    std::condition_variable Finished_;
    std::function<void(int)> Job_;
    uint64_t Generation_ = 0;
    int Running_ = 0;
    bool Stop_ = false;
    std::exception_ptr Error_;
};

} // namespace anulex
