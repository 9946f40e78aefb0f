/*
 * Workers claim strips in ascending order from one atomic counter and store each result in a
 * per-strip state that the writer waits on. One progress counter serves every sleeper: a thread
 * reads it first, then tests its conditions, then sleeps on the value it read, so a change in
 * between ends the sleep at once. Start launches the loops, Written frees ring places for further
 * claims, and Finish or Stop joins the workers.
 */
#include "core/fastpath/OrderedStrips.h"

#include <utility>

namespace anulex {

// The extra entry lets strip numbers from 1 index States_ directly. Job_ is declared before
// States_, so its Count is already in place here.
TOrderedStrips::TOrderedStrips(TWorkers& Workers, TJob Job)
    : Workers_(Workers)
    , Job_(std::move(Job))
    , States_(std::make_unique<std::atomic<uint8_t>[]>(size_t(std::max(Job_.Count, 0)) + 1))
{
}

TOrderedStrips::~TOrderedStrips() { Stop(); }

void TOrderedStrips::Wake()
{
    Progress_.fetch_add(1, std::memory_order_acq_rel);
    Progress_.notify_all();
}

void TOrderedStrips::Publish(int Strip, int Worker)
{
    bool computed = false;
    try {
        computed = Job_.Compute(Worker, Strip);
    } catch (...) {
    }
    // Pairs with the acquire load in Wait: a writer that sees Computed also sees what Compute
    // wrote.
    States_[size_t(Strip)].store(computed ? Computed : Failed, std::memory_order_release);
    Wake();
}

void TOrderedStrips::Start()
{
    if (Inline() || Job_.Count < 1)
        return;
    // Set before any worker runs, because each subtracts itself on leaving and Wait takes 0 to
    // mean that none is left.
    Running_.store(Workers_.Count(), std::memory_order_release);
    Started_ = true;
    Workers_.Start([this](int worker) { Work(worker); });
}

void TOrderedStrips::Work(int Worker)
{
    // However the loop is left, the writer learns of it.
    struct TLeave {
        TOrderedStrips& Strips;
        ~TLeave()
        {
            Strips.Running_.fetch_sub(1, std::memory_order_acq_rel);
            Strips.Wake();
        }
    } leave { *this };
    try {
        for (;;) {
            const uint32_t seen = Progress_.load(std::memory_order_acquire);
            if (Abort_.load(std::memory_order_acquire))
                return;
            int k = Next_.load(std::memory_order_acquire);
            // With 4 places and strip 2 written, strip 6 may be claimed (6 - 4 <= 2), but strip 7
            // waits for Written(3).
            if (k <= Job_.Count && (!Job_.InputsReady || Job_.InputsReady(k))
                && k - Job_.Places <= Written_.load(std::memory_order_acquire)) {
                if (Next_.compare_exchange_strong(k, k + 1, std::memory_order_acq_rel)) {
                    Wake();
                    Publish(k, Worker);
                }
                continue;
            }
            if (Job_.SideWork && Job_.SideWork(Worker)) {
                Wake();
                continue;
            }
            if (k > Job_.Count)
                return;
            Progress_.wait(seen, std::memory_order_acquire);
        }
    } catch (...) {
        // The writer redoes whatever is left with the reference loop.
        Abort_.store(true, std::memory_order_release);
    }
}

TOrderedStrips::TState TOrderedStrips::Wait(int k)
{
    std::atomic<uint8_t>& state = States_[size_t(k)];
    if (Inline()) {
        // A strip already settled is not computed again when asked for twice.
        if (state.load(std::memory_order_relaxed) == Pending) {
            bool ready = true;
            try {
                while (Job_.InputsReady && !(ready = Job_.InputsReady(k)))
                    if (!Job_.SideWork || !Job_.SideWork(0))
                        break;
            } catch (...) {
                ready = false;
            }
            // Inputs that cannot be had make the strip one for the writer to redo.
            if (ready)
                Publish(k, 0);
            else
                state.store(Failed, std::memory_order_relaxed);
        }
        return TState(state.load(std::memory_order_relaxed));
    }
    for (;;) {
        const uint32_t seen = Progress_.load(std::memory_order_acquire);
        if (const uint8_t s = state.load(std::memory_order_acquire); s != Pending)
            return TState(s);
        if (Running_.load(std::memory_order_acquire) == 0)
            return Failed;
        Progress_.wait(seen, std::memory_order_acquire);
    }
}

void TOrderedStrips::Written(int k)
{
    Written_.store(k, std::memory_order_release);
    if (!Inline())
        Wake();
}

void TOrderedStrips::Finish()
{
    // Cleared before the wait, so that the destructor's Stop does not wait a second time.
    if (std::exchange(Started_, false))
        Workers_.Wait();
}

void TOrderedStrips::Stop() noexcept
{
    if (!Started_)
        return;
    // Workers test this only between strips, so a strip in progress is still completed and
    // published.
    Abort_.store(true, std::memory_order_release);
    Wake();
    try {
        Finish();
    } catch (...) {
    }
}

} // namespace anulex
