#include "cli/Cli.h"

#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <unistd.h>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    anulex::TCliOptions options;
    options.ErrIsTerminal = ::isatty(STDERR_FILENO) == 1;
    int status = anulex::runCli(args, std::cout, std::cerr, options);
    // What stdout still holds must reach it, and so must its close, which is where some file
    // systems report a failed write. A failure is the command's fault, unless it has one already.
    errno = 0;
    std::cout.flush();
    bool written = static_cast<bool>(std::cout) && std::fflush(stdout) == 0;
    int error = written ? 0 : errno;
    // A stdout that was never open loses nothing at its close (a write to it fails on its own).
    if (written && ::close(STDOUT_FILENO) != 0 && errno != EINTR && errno != EBADF) {
        written = false;
        error = errno;
    }
    if (!written && status != anulex::CliFault) {
        std::cerr << anulex::msg::CliPrefix << anulex::IoErrorText(error != 0 ? error : ENOSPC)
                  << '\n';
        status = anulex::CliFault;
    }
    return status;
}
