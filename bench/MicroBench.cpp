// Micro-benchmarks of the core's hot loops: the per-pixel mapping, the save per output pixel, the
// PPM writers per byte, and the image window's decimated read (every R-th pixel of every R-th row
// through GetPixel) against reading the same file once. Run: build/release/bench/anulex_bench.
#include "BenchFiles.h"

#include "core/fastpath/FastPpm.h"
#include "core/fastpath/FastUnwrap.h"
#include "core/fastpath/RingMapping.h"
#include "core/fastpath/Sampler.h"
#include "core/imagefiles/Imgfiles.h"
#include "core/ppm/ConvertToPpm.h"
#include "core/runtime/ByteFile.h"
#include "core/unwrapping/ConvertUnwrapped.h"
#include "core/unwrapping/Geometry.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace anulex;
using anulex::bench::BenchDir;

namespace {

// The source files, made once per size and kept for the whole run.
const std::string& Source(int Width, int Height, bool Grey, int RowsPerStrip)
{
    static std::map<std::string, std::string> made;
    std::string key = std::to_string(Width) + "x" + std::to_string(Height) + (Grey ? "g" : "c")
        + std::to_string(RowsPerStrip);
    auto it = made.find(key);
    if (it == made.end()) {
        std::string name = BenchDir() + "/src-" + key + ".tif";
        anulex::bench::WriteBenchTiff(name, Width, Height, Grey, RowsPerStrip);
        it = made.emplace(key, name).first;
    }
    return it->second;
}

// The ring that the image window proposes for a W x H file: centre in the middle, inner radius a
// quarter and outer radius a half of the mean side.
TUnwrapGeometry DefaultRing(int Width, int Height)
{
    TUnwrapGeometry g;
    g.CentreX = Width / 2;
    g.CentreY = Height / 2;
    int maxRadius = (Width + Height) / 2;
    g.Inner = maxRadius / 4;
    g.Outer = maxRadius / 2;
    return g;
}

// One mapping per strip pixel, the way the plain save evaluates it (a sine and a cosine each).
void BM_MapPerPixel(benchmark::State& state)
{
    TUnwrapGeometry g = DefaultRing(3400, 3400);
    const int rows = 1000, columns = 5952;
    g.Setup(rows, columns);
    int16_t c = 1;
    for (auto _ : state) {
        int64_t sum = 0;
        for (int16_t k = 1; k <= rows; ++k) {
            int16_t x, y;
            g.UnwrapToSource(c, k, x, y);
            sum += x + y;
        }
        benchmark::DoNotOptimize(sum);
        c = int16_t(c % columns + 1);
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_MapPerPixel);

// The same mapping from the per-column and per-row tables of the fast save.
void BM_MapFromTables(benchmark::State& state)
{
    TUnwrapGeometry g = DefaultRing(3400, 3400);
    const int rows = 1000, columns = 5952;
    g.Setup(rows, columns);
    TExactRingMapping table(g, rows, columns);
    int c = 1;
    for (auto _ : state) {
        int64_t sum = 0;
        for (int k = 1; k <= rows; ++k) {
            int x = 0, y = 0;
            table.Map(c, k, x, y);
            sum += x + y;
        }
        benchmark::DoNotOptimize(sum);
        c = c % columns + 1;
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_MapFromTables);

// The whole save of Width x Height (strip columns x rows) from a W x H source, per output pixel.
// Mode 0: the fast save as the program runs it; 1: the fast save on one thread; 2: the plain
// per-pixel loop (the reference).
void Save(benchmark::State& state, int SrcW, int SrcH, bool Grey, int16_t Height, int16_t Width)
{
    const std::string& src = Source(SrcW, SrcH, Grey, 1);
    const std::string out = BenchDir() + "/save.tif";
    TUnwrapGeometry g = DefaultRing(SrcW, SrcH);
    TCommandUi ui;
    TFastPathSettings settings = DefaultFastPathSettings();
    if (state.range(0) == 1)
        settings.Threads = 1;
    settings.Reference = state.range(0) == 2;
    for (auto _ : state) {
        std::remove(out.c_str());
        ConvertUnwrapped(g, src, out, Height, Width, true, true, ui, settings);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(Height) * Width);
}
void BM_SaveSmallDefault(benchmark::State& state) { Save(state, 1000, 700, false, 76, 384); }
BENCHMARK(BM_SaveSmallDefault)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
void BM_SaveW2(benchmark::State& state) { Save(state, 3400, 3400, false, 1000, 5952); }
BENCHMARK(BM_SaveW2)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
void BM_SaveW2Grey(benchmark::State& state) { Save(state, 3400, 3400, true, 1000, 5952); }
BENCHMARK(BM_SaveW2Grey)->Arg(0)->Unit(benchmark::kMillisecond);

// The PPM writer per byte: strips of 10200 bytes (one row of a 3400-pixel RGB image).
void PpmWriter(benchmark::State& state, TImageKind Variant)
{
    std::vector<uint8_t> strip;
    anulex::bench::PatternRow(strip, 3400, 7, false);
    const int strips = int(state.range(0));
    const std::string out = BenchDir() + "/out.ppm";
    for (auto _ : state) {
        auto ppm = std::make_unique<TPpmFile>(out, true);
        ppm->WriteHeader(Variant, int16_t(strips), 3400);
        for (int i = 1; i <= strips; ++i)
            ppm->WriteStrip(int16_t(i), strip.data(), int16_t(strip.size()));
        ppm.reset();
    }
    state.SetBytesProcessed(state.iterations() * strips * int64_t(strip.size()));
}
void BM_PpmRawWriter(benchmark::State& state) { PpmWriter(state, ikPpmRaw); }
BENCHMARK(BM_PpmRawWriter)->Arg(340)->Unit(benchmark::kMillisecond);
void BM_PpmPlainWriter(benchmark::State& state) { PpmWriter(state, ikPpmAscii); }
BENCHMARK(BM_PpmPlainWriter)->Arg(340)->Unit(benchmark::kMillisecond);

// The plain fields of one strip as the fast conversion lays them out, per byte.
void BM_PlainFields(benchmark::State& state)
{
    std::vector<uint8_t> strip;
    anulex::bench::PatternRow(strip, 3400, 7, false);
    std::vector<char> text(PlainStripTextBytes);
    for (auto _ : state) {
        int64_t left = int64_t(1) << 40;
        benchmark::DoNotOptimize(
            FormatPlainStrip(strip.data(), int(strip.size()), left, text.data()));
    }
    state.SetBytesProcessed(state.iterations() * int64_t(strip.size()));
}
BENCHMARK(BM_PlainFields);

// The whole conversion of a 3400 x 3400 RGB file, per source byte. Mode 0: the fast copy; 1:
// the reference loop (the reference).
void Ppm(benchmark::State& state, TImageKind Variant)
{
    const std::string& src = Source(3400, 3400, false, 1);
    const std::string out = BenchDir() + "/conv.ppm";
    TCommandUi ui;
    TFastPathSettings settings = DefaultFastPathSettings();
    settings.Reference = state.range(0) == 1;
    for (auto _ : state) {
        std::remove(out.c_str());
        ConvertToPpm(src, out, Variant, ui, settings);
    }
    state.SetBytesProcessed(state.iterations() * 3400 * 3400 * 3);
}
void BM_ConvertToPpmRaw(benchmark::State& state) { Ppm(state, ikPpmRaw); }
BENCHMARK(BM_ConvertToPpmRaw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
void BM_ConvertToPpmPlain(benchmark::State& state) { Ppm(state, ikPpmAscii); }
BENCHMARK(BM_ConvertToPpmPlain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The image window's read of a file: every R-th pixel of every R-th row through GetPixel, R
// chosen so that the longer side shows at most 500 pixels.
void BM_DecimatedRead(benchmark::State& state)
{
    const int side = int(state.range(0));
    const std::string& src = Source(side, side, false, int(state.range(1)));
    const int16_t reduction = int16_t((side - 1) / 500 + 1);
    for (auto _ : state) {
        TTiffFile file(src, false);
        file.ReadHeader();
        uint32_t sum = 0;
        for (int16_t r = reduction; r <= file.Height; r = int16_t(r + reduction)) {
            for (int16_t c = reduction; c <= file.Width; c = int16_t(c + reduction)) {
                uint8_t R, G, B;
                file.GetPixel(c, r, R, G, B);
                sum += R + G + B;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_DecimatedRead)->Args({ 3400, 1 })->Args({ 3400, 0 })->Unit(benchmark::kMillisecond);

// Reading the same file once, whole, the yardstick for the decimated read.
void BM_ReadFileOnce(benchmark::State& state)
{
    const std::string& src = Source(3400, 3400, false, 1);
    std::vector<uint8_t> bytes;
    for (auto _ : state) {
        TByteFile file(src, TByteFile::TMode::Read);
        bytes.resize(size_t(file.Size()));
        file.Read(bytes.data(), int64_t(bytes.size()));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(BM_ReadFileOnce)->Unit(benchmark::kMillisecond);

// The preview's loop without the window: a strip of 1920 x 1080 drawn from the reduced picture
// of a 3400 x 3400 file (485 x 485 at 7:1). Mode 0: mapped from the tables, as the preview does;
// 1: one UnwrapToSource per pixel.
void BM_Preview1920x1080(benchmark::State& state)
{
    const int R = 7, side = 3400 / R;
    std::vector<uint32_t> picture(size_t(side) * side);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = uint32_t(i * 2654435761u);
    std::vector<uint32_t> strip(size_t(1920) * 1080);
    TUnwrapGeometry g = DefaultRing(3400, 3400);
    for (auto _ : state) {
        const int16_t rows = 1080, columns = 1920;
        g.Setup(rows, columns);
        TExactRingMapping table(g, rows, columns);
        for (int k = 1; k <= rows; ++k) {
            for (int c = 1; c <= columns; ++c) {
                int x = 0, y = 0;
                if (state.range(0) == 0) {
                    table.Map(c, k, x, y);
                } else {
                    int16_t x16, y16;
                    g.UnwrapToSource(int16_t(c), int16_t(k), x16, y16);
                    x = x16;
                    y = y16;
                }
                const int bx = x / R, by = y / R;
                const uint32_t colour = bx >= 0 && by >= 0 && bx < side && by < side
                    ? picture[size_t(by) * side + size_t(bx)]
                    : 0xff000000u;
                if (c < 1920 && k < 1080)
                    strip[size_t(k) * 1920 + size_t(c)] = colour;
            }
        }
        benchmark::DoNotOptimize(strip.data());
    }
    state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}
BENCHMARK(BM_Preview1920x1080)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
