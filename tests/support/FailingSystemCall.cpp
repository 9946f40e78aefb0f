/*
 * Runs a piece of code in a forked child in which one system call number returns a chosen errno.
 * The child installs the filter, runs the callback and sends the resulting text through a pipe;
 * the parent drains the pipe and then reads the exit status. Only exit status 0 makes the text
 * count.
 */
#include "support/FailingSystemCall.h"

#include <cstddef>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace anulex::test {

namespace {
    bool FailCall(long SystemCall, int Error)
    {
        // A matching number falls through to the errno return; otherwise the jump skips that one
        // instruction and lands on the allow. The errno travels in the low 16 bits of the return
        // value.
        sock_filter program[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(SystemCall), 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (uint32_t(Error) & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog filter { static_cast<unsigned short>(sizeof program / sizeof program[0]),
            program };
        // Without privileges the kernel accepts a filter only after no-new-privs is set, so this
        // order matters.
        return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
            && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
    }
}

std::optional<std::string> InChildWhereCallFails(
    long SystemCall, int Error, const std::function<std::string()>& Body)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        ::close(fds[0]);
        int status = 1;
        if (FailCall(SystemCall, Error)) {
            const std::string text = Body();
            // The write happens under the filter too, so making write itself fail always ends in
            // nullopt.
            status = ::write(fds[1], text.data(), text.size()) == ssize_t(text.size()) ? 0 : 1;
        }
        ::_exit(status);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[256];
    // Read to the end before waiting: a child with more text than the pipe holds blocks until
    // someone reads. The loop ends because the parent has closed its own writing end.
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(got));
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

} // namespace anulex::test
