#pragma once
// A pipe that a thread fills with given bytes and then closes, as a shell's `cat file |` would:
// the reading end is open under Name() ("/dev/fd/N"), for code that opens sources by name.
#include "support/TestFiles.h"

#include <csignal>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace anulex::test {

class TPipeSource {
public:
    explicit TPipeSource(TBytes bytes)
    {
        int ends[2];
        if (::pipe(ends) != 0)
            throw std::runtime_error("no pipe");
        Read_ = ends[0];
        Writer_ = std::thread([write = ends[1], bytes = std::move(bytes)] {
            // A reader that stops early must not end the test through SIGPIPE.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            size_t done = 0;
            while (done < bytes.size()) {
                ssize_t put = ::write(write, bytes.data() + done, bytes.size() - done);
                if (put <= 0)
                    break;
                done += size_t(put);
            }
            ::close(write);
        });
    }
    ~TPipeSource()
    {
        ::close(Read_);
        Writer_.join();
    }
    TPipeSource(const TPipeSource&) = delete;
    TPipeSource& operator=(const TPipeSource&) = delete;

    std::string Name() const { return "/dev/fd/" + std::to_string(Read_); }

private:
    int Read_ = -1;
    std::thread Writer_;
};

} // namespace anulex::test
