// anulex-quality: our side of bench/quality/run.
//   anulex-quality source OUT.ppm                the analytic pattern rendered into a 3400 x 3400
//                                                RGB source, 8 x 8 points per pixel in the ring
//   anulex-quality ideal COLUMNS ROWS OUT.f32     the ideal strip: the pattern's mean over each
//                                                strip pixel's footprint, RGB float32, 0..255
//   anulex-quality unwrap SRC.ppm COLUMNS ROWS MODE OUT.ppm [--runs N] [--threads N]
//                 [--ring CX,CY,INNER,OUTER] [--rotate]
//                                                our unwrap (MODE nearest, bilinear, bicubic,
//                                                bspline, antialias, antialias-bicubic,
//                                                antialias-bspline); prints the median
//                                                time of UnwrapImage in ms, and the whole run's
//                                                (the source mapped into memory, the strip
//                                                written with one call)
// The ring of the quality runs is centre (1700.37, 1699.81), radii 400 to 1650, with the classic
// angles (column c at 2 pi c / COLUMNS, row k at radius 400 + 1250 k / ROWS).
#include "core/sampling/Sampling.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace anulex;
constexpr double Pi = std::numbers::pi;
constexpr int Size = 3400;
constexpr double CX = 1700.37, CY = 1699.81, R0 = 400, R1 = 1650;

double Smoothstep(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// The pattern is a sum of terms g(angle) x h(radius) per channel, with g = cos(m a + phase), so
// that a footprint's mean is the product of the two means.
struct TTerm {
    int Channel;
    double Weight;
    int M; // angular frequency; 0: g = 1
    double Phase;
    int Radial; // which h
};
double RadialFunction(int which, double r)
{
    switch (which) {
    case 0:
        return 1;
    case 1:
        return (r - 1025) / 625; // a gradient across the ring
    case 2:
        return std::cos(2 * Pi * r / 48);
    case 3:
        return std::cos(2 * Pi * r / 9); // a radial grating
    case 4:
        return Smoothstep((r - 1350) / 200); // fine angular detail near the outer circle
    case 5: {
        // A zone ring near the inner circle: 0.3 cycles per pixel at radius 400, slowing outward.
        double t = r - 400;
        double phase = 2 * Pi * (0.02 * t + 28 * (1 - std::exp(-t / 100)));
        return (1 - Smoothstep((r - 400) / 400)) * std::cos(phase);
    }
    default:
        return std::exp(-(r - 400) / 150);
    }
}
const TTerm Terms[] = {
    { 0, 0.45, 0, 0, 0 },
    { 0, 0.2, 1, 0, 0 },
    { 0, 0.15, 0, 0, 1 },
    { 0, 0.1, 24, 0, 2 },
    { 1, 0.5, 0, 0, 0 },
    { 1, 0.15, 240, 0.3, 0 },
    { 1, 0.12, 0, 0, 3 },
    { 1, 0.1, 3000, 0, 4 },
    { 2, 0.5, 0, 0, 0 },
    { 2, 0.25, 0, 0, 5 },
    { 2, 0.12, 600, 1.1, 6 },
};

void Pattern(double x, double y, double* rgb)
{
    double dx = x - CX, dy = y - CY;
    double r = std::hypot(dx, dy), a = std::atan2(dx, dy);
    rgb[0] = rgb[1] = rgb[2] = 0;
    for (const TTerm& t : Terms)
        rgb[t.Channel] += t.Weight * (t.M == 0 ? 1 : std::cos(t.M * a + t.Phase))
            * RadialFunction(t.Radial, r);
}

template <typename F> void Parallel(int n, int threads, F f)
{
    std::atomic<int> next { 0 };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i = next++; i < n; i = next++)
                f(i);
        });
    for (auto& t : pool)
        t.join();
}

unsigned char ToByte(double v)
{
    return (unsigned char)std::lround(std::clamp(v * 255, 0.0, 255.0));
}

bool WritePpm(const char* name, int w, int h, const unsigned char* data)
{
    FILE* f = std::fopen(name, "wb");
    if (!f)
        return false;
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    bool ok = std::fwrite(data, 1, size_t(w) * h * 3, f) == size_t(w) * h * 3;
    return std::fclose(f) == 0 && ok;
}

// A binary PPM mapped into memory (no copy): the pixels start at Pixels.
struct TMappedPpm {
    int W = 0, H = 0;
    const unsigned char* Pixels = nullptr;
    void* Base = MAP_FAILED;
    size_t Size = 0;

    ~TMappedPpm()
    {
        if (Base != MAP_FAILED)
            munmap(Base, Size);
    }
    bool Open(const char* name)
    {
        int fd = open(name, O_RDONLY);
        if (fd < 0)
            return false;
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_size > 0) {
            Size = size_t(st.st_size);
            Base = mmap(nullptr, Size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        }
        close(fd);
        if (Base == MAP_FAILED)
            return false;
        // "P6", width, height, 255, each after white space, then one white-space byte.
        const char* p = static_cast<const char*>(Base);
        const char* end = p + Size;
        if (Size < 2 || p[0] != 'P' || p[1] != '6')
            return false;
        p += 2;
        long v[3];
        for (long& n : v) {
            while (p < end && std::isspace((unsigned char)*p))
                ++p;
            n = 0;
            while (p < end && *p >= '0' && *p <= '9' && n < 1000000)
                n = n * 10 + (*p++ - '0');
        }
        if (p >= end || v[2] != 255 || v[0] < 1 || v[1] < 1)
            return false;
        ++p;
        W = int(v[0]);
        H = int(v[1]);
        Pixels = reinterpret_cast<const unsigned char*>(p);
        return size_t(end - p) >= size_t(W) * H * 3;
    }
};

int Source(const char* out)
{
    std::vector<unsigned char> img(size_t(Size) * Size * 3);
    Parallel(Size, int(std::thread::hardware_concurrency() > 8 ? 8 : 4), [&](int row) {
        int j = row + 1;
        for (int i = 1; i <= Size; ++i) {
            double r = std::hypot(i - CX, j - CY);
            int s = r > R0 - 12 && r < R1 + 12 ? 8 : 2;
            double sum[3] = {}, v[3];
            for (int q = 0; q < s; ++q)
                for (int p = 0; p < s; ++p) {
                    Pattern(i - 0.5 + (p + 0.5) / s, j - 0.5 + (q + 0.5) / s, v);
                    for (int c = 0; c < 3; ++c)
                        sum[c] += v[c];
                }
            for (int c = 0; c < 3; ++c)
                img[(size_t(row) * Size + size_t(i - 1)) * 3 + size_t(c)]
                    = ToByte(sum[c] / (s * s));
        }
    });
    return WritePpm(out, Size, Size, img.data()) ? 0 : 1;
}

// The mean of cos(m a + phase) over [a0, a1].
double AngularMean(int m, double phase, double a0, double a1)
{
    if (m == 0)
        return 1;
    return (std::sin(m * a1 + phase) - std::sin(m * a0 + phase)) / (m * (a1 - a0));
}

int Ideal(int columns, int rows, const char* out)
{
    const int nt = int(sizeof Terms / sizeof Terms[0]);
    std::vector<double> g(size_t(nt) * columns), h(size_t(nt) * rows);
    const double step = 2 * Pi / columns, radial = (R1 - R0) / rows;
    for (int t = 0; t < nt; ++t) {
        for (int c = 1; c <= columns; ++c)
            g[size_t(t) * columns + size_t(c - 1)]
                = AngularMean(Terms[t].M, Terms[t].Phase, step * (c - 0.5), step * (c + 0.5));
        for (int k = 1; k <= rows; ++k) {
            // 64-point midpoint rule over the row's radii (each term is smooth within a row).
            double sum = 0;
            for (int p = 0; p < 64; ++p)
                sum += RadialFunction(Terms[t].Radial, R0 + radial * (k - 0.5 + (p + 0.5) / 64));
            h[size_t(t) * rows + size_t(k - 1)] = sum / 64;
        }
    }
    std::vector<float> img(size_t(columns) * rows * 3, 0.0f);
    Parallel(rows, 8, [&](int k) {
        for (int c = 0; c < columns; ++c) {
            double v[3] = {};
            for (int t = 0; t < nt; ++t)
                v[Terms[t].Channel] += Terms[t].Weight * g[size_t(t) * columns + size_t(c)]
                    * h[size_t(t) * rows + size_t(k)];
            for (int ch = 0; ch < 3; ++ch)
                img[(size_t(k) * columns + size_t(c)) * 3 + size_t(ch)] = float(v[ch] * 255);
        }
    });
    FILE* f = std::fopen(out, "wb");
    if (!f)
        return 1;
    bool ok = std::fwrite(img.data(), sizeof(float), img.size(), f) == img.size();
    return std::fclose(f) == 0 && ok ? 0 : 1;
}

int Unwrap(int argc, char** argv)
{
    auto t0 = std::chrono::steady_clock::now();
    const char* src = argv[2];
    int columns = std::atoi(argv[3]), rows = std::atoi(argv[4]);
    std::string mode = argv[5];
    const char* out = argv[6];
    int runs = 1, threads = 0;
    TRingGeometry g;
    g.CentreX = CX;
    g.CentreY = CY;
    g.Inner = R0;
    g.Outer = R1;
    g.Rows = rows;
    g.Columns = columns;
    TSamplingOptions o;
    for (int i = 7; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--ring") && i + 1 < argc)
            std::sscanf(argv[++i], "%lf,%lf,%lf,%lf", &g.CentreX, &g.CentreY, &g.Inner, &g.Outer);
        else if (!std::strcmp(argv[i], "--rotate"))
            o.Rotate = true;
    }
    if (mode == "nearest")
        o.Interpolation = TInterpolation::Nearest;
    else if (mode == "bilinear" || mode == "antialias")
        o.Interpolation = TInterpolation::Bilinear;
    else if (mode == "bspline" || mode == "antialias-bspline")
        o.Interpolation = TInterpolation::BSpline;
    else
        o.Interpolation = TInterpolation::Bicubic;
    o.Antialias = mode.rfind("antialias", 0) == 0;
    TMappedPpm ppm;
    if (!ppm.Open(src)) {
        std::fprintf(stderr, "anulex-quality: cannot read %s\n", src);
        return 1;
    }
    TImageView v;
    v.Width = ppm.W;
    v.Height = ppm.H;
    v.Channels = 3;
    v.Bits = 8;
    v.Stride = ptrdiff_t(ppm.W) * 3;
    v.Data = ppm.Pixels;
    TStripImage strip;
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
        auto a = std::chrono::steady_clock::now();
        UnwrapImage(v, g, o, strip, threads);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a)
                         .count());
    }
    std::sort(ms.begin(), ms.end());
    if (!WritePpm(out, strip.Width, strip.Height, strip.Samples8.data()))
        return 1;
    double whole
        = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("unwrap_ms %.2f whole_ms %.2f\n", ms[ms.size() / 2], whole);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && !std::strcmp(argv[1], "source"))
        return Source(argv[2]);
    if (argc == 5 && !std::strcmp(argv[1], "ideal"))
        return Ideal(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    if (argc >= 7 && !std::strcmp(argv[1], "unwrap"))
        return Unwrap(argc, argv);
    std::fprintf(stderr,
        "usage: anulex-quality source OUT.ppm | ideal COLUMNS ROWS OUT.f32 |\n"
        "       unwrap SRC.ppm COLUMNS ROWS MODE OUT.ppm [--runs N] [--threads N] "
        "[--ring CX,CY,INNER,OUTER] [--rotate]\n");
    return 64;
}
