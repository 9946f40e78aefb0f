#pragma once
// What the three libraries share inside the codecs: a file read and written by position through
// the run time's checked file, and a trap that gathers what a library says instead of letting it
// print. Library callbacks never throw (they run inside C code); they record, and the C++ side
// raises the recorded text once the library has returned.
#include "core/runtime/ByteFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace anulex::codecs {

class TErrorTrap {
public:
    TErrorTrap() = default;
    TErrorTrap(const TErrorTrap&) = delete;
    TErrorTrap& operator=(const TErrorTrap&) = delete;

    // From now on warnings go to Warnings, after those gathered so far.
    void SetWarnings(std::vector<std::string>* Warnings);

    // The library's words for an error; the first one is the one the user sees.
    void Error(std::string_view Words) noexcept;
    void Warning(std::string_view Words) noexcept;
    // The file itself failed: a read or a write came back with errno Err (0: ended early).
    void IoFailed(int Err) noexcept;
    void ReadEnded() noexcept { EndedEarly_ = true; }

    // An error was reported, or the file failed (an early end alone is no error: libraries read
    // ahead and stop at the end).
    bool HasError() const { return !First_.empty() || IoErrno_ != 0; }
    void Clear();

    // Raises what went wrong: the errno text of a failed read or write, "Read beyond end of file"
    // when the data ran past the file's end, else Damaged(the library's first words, or
    // Fallback when it said nothing).
    [[noreturn]] void Raise(std::string_view Fallback, bool Writing = false) const;

private:
    std::vector<std::string> Own_;
    std::vector<std::string>* Warnings_ = &Own_;
    std::string First_;
    int IoErrno_ = 0;
    bool EndedEarly_ = false;
};

// A file opened through the checked file (so opening faults have the run time's texts), read and
// written by position with plain system calls whose failures go to a trap.
class TCodecFile {
public:
    TCodecFile(const std::string& Name, TByteFile::TMode Mode);
    // A file that the caller has opened.
    explicit TCodecFile(TByteFile File);
    // Reads up to Count bytes at Position; fewer only at the end of the file. -1 after an error,
    // which the trap holds.
    int64_t ReadAt(int64_t Position, void* Buffer, int64_t Count, TErrorTrap& Trap) noexcept;
    // Writes all Count bytes at Position, or returns false with the failure in the trap. A large
    // write whose bytes lie elsewhere within a cache line in memory than in the file goes through
    // a buffer where they lie alike: the system copies it into the file's cache at twice the
    // speed (the strips of an uncompressed TIFF begin at byte 8 of the file, the rows handed to
    // the writers on a cache line).
    bool WriteAt(int64_t Position, const void* Buffer, int64_t Count, TErrorTrap& Trap) noexcept;
    int64_t Size() const noexcept;
    // From now on the bytes written are handed to the system to be written out to the disk in
    // pieces as they come, not all at once later: for a file written from its start to its end
    // that replaces another, which ext4 writes out whole on the calling thread when it is
    // renamed over the other (so that a crash leaves either file). Asked as it goes, the disk
    // takes the first pieces while the later ones are still being written.
    void WriteOutAsWritten() { WriteOut_ = true; }
    // Asks the file system for the room of the file's first Bytes bytes now, which a file that
    // grows beyond them will hold: writes into room that is there already skip its bookkeeping
    // of room promised page by page. Advice only: the writes report what fails.
    void Reserve(int64_t Bytes) noexcept;
    void Close() { File_.Close(); }
    int Handle() const { return File_.Handle(); }
    const std::string& Name() const { return File_.Name(); }

private:
    bool WriteAll(int64_t Position, const void* Buffer, int64_t Count, TErrorTrap& Trap) noexcept;

    TByteFile File_;
    std::unique_ptr<uint8_t[]> Aligned_; // the buffer of realigned writes, made at the first
    bool WriteOut_ = false;
    int64_t WrittenOut_ = 0; // the bytes before this were handed on to be written out
};

// The words of a printf-style library message.
std::string FormatWords(const char* Module, const char* Format, va_list Args);

} // namespace anulex::codecs
