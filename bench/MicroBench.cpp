// Micro-benchmarks of the core's hot loops: the per-pixel mapping, the save per output pixel, the
// PPM writers per byte, and the image window's decimated read (every R-th pixel of every R-th row
// through GetPixel) against reading the same file once. Run: build/release/bench/anulex_bench.
#include "BenchFiles.h"

#include "imagefiles/Imgfiles.h"
#include "runtime/ByteFile.h"
#include "shell/ConvertToPpm.h"
#include "unwrapping/ConvertUnwrapped.h"
#include "unwrapping/Geometry.h"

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

// The whole save of Width x Height (strip columns x rows) from a W x H source, per output pixel.
void Save(benchmark::State& state, int SrcW, int SrcH, bool Grey, int16_t Height, int16_t Width)
{
    const std::string& src = Source(SrcW, SrcH, Grey, 1);
    const std::string out = BenchDir() + "/save.tif";
    TUnwrapGeometry g = DefaultRing(SrcW, SrcH);
    TCommandUi ui;
    for (auto _ : state)
        ConvertUnwrapped(g, src, out, Height, Width, true, true, ui);
    state.SetItemsProcessed(state.iterations() * int64_t(Height) * Width);
}
void BM_SaveSmallDefault(benchmark::State& state) { Save(state, 1000, 700, false, 76, 384); }
BENCHMARK(BM_SaveSmallDefault)->Unit(benchmark::kMillisecond);
void BM_SaveW2(benchmark::State& state) { Save(state, 3400, 3400, false, 1000, 5952); }
BENCHMARK(BM_SaveW2)->Unit(benchmark::kMillisecond);
void BM_SaveW2Grey(benchmark::State& state) { Save(state, 3400, 3400, true, 1000, 5952); }
BENCHMARK(BM_SaveW2Grey)->Unit(benchmark::kMillisecond);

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

// The whole conversion of a 3400 x 3400 RGB file, per source byte.
void Ppm(benchmark::State& state, TImageKind Variant)
{
    const std::string& src = Source(3400, 3400, false, 1);
    const std::string out = BenchDir() + "/conv.ppm";
    TCommandUi ui;
    for (auto _ : state)
        ConvertToPpm(src, out, Variant, ui);
    state.SetBytesProcessed(state.iterations() * 3400 * 3400 * 3);
}
void BM_ConvertToPpmRaw(benchmark::State& state) { Ppm(state, ikPpmRaw); }
BENCHMARK(BM_ConvertToPpmRaw)->Unit(benchmark::kMillisecond);
void BM_ConvertToPpmPlain(benchmark::State& state) { Ppm(state, ikPpmAscii); }
BENCHMARK(BM_ConvertToPpmPlain)->Unit(benchmark::kMillisecond);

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

} // namespace

BENCHMARK_MAIN();
