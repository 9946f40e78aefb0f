// anulex-iofloor SOURCE OUTPUT BYTES [--stream]: the I/O floor of a job. Reads the whole source
// into memory and writes BYTES bytes to OUTPUT, computing nothing, so that a whole-process time of
// the real job can be set against what its reads and writes alone cost on the same machine in the
// same run. The buffer gets the same huge-page advice as the save's strip cache. That is the floor
// of a job that needs the whole source at hand (the save reads it along circles and radii).
// With --stream, the floor of a job that passes the bytes through: one buffer of 1 MiB, filled
// from the source and written out again, as often as it takes.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void Fail(const char* what, const char* name)
{
    std::fprintf(stderr, "anulex-iofloor: %s %s: %s\n", what, name, std::strerror(errno));
    std::exit(2);
}

void* Allocate(size_t bytes)
{
    constexpr size_t huge = size_t(2) << 20;
    size_t rounded = (bytes + huge - 1) / huge * huge;
    void* p = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        std::fprintf(stderr, "anulex-iofloor: out of memory\n");
        std::exit(2);
    }
    madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

} // namespace

int main(int argc, char** argv)
{
    const bool stream = argc == 5 && std::strcmp(argv[4], "--stream") == 0;
    if (argc != 4 && !stream) {
        std::fprintf(stderr, "usage: anulex-iofloor SOURCE OUTPUT BYTES [--stream]\n");
        return 64;
    }
    const long long outBytes = std::atoll(argv[3]);
    int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (in < 0)
        Fail("cannot open", argv[1]);
    struct stat info { };
    if (fstat(in, &info) != 0)
        Fail("cannot stat", argv[1]);
    size_t size = size_t(info.st_size);
    if (stream) {
        constexpr size_t chunk = size_t(1) << 20;
        static char buffer[chunk];
        int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out < 0)
            Fail("cannot create", argv[2]);
        size_t read = 0, written = 0;
        while (read < size || written < size_t(outBytes)) {
            size_t n = std::min(chunk, size - read);
            if (n > 0) {
                ssize_t got = pread(in, buffer, n, off_t(read));
                if (got <= 0)
                    Fail("cannot read", argv[1]);
                read += size_t(got);
            }
            size_t m = std::min(chunk, size_t(outBytes) - written);
            if (m > 0) {
                ssize_t put = pwrite(out, buffer, m, off_t(written));
                if (put <= 0)
                    Fail("cannot write", argv[2]);
                written += size_t(put);
            }
        }
        if (close(out) != 0)
            Fail("cannot close", argv[2]);
        return 0;
    }
    size_t bufBytes = size > size_t(outBytes) ? size : size_t(outBytes);
    auto* buffer = static_cast<char*>(Allocate(bufBytes));
    for (size_t done = 0; done < size;) {
        ssize_t got = pread(in, buffer + done, size - done, off_t(done));
        if (got <= 0)
            Fail("cannot read", argv[1]);
        done += size_t(got);
    }
    close(in);
    int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0)
        Fail("cannot create", argv[2]);
    for (size_t done = 0; done < size_t(outBytes);) {
        ssize_t put = pwrite(out, buffer + done, size_t(outBytes) - done, off_t(done));
        if (put <= 0)
            Fail("cannot write", argv[2]);
        done += size_t(put);
    }
    if (close(out) != 0)
        Fail("cannot close", argv[2]);
    return 0;
}
