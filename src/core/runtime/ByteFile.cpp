/*
 * Reads and writes files at byte positions and turns failing system calls into faults. Read and
 * Write go through ReadAt and WriteAt and then advance Position_, which lives in the object and
 * not in the system's handle. A source that cannot seek takes another path: Open drains it once
 * into a process-wide list, and from then on Memory_ answers ReadAt and Size in place of the
 * handle. Open must come first, since the other operations raise EBADF while Handle_ is -1, except
 * Close, which then does nothing.
 */
#include "core/runtime/ByteFile.h"

#include "core/runtime/Fault.h"
#include "core/runtime/FileIdentity.h"
#include "core/runtime/Messages.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace anulex {

namespace {

    // The sources without positions read so far, by identity. Each keeps a handle of its own
    // open, so that its identity cannot pass to another pipe while it is listed here.
    struct TStream {
        int Handle = -1;
        std::shared_ptr<const std::vector<uint8_t>> Bytes;
    };
    std::mutex StreamsLock;
    // Callers hold StreamsLock for as long as they use the map or a reference into it. An entry
    // whose first read succeeded stays until the process ends.
    std::map<TFileIdentity, TStream>& Streams()
    {
        static std::map<TFileIdentity, TStream> streams;
        return streams;
    }

    // Everything the handle still gives, up to limit bytes ("Out of memory" beyond them). The
    // buffer grows by doubling, but never past one byte more than the limit, which tells a
    // source of exactly the limit from a longer one.
    std::vector<uint8_t> ReadToEnd(int handle, int64_t limit)
    {
        std::vector<uint8_t> bytes;
        const auto most = size_t(limit) + 1;
        try {
            size_t size = 0;
            for (;;) {
                // Keeps room for the next read, since a read of zero bytes would look like the
                // end. With a limit of 100000 the buffer starts at 65536 and then grows to 100001,
                // not 131072; a source of exactly 100000 bytes still has one byte of room in which
                // to meet its end.
                if (bytes.size() - size < 65536)
                    bytes.resize(std::min(std::max<size_t>(bytes.size() * 2, 65536), most));
                ssize_t got = ::read(handle, bytes.data() + size, bytes.size() - size);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    RaiseIoError(errno);
                if (got == 0)
                    break;
                size += size_t(got);
                if (int64_t(size) > limit)
                    RaiseFault(msg::OutOfMemory);
            }
            bytes.resize(size);
            bytes.shrink_to_fit();
        } catch (const std::bad_alloc&) {
            RaiseFault(msg::OutOfMemory);
        }
        return bytes;
    }

} // namespace

TByteFile::~TByteFile()
{
    if (Handle_ >= 0)
        ::close(Handle_);
}

// The source is left with handle -1, so its destructor does not close the file that has moved
// here.
TByteFile::TByteFile(TByteFile&& other) noexcept
    : Handle_(std::exchange(other.Handle_, -1))
    , Position_(std::exchange(other.Position_, 0))
    , Name_(std::move(other.Name_))
    , Memory_(std::move(other.Memory_))
{
}

TByteFile& TByteFile::operator=(TByteFile&& other) noexcept
{
    if (this != &other) {
        if (Handle_ >= 0)
            ::close(Handle_);
        Handle_ = std::exchange(other.Handle_, -1);
        Position_ = std::exchange(other.Position_, 0);
        Name_ = std::move(other.Name_);
        Memory_ = std::move(other.Memory_);
    }
    return *this;
}

void TByteFile::Open(const std::string& name, TMode mode, int64_t streamLimit)
{
    // The old file goes first, so a failure further down leaves the object closed rather than on
    // its former file.
    if (Handle_ >= 0)
        Close();
    // A zero byte inside the name would end it early at the system call: "a", zero, "b" would open
    // "a".
    if (name.empty() || name.find('\0') != std::string::npos)
        RaiseFault(name.empty() ? msg::FileNotFound : msg::InvalidFilename);
    if (mode == TMode::Read) {
        // A source read whole before is not opened again: a named pipe would wait for a writer.
        struct stat info { };
        if (::stat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            std::lock_guard<std::mutex> lock(StreamsLock);
            auto known = Streams().find(TFileIdentity { info.st_dev, info.st_ino });
            if (known != Streams().end()) {
                // Each object gets a duplicate, because it closes its own handle while the listed
                // one has to stay open.
                int handle = ::fcntl(known->second.Handle, F_DUPFD_CLOEXEC, 0);
                if (handle < 0)
                    RaiseIoError(errno);
                Handle_ = handle;
                Position_ = 0;
                Name_ = name;
                Memory_ = known->second.Bytes;
                return;
            }
        }
    }
    int flags = O_RDONLY;
    if (mode == TMode::Create)
        flags = O_WRONLY | O_CREAT | O_TRUNC;
    else if (mode == TMode::CreateNew)
        flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    int handle;
    do {
        handle = ::open(name.c_str(), flags | O_CLOEXEC, 0666);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0)
        RaiseIoError(errno);
    if (mode == TMode::Read) {
        // A folder opens for reading on this system, but it is no file to read.
        struct stat info { };
        if (::fstat(handle, &info) == 0 && S_ISDIR(info.st_mode)) {
            ::close(handle);
            RaiseFault(msg::FileAccessDenied);
        }
        // Only a source that refuses to seek is read into memory; a device that can seek is left
        // to positioned reads.
        if (!S_ISREG(info.st_mode) && ::lseek(handle, 0, SEEK_CUR) < 0 && errno == ESPIPE) {
            try {
                // Read under the lock, so that an Open of the same source on another thread
                // waits for these bytes rather than reading what they left.
                std::lock_guard<std::mutex> lock(StreamsLock);
                TStream& stream = Streams()[TFileIdentity { info.st_dev, info.st_ino }];
                if (!stream.Bytes) {
                    auto bytes = std::make_shared<const std::vector<uint8_t>>(
                        ReadToEnd(handle, streamLimit));
                    const int kept = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
                    if (kept < 0)
                        RaiseIoError(errno);
                    // Stored only once both the bytes and the kept handle exist, so an entry with
                    // Bytes set is complete.
                    stream = { kept, std::move(bytes) };
                }
                Memory_ = stream.Bytes;
            } catch (...) {
                // The lock taken in the try block was released on the way here, so taking it again
                // cannot deadlock. Only an entry still without bytes is erased, as another thread
                // may have filled it in between.
                std::lock_guard<std::mutex> lock(StreamsLock);
                auto failed = Streams().find(TFileIdentity { info.st_dev, info.st_ino });
                if (failed != Streams().end() && !failed->second.Bytes)
                    Streams().erase(failed);
                ::close(handle);
                throw;
            }
        }
    }
    Handle_ = handle;
    Position_ = 0;
    Name_ = name;
}

void TByteFile::Close()
{
    if (Handle_ < 0)
        return;
    // Cleared before closing, so that a close that fails is not tried again by the destructor on a
    // number that may by then belong to another file.
    int handle = std::exchange(Handle_, -1);
    Memory_.reset();
    if (::close(handle) != 0 && errno != EINTR)
        RaiseIoError(errno);
}

void TByteFile::Seek(int64_t position)
{
    if (Handle_ < 0)
        RaiseIoError(EBADF);
    if (position < 0)
        RaiseFault(msg::ReadBeyondEnd);
    Position_ = position;
}

int64_t TByteFile::Size() const
{
    // The status of a pipe does not tell how many bytes were read from it, so the stored content
    // is measured.
    if (Memory_)
        return int64_t(Memory_->size());
    struct stat info { };
    if (Handle_ < 0 || ::fstat(Handle_, &info) != 0)
        RaiseIoError(Handle_ < 0 ? EBADF : errno);
    return info.st_size;
}

void TByteFile::Read(void* buffer, int64_t count)
{
    // A fault skips the next line, so a failed read leaves the position where it was.
    ReadAt(Position_, buffer, count);
    Position_ += count;
}

void TByteFile::Write(const void* buffer, int64_t count)
{
    WriteAt(Position_, buffer, count);
    Position_ += count;
}

void TByteFile::ReadAt(int64_t position, void* buffer, int64_t count) const
{
    if (Handle_ < 0)
        RaiseIoError(EBADF);
    if (position < 0 || count < 0)
        RaiseFault(msg::ReadBeyondEnd);
    if (Memory_) {
        const auto size = int64_t(Memory_->size());
        // Compared by subtraction so that a huge count cannot overflow. With 10 bytes held,
        // position 4 and count 7 fail because 7 exceeds the 6 that are left.
        if (position > size || count > size - position)
            RaiseFault(msg::ReadBeyondEnd);
        if (count > 0)
            std::memcpy(buffer, Memory_->data() + position, size_t(count));
        return;
    }
    auto* bytes = static_cast<char*>(buffer);
    // One call may deliver less than was asked, so the rest is fetched from where it stopped. A
    // fault midway leaves the buffer partly filled.
    while (count > 0) {
        ssize_t got = ::pread(Handle_, bytes, static_cast<size_t>(count), position);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            RaiseIoError(errno);
        }
        if (got == 0)
            RaiseFault(msg::ReadBeyondEnd);
        bytes += got;
        position += got;
        count -= got;
    }
}

void TByteFile::WriteAt(int64_t position, const void* buffer, int64_t count)
{
    if (Handle_ < 0)
        RaiseIoError(EBADF);
    if (position < 0 || count < 0)
        RaiseFault(msg::DiskFull);
    auto* bytes = static_cast<const char*>(buffer);
    while (count > 0) {
        // A pipe refuses positioned writes with ESPIPE and gets a plain write instead. The
        // position has no effect there, so bytes arrive in the order of the calls.
        ssize_t put = ::pwrite(Handle_, bytes, static_cast<size_t>(count), position);
        if (put < 0 && errno == ESPIPE)
            put = ::write(Handle_, bytes, static_cast<size_t>(count));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            RaiseIoError(errno);
        }
        if (put == 0)
            RaiseFault(msg::DiskFull);
        bytes += put;
        position += put;
        count -= put;
    }
}

} // namespace anulex
