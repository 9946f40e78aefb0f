// Writing TIFF files: an uncompressed little-endian file of one image of 8-bit samples, RGB or
// greyscale, stored in strips of at most StripBufferBytes bytes. WriteHeader lays down everything
// up to the first strip; the pixels of one strip are then put into entry 0's buffer and Flush
// appends the strip and records it in the strip offset and byte count tables.
#include "core/imagefiles/Imgfiles.h"

#include "core/runtime/Bytes.h"
#include "core/runtime/Checked.h"
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"

#include <vector>

namespace anulex {

namespace {

    // TIFF field types.
    constexpr uint16_t TypeAscii = 2;
    constexpr uint16_t TypeShort = 3;
    constexpr uint16_t TypeLong = 4;
    constexpr uint16_t TypeRational = 5;

    constexpr int32_t HeaderBytes = 8;
    constexpr uint16_t EntryCount = 14;
    constexpr int32_t EntryBytes = 12;
    constexpr int32_t FirstEntryPos = HeaderBytes + 2; // after the entry count
    // The next-IFD offset follows the entries; the out-of-line area follows it.
    constexpr int32_t NextIfdPos = FirstEntryPos + EntryCount * EntryBytes; // 178
    constexpr int32_t OutOfLinePos = NextIfdPos + 4; // 182
    constexpr int32_t ValueFieldOffset = 8; // within an entry

    int16_t BytesPerPixel(TImageKind kind) { return kind == ikRgb ? 3 : 1; }

    // Assembles the bytes from position 0 to the first strip. Entries go at EntryPos, out-of-line
    // values at DataPos, as the file will hold them. Complete is the end of the last whole entry
    // together with the header: what a fault during the assembly leaves in the file.
    class TDirectoryBytes {
    public:
        TDirectoryBytes(int32_t& entryPos, int32_t& dataPos)
            : Bytes(OutOfLinePos, 0)
            , EntryPos_(entryPos)
            , DataPos_(dataPos)
        {
            Bytes[0] = 'I';
            Bytes[1] = 'I';
            putU16LE(&Bytes[2], 42);
            putU32LE(&Bytes[4], HeaderBytes);
            putU16LE(&Bytes[HeaderBytes], EntryCount);
            EntryPos_ = FirstEntryPos;
            DataPos_ = OutOfLinePos;
            Complete = FirstEntryPos;
        }

        // An entry whose value stands in its value field; a SHORT takes the first two bytes.
        // Returns the position of the value field.
        int32_t Entry(uint16_t tag, uint16_t type, int64_t count, uint32_t value)
        {
            const int32_t at = EntryPos_;
            uint8_t* entry = &Bytes[static_cast<size_t>(at)];
            putU16LE(entry, tag);
            putU16LE(entry + 2, type);
            putU32LE(entry + 4, toUInt16(count));
            if (type == TypeShort)
                putU16LE(entry + ValueFieldOffset, toUInt16(value));
            else
                putU32LE(entry + ValueFieldOffset, value);
            EntryPos_ = add32(EntryPos_, EntryBytes);
            Complete = static_cast<size_t>(EntryPos_);
            return at + ValueFieldOffset;
        }
        void ShortEntry(uint16_t tag, int64_t value) { Entry(tag, TypeShort, 1, toUInt16(value)); }

        // Room for length bytes at DataPos; returns their position. Reserved tables stay zero
        // until Flush fills their slots.
        int32_t Append(int64_t length)
        {
            const int32_t at = DataPos_;
            DataPos_ = add32(DataPos_, length);
            Bytes.resize(static_cast<size_t>(DataPos_), 0);
            return at;
        }
        // An entry whose value of length bytes stands at DataPos, which its value field holds.
        // Returns the position of the value.
        int32_t OutOfLineEntry(uint16_t tag, uint16_t type, int64_t count, int64_t length)
        {
            Entry(tag, type, count, static_cast<uint32_t>(DataPos_));
            return Append(length);
        }
        void PutTableOffset(int32_t valueField, int32_t table)
        {
            putU32LE(At(valueField), static_cast<uint32_t>(table));
        }
        uint8_t* At(int32_t position) { return &Bytes[static_cast<size_t>(position)]; }

        std::vector<uint8_t> Bytes;
        size_t Complete = 0;

    private:
        int32_t& EntryPos_;
        int32_t& DataPos_;
    };

    // A rational of a whole resolution: the value truncated toward zero over 1.
    void PutRational(uint8_t* at, int16_t value)
    {
        putU32LE(at, static_cast<uint32_t>(static_cast<int32_t>(value)));
        putU32LE(at + 4, 1);
    }

} // namespace

int16_t TTiffFile::WriteHeader(TImageKind Kind_, int16_t Height_, int16_t Width_)
{
    Kind = Kind_;
    Height = Height_;
    Width = Width_;
    // Only the two kinds of image that the file format here holds can be written.
    if (Kind != ikRgb && Kind != ikGrey)
        RaiseFault(msg::RangeCheckError);
    const bool rgb = Kind == ikRgb;

    TDirectoryBytes dir(EntryPos, DataPos);
    try {
        dir.Entry(254, TypeLong, 1, 0); // NewSubfileType
        dir.ShortEntry(256, Width); // ImageWidth
        dir.ShortEntry(257, Height); // ImageLength
        if (rgb) {
            uint8_t* bits = dir.At(dir.OutOfLineEntry(258, TypeShort, 3, 6)); // BitsPerSample
            putU16LE(bits, 8);
            putU16LE(bits + 2, 8);
            putU16LE(bits + 4, 8);
        } else {
            dir.ShortEntry(258, 8);
        }
        dir.ShortEntry(259, 1); // Compression: none
        dir.ShortEntry(262, rgb ? 2 : 1); // PhotometricInterpretation: RGB, or black is zero

        // Rows per strip: as many whole rows as fit in a strip buffer, at least one.
        RowsPerStrip = div16(StripBufferBytes, mul16(BytesPerPixel(Kind), Width));
        if (RowsPerStrip == 0)
            RowsPerStrip = 1;
        StripCount = div16(Height, RowsPerStrip);
        if (mod16(Height, RowsPerStrip) != 0)
            StripCount = add16(StripCount, 1);

        // StripOffsets: one strip's offset stands in the entry, else a table of LONGs.
        StripOffsets = dir.Entry(273, TypeLong, StripCount, 0);
        if (StripCount >= 2) {
            const int32_t field = StripOffsets;
            StripOffsets = dir.Append(mul32(4, StripCount));
            dir.PutTableOffset(field, StripOffsets);
        }
        dir.ShortEntry(277, rgb ? 3 : 1); // SamplesPerPixel
        dir.ShortEntry(278, RowsPerStrip);
        // StripByteCounts: up to two SHORT counts stand in the entry, else a table of SHORTs.
        StripByteCounts = dir.Entry(279, TypeShort, StripCount, 0);
        if (StripCount >= 3) {
            const int32_t field = StripByteCounts;
            StripByteCounts = dir.Append(mul32(2, StripCount));
            dir.PutTableOffset(field, StripByteCounts);
        }
        PutRational(dir.At(dir.OutOfLineEntry(282, TypeRational, 1, 8)), XResolution);
        PutRational(dir.At(dir.OutOfLineEntry(283, TypeRational, 1, 8)), YResolution);
        dir.ShortEntry(296, 2); // ResolutionUnit: inch
        const int64_t softwareBytes = static_cast<int64_t>(msg::TiffSoftware.size()) + 1;
        uint8_t* text = dir.At(dir.OutOfLineEntry(305, TypeAscii, softwareBytes, softwareBytes));
        for (char c : msg::TiffSoftware)
            *text++ = static_cast<uint8_t>(c);
        *text = 0; // the closing NUL
    } catch (...) {
        // The header and the entries assembled before the fault go into the file.
        DataFile.WriteAt(0, dir.Bytes.data(), static_cast<int64_t>(dir.Complete));
        throw;
    }
    // The next-IFD offset at 178 is already zero: there is no other image.
    DataFile.WriteAt(0, dir.Bytes.data(), static_cast<int64_t>(dir.Bytes.size()));
    return 0;
}

int16_t TTiffFile::PutPixel(int16_t X, int16_t Y, uint8_t R, uint8_t G, uint8_t B)
{
    const int16_t row = sub16(Y, 1);
    const int16_t strip = add16(div16(row, RowsPerStrip), 1);
    TStripBuffer* buffer = nullptr;
    int16_t held = 0;
    FindStrip(strip, buffer, held);
    if (!buffer) {
        // A fresh strip: zero bytes, so that pixels never put (the rows after the last row of
        // the image) are written as zeros.
        const int16_t bytes = mul16(mul16(RowsPerStrip, Width), BytesPerPixel(Kind));
        StripBuf[0] = std::make_unique<TStripBuffer[]>(static_cast<size_t>(bytes > 0 ? bytes : 0));
        BufStrip[0] = strip;
        BufBytes[0] = bytes;
        BufSize[0] = bytes;
        buffer = StripBuf[0].get();
    }
    // The strip buffer's places run from 1 to StripBufferBytes, and only the allocated ones
    // exist: a sample outside either is a range check error, raised before it is stored.
    const int32_t allocated = buffer == StripBuf[0].get() ? BufSize[0] : held;
    auto store = [&](int16_t offset, uint8_t sample) {
        if (offset < 0 || offset >= allocated)
            RaiseFault(msg::RangeCheckError);
        if (offset >= StripBufferBytes)
            RaiseFault(msg::RangeCheckError, TLimit::OutputRowBytes);
        buffer[offset] = sample;
    };
    const int16_t pixel = add16(mul16(mod16(row, RowsPerStrip), Width), sub16(X, 1));
    if (Kind == ikRgb) {
        const int16_t first = mul16(pixel, 3);
        store(first, R);
        store(add16(first, 1), G);
        store(add16(first, 2), B);
    } else {
        store(pixel, static_cast<uint8_t>((R + G + B) / 3));
    }
    return 0;
}

void TTiffFile::Flush()
{
    // Nothing held (no pixel put since the last Flush): there is no strip to write.
    if (!StripBuf[0])
        return;
    WriteStripBytes(StripBuf[0].get());
    StripBuf[0].reset(); // BufStrip[0] keeps its number
}

int16_t TTiffFile::WriteStrip(int16_t StripNo, const TStripBuffer* Buffer, int16_t Size)
{
    // Entry 0 takes the caller's strip in place of any it held; the caller keeps its buffer.
    StripBuf[0].reset();
    BufStrip[0] = StripNo;
    BufBytes[0] = Size;
    WriteStripBytes(Buffer);
    return 0;
}

void TTiffFile::WriteStripBytes(const TStripBuffer* Bytes)
{
    const int16_t strip = BufStrip[0];
    // A strip without a slot in the tables would overwrite the values that follow them.
    if (strip < 1 || strip > StripCount)
        RaiseFault(msg::RangeCheckError);
    const uint16_t count = toUInt16(BufBytes[0]);
    const int32_t position = DataPos;
    const int32_t end = add32(position, count);
    const int32_t offsetSlot = add32(StripOffsets, mul32(4, strip - 1));
    const int32_t countSlot = add32(StripByteCounts, mul32(2, strip - 1));

    uint8_t slot[4];
    putU32LE(slot, static_cast<uint32_t>(position));
    DataFile.WriteAt(offsetSlot, slot, 4);
    putU16LE(slot, count);
    DataFile.WriteAt(countSlot, slot, 2);
    DataFile.WriteAt(position, Bytes, count);
    DataPos = end;
}

} // namespace anulex
