#pragma once
// What a run of a command may end in, for the tests that feed it bad input or break its files: a
// success, a refusal ("ERROR: ..."), or a fault whose text is one of the run-time texts. Also the
// open-file count of the process, to show that a command leaves no file open behind it.
#include "core/runtime/Messages.h"

#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <unistd.h>

namespace anulex::test {

inline bool IsRunTimeFaultText(std::string_view text)
{
    static constexpr std::string_view known[] = { msg::FileNotFound, msg::FileAccessDenied,
        msg::InvalidFilename, msg::TooManyOpenFiles, msg::ReadBeyondEnd, msg::DiskFull,
        msg::RangeCheckError, msg::IntegerOverflow, msg::DivisionByZero, msg::OutOfMemory };
    for (std::string_view k : known)
        if (text == k)
            return true;
    constexpr std::string_view io = "I/O error ";
    return text.size() > io.size() && text.substr(0, io.size()) == io
        && text.find_first_not_of("-0123456789", io.size()) == std::string_view::npos;
}

inline bool IsRefusalText(std::string_view text) { return text.substr(0, 7) == "ERROR: "; }

// The number of file descriptors the process holds open.
inline int OpenFileCount()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// The number of descriptors the process holds on files inside folder. A windowing library opens
// fonts, sockets and event descriptors at its own pace; counting only the test's own files keeps
// the check about what the program left open.
inline int OpenFileCountUnder(const std::filesystem::path& folder)
{
    const std::string prefix = std::filesystem::weakly_canonical(folder).string() + "/";
    int count = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
        if (target.compare(0, prefix.size(), prefix) == 0)
            ++count;
    }
    return count;
}

// The descriptor that the next open would get.
inline int LowestFreeFileDescriptor()
{
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
    return fd;
}

} // namespace anulex::test
