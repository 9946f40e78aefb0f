#pragma once
// A full disk without a full disk: for the guard's lifetime no file of this process may grow past
// the given number of bytes. A write beyond it fails with EFBIG, which the run time reports as
// "Disk full", exactly as a device without space would. The signal that such a write raises is
// ignored meanwhile, so that the write fails instead of ending the process.
//
// /dev/full is the other way to a full device, but not every machine has it; a test that writes to
// the name when the device is missing would create an ordinary file in /dev. FullDeviceExists says
// whether it is the device.
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace anulex::test {

class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &Saved_);
        Handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = Saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &Saved_);
        std::signal(SIGXFSZ, Handler_);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit Saved_ {};
    void (*Handler_)(int) = SIG_DFL;
};

inline bool FullDeviceExists()
{
    struct stat info { };
    return ::stat("/dev/full", &info) == 0 && S_ISCHR(info.st_mode);
}

} // namespace anulex::test
