#pragma once
// Shared by the fuzz targets: memory-backed files that the image-file objects can open by name,
// output files that a save can replace, the limits that keep one run short, and the rule for what a
// run may end in. A fault with one of the run-time texts, or "Out of memory", is an expected
// outcome; anything else is a finding.
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"
#include "core/runtime/ReplaceFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <new>
#include <signal.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace anulex::fuzz {

// Most bytes that one run may write into an output file: a write past it fails with EFBIG, which
// the run time reports as "Disk full".
inline constexpr rlim_t OutputLimitBytes = 1 << 20;

// A file in memory, reachable under the name /proc/self/fd/N. Created once per process and emptied
// before every run, so that a run costs no file-system traffic.
class TMemFile {
public:
    explicit TMemFile(const char* label)
    {
        Fd_ = ::memfd_create(label, MFD_CLOEXEC);
        if (Fd_ < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        Name_ = "/proc/self/fd/" + std::to_string(Fd_);
    }
    ~TMemFile() { ::close(Fd_); }
    TMemFile(const TMemFile&) = delete;
    TMemFile& operator=(const TMemFile&) = delete;

    const std::string& Name() const { return Name_; }

    void Fill(const uint8_t* data, size_t size)
    {
        Clear();
        size_t done = 0;
        while (done < size) {
            ssize_t put = ::pwrite(Fd_, data + done, size - done, static_cast<off_t>(done));
            if (put <= 0) {
                std::perror("pwrite to memfd");
                std::abort();
            }
            done += static_cast<size_t>(put);
        }
    }
    void Clear()
    {
        if (::ftruncate(Fd_, 0) != 0) {
            std::perror("ftruncate memfd");
            std::abort();
        }
    }

private:
    int Fd_ = -1;
    std::string Name_;
};

// The bytes of the file under name; empty when there is none.
inline std::string ReadAll(const std::string& name)
{
    std::string bytes;
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char buffer[65536];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, size_t(got));
    ::close(fd);
    return bytes;
}

// A folder of this process's own for the outputs, in /dev/shm (memory) where there is one; removed
// when the process ends.
inline const std::string& OutputFolder()
{
    struct TFolder {
        TFolder()
        {
            const char* const parents[] = { "/dev/shm", std::getenv("TMPDIR"), "/tmp" };
            for (const char* parent : parents) {
                if (!parent)
                    continue;
                std::string pattern = std::string(parent) + "/anulex-fuzz-XXXXXX";
                if (::mkdtemp(pattern.data())) {
                    Name = pattern;
                    return;
                }
            }
            std::perror("mkdtemp");
            std::abort();
        }
        ~TFolder() { ::rmdir(Name.c_str()); }
        std::string Name;
    };
    static const TFolder folder;
    return folder.Name;
}

// The output of a save: a regular file in OutputFolder(), since a save writes a new file beside
// its target and renames it over the target, which no name under /proc/self/fd can take. A save
// that fails removes its new file; the bytes it had written are kept for Bytes.
class TOutputFile {
public:
    explicit TOutputFile(const char* label)
        : Name_(OutputFolder() + "/" + label)
    {
    }
    ~TOutputFile() { ::unlink(Name_.c_str()); }
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    const std::string& Name() const { return Name_; }

    // Removes the file before a run, and watches this thread's next failing save for its bytes.
    void Clear()
    {
        ::unlink(Name_.c_str());
        Discarded_.clear();
        Seen_ = false;
        SetDiscardObserverForTests([this](const std::string& name) {
            Discarded_ = ReadAll(name);
            Seen_ = true;
        });
    }

    // What the last save wrote: the bytes it threw away when it failed, else the file.
    std::string Bytes() const { return Seen_ ? Discarded_ : ReadAll(Name_); }

private:
    std::string Name_;
    std::string Discarded_;
    bool Seen_ = false;
};

// Called once per process: output files may not grow past OutputLimitBytes, and the signal that
// such a write would raise is ignored so that the write fails instead.
inline void LimitOutputSize()
{
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit { OutputLimitBytes, OutputLimitBytes };
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

[[noreturn]] inline void Finding(std::string_view what)
{
    std::fprintf(stderr, "FINDING: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

// Whether text is one of the run-time fault texts.
inline bool IsFaultText(std::string_view text)
{
    static constexpr std::string_view known[] = { msg::FileNotFound, msg::FileAccessDenied,
        msg::InvalidFilename, msg::TooManyOpenFiles, msg::ReadBeyondEnd, msg::DiskFull,
        msg::RangeCheckError, msg::IntegerOverflow, msg::DivisionByZero, msg::OutOfMemory };
    for (std::string_view k : known)
        if (text == k)
            return true;
    constexpr std::string_view io = "I/O error ";
    if (text.size() > io.size() && text.substr(0, io.size()) == io)
        return true;
    return false;
}

// A message shown to the user as a refusal must be one.
inline void CheckRefusal(std::string_view text)
{
    if (text.substr(0, 7) != "ERROR: ")
        Finding(std::string("a message that is no refusal: ") + std::string(text));
}

// The lowest free file descriptor; a run that leaves a file open moves it up.
inline int LowestFreeFd()
{
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror("open /dev/null");
        std::abort();
    }
    ::close(fd);
    return fd;
}

// Runs job; a fault with a run-time text and bad_alloc are expected outcomes. Anything else that
// escapes, and any file left open afterwards, is a finding.
template <typename Job> void RunExpectingFaults(Job&& job)
{
    const int before = LowestFreeFd();
    try {
        job();
    } catch (const TFault& fault) {
        if (!IsFaultText(fault.what()))
            Finding(std::string("a fault whose text is not a run-time text: ") + fault.what());
    } catch (const std::bad_alloc&) {
    } catch (const std::exception& other) {
        Finding(std::string("an exception other than a fault: ") + other.what());
    } catch (...) {
        Finding("an exception of unknown type");
    }
    if (LowestFreeFd() != before)
        Finding("a file was left open");
}

} // namespace anulex::fuzz
