/*
 * Builds uncompressed TIFF files from a computed pattern and provides a temporary folder for them.
 * WriteBenchTiff first works out where each block will lie, then builds the header, directory and
 * tables in memory in that same order, and last appends the pixel rows that PatternRow makes one
 * at a time. Multi-byte values go out low byte first through Put16 and Put32, whatever the
 * machine's order.
 */
#include "BenchFiles.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace anulex::bench {

namespace {
    void Put16(std::vector<uint8_t>& b, uint32_t v)
    {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    void Put32(std::vector<uint8_t>& b, uint32_t v)
    {
        Put16(b, v & 0xFFFF);
        Put16(b, v >> 16);
    }
    void Entry(std::vector<uint8_t>& b, uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
    {
        Put16(b, tag);
        Put16(b, type);
        Put32(b, count);
        // A single 16-bit value sits in the first two bytes of the four-byte field, with padding
        // after it. Other calls pass a 32-bit value or the offset of data that doesn't fit, such
        // as the three bit depths (6 bytes).
        if (type == 3 && count == 1) {
            Put16(b, value);
            Put16(b, 0);
        } else {
            Put32(b, value);
        }
    }
}

void PatternRow(std::vector<uint8_t>& Row, int Width, int y, bool Grey)
{
    int bytes = Grey ? 1 : 3;
    Row.resize(size_t(Width) * bytes);
    for (int x = 0; x < Width; ++x) {
        // Unsigned arithmetic, so the products wrap instead of overflowing. The result depends on
        // x and y alone, and a row can be made again for comparison.
        uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 2246822519u;
        // Rises by 7 per 8-pixel block, plus 0 to 7 from the hash: x = 16, y = 8 gives 21 to 28.
        uint8_t r = uint8_t((x / 8 + y / 8) * 7 + (h >> 29));
        uint8_t g = uint8_t(x ^ y);
        uint8_t b = uint8_t(h >> 24);
        if (Grey) {
            Row[x] = uint8_t(r ^ g);
        } else {
            Row[3 * size_t(x)] = r;
            Row[3 * size_t(x) + 1] = g;
            Row[3 * size_t(x) + 2] = b;
        }
    }
}

void WriteBenchTiff(const std::string& Name, int Width, int Height, bool Grey, int RowsPerStrip)
{
    const int spp = Grey ? 1 : 3;
    // Must come before the strip count, which divides by this value.
    if (RowsPerStrip <= 0 || RowsPerStrip > Height)
        RowsPerStrip = Height;
    const uint32_t rowBytes = uint32_t(Width) * spp;
    // Rounds up: 10 rows at 4 per strip make 3 strips of 4, 4 and 2 rows.
    const uint32_t strips = uint32_t((Height + RowsPerStrip - 1) / RowsPerStrip);
    const uint16_t entries = 11;
    // Header, entry count, 12 bytes per entry and the next-directory offset: 146 with 11 entries.
    const uint32_t ifdEnd = 8 + 2 + 12u * entries + 4;
    uint32_t pos = ifdEnd;
    const uint32_t bitsPos = pos;
    if (!Grey)
        pos += 6;
    const uint32_t offsetsPos = pos;
    if (strips > 1)
        pos += 4 * strips;
    const uint32_t countsPos = pos;
    if (strips > 1)
        pos += 4 * strips;
    const uint32_t dataPos = pos;

    std::vector<uint8_t> head;
    head.push_back('I');
    head.push_back('I');
    Put16(head, 42);
    Put32(head, 8);
    Put16(head, entries);
    // TIFF wants the tags in ascending order, and the number of Entry calls must match entries, or
    // the offsets above shift.
    Entry(head, 254, 4, 1, 0);
    Entry(head, 256, 3, 1, uint32_t(Width));
    Entry(head, 257, 3, 1, uint32_t(Height));
    Entry(head, 258, 3, Grey ? 1 : 3, Grey ? 8 : bitsPos);
    Entry(head, 259, 3, 1, 1);
    Entry(head, 262, 3, 1, Grey ? 1 : 2);
    // With one strip the entry holds the offset itself and no table is written; tag 279 does
    // likewise with the byte count.
    Entry(head, 273, 4, strips, strips > 1 ? offsetsPos : dataPos);
    Entry(head, 277, 3, 1, uint32_t(spp));
    Entry(head, 278, 3, 1, uint32_t(RowsPerStrip));
    Entry(head, 279, 4, strips, strips > 1 ? countsPos : rowBytes * uint32_t(Height));
    Entry(head, 284, 3, 1, 1);
    Put32(head, 0);
    if (!Grey)
        for (int i = 0; i < 3; ++i)
            Put16(head, 8);
    uint32_t offset = dataPos;
    for (uint32_t s = 0; s < strips && strips > 1; ++s) {
        Put32(head, offset);
        uint32_t rows
            = uint32_t(std::min<int64_t>(RowsPerStrip, Height - int64_t(s) * RowsPerStrip));
        offset += rows * rowBytes;
    }
    for (uint32_t s = 0; s < strips && strips > 1; ++s) {
        uint32_t rows
            = uint32_t(std::min<int64_t>(RowsPerStrip, Height - int64_t(s) * RowsPerStrip));
        Put32(head, rows * rowBytes);
    }

    FILE* f = std::fopen(Name.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot create " + Name);
    // head is now exactly dataPos bytes long, so the first row lands where the strip offsets
    // point.
    std::fwrite(head.data(), 1, head.size(), f);
    std::vector<uint8_t> row;
    for (int y = 0; y < Height; ++y) {
        PatternRow(row, Width, y, Grey);
        std::fwrite(row.data(), 1, row.size(), f);
    }
    if (std::fclose(f) != 0)
        throw std::runtime_error("cannot write " + Name);
}

std::string BenchDir()
{
    // Initialised on the first call only, so later calls return the same path.
    static std::string dir = [] {
        std::string pattern
            = (std::filesystem::temp_directory_path() / "anulex-bench-XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern then holds the real path.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder");
        std::atexit([] { std::filesystem::remove_all(BenchDir()); });
        return pattern;
    }();
    return dir;
}

} // namespace anulex::bench
