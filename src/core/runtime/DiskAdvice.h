#pragma once
// Advice to the file system about a file being written. Each is a help, never a need: where the
// system refuses it, nothing that the writes see changes, and the writes and the close report
// what fails.
//
// Which to give depends on whether the file replaces another by a rename. On ext4, which finds a
// file's blocks only when its pages go to the disk, a file renamed over another is written out at
// the rename, its safeguard against a crash that would leave neither file. Room taken ahead would
// spare the file that write-out, so it is taken only for a file that replaces none; a file that
// replaces one is instead handed to the disk as it is written, so that little is left for the
// rename.
#include <cstdint>

namespace anulex {

// Takes the disk's room for Size bytes from Position on, without changing the file's length.
void TakeDiskRoom(int Handle, int64_t Position, int64_t Size) noexcept;

// Hands Size bytes from Position on to the disk now, without waiting for them.
void StartWriteOut(int Handle, int64_t Position, int64_t Size) noexcept;

} // namespace anulex
