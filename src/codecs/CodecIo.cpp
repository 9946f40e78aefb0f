/*
 * Carries bytes between a codec library and a file, and turns what went wrong into one fault.
 * Reads and writes loop over positioned system calls until the count is done, the file ends or a
 * call fails; a failure leaves its errno in the caller's trap and shows in the return value. The
 * trap also gathers the library's errors and warnings, and Raise later picks the one cause to
 * report. Large writes may first pass through a realigning buffer before they reach the shared
 * write loop.
 */
#include "codecs/CodecIo.h"

#include "core/runtime/DiskAdvice.h"
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace anulex::codecs {

namespace {
    // A damaged file can make a library warn at every row; the first few say all there is.
    constexpr size_t MaxWarnings = 32;

    // Writes of at least AlignFrom bytes are realigned to the file through pieces of
    // AlignedPiece bytes, a buffer that stays in the processor's cache.
    constexpr int64_t CacheLine = 64;
    constexpr int64_t AlignFrom = int64_t(64) << 10;
    constexpr int64_t AlignedPiece = int64_t(256) << 10;
    // The pieces that a file written out as it is written is handed on in.
    constexpr int64_t WriteOutPiece = int64_t(1) << 20;
}

// The warnings gathered so far move over before the pointer changes, so their order is kept.
// Warnings must outlive its use here, since the trap holds only its address.
void TErrorTrap::SetWarnings(std::vector<std::string>* Warnings)
{
    for (std::string& w : *Warnings_)
        Warnings->push_back(std::move(w));
    Warnings_->clear();
    Warnings_ = Warnings;
}

void TErrorTrap::Error(std::string_view Words) noexcept
{
    // An empty First_ means that no error was reported, so an error without words is stored as
    // "?".
    try {
        if (First_.empty())
            First_ = Words.empty() ? std::string("?") : std::string(Words);
    } catch (...) {
        First_ = "?";
    }
}

void TErrorTrap::Warning(std::string_view Words) noexcept
{
    // The limit counts what the list already held when SetWarnings was given it.
    if (Warnings_->size() >= MaxWarnings)
        return;
    try {
        Warnings_->emplace_back(Words);
    } catch (...) {
    }
}

void TErrorTrap::IoFailed(int Err) noexcept
{
    // The first errno stays, as later failures often only follow from it.
    if (IoErrno_ == 0)
        IoErrno_ = Err;
}

// Forgets the errors but keeps the warnings and the list they go to.
void TErrorTrap::Clear()
{
    First_.clear();
    IoErrno_ = 0;
    EndedEarly_ = false;
}

void TErrorTrap::Raise(std::string_view Fallback, bool Writing) const
{
    // The order matters: a failed call or an early end usually makes the library complain too, and
    // its words would then hide the cause.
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
        // The end of the file is no failure here: the caller sees it as a count smaller than
        // asked.
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

bool TCodecFile::WriteAt(
    int64_t Position, const void* Buffer, int64_t Count, TErrorTrap& Trap) noexcept
{
    const auto* bytes = static_cast<const uint8_t*>(Buffer);
    const auto lineOf = [](uint64_t At) { return int64_t(At % uint64_t(CacheLine)); };
    // Small writes, and those whose offsets within a cache line already agree, go straight out.
    if (Count < AlignFrom || lineOf(uint64_t(Position)) == lineOf(uintptr_t(bytes)))
        return WriteAll(Position, Buffer, Count, Trap);
    if (!Aligned_) {
        Aligned_.reset(new (std::nothrow) uint8_t[size_t(AlignedPiece + 2 * CacheLine)]);
        // Without memory for the buffer the write is only slower, not failed.
        if (!Aligned_)
            return WriteAll(Position, Buffer, Count, Trap);
    }
    // This moves on 1 to 64 bytes to a line's start, and the piece up to 63 more, which the two
    // spare lines of the buffer cover. For Position 8 each piece starts 8 bytes into a line, and
    // stays so because AlignedPiece is a multiple of CacheLine.
    uint8_t* line = Aligned_.get() + (CacheLine - lineOf(uintptr_t(Aligned_.get())));
    for (int64_t at = 0; at < Count;) {
        const int64_t n = std::min(AlignedPiece, Count - at);
        uint8_t* piece = line + lineOf(uint64_t(Position + at));
        std::memcpy(piece, bytes + at, size_t(n));
        if (!WriteAll(Position + at, piece, n, Trap))
            return false;
        at += n;
    }
    return true;
}

bool TCodecFile::WriteAll(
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
    // Whole pieces, each once: a page handed on before its last byte was written would go to the
    // disk twice.
    if (WriteOut_ && Position + Count - WrittenOut_ >= WriteOutPiece) {
        // With nothing handed on yet, a write that ends at 2.5 MiB hands on the first 2 MiB; the
        // rest waits for a later write. A write that begins before WrittenOut_ hands on nothing.
        const int64_t upTo = (Position + Count) / WriteOutPiece * WriteOutPiece;
        if (upTo > WrittenOut_ && Position >= WrittenOut_) {
            StartWriteOut(File_.Handle(), WrittenOut_, upTo - WrittenOut_);
            WrittenOut_ = upTo;
        }
    }
    return true;
}

void TCodecFile::Reserve(int64_t Bytes) noexcept { TakeDiskRoom(File_.Handle(), 0, Bytes); }

int64_t TCodecFile::Size() const noexcept
{
    struct stat info { };
    // A failed fstat looks like an empty file to the caller.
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
    // vsnprintf returns the length of the whole message even when it was cut: for 600 characters,
    // the 511 that fit are taken. A negative result adds nothing after the module's name.
    if (n > 0)
        words.append(text, size_t(n) < sizeof text ? size_t(n) : sizeof text - 1);
    return words;
}

} // namespace anulex::codecs
