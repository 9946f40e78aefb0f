#include "core/runtime/ByteFile.h"

#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace anulex {

TByteFile::~TByteFile()
{
    if (Handle_ >= 0)
        ::close(Handle_);
}

TByteFile::TByteFile(TByteFile&& other) noexcept
    : Handle_(std::exchange(other.Handle_, -1))
    , Position_(std::exchange(other.Position_, 0))
    , Name_(std::move(other.Name_))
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
    }
    return *this;
}

void TByteFile::Open(const std::string& name, TMode mode)
{
    if (Handle_ >= 0)
        Close();
    if (name.empty() || name.find('\0') != std::string::npos)
        RaiseFault(name.empty() ? msg::FileNotFound : msg::InvalidFilename);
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
    }
    Handle_ = handle;
    Position_ = 0;
    Name_ = name;
}

void TByteFile::Close()
{
    if (Handle_ < 0)
        return;
    int handle = std::exchange(Handle_, -1);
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
    struct stat info { };
    if (Handle_ < 0 || ::fstat(Handle_, &info) != 0)
        RaiseIoError(Handle_ < 0 ? EBADF : errno);
    return info.st_size;
}

void TByteFile::Read(void* buffer, int64_t count)
{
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
    auto* bytes = static_cast<char*>(buffer);
    while (count > 0) {
        ssize_t got = ::pread(Handle_, bytes, static_cast<size_t>(count), position);
        if (got < 0 && errno == ESPIPE) // a pipe or a device without positions: read in sequence
            got = ::read(Handle_, bytes, static_cast<size_t>(count));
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
