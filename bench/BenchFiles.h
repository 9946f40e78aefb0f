#pragma once
// Inputs for the benchmarks: uncompressed little-endian TIFF files of any size and strip layout,
// written directly so that the benchmarks depend on no writer under test. The pixels are a
// deterministic pattern with structure in both directions, so a wrong mapping shows.
#include <cstdint>
#include <string>
#include <vector>

namespace anulex::bench {

// Writes an RGB (Grey false) or greyscale TIFF of Width x Height with RowsPerStrip rows in each
// strip (0: the whole image in one strip).
void WriteBenchTiff(const std::string& Name, int Width, int Height, bool Grey, int RowsPerStrip);

// The sample bytes of row y (from 0) of the pattern, Width x (3 or 1) bytes.
void PatternRow(std::vector<uint8_t>& Row, int Width, int y, bool Grey);

// A fresh directory under the system's temporary folder, removed at exit.
std::string BenchDir();

} // namespace anulex::bench
