#pragma once
// Writes small uncompressed little-endian TIFF files for tests, independently of the core's writer:
// RGB (chunky) or 8-bit greyscale, in strips of a chosen number of rows, with LONG strip offsets
// and SHORT byte counts, as common TIFF writers lay them out.
#include <cstdint>
#include <string>
#include <vector>

namespace anulex::test {

struct TPlainImage {
    int Width = 0;
    int Height = 0;
    bool Grey = false;
    // Row after row from the top, 3 bytes (red, green, blue) or 1 byte per pixel.
    std::vector<uint8_t> Pixels;

    int BytesPerPixel() const { return Grey ? 1 : 3; }
    // Pixel (x, y), counted from 1; the grey value for each of r, g and b in a greyscale image.
    void At(int x, int y, uint8_t& r, uint8_t& g, uint8_t& b) const;
};

// An image of random pixels from a fixed seed.
TPlainImage RandomImage(int width, int height, bool grey, uint32_t seed);

// RowsPerStrip 0 stores the whole image in one strip. With FullLastStrip, the last strip is
// stored with RowsPerStrip rows like the others, the rows past the image being zero bytes.
void WritePlainTiff(const std::string& name, const TPlainImage& image, int RowsPerStrip = 0,
    bool FullLastStrip = false);

} // namespace anulex::test
