#pragma once
// A read-only mapping of an open file whose reads cannot kill the process.
//
// Reading a file through a mapping spares the copy that a read makes, but a page that the file
// no longer holds (another program truncated it after the mapping was made) raises SIGBUS, which
// ends the process: a save would die instead of meeting the short file with the reader's own
// fault. Here the reads go through RunGuarded: while its body runs, a SIGBUS at an address of the
// mapping cuts the body short and RunGuarded returns false, and the caller does the job again
// through reads, which meet the file as it is now. A file cut short within a page reads as zeros
// up to that page's end, with no signal, so RunGuarded also asks the file's size once the body has
// run: a file shorter than the mapping is a run cut short too.
//
// The guard is a SIGBUS handler installed once for the process, which hands every other SIGBUS
// to the handler that was there before it (or to the default action, which ends the process as
// before). When a later handler has taken its place, RunGuarded runs nothing and returns false,
// so that no unguarded read is ever made.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace anulex {

class TGuardedMapping {
public:
    TGuardedMapping() = default;
    // Maps the first Bytes bytes of the open file Handle for reading; empty (Data() null) when
    // the system refuses or Bytes is 0. Handle stays open for as long as the mapping is read.
    TGuardedMapping(int Handle, int64_t Bytes);
    ~TGuardedMapping();
    TGuardedMapping(TGuardedMapping&& other) noexcept;
    TGuardedMapping& operator=(TGuardedMapping&& other) noexcept;
    TGuardedMapping(const TGuardedMapping&) = delete;
    TGuardedMapping& operator=(const TGuardedMapping&) = delete;

    const uint8_t* Data() const { return Data_; }
    int64_t Size() const { return Size_; }

    // Whether the file still holds every mapped byte.
    bool FileHoldsAll() const;

private:
    uint8_t* Data_ = nullptr;
    int64_t Size_ = 0;
    int Handle_ = -1;
};

// Runs Body(Context), which reads Mapping, and returns true when it ran to its end and the file
// still holds every mapped byte. Returns false when a read of Mapping inside it met a page that the
// file no longer holds (Body was cut short there), when the file is shorter than the mapping once
// Body has run (what it read past the file's end was zeros), or when the guard is not in place
// (Body did not run). Body is left with siglongjmp:
// it must own nothing that needs cleaning up (no objects with destructors, no locks, no memory
// taken), and write only to memory that the caller can set right again. Not to be nested.
bool RunGuarded(const TGuardedMapping& Mapping, void (*Body)(void* Context), void* Context);

// For tests: Observer runs in RunGuarded after the guard is set and before Body, so that a test
// can truncate the mapped file at the moment that matters. Empty: none.
void SetGuardedRunObserverForTests(std::function<void()> Observer);

} // namespace anulex
