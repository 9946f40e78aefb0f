/*
 * Passes write hints to the Linux kernel and ignores whether they fail.
 */
#include "core/runtime/DiskAdvice.h"

#include <cerrno>
#include <fcntl.h>

namespace anulex {

void TakeDiskRoom(int Handle, int64_t Position, int64_t Size) noexcept
{
    if (Size <= 0)
        return;
    int result;
    // A signal can interrupt fallocate; that alone is retried, other errors are dropped.
    do
        result = ::fallocate(Handle, FALLOC_FL_KEEP_SIZE, off_t(Position), off_t(Size));
    while (result != 0 && errno == EINTR);
}

void StartWriteOut(int Handle, int64_t Position, int64_t Size) noexcept
{
    if (Size > 0)
        ::sync_file_range(Handle, off_t(Position), off_t(Size), SYNC_FILE_RANGE_WRITE);
}

} // namespace anulex
