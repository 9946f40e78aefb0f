// anulex-mapfloor: the floor of a save, the I/O that the job must do with a trivial gather. It
// maps the source file (or reads it with one read), takes for every strip pixel the source pixel
// that the save takes, and writes the strip's bytes. Nothing is checked, converted or laid out:
// the pixels go first, then zeros up to BYTES (the size of the save's own file), so that the
// whole-process time of a save can be set against it in the same run, and its pixels compared
// with the save's.
//
//   anulex-mapfloor [--threads N] [--read] GEOMETRY SOURCE OUTPUT
//   anulex-mapfloor [--threads N] GEOMETRY -o DIR SOURCE...
//
// GEOMETRY is CX,CY,INNER,OUTER,HEIGHT,WIDTH,ROTATE,SRCW,SRCH,OFFSET,BYTES: the ring and strip
// size as the save takes them, the sources' width and height (RGB, 8 bits, rows one after another
// from OFFSET, as bench/compare-peers writes them) and the size of the save's output.
//
// One source: the strip's rows are gathered on N threads (8 by default, as many as the save
// uses) while the main thread writes the finished rows in order; with one thread, gathered, then
// written with one write. Several sources (-o DIR): a batch, N threads each taking the next file,
// reading it whole with one read, gathering its strip on that thread and writing
// DIR/<stem>.strip.tif.
#include "core/unwrapping/Geometry.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what, const std::string& name)
{
    std::fprintf(stderr, "anulex-mapfloor: %s %s: %s\n", what, name.c_str(), std::strerror(errno));
    std::exit(2);
}

[[noreturn]] void Usage()
{
    std::fprintf(stderr,
        "usage: anulex-mapfloor [--threads N] [--read] "
        "CX,CY,INNER,OUTER,HEIGHT,WIDTH,ROTATE,SRCW,SRCH,OFFSET,BYTES SOURCE OUTPUT\n"
        "       anulex-mapfloor [--threads N] GEOMETRY -o DIR SOURCE...\n");
    std::exit(64);
}

struct TFloorGeometry {
    int Width = 0, Height = 0; // the strip's columns and rows
    bool Rotate = false;
    int SrcW = 0, SrcH = 0;
    size_t Offset = 0, Bytes = 0;
    int CentreX = 0, CentreY = 0;
    std::vector<double> Sin, Cos, Radius; // per strip column (from 1), per strip row (from 1)
    int OutW() const { return Rotate ? Height : Width; }
    int OutH() const { return Rotate ? Width : Height; }
    size_t PixelBytes() const { return size_t(OutW()) * size_t(OutH()) * 3; }
};

// The save's own geometry set up for the strip, and per-column and per-row tables of the same
// doubles as its mapping, so that the floor picks the same pixels.
TFloorGeometry ParseGeometry(const char* text)
{
    long long v[11];
    const char* p = text;
    for (int i = 0; i < 11; ++i) {
        char* end = nullptr;
        v[i] = std::strtoll(p, &end, 10);
        if (end == p || (i < 10 && *end != ',') || (i == 10 && *end != '\0'))
            Usage();
        p = end + 1;
    }
    anulex::TUnwrapGeometry g;
    g.CentreX = int32_t(v[0]);
    g.CentreY = int32_t(v[1]);
    g.Inner = int32_t(v[2]);
    g.Outer = int32_t(v[3]);
    TFloorGeometry f;
    f.Height = int(v[4]);
    f.Width = int(v[5]);
    f.Rotate = v[6] != 0;
    f.SrcW = int(v[7]);
    f.SrcH = int(v[8]);
    f.Offset = size_t(v[9]);
    f.Bytes = size_t(v[10]);
    f.CentreX = g.CentreX;
    f.CentreY = g.CentreY;
    g.Setup(int16_t(f.Height), int16_t(f.Width));
    f.Sin.resize(size_t(f.Width) + 1);
    f.Cos.resize(size_t(f.Width) + 1);
    for (int c = 1; c <= f.Width; ++c) {
        double a = g.AngleStep * double(c);
        f.Sin[size_t(c)] = std::sin(a);
        f.Cos[size_t(c)] = std::cos(a);
    }
    f.Radius.resize(size_t(f.Height) + 1);
    for (int k = 1; k <= f.Height; ++k)
        f.Radius[size_t(k)] = double(g.Inner) + g.RadialStep * double(k);
    if (f.Bytes < f.PixelBytes())
        f.Bytes = f.PixelBytes();
    return f;
}

// Output rows [first, last) of the strip, from the source's pixels at src.
void Gather(const TFloorGeometry& f, const uint8_t* src, uint8_t* out, int first, int last)
{
    const size_t rowBytes = size_t(f.SrcW) * 3;
    const int outW = f.OutW();
    for (int Y = first; Y < last; ++Y) {
        uint8_t* o = out + size_t(Y) * size_t(outW) * 3;
        for (int X = 0; X < outW; ++X, o += 3) {
            // Rotated, an output row is one strip column read from the inner to the outer circle.
            size_t c = size_t(f.Rotate ? f.Width - Y : X + 1);
            size_t k = size_t(f.Rotate ? X + 1 : Y + 1);
            double r = f.Radius[k];
            long x = std::lrint(double(f.CentreX) + r * f.Sin[c]);
            long y = std::lrint(double(f.CentreY) + r * f.Cos[c]);
            if (x >= 1 && x <= f.SrcW && y >= 1 && y <= f.SrcH) {
                const uint8_t* s = src + size_t(y - 1) * rowBytes + size_t(x - 1) * 3;
                o[0] = s[0];
                o[1] = s[1];
                o[2] = s[2];
            } else {
                o[0] = o[1] = o[2] = 0;
            }
        }
    }
}

void ReadAll(int fd, uint8_t* to, size_t size, const std::string& name)
{
    for (size_t done = 0; done < size;) {
        ssize_t got = pread(fd, to + done, size - done, off_t(done));
        if (got <= 0)
            Fail("cannot read", name);
        done += size_t(got);
    }
}

class TWriter {
public:
    explicit TWriter(const std::string& name)
        : Name_(name)
        , Fd_(open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666))
    {
        if (Fd_ < 0)
            Fail("cannot create", Name_);
    }
    void Write(const uint8_t* from, size_t size)
    {
        for (size_t done = 0; done < size;) {
            ssize_t put = write(Fd_, from + done, size - done);
            if (put <= 0)
                Fail("cannot write", Name_);
            done += size_t(put);
        }
    }
    void Close()
    {
        if (close(Fd_) != 0)
            Fail("cannot close", Name_);
    }

private:
    std::string Name_;
    int Fd_;
};

void WriteAll(const std::string& name, const uint8_t* from, size_t size)
{
    TWriter writer(name);
    writer.Write(from, size);
    writer.Close();
}

// Fresh zero pages with the same huge-page advice as the save's strip cache.
uint8_t* Allocate(size_t bytes)
{
    constexpr size_t huge = size_t(2) << 20;
    size_t rounded = (bytes + huge - 1) / huge * huge;
    void* p = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        std::fprintf(stderr, "anulex-mapfloor: out of memory\n");
        std::exit(2);
    }
    madvise(p, rounded, MADV_HUGEPAGE);
    return static_cast<uint8_t*>(p);
}

size_t SizeOf(int fd, const std::string& name)
{
    struct stat info { };
    if (fstat(fd, &info) != 0)
        Fail("cannot stat", name);
    return size_t(info.st_size);
}

int OneSource(const TFloorGeometry& f, int threads, bool read, const std::string& source,
    const std::string& output)
{
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        Fail("cannot open", source);
    const size_t size = SizeOf(in, source);
    if (size < f.Offset + size_t(f.SrcW) * size_t(f.SrcH) * 3) {
        std::fprintf(stderr, "anulex-mapfloor: %s is shorter than its pixels\n", source.c_str());
        return 2;
    }
    const uint8_t* base;
    if (read) {
        uint8_t* whole = Allocate(size);
        ReadAll(in, whole, size, source);
        base = whole;
    } else {
        void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, in, 0);
        if (p == MAP_FAILED)
            Fail("cannot map", source);
        base = static_cast<const uint8_t*>(p);
    }
    close(in);
    // Only the pixels are gathered; the rest of the fresh pages stays zero.
    uint8_t* out = Allocate(f.Bytes);
    const uint8_t* src = base + f.Offset;
    const int rows = f.OutH();
    if (threads <= 1) {
        Gather(f, src, out, 0, rows);
        WriteAll(output, out, f.Bytes);
        return 0;
    }
    // N threads gather blocks of rows in turn while this thread writes the finished blocks in
    // order, so that the gather and the writes overlap, as in the save.
    constexpr int block = 32;
    const int blocks = (rows + block - 1) / block;
    std::vector<std::atomic<bool>> done(static_cast<size_t>(blocks));
    std::atomic<int> next { 0 };
    auto work = [&] {
        for (int b; (b = next.fetch_add(1)) < blocks;) {
            Gather(f, src, out, b * block, std::min(rows, (b + 1) * block));
            done[size_t(b)].store(true, std::memory_order_release);
            done[size_t(b)].notify_one();
        }
    };
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back(work);
    TWriter writer(output);
    const size_t rowBytes = size_t(f.OutW()) * 3;
    for (int b = 0; b < blocks; ++b) {
        done[size_t(b)].wait(false, std::memory_order_acquire);
        size_t first = size_t(b) * block * rowBytes;
        size_t last = b + 1 == blocks ? f.Bytes : size_t(b + 1) * block * rowBytes;
        writer.Write(out + first, last - first);
    }
    for (auto& t : pool)
        t.join();
    writer.Close();
    return 0;
}

int Batch(const TFloorGeometry& f, int threads, const std::string& dir,
    const std::vector<std::string>& sources)
{
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
        Fail("cannot make", dir);
    std::atomic<size_t> next { 0 };
    auto work = [&] {
        // One buffer for the file and one for the strip on each thread, reused from file to file.
        std::vector<uint8_t> file;
        std::vector<uint8_t> strip(f.Bytes);
        for (size_t i; (i = next.fetch_add(1)) < sources.size();) {
            const std::string& source = sources[i];
            int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
            if (in < 0)
                Fail("cannot open", source);
            size_t size = SizeOf(in, source);
            if (size < f.Offset + size_t(f.SrcW) * size_t(f.SrcH) * 3) {
                std::fprintf(
                    stderr, "anulex-mapfloor: %s is shorter than its pixels\n", source.c_str());
                std::exit(2);
            }
            file.resize(size);
            ReadAll(in, file.data(), size, source);
            close(in);
            Gather(f, file.data() + f.Offset, strip.data(), 0, f.OutH());
            std::string stem = source.substr(source.find_last_of('/') + 1);
            stem = stem.substr(0, stem.find_last_of('.'));
            WriteAll(dir + "/" + stem + ".strip.tif", strip.data(), f.Bytes);
        }
    };
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i)
        pool.emplace_back(work);
    work();
    for (auto& t : pool)
        t.join();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int threads = 8;
    bool read = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            threads = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--read") == 0)
            read = true;
        else
            Usage();
    }
    if (argc - i < 3)
        Usage();
    const TFloorGeometry f = ParseGeometry(argv[i++]);
    if (std::strcmp(argv[i], "-o") == 0) {
        std::string dir = argv[i + 1];
        std::vector<std::string> sources(argv + i + 2, argv + argc);
        if (sources.empty())
            Usage();
        return Batch(f, threads, dir, sources);
    }
    if (argc - i != 2)
        Usage();
    return OneSource(f, threads, read, argv[i], argv[i + 1]);
}
