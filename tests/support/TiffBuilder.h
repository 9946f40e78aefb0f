#pragma once
// A test-only TIFF builder: crafts TIFF files byte by byte, so that every fixture says in the test
// what its bytes are. It writes a header, one directory (IFD) whose entries may carry any tag,
// field type, count and value or offset, out-of-line data blobs, and strip data.
//
// Layout of a built file, in this order:
//   position 0   the 8-byte header: byte-order mark, version, position of the IFD (8 by default)
//   position 8   the IFD: entry count, 12-byte entries in the order they were added, next-IFD 0
//   then         the blobs (out-of-line values, in the order added; each starts at an even
//                position), including the out-of-line strip tables
//   then         the strips, in the order added, back to back
// Numbers are written little-endian, or big-endian when the byte-order mark is "MM".
//
// Low-level use, for malformed files:
//   TTiffBuilder b;
//   b.SetHeader("II", 43);                         // a wrong version
//   b.AddEntry(256, ttShort, 1, 100);              // raw value field
//   int bits = b.AddBlob(Shorts16({8, 8, 8}));
//   b.AddEntryAtBlob(258, ttShort, 3, bits);       // value field = the blob's position
//   int s = b.AddStrip(samples);
//   b.AddStripTables(ttLong, ttShort);             // 273 and 279 from the strips added
//   TBytes file = b.Build();
//
// Convenience, for valid files:
//   TBytes file = MakeRgbTiff(100, 50, RgbSamples(100, 50, PatternRgb), { .RowsPerStrip = 10 });
//   TTiffBuilder b = ImageBuilder(100, 50, false, samples, {});  // then change entries:
//   b.SetEntry(259, ttShort, 1, 5);                // LZW instead of no compression
//   b.RemoveEntry(284);
#include "support/TestFiles.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace anulex::test {

// TIFF field types.
enum TTiffType : uint16_t {
    ttByte = 1,
    ttAscii = 2,
    ttShort = 3,
    ttLong = 4,
    ttRational = 5,
    ttSByte = 6,
    ttUndefined = 7,
    ttSShort = 8,
    ttSLong = 9,
    ttSRational = 10,
};

// Bytes per value of a field type (1 for types the builder does not know).
int TypeWidth(uint16_t type);

// Little-endian encodings of lists of numbers, for blobs and strips.
TBytes Shorts16(const std::vector<uint16_t>& values);
TBytes Longs32(const std::vector<uint32_t>& values);

class TTiffBuilder {
public:
    // The header's first four bytes. "MM" also switches every number to big-endian; any other
    // mark is written as given, with little-endian numbers.
    void SetHeader(const std::string& order = "II", uint16_t version = 42);
    // Overrides the position of the IFD that the header records (the IFD itself stays at 8).
    void SetIfdPosition(uint32_t position);

    // Out-of-line data, placed after the IFD at an even position. Returns the blob's id.
    int AddBlob(const TBytes& bytes);
    // Strip data, placed after the blobs. Returns the strip's id (0, 1, ... in order).
    int AddStrip(const TBytes& bytes);

    // Appends an entry whose 4-byte value field is the raw number value.
    void AddEntry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value);
    // Appends an entry whose value field is the position of blob id.
    void AddEntryAtBlob(uint16_t tag, uint16_t type, uint32_t count, int blob);
    // Appends an entry holding values in the width of type (RATIONAL: numerator, denominator
    // pairs, so count is values.size() / 2). Values that fit in 4 bytes stand in the entry,
    // left-justified; others go into a blob.
    void AddValues(uint16_t tag, uint16_t type, const std::vector<uint32_t>& values);
    void AddAscii(uint16_t tag, const std::string& text); // count includes the closing NUL
    // Appends StripOffsets (273) and StripByteCounts (279) for the strips added (at Build time),
    // with the given field types; each table stands in its entry when it fits in 4 bytes.
    void AddStripTables(uint16_t offsetsType = ttLong, uint16_t countsType = ttLong);
    // One table alone. A count of -1 is the number of strips; any other count is written into the
    // entry's count field as given, while the table still holds one value per strip.
    void AddStripOffsets(uint16_t type = ttLong, int64_t count = -1);
    void AddStripByteCounts(uint16_t type = ttLong, int64_t count = -1);

    // Replaces the entry of this tag in place, or inserts it before the first entry with a larger
    // tag (ascending order) when there is none. Raw value field.
    void SetEntry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value);
    // The same for an entry holding values, as AddValues encodes them.
    void SetValues(uint16_t tag, uint16_t type, const std::vector<uint32_t>& values);
    // Inserts a raw entry at directory index (0 is first), whatever its tag.
    void InsertEntry(size_t index, uint16_t tag, uint16_t type, uint32_t count, uint32_t value);
    // Removes every entry of this tag.
    void RemoveEntry(uint16_t tag);
    bool HasEntry(uint16_t tag) const;

    // Assembles the file. Positions are known afterwards.
    TBytes Build();
    void Write(const std::string& name) { WriteBytes(name, Build()); }

    // Positions in the last built file.
    uint32_t IfdPosition() const { return 8; }
    uint32_t BlobPosition(int blob) const { return BlobPositions_.at(static_cast<size_t>(blob)); }
    uint32_t StripPosition(int strip) const
    {
        return StripPositions_.at(static_cast<size_t>(strip));
    }
    size_t EntryCount() const { return Entries_.size(); }
    // Position of the entry at index i (in directory order) in the built file.
    uint32_t EntryPosition(size_t i) const { return 8 + 2 + 12 * static_cast<uint32_t>(i); }

private:
    enum class TValueKind { Raw, Blob, StripOffsets, StripCounts };
    struct TEntry {
        uint16_t Tag;
        uint16_t Type;
        uint32_t Count;
        TValueKind Kind;
        uint32_t Value; // Raw: the value field; Blob: the blob id
        bool CountGiven; // strip tables: Count overrides the number of strips
    };
    void Put16(TBytes& out, size_t at, uint32_t v) const;
    void Put32(TBytes& out, size_t at, uint32_t v) const;
    TBytes Encode(uint16_t type, const std::vector<uint32_t>& values) const;
    void AddTable(uint16_t tag, uint16_t type, int64_t count, TValueKind kind);
    void Place(const TEntry& entry);

    std::string Order_ = "II";
    uint16_t Version_ = 42;
    bool IfdPositionGiven_ = false;
    uint32_t IfdPositionValue_ = 8;
    std::vector<TEntry> Entries_;
    std::vector<TBytes> Blobs_;
    std::vector<TBytes> Strips_;
    std::vector<uint32_t> BlobPositions_;
    std::vector<uint32_t> StripPositions_;
};

// Pixels for the convenience makers. Coordinates are 1-based (X from 1 to Width, Y from 1 to
// Height, row 1 first in the file).
struct TRgb {
    uint8_t R = 0, G = 0, B = 0;
    bool operator==(const TRgb&) const = default;
};
using TRgbFn = std::function<TRgb(int X, int Y)>;
using TGreyFn = std::function<uint8_t(int X, int Y)>;
// Row-major sample bytes: R, G, B per pixel, or one grey byte per pixel.
TBytes RgbSamples(int width, int height, const TRgbFn& pixel);
TBytes GreySamples(int width, int height, const TGreyFn& pixel);
// Patterns in which neighbouring pixels and samples differ, so that an off-by-one shows.
TRgb PatternRgb(int X, int Y);
uint8_t PatternGrey(int X, int Y);

struct TImageOptions {
    int RowsPerStrip = 0; // 0: the whole image in one strip (RowsPerStrip tag = Height)
    uint16_t OffsetsType = ttLong; // field type of StripOffsets
    uint16_t CountsType = ttLong; // field type of StripByteCounts
    bool Resolution = true; // XResolution, YResolution (72/1) and ResolutionUnit
};

// A builder holding a valid baseline file: 8-bit RGB (three samples, PlanarConfiguration 1) or
// BlackIsZero grey, uncompressed, with the entries 254, 256, 257, 258, 259, 262, 273, 277, 278,
// 279, (282, 283,) 284, (296) in ascending order. samples holds width x height pixels, row-major.
// Tests change entries with SetEntry/RemoveEntry before Build.
TTiffBuilder ImageBuilder(
    int width, int height, bool grey, const TBytes& samples, const TImageOptions& options = {});
TBytes MakeRgbTiff(int width, int height, const TBytes& samples, const TImageOptions& options = {});
TBytes MakeRgbTiff(int width, int height, const TRgbFn& pixel, const TImageOptions& options = {});
TBytes MakeGreyTiff(
    int width, int height, const TBytes& samples, const TImageOptions& options = {});
TBytes MakeGreyTiff(int width, int height, const TGreyFn& pixel, const TImageOptions& options = {});

} // namespace anulex::test
