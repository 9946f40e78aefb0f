#pragma once
// Output strips computed on worker threads and handed to the calling thread in order, which writes
// them: the threads of the fast save.
//
// The protocol, for strips 1..Count whose bytes live in a ring of Places places:
// - A worker claims the next strip k, in order, once its inputs are ready (InputsReady) and the
//   writer is done with strip k - Places, whose place k takes. It computes the strip and publishes
//   its state: Computed, or Failed when the writer must redo it with the reference loop (Compute
//   returned false or threw).
// - A worker that can claim nothing does side work (SideWork, the reading of the sources that the
//   strips need) while there is any, and otherwise waits until something changes.
// - The writer (the thread that called Start) asks for the strips in order with Wait, writes them,
//   and says with Written how far it has come.
//
// Invariant: the writer waits for a strip only while some worker still runs, and every worker,
// however it leaves (all strips claimed, Stop, an exception anywhere in its loop), bumps the
// progress counter on its way out. So Wait always returns: a strip that no worker is left to
// compute comes back as Failed, and the writer redoes it. A worker that leaves on an exception
// stops the others from claiming more; none of them touches the ring after it has left.
//
// With one worker (no threads) Wait computes the strip on the writer's thread, after the side work
// that its inputs need.
#include "core/fastpath/Workers.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace anulex {

class TOrderedStrips {
public:
    enum TState : uint8_t { Pending = 0, Computed = 1, Failed = 2 };

    struct TJob {
        int Count = 0; // strips 1..Count
        int Places = 1; // the ring's places: strip k takes place (k - 1) mod Places
        // Whether strip k's inputs are ready; empty: always. Called on any worker, often. Once
        // all the side work is done, every strip's inputs must be ready.
        std::function<bool(int Strip)> InputsReady;
        // Does one piece of side work on worker Worker and returns true, or false when none is
        // left; empty: none.
        std::function<bool(int Worker)> SideWork;
        // Computes strip Strip on worker Worker: true when done, false (or a throw) when the writer
        // must redo it.
        std::function<bool(int Worker, int Strip)> Compute;
    };

    TOrderedStrips(TWorkers& Workers, TJob Job);
    ~TOrderedStrips(); // Stop
    TOrderedStrips(const TOrderedStrips&) = delete;
    TOrderedStrips& operator=(const TOrderedStrips&) = delete;

    void Start();
    // Waits until strip k (taken in order) is Computed or Failed, and says which.
    TState Wait(int k);
    // The writer is done with the strips up to k: their places may be taken again.
    void Written(int k);
    // Once every strip is written: waits for the workers to leave.
    void Finish();
    // Makes the workers leave and waits for them (after a fault of the writer); no throw.
    void Stop() noexcept;

private:
    void Work(int Worker);
    void Publish(int Strip, int Worker);
    void Wake();
    bool Inline() const { return Workers_.Count() == 1; }

    TWorkers& Workers_;
    const TJob Job_;
    std::unique_ptr<std::atomic<uint8_t>[]> States_;
    std::atomic<int> Next_ { 1 }; // the next strip to claim
    std::atomic<int> Written_ { 0 };
    std::atomic<int> Running_ { 0 }; // workers still in their loop
    std::atomic<bool> Abort_ { false };
    std::atomic<uint32_t> Progress_ { 0 }; // bumped whenever a waiting thread might go on
    bool Started_ = false;
};

} // namespace anulex
