#include "codecs/CodecIo.h"

#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace anulex::codecs {

namespace {
    // A damaged file can make a library warn at every row; the first few say all there is.
    constexpr size_t MaxWarnings = 32;
}

void TErrorTrap::SetWarnings(std::vector<std::string>* Warnings)
{
    for (std::string& w : *Warnings_)
        Warnings->push_back(std::move(w));
    Warnings_->clear();
    Warnings_ = Warnings;
}

void TErrorTrap::Error(std::string_view Words) noexcept
{
    try {
        if (First_.empty())
            First_ = Words.empty() ? std::string("?") : std::string(Words);
    } catch (...) {
        First_ = "?";
    }
}

void TErrorTrap::Warning(std::string_view Words) noexcept
{
    if (Warnings_->size() >= MaxWarnings)
        return;
    try {
        Warnings_->emplace_back(Words);
    } catch (...) {
    }
}

void TErrorTrap::IoFailed(int Err) noexcept
{
    if (IoErrno_ == 0)
        IoErrno_ = Err;
}

void TErrorTrap::Clear()
{
    First_.clear();
    IoErrno_ = 0;
    EndedEarly_ = false;
}

void TErrorTrap::Raise(std::string_view Fallback, bool Writing) const
{
    if (IoErrno_ != 0)
        RaiseIoError(IoErrno_);
    if (EndedEarly_)
        RaiseFault(msg::ReadBeyondEnd);
    std::string_view words = First_.empty() ? Fallback : std::string_view(First_);
    RaiseFault(Writing ? msg::ImageNotWritten(words) : msg::ImageDamaged(words));
}

TCodecFile::TCodecFile(const std::string& Name, TByteFile::TMode Mode)
    : File_(Name, Mode)
{
}

TCodecFile::TCodecFile(TByteFile File)
    : File_(std::move(File))
{
}

int64_t TCodecFile::ReadAt(int64_t Position, void* Buffer, int64_t Count, TErrorTrap& Trap) noexcept
{
    if (Position < 0 || Count < 0) {
        Trap.IoFailed(EINVAL);
        return -1;
    }
    int64_t done = 0;
    while (done < Count) {
        ssize_t n = ::pread(File_.Handle(), static_cast<uint8_t*>(Buffer) + done,
            size_t(Count - done), off_t(Position + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Trap.IoFailed(errno);
            return -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

bool TCodecFile::WriteAt(
    int64_t Position, const void* Buffer, int64_t Count, TErrorTrap& Trap) noexcept
{
    int64_t done = 0;
    while (done < Count) {
        ssize_t n = ::pwrite(File_.Handle(), static_cast<const uint8_t*>(Buffer) + done,
            size_t(Count - done), off_t(Position + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that makes no progress has run out of room.
            Trap.IoFailed(n < 0 ? errno : ENOSPC);
            return false;
        }
        done += n;
    }
    return true;
}

int64_t TCodecFile::Size() const noexcept
{
    struct stat info { };
    if (::fstat(File_.Handle(), &info) != 0)
        return 0;
    return int64_t(info.st_size);
}

std::string FormatWords(const char* Module, const char* Format, va_list Args)
{
    char text[512];
    int n = std::vsnprintf(text, sizeof text, Format != nullptr ? Format : "", Args);
    std::string words;
    if (Module != nullptr && *Module != '\0')
        words = std::string(Module) + ": ";
    if (n > 0)
        words.append(text, size_t(n) < sizeof text ? size_t(n) : sizeof text - 1);
    return words;
}

} // namespace anulex::codecs
