/*
 * Assembles TIFF files in memory from directory entries, out-of-line blobs and strips, including
 * files whose entries contradict their contents. The adding and setting methods only record what
 * is wanted; positions exist only once Build has laid everything out, and it then resolves blob
 * indexes and strip tables to file offsets. The byte order is shared state that also affects
 * values encoded before Build, so it has to be set first. The functions at the end make sample
 * data and a complete ordinary image, which a test can alter before building.
 */
#include "support/TiffBuilder.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace anulex::test {

int TypeWidth(uint16_t type)
{
    switch (type) {
    case ttShort:
    case ttSShort:
        return 2;
    case ttLong:
    case ttSLong:
        return 4;
    case ttRational:
    case ttSRational:
        return 8;
    // Every other type, unknown ones included, counts as one byte wide.
    default:
        return 1;
    }
}

// Low byte first whatever the byte order of a builder, unlike Encode.
TBytes Shorts16(const std::vector<uint16_t>& values)
{
    TBytes out;
    for (uint16_t v : values) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    }
    return out;
}

TBytes Longs32(const std::vector<uint32_t>& values)
{
    TBytes out;
    for (uint32_t v : values)
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<uint8_t>(v >> shift));
    return out;
}

// Only the length of the mark is checked. "MM" selects big-endian numbers and any other two
// letters little-endian. Call this before AddValues: blobs encoded earlier keep the old order.
void TTiffBuilder::SetHeader(const std::string& order, uint16_t version)
{
    if (order.size() != 2)
        throw std::invalid_argument("the byte-order mark has two letters");
    Order_ = order;
    Version_ = version;
}

// Changes only the pointer in the header. Build still places the directory at 8, so another value
// points away from it.
void TTiffBuilder::SetIfdPosition(uint32_t position)
{
    IfdPositionGiven_ = true;
    IfdPositionValue_ = position;
}

// The result is an index, not a position; Build turns it into one.
int TTiffBuilder::AddBlob(const TBytes& bytes)
{
    Blobs_.push_back(bytes);
    return static_cast<int>(Blobs_.size() - 1);
}

int TTiffBuilder::AddStrip(const TBytes& bytes)
{
    Strips_.push_back(bytes);
    return static_cast<int>(Strips_.size() - 1);
}

// Appends without sorting or looking for duplicates, so the calls must come in tag order for a
// regular directory.
void TTiffBuilder::AddEntry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
{
    Entries_.push_back({ tag, type, count, TValueKind::Raw, value, true });
}

void TTiffBuilder::AddEntryAtBlob(uint16_t tag, uint16_t type, uint32_t count, int blob)
{
    if (blob < 0 || static_cast<size_t>(blob) >= Blobs_.size())
        throw std::invalid_argument("no such blob");
    Entries_.push_back({ tag, type, count, TValueKind::Blob, static_cast<uint32_t>(blob), true });
}

TBytes TTiffBuilder::Encode(uint16_t type, const std::vector<uint32_t>& values) const
{
    TBytes out;
    // A rational is two 32-bit numbers, given here as two separate values, so each value takes 4
    // bytes.
    int width = TypeWidth(type) == 8 ? 4 : TypeWidth(type);
    for (uint32_t v : values) {
        size_t at = out.size();
        out.resize(at + static_cast<size_t>(width));
        if (width == 1)
            out[at] = static_cast<uint8_t>(v);
        else if (width == 2)
            Put16(out, at, v);
        else
            Put32(out, at, v);
    }
    return out;
}

void TTiffBuilder::AddValues(uint16_t tag, uint16_t type, const std::vector<uint32_t>& values)
{
    TBytes data = Encode(type, values);
    // Two values make one rational: { 72, 1 } has count 1 but 8 bytes of data.
    uint32_t count
        = static_cast<uint32_t>(TypeWidth(type) == 8 ? values.size() / 2 : values.size());
    // Short data sits at the start of the entry's four bytes. They are read back as a number in
    // the file's order so that Build's Put32 restores the same bytes: SHORTs 1 and 2 become
    // 0x00020001 in little-endian order and 0x00010002 for "MM".
    if (data.size() <= 4) {
        data.resize(4, 0);
        uint32_t field = Order_ == "MM" ? (uint32_t { data[0] } << 24 | uint32_t { data[1] } << 16
                             | uint32_t { data[2] } << 8 | data[3])
                                        : (uint32_t { data[3] } << 24 | uint32_t { data[2] } << 16
                                            | uint32_t { data[1] } << 8 | data[0]);
        AddEntry(tag, type, count, field);
    } else {
        AddEntryAtBlob(tag, type, count, AddBlob(data));
    }
}

void TTiffBuilder::AddAscii(uint16_t tag, const std::string& text)
{
    std::vector<uint32_t> values(text.begin(), text.end());
    // Where char is signed, a byte such as 0xE9 arrives as 0xFFFFFFE9; the mask restores it.
    for (auto& v : values)
        v &= 0xFF;
    // The closing zero is part of the count: "abc" has count 4 and fits in the entry, "abcd" has 5
    // and becomes a blob.
    values.push_back(0);
    AddValues(tag, ttAscii, values);
}

void TTiffBuilder::AddTable(uint16_t tag, uint16_t type, int64_t count, TValueKind kind)
{
    // A negative count means the number of strips at the time of Build. Zero or more is written as
    // given, even when it disagrees with the strips; the table's contents still cover all of them.
    Entries_.push_back(
        { tag, type, static_cast<uint32_t>(count < 0 ? 0 : count), kind, 0, count >= 0 });
}

void TTiffBuilder::AddStripOffsets(uint16_t type, int64_t count)
{
    AddTable(273, type, count, TValueKind::StripOffsets);
}

void TTiffBuilder::AddStripByteCounts(uint16_t type, int64_t count)
{
    AddTable(279, type, count, TValueKind::StripCounts);
}

void TTiffBuilder::AddStripTables(uint16_t offsetsType, uint16_t countsType)
{
    AddStripOffsets(offsetsType);
    AddStripByteCounts(countsType);
}

void TTiffBuilder::Place(const TEntry& entry)
{
    // An entry with the same tag is replaced where it stands, the first one if there are several.
    for (auto& e : Entries_) {
        if (e.Tag == entry.Tag) {
            e = entry;
            return;
        }
    }
    // Otherwise it goes before the first entry with a higher tag: 259 lands between 256 and 262.
    // This keeps a sorted directory sorted, but does not sort an unsorted one.
    auto it = Entries_.begin();
    while (it != Entries_.end() && it->Tag < entry.Tag)
        ++it;
    Entries_.insert(it, entry);
}

void TTiffBuilder::SetEntry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
{
    Place({ tag, type, count, TValueKind::Raw, value, true });
}

void TTiffBuilder::SetValues(uint16_t tag, uint16_t type, const std::vector<uint32_t>& values)
{
    AddValues(tag, type, values);
    // AddValues has appended the entry; it is taken off again and put in its proper place. The
    // blob of a replaced entry stays and still takes up room in the file.
    TEntry entry = Entries_.back();
    Entries_.pop_back();
    Place(entry);
}

// Takes the position as given, whatever the tags around it, so a directory can be put out of order
// or given duplicates. An index equal to the number of entries appends.
void TTiffBuilder::InsertEntry(
    size_t index, uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
{
    if (index > Entries_.size())
        throw std::invalid_argument("no such directory index");
    Entries_.insert(Entries_.begin() + static_cast<long>(index),
        TEntry { tag, type, count, TValueKind::Raw, value, true });
}

void TTiffBuilder::RemoveEntry(uint16_t tag)
{
    // Removes all entries with the tag, but not the blobs they refer to.
    std::erase_if(Entries_, [tag](const TEntry& e) { return e.Tag == tag; });
}

bool TTiffBuilder::HasEntry(uint16_t tag) const
{
    for (const auto& e : Entries_)
        if (e.Tag == tag)
            return true;
    return false;
}

// Does not check bounds: the caller must have sized the buffer.
void TTiffBuilder::Put16(TBytes& out, size_t at, uint32_t v) const
{
    if (Order_ == "MM") {
        out[at] = static_cast<uint8_t>(v >> 8);
        out[at + 1] = static_cast<uint8_t>(v);
    } else {
        out[at] = static_cast<uint8_t>(v);
        out[at + 1] = static_cast<uint8_t>(v >> 8);
    }
}

void TTiffBuilder::Put32(TBytes& out, size_t at, uint32_t v) const
{
    for (int i = 0; i < 4; ++i) {
        // Shifts run 24, 16, 8, 0 for "MM" and 0, 8, 16, 24 otherwise.
        int shift = Order_ == "MM" ? 24 - 8 * i : 8 * i;
        out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> shift);
    }
}

// Works in two passes, positions first and bytes second. It also records the positions of strips
// and blobs in the builder, replacing those of an earlier call.
TBytes TTiffBuilder::Build()
{
    const size_t stripCount = Strips_.size();
    // Strip tables that do not fit in their entry become blobs of known size; their contents are
    // filled in once the strips have positions.
    struct TTable {
        size_t Entry;
        size_t Blob; // index into all blobs, or SIZE_MAX when in the entry
    };
    // The strip tables are added to a copy, so building again does not pile them up in Blobs_.
    std::vector<TBytes> blobs = Blobs_;
    std::vector<TTable> tables;
    for (size_t i = 0; i < Entries_.size(); ++i) {
        const TEntry& e = Entries_[i];
        if (e.Kind != TValueKind::StripOffsets && e.Kind != TValueKind::StripCounts)
            continue;
        // The width must agree with what Encode writes per strip, or the table would not fit its
        // blob. SHORT values for 2 strips take 4 bytes and stay in the entry; 3 strips take 6 and
        // need a blob.
        size_t bytes
            = stripCount * static_cast<size_t>(TypeWidth(e.Type) == 8 ? 4 : TypeWidth(e.Type));
        if (bytes <= 4) {
            tables.push_back({ i, SIZE_MAX });
        } else {
            tables.push_back({ i, blobs.size() });
            blobs.emplace_back(bytes, 0);
        }
    }

    // Positions: header, IFD, blobs (even), strips.
    size_t pos = 8 + 2 + 12 * Entries_.size() + 4;
    std::vector<uint32_t> blobPositions;
    for (const auto& blob : blobs) {
        // Moves an odd position up to the next even one, 183 to 184. Strips get no such padding
        // and follow each other directly.
        pos += pos & 1;
        blobPositions.push_back(static_cast<uint32_t>(pos));
        pos += blob.size();
    }
    StripPositions_.clear();
    for (const auto& strip : Strips_) {
        StripPositions_.push_back(static_cast<uint32_t>(pos));
        pos += strip.size();
    }
    // Only the caller's blobs are recorded; they come first in the list, ahead of the strip
    // tables.
    BlobPositions_.assign(
        blobPositions.begin(), blobPositions.begin() + static_cast<long>(Blobs_.size()));

    TBytes out(pos, 0);
    out[0] = static_cast<uint8_t>(Order_[0]);
    out[1] = static_cast<uint8_t>(Order_[1]);
    Put16(out, 2, Version_);
    Put32(out, 4, IfdPositionGiven_ ? IfdPositionValue_ : 8);
    Put16(out, 8, static_cast<uint32_t>(Entries_.size()));

    for (size_t i = 0; i < Entries_.size(); ++i) {
        const TEntry& e = Entries_[i];
        size_t at = EntryPosition(i);
        Put16(out, at, e.Tag);
        Put16(out, at + 2, e.Type);
        uint32_t count = e.CountGiven ? e.Count : static_cast<uint32_t>(stripCount);
        Put32(out, at + 4, count);
        uint32_t value = e.Value;
        if (e.Kind == TValueKind::Blob) {
            value = blobPositions[e.Value];
        } else if (e.Kind != TValueKind::Raw) {
            // Strip tables are encoded here because offsets are known only now; sizes use the same
            // path.
            std::vector<uint32_t> values;
            for (size_t s = 0; s < stripCount; ++s)
                values.push_back(e.Kind == TValueKind::StripOffsets
                        ? StripPositions_[s]
                        : static_cast<uint32_t>(Strips_[s].size()));
            TBytes table = Encode(e.Type, values);
            size_t blob = SIZE_MAX;
            for (const auto& t : tables)
                if (t.Entry == i)
                    blob = t.Blob;
            // The bytes are copied as they are, since Put32 would misplace a short value: one
            // big-endian SHORT 20 must read 0 20 0 0, not 0 0 0 20.
            if (blob == SIZE_MAX) {
                table.resize(4, 0);
                std::copy(table.begin(), table.end(), out.begin() + static_cast<long>(at + 8));
                continue;
            }
            std::copy(table.begin(), table.end(), out.begin() + blobPositions[blob]);
            value = blobPositions[blob];
        }
        Put32(out, at + 8, value);
    }
    // The next-IFD position stays 0.
    for (size_t b = 0; b < Blobs_.size(); ++b)
        std::copy(Blobs_[b].begin(), Blobs_[b].end(), out.begin() + blobPositions[b]);
    for (size_t s = 0; s < stripCount; ++s)
        std::copy(Strips_[s].begin(), Strips_[s].end(), out.begin() + StripPositions_[s]);
    return out;
}

TBytes RgbSamples(int width, int height, const TRgbFn& pixel)
{
    TBytes out;
    out.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    // Coordinates passed to pixel count from 1, row by row from the top.
    for (int y = 1; y <= height; ++y)
        for (int x = 1; x <= width; ++x) {
            TRgb p = pixel(x, y);
            out.push_back(p.R);
            out.push_back(p.G);
            out.push_back(p.B);
        }
    return out;
}

TBytes GreySamples(int width, int height, const TGreyFn& pixel)
{
    TBytes out;
    out.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 1; y <= height; ++y)
        for (int x = 1; x <= width; ++x)
            out.push_back(pixel(x, y));
    return out;
}

TRgb PatternRgb(int X, int Y)
{
    // Each channel wraps at 256 and follows its own formula, so swapped channels or shifted pixels
    // tend to show. Pixel (1, 1) is 10, 17, 14.
    return { static_cast<uint8_t>(X * 7 + Y * 3), static_cast<uint8_t>(X * 5 + Y * 11 + 1),
        static_cast<uint8_t>((X ^ (Y * 13)) + 2) };
}

// Wraps likewise: (100, 1) gives 317, stored as 61.
uint8_t PatternGrey(int X, int Y) { return static_cast<uint8_t>(X * 3 + Y * 17); }

// Returns the builder rather than the bytes, so that a test can change or remove entries before
// Build.
TTiffBuilder ImageBuilder(
    int width, int height, bool grey, const TBytes& samples, const TImageOptions& options)
{
    const size_t rowBytes = static_cast<size_t>(width) * (grey ? 1 : 3);
    if (samples.size() != rowBytes * static_cast<size_t>(height))
        throw std::invalid_argument("samples do not match the image size");
    int rows = options.RowsPerStrip > 0 ? options.RowsPerStrip : height;
    TTiffBuilder b;
    if (rows > 0) {
        for (int first = 0; first < height; first += rows) {
            // The last strip holds only the rows that remain: 10 rows by 4 give 4, 4 and 2. With
            // height 0 there are no strips at all.
            int n = std::min(rows, height - first);
            auto begin = samples.begin() + static_cast<long>(rowBytes * static_cast<size_t>(first));
            b.AddStrip(TBytes(begin, begin + static_cast<long>(rowBytes * static_cast<size_t>(n))));
        }
    }
    // AddEntry does not sort, so the tags are added in ascending order from here on.
    b.AddEntry(254, ttLong, 1, 0);
    b.AddEntry(256, ttShort, 1, static_cast<uint32_t>(width));
    b.AddEntry(257, ttShort, 1, static_cast<uint32_t>(height));
    if (grey)
        b.AddEntry(258, ttShort, 1, 8);
    else
        b.AddValues(258, ttShort, { 8, 8, 8 });
    b.AddEntry(259, ttShort, 1, 1);
    b.AddEntry(262, ttShort, 1, grey ? 1 : 2);
    b.AddStripOffsets(options.OffsetsType);
    b.AddEntry(277, ttShort, 1, grey ? 1 : 3);
    b.AddEntry(278, ttShort, 1, static_cast<uint32_t>(rows));
    b.AddStripByteCounts(options.CountsType);
    if (options.Resolution) {
        b.AddValues(282, ttRational, { 72, 1 });
        b.AddValues(283, ttRational, { 72, 1 });
    }
    b.AddEntry(284, ttShort, 1, 1);
    // Tested a second time because 296 has to come after 284.
    if (options.Resolution)
        b.AddEntry(296, ttShort, 1, 2);
    return b;
}

TBytes MakeRgbTiff(int width, int height, const TBytes& samples, const TImageOptions& options)
{
    return ImageBuilder(width, height, false, samples, options).Build();
}

TBytes MakeRgbTiff(int width, int height, const TRgbFn& pixel, const TImageOptions& options)
{
    // Renders the pixels first, then shares the path of the overload that takes samples.
    return MakeRgbTiff(width, height, RgbSamples(width, height, pixel), options);
}

TBytes MakeGreyTiff(int width, int height, const TBytes& samples, const TImageOptions& options)
{
    return ImageBuilder(width, height, true, samples, options).Build();
}

TBytes MakeGreyTiff(int width, int height, const TGreyFn& pixel, const TImageOptions& options)
{
    return MakeGreyTiff(width, height, GreySamples(width, height, pixel), options);
}

} // namespace anulex::test
