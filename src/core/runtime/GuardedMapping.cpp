/*
 * Maps a file for reading and lets a reader survive the SIGBUS raised when that file shrinks.
 * RunGuarded puts the handler in place, then RunArmed stores a jump point, publishes it in
 * ActiveGuard and calls the body; OnBusError compares the faulting address with that guard and
 * either jumps back or passes the signal on. The active guard belongs to one thread, while the
 * handler and the one it replaced are shared by the process.
 */
#include "core/runtime/GuardedMapping.h"

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <utility>

namespace anulex {

TGuardedMapping::TGuardedMapping(int Handle, int64_t Bytes)
{
    if (Handle < 0 || Bytes <= 0)
        return;
    void* map = ::mmap(nullptr, size_t(Bytes), PROT_READ, MAP_SHARED, Handle, 0);
    if (map == MAP_FAILED)
        return;
    Data_ = static_cast<uint8_t*>(map);
    Size_ = Bytes;
    // Borrowed, not owned: FileHoldsAll needs it for fstat, and the destructor does not close it.
    Handle_ = Handle;
}

bool TGuardedMapping::FileHoldsAll() const
{
    struct stat info { };
    return Data_ && ::fstat(Handle_, &info) == 0 && info.st_size >= Size_;
}

TGuardedMapping::~TGuardedMapping()
{
    if (Data_)
        ::munmap(Data_, size_t(Size_));
}

TGuardedMapping::TGuardedMapping(TGuardedMapping&& other) noexcept
    : Data_(std::exchange(other.Data_, nullptr))
    , Size_(std::exchange(other.Size_, 0))
    , Handle_(std::exchange(other.Handle_, -1))
{
}

TGuardedMapping& TGuardedMapping::operator=(TGuardedMapping&& other) noexcept
{
    if (this != &other) {
        if (Data_)
            ::munmap(Data_, size_t(Size_));
        Data_ = std::exchange(other.Data_, nullptr);
        Size_ = std::exchange(other.Size_, 0);
        Handle_ = std::exchange(other.Handle_, -1);
    }
    return *this;
}

namespace {

    // The guarded run of this thread: where to jump back to, and the addresses it guards.
    struct TGuard {
        sigjmp_buf Jump;
        const uint8_t* First = nullptr;
        const uint8_t* End = nullptr;
    };
    thread_local TGuard* ActiveGuard = nullptr;

    struct sigaction Previous { };
    std::once_flag InstallOnce;

    std::mutex ObserverMutex;
    std::function<void()> Observer;

    void OnBusError(int Signal, siginfo_t* Info, void* Context)
    {
        TGuard* const guard = ActiveGuard;
        const auto* at = static_cast<const uint8_t*>(Info->si_addr);
        if (guard && at >= guard->First && at < guard->End) {
            ActiveGuard = nullptr;
            siglongjmp(guard->Jump, 1);
        }
        // Not a read of a guarded mapping: as the handler before ours would have it.
        if (Previous.sa_flags & SA_SIGINFO) {
            if (Previous.sa_sigaction) {
                Previous.sa_sigaction(Signal, Info, Context);
                return;
            }
        } else if (Previous.sa_handler != SIG_DFL && Previous.sa_handler != SIG_IGN) {
            Previous.sa_handler(Signal);
            return;
        }
        // The default action: a faulting access is made again on return and ends the process; a
        // signal sent by a program is sent again, and arrives once this handler returns.
        std::signal(SIGBUS, SIG_DFL);
        // On Linux, codes of 0 or less mark signals sent by a program, such as by kill; memory
        // faults carry positive codes.
        if (Info->si_code <= 0)
            std::raise(SIGBUS);
    }

    bool GuardInPlace()
    {
        std::call_once(InstallOnce, [] {
            struct sigaction ours { };
            ours.sa_sigaction = OnBusError;
            ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&ours.sa_mask);
            if (::sigaction(SIGBUS, &ours, &Previous) != 0)
                Previous = {};
        });
        // This query also covers a failed install: the handler found is then not OnBusError, and
        // RunGuarded refuses to run the body.
        struct sigaction now { };
        return ::sigaction(SIGBUS, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO)
            && now.sa_sigaction == OnBusError;
    }

    // Apart from RunGuarded so that none of its locals lives across the jump.
    bool RunArmed(TGuard& Guard, void (*Body)(void*), void* Context)
    {
        // The jump arrives here as a second return, with 1. The argument 1 saves the signal mask
        // for siglongjmp to restore; without it SIGBUS would stay blocked after the jump out of
        // the handler, and the next fault would end the process.
        if (sigsetjmp(Guard.Jump, 1) != 0)
            return false;
        ActiveGuard = &Guard;
        // The fences stop the compiler from moving the body's memory accesses out of the span in
        // which ActiveGuard is set.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        Body(Context);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        ActiveGuard = nullptr;
        return true;
    }

} // namespace

bool RunGuarded(const TGuardedMapping& Mapping, void (*Body)(void* Context), void* Context)
{
    // A run already active on this thread is refused, since a second one would replace and then
    // clear the outer guard.
    if (!Mapping.Data() || ActiveGuard || !GuardInPlace())
        return false;
    {
        // The observer is copied under the lock and called after its release, so it may itself
        // call SetGuardedRunObserverForTests.
        std::function<void()> observer;
        {
            std::lock_guard lock(ObserverMutex);
            observer = Observer;
        }
        if (observer)
            observer();
    }
    TGuard guard;
    guard.First = Mapping.Data();
    guard.End = Mapping.Data() + Mapping.Size();
    const bool ran = RunArmed(guard, Body, Context);
    ActiveGuard = nullptr;
    return ran && Mapping.FileHoldsAll();
}

void SetGuardedRunObserverForTests(std::function<void()> NewObserver)
{
    std::lock_guard lock(ObserverMutex);
    Observer = std::move(NewObserver);
}

} // namespace anulex
