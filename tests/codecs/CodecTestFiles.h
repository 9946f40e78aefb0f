#pragma once
// Shared by the codecs tests: the known source images, written as raw and netpbm files, the
// classic reader's pixels of their uncompressed TIFF copies, and whole-image reads through a
// decoded source.
#include "codecs/ImageSource.h"
#include "support/TestFiles.h"

#include <cstdint>
#include <string>
#include <vector>

namespace anulex::test {

inline constexpr int SourceWidth = 97;
inline constexpr int SourceHeight = 61;

// The 8-bit sources, pixel after pixel from the top left.
struct TSources {
    TBytes Rgb; // 216 colours at most, so that a palette holds them exactly
    TBytes Grey;
    TBytes Bilevel; // 0 and 255
    TBytes Alpha;
};
TSources MakeSources();

// Writes rgb.raw, grey.raw, bw.raw, alpha.raw, rgba.raw, ga.raw, rgb.ppm, grey.pgm, bw.pbm,
// rgba.pam, ga.pam, and the uncompressed TIFFs rgb.tif, grey.tif and bw.tif written by the test
// support's own plain writer; and, through numpy, rgb16.raw and grey16.raw (16-bit samples in the
// machine's order), rgb16.ppm and grey16.pgm.
void WriteSourceFiles(const TSources& Sources);

// The classic reader's pixels of a plain TIFF: 3 bytes a pixel for RGB, 1 for grey.
TBytes ClassicPixels(const std::string& Name, bool Grey);

// Pixels with unassociated alpha dropped onto black.
TBytes OnBlack(const TBytes& Pixels, int Channels, const TBytes& Alpha);

// The whole image through Source, read in one band.
TBytes ReadWhole(codecs::TImageSource& Source);

// Runs a shell command with the real tools first on the path; a failure shows its stderr.
void RunTool(const std::string& Command);

// The shell prefix that finds the real tools (ImageMagick, the system's python) first.
std::string ToolPath();
// The Python helper (Pillow, tifffile, OpenCV, numpy), written to tools.py; run as
// "python3 tools.py COMMAND ...".
void WriteToolScript();

} // namespace anulex::test
