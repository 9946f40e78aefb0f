/*
 * Lays out a small TIFF in memory and writes it in one go, and supplies seeded random images to
 * fill it. The writer first assigns a position to each block, then fills a zeroed buffer, so
 * offsets are known before anything refers to them. Values that fit in the four bytes of a
 * directory entry are stored there, longer ones in blocks after the directory.
 */
#include "support/PlainTiff.h"

#include "support/TestFiles.h"

#include <algorithm>
#include <random>
#include <stdexcept>

namespace anulex::test {

void TPlainImage::At(int x, int y, uint8_t& r, uint8_t& g, uint8_t& b) const
{
    // Pixel (2, 3) of an RGB image 4 wide starts at (2 * 4 + 1) * 3 = 27. Reading past the data
    // throws, but an x beyond Width lands in the next row unnoticed.
    size_t i = (static_cast<size_t>(y - 1) * Width + (x - 1)) * BytesPerPixel();
    r = Pixels.at(i);
    g = Grey ? r : Pixels.at(i + 1);
    b = Grey ? r : Pixels.at(i + 2);
}

TPlainImage RandomImage(int width, int height, bool grey, uint32_t seed)
{
    TPlainImage image { width, height, grey, {} };
    std::mt19937 random(seed);
    image.Pixels.resize(static_cast<size_t>(width) * height * image.BytesPerPixel());
    // The standard fixes the output of mt19937, so a seed gives the same pixels with every
    // library.
    for (auto& byte : image.Pixels)
        byte = static_cast<uint8_t>(random() & 0xFF);
    return image;
}

namespace {
    // Low byte first; bits above the lowest 16 are dropped, and a position outside the buffer
    // throws.
    void Put16(TBytes& out, size_t at, uint32_t v)
    {
        out.at(at) = static_cast<uint8_t>(v);
        out.at(at + 1) = static_cast<uint8_t>(v >> 8);
    }
    void Put32(TBytes& out, size_t at, uint32_t v)
    {
        Put16(out, at, v & 0xFFFF);
        Put16(out, at + 2, v >> 16);
    }
}

void WritePlainTiff(
    const std::string& name, const TPlainImage& image, int RowsPerStrip, bool FullLastStrip)
{
    const int rows = RowsPerStrip > 0 ? RowsPerStrip : image.Height;
    // Rounds up: 10 rows in strips of 4 give 3 strips. An empty image still gets one strip, of no
    // bytes, and the test for it comes first because rows may then be 0.
    const int strips = image.Height == 0 ? 1 : (image.Height + rows - 1) / rows;
    const size_t rowBytes = static_cast<size_t>(image.Width) * image.BytesPerPixel();
    const int entries = 12;

    // The layout first: the directory, then the out-of-line values, then the strips.
    size_t end = 8 + 2 + 12 * entries + 4;
    // Reserves bytes at the current end and returns where they start. The order of the calls below
    // is the order in the file.
    auto place = [&end](size_t bytes) {
        size_t at = end;
        end += bytes;
        return at;
    };
    // Position 0 means that the block is not needed, since the header occupies it. An RGB image in
    // 3 strips gets bits at 158, offsets at 164, counts at 176, resolution at 182 and its first
    // strip at 198.
    const size_t bits = image.Grey ? 0 : place(6);
    const size_t offsetTable = strips > 1 ? place(4 * static_cast<size_t>(strips)) : 0;
    // Two SHORT counts still fit in the entry's four bytes, while two LONG offsets do not, hence
    // the different limits.
    const size_t countTable = strips > 2 ? place(2 * static_cast<size_t>(strips)) : 0;
    const size_t resolution = place(16);
    std::vector<uint32_t> offsets, counts;
    for (int s = 0; s < strips; ++s) {
        int held = std::min(rows, image.Height - s * rows);
        size_t bytes = rowBytes * static_cast<size_t>(FullLastStrip ? rows : held);
        if (bytes > 65535)
            throw std::invalid_argument("a strip too large for a SHORT byte count");
        offsets.push_back(static_cast<uint32_t>(place(bytes)));
        counts.push_back(static_cast<uint32_t>(bytes));
    }

    TBytes out(end, 0);
    out[0] = out[1] = 'I';
    Put16(out, 2, 42);
    Put32(out, 4, 8);
    Put16(out, 8, entries);
    if (bits)
        Put16(out, bits, 8), Put16(out, bits + 2, 8), Put16(out, bits + 4, 8);
    Put32(out, resolution, 72), Put32(out, resolution + 4, 1);
    Put32(out, resolution + 8, 72), Put32(out, resolution + 12, 1);
    for (int s = 0; s < strips; ++s) {
        int held = std::min(rows, image.Height - s * rows);
        // Only rows that the image has are copied; the rest of a full last strip keeps the
        // buffer's zeros.
        std::copy_n(image.Pixels.begin() + static_cast<std::ptrdiff_t>(rowBytes * s * rows),
            rowBytes * static_cast<size_t>(held),
            out.begin() + static_cast<std::ptrdiff_t>(offsets[static_cast<size_t>(s)]));
    }
    uint32_t offsetsValue = strips > 1 ? static_cast<uint32_t>(offsetTable) : offsets[0];
    uint32_t countsValue = counts[0];
    // The first count goes in the low half, which little-endian order writes first: 30 and 12
    // become 30 + 12 * 65536 = 786462.
    if (strips == 2)
        countsValue = counts[0] | (counts[1] << 16);
    else if (strips > 2)
        countsValue = static_cast<uint32_t>(countTable);
    for (int s = 0; s < strips; ++s) {
        if (offsetTable)
            Put32(out, offsetTable + 4 * static_cast<size_t>(s), offsets[static_cast<size_t>(s)]);
        if (countTable)
            Put16(out, countTable + 2 * static_cast<size_t>(s), counts[static_cast<size_t>(s)]);
    }

    struct TEntry {
        uint16_t Tag, Type;
        uint32_t Count, Value;
    };
    // TIFF wants the entries in ascending tag order. Types 3, 4 and 5 are SHORT, LONG and
    // RATIONAL.
    const TEntry table[entries] = {
        { 254, 4, 1, 0 },
        { 256, 3, 1, static_cast<uint32_t>(image.Width) },
        { 257, 3, 1, static_cast<uint32_t>(image.Height) },
        { 258, 3, image.Grey ? 1u : 3u, image.Grey ? 8u : static_cast<uint32_t>(bits) },
        { 259, 3, 1, 1 },
        { 262, 3, 1, image.Grey ? 1u : 2u },
        { 273, 4, static_cast<uint32_t>(strips), offsetsValue },
        { 277, 3, 1, image.Grey ? 1u : 3u },
        { 278, 3, 1, static_cast<uint32_t>(rows) },
        { 279, 3, static_cast<uint32_t>(strips), countsValue },
        { 282, 5, 1, static_cast<uint32_t>(resolution) },
        { 283, 5, 1, static_cast<uint32_t>(resolution + 8) },
    };
    for (int k = 0; k < entries; ++k) {
        size_t at = 10 + 12 * static_cast<size_t>(k);
        Put16(out, at, table[k].Tag);
        Put16(out, at + 2, table[k].Type);
        Put32(out, at + 4, table[k].Count);
        Put32(out, at + 8, table[k].Value);
    }
    WriteBytes(name, out);
}

} // namespace anulex::test
