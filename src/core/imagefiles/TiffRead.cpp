// Reading the TIFF subset: little-endian, uncompressed, 8-bit RGB (samples stored together) or
// BlackIsZero grey, in strips, first directory only.
#include "core/imagefiles/Imgfiles.h"

#include "core/runtime/Bytes.h"
#include "core/runtime/Checked.h"
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace anulex {

namespace {

    // TIFF field types that decide how the strip tables are read.
    constexpr uint16_t TypeShort = 3;
    constexpr uint16_t TypeLong = 4;

    // Bytes per element of a strip table. SHORT and LONG tables are read in their declared width;
    // any other type keeps 32-bit positions and 16-bit counts.
    constexpr int OffsetWidth(uint16_t type) { return type == TypeShort ? 2 : 4; }
    constexpr int CountWidth(uint16_t type) { return type == TypeLong ? 4 : 2; }

    // The limit that a source strip too large to serve meets: a row that alone is larger than a
    // strip buffer, or else strips of too many rows.
    TLimit StripLimit(const TTiffFile& file)
    {
        const int64_t rowBytes = int64_t { file.Width } * (file.Kind == ikRgb ? 3 : 1);
        return rowBytes > StripBufferBytes ? TLimit::SourceRowBytes : TLimit::SourceStripBytes;
    }

    // The most bytes that one read ahead of ReadStrip takes: of a strip table (whose entries are 2
    // or 4 bytes), and of the strips. A read that starts no further than ReadAheadGap bytes (or
    // its own size) after the end of the last one of its kind counts as one in order: reading the
    // bytes between costs less than another read.
    constexpr int64_t TableAheadBytes = 64 << 10;
    constexpr int64_t StripAheadBytes = 1 << 20;
    constexpr int64_t FirstAheadBytes = 32 << 10;
    constexpr int64_t ReadAheadGap = 4 << 10;

    // Ceiling of a / b for 16-bit operands, without the overflow of (a + b - 1) / b.
    int16_t DivRoundUp16(int16_t a, int16_t b)
    {
        int16_t q = div16(a, b);
        if (a % b != 0 && ((a < 0) == (b < 0)))
            q = add16(q, 1);
        return q;
    }

} // namespace

int16_t TTiffFile::ReadHeader()
{
    uint8_t header[8];
    DataFile.Seek(0);
    DataFile.Read(header, 8);
    if (header[0] != 'I' || header[1] != 'I' || readU16LE(header + 2) != 42)
        return 1;

    uint8_t word[4];
    DataFile.Seek(4);
    DataFile.Read(word, 4);
    int32_t ifdPosition = readI32LE(word);
    DataFile.Seek(ifdPosition);
    DataFile.Read(word, 2);
    int16_t entryCount = toInt16(readU16LE(word));
    EntryPos = add32(ifdPosition, 2);

    int16_t result = 0;
    bool countsGiven = false;
    for (int16_t e = 0; e < entryCount; ++e) {
        uint8_t entry[12];
        DataFile.Seek(EntryPos);
        DataFile.Read(entry, 12);
        EntryPos = add32(EntryPos, 12);

        const uint16_t tag = readU16LE(entry);
        const uint16_t type = readU16LE(entry + 2);
        const uint32_t count = readU32LE(entry + 4);
        const int32_t value = readI32LE(entry + 8);
        if (count > 65535)
            RaiseFault(msg::RangeCheckError);

        bool rejected = false;
        switch (tag) {
        case 254: // NewSubfileType
            rejected = value != 0;
            break;
        case 256: // ImageWidth
            Width = toInt16(value);
            break;
        case 257: // ImageLength
            Height = toInt16(value);
            break;
        case 258: // BitsPerSample
            if (count == 1 && value == 8) {
                Kind = ikGrey;
            } else if (count == 3) {
                Kind = ikRgb;
                uint8_t bits[6];
                DataFile.Seek(value);
                DataFile.Read(bits, 6);
                rejected
                    = readU16LE(bits) != 8 || readU16LE(bits + 2) != 8 || readU16LE(bits + 4) != 8;
            } else {
                rejected = true;
            }
            break;
        case 259: // Compression
            rejected = value != 1;
            break;
        case 262: // PhotometricInterpretation
            rejected
                = !((value == 2 && Kind == ikRgb) || (value == 1 && Kind == ikGrey) || value < 0);
            break;
        case 273: // StripOffsets
            StripCount = toInt16(count);
            SingleStrip = count == 1;
            StripOffsets = value;
            StripOffsetsType = type;
            break;
        case 277: // SamplesPerPixel
            rejected = !((value == 3 && Kind == ikRgb) || (value == 1 && Kind == ikGrey));
            break;
        case 278: // RowsPerStrip
            RowsPerStrip = toInt16(value);
            break;
        case 279: // StripByteCounts
            StripByteCounts = value;
            StripByteCountsType = type;
            countsGiven = true;
            rejected = static_cast<int64_t>(count) != StripCount;
            break;
        case 282: // XResolution
        case 283: // YResolution
        {
            uint8_t rational[8];
            DataFile.Seek(value);
            DataFile.Read(rational, 8);
            uint32_t numerator = readU32LE(rational);
            uint32_t denominator = readU32LE(rational + 4);
            // Nothing reads a source file's resolution; it is kept, limited to the field's range.
            uint32_t quotient = denominator == 0 ? 0 : numerator / denominator;
            int16_t resolution = static_cast<int16_t>(quotient > 32767 ? 32767 : quotient);
            (tag == 282 ? XResolution : YResolution) = resolution;
            break;
        }
        case 284: // PlanarConfiguration
            rejected = !(type == TypeShort && count == 1 && value == 1);
            break;
        default: // every other tag is skipped
            break;
        }
        if (rejected)
            result = static_cast<int16_t>(tag);
    }

    // An image without strips (a tiled file keeps it in tiles, under other tags) has nothing to
    // read, and strips without their byte counts would take them from whatever lies at position
    // 0; both are refused with the tag that is missing. One strip needs no count: it is read in
    // pseudo-strips of the image's rows.
    if (result == 0 && StripCount < 1)
        result = 273;
    else if (result == 0 && StripCount > 1 && !countsGiven)
        result = 279;

    if (SingleStrip) {
        // Serve the one strip as consecutive pseudo-strips of whole rows, at most StripBufferBytes
        // each, so that no load is larger than that unless one row is.
        if (Kind == ikRgb || Kind == ikGrey) {
            int16_t rowBytes = Kind == ikRgb ? mul16(3, Width) : Width;
            RowsPerStrip = div16(StripBufferBytes, rowBytes);
            if (RowsPerStrip == 0)
                RowsPerStrip = 1;
            StripByteCounts = mul16(RowsPerStrip, rowBytes);
        } else if (RowsPerStrip == 0) {
            RowsPerStrip = 1;
        }
        StripCount = DivRoundUp16(Height, RowsPerStrip);
    }
    return result;
}

int16_t TTiffFile::ReadStrip(int16_t StripNo, const TStripBuffer*& Buffer, int16_t& Size)
{
    // A strip number outside the file's strips would read arbitrary table slots.
    if (StripNo < 1 || StripNo > StripCount)
        RaiseFault(msg::RangeCheckError);
    if (BufStrip[0] == StripNo) {
        Buffer = StripBuf[0].get();
        Size = BufBytes[0];
        return 0;
    }
    // Entry 0 holds no strip until the new one is completely loaded.
    BufStrip[0] = 0;
    BufBytes[0] = 0;

    int32_t position;
    int64_t byteCount;
    if (!SingleStrip) {
        const int offsetWidth = OffsetWidth(StripOffsetsType);
        const int countWidth = CountWidth(StripByteCountsType);
        const int16_t index = sub16(StripNo, 1);
        uint8_t word[4];
        // A table stands in its entry exactly when all its elements fit in 4 bytes; element k is
        // then at bytes 8 + k * width of the entry, the low-order end of the value.
        if (static_cast<int64_t>(StripCount) * offsetWidth <= 4) {
            position = static_cast<int32_t>((static_cast<uint32_t>(StripOffsets) >> (16 * index))
                & (offsetWidth == 2 ? 0xFFFFu : 0xFFFFFFFFu));
        } else {
            ReadAhead(Windows_[0], add32(StripOffsets, mul16(offsetWidth, index)), word,
                offsetWidth, TableAheadBytes);
            position = offsetWidth == 2 ? readU16LE(word) : readI32LE(word);
        }
        if (static_cast<int64_t>(StripCount) * countWidth <= 4) {
            byteCount = countWidth == 2
                ? (static_cast<uint32_t>(StripByteCounts) >> (16 * index)) & 0xFFFFu
                : static_cast<uint32_t>(StripByteCounts);
        } else {
            ReadAhead(Windows_[1], add32(StripByteCounts, mul16(countWidth, index)), word,
                countWidth, TableAheadBytes);
            byteCount = countWidth == 2 ? readU16LE(word) : readU32LE(word);
        }
    } else {
        position = add32(StripOffsets, mul32(sub32(StripNo, 1), StripByteCounts));
        byteCount = StripByteCounts;
        if (StripNo == StripCount && mod32(Height, RowsPerStrip) != 0)
            byteCount = mul32(div32(StripByteCounts, RowsPerStrip), mod32(Height, RowsPerStrip));
    }
    // A strip's byte count must fit its 16-bit field; a negative one is no size at all.
    if (byteCount > INT16_MAX)
        RaiseFault(msg::RangeCheckError, StripLimit(*this));
    const int16_t bytes = toInt16(byteCount);
    if (bytes < 0)
        RaiseFault(msg::RangeCheckError);

    if (StripBuf[0] && BufSize[0] < bytes) {
        StripBuf[0].reset();
        BufSize[0] = 0;
    }
    if (!StripBuf[0]) {
        try {
            StripBuf[0].reset(new TStripBuffer[static_cast<size_t>(bytes)]);
        } catch (const std::bad_alloc&) {
            RaiseFault(msg::OutOfMemory);
        }
        BufSize[0] = bytes;
    }
    ReadAhead(Windows_[2], position, StripBuf[0].get(), bytes, StripAheadBytes);
    BufStrip[0] = StripNo;
    BufBytes[0] = bytes;
    Buffer = StripBuf[0].get();
    Size = bytes;
    return 0;
}

void TTiffFile::ReadAhead(
    TReadWindow& Window, int64_t Position, uint8_t* Out, int64_t Count, int64_t Most)
{
    DataFile.Seek(Position); // a position before the file's start fails here, as it always did
    const bool inWindow
        = Count > 0 && Position >= Window.Start && Count <= Window.Start + Window.Size - Position;
    const bool inOrder = Window.LastEnd >= 0 && Position >= Window.LastEnd
        && Position - Window.LastEnd <= std::max(Count, ReadAheadGap);
    Window.LastEnd = Position + Count;
    if (!inWindow) {
        Window.Size = 0;
        Window.Ahead = inOrder ? std::min(Most, std::max(2 * Window.Ahead, FirstAheadBytes)) : 0;
        // The window takes the file's next bytes, as many as there are up to Ahead. Where they
        // would not hold this read, or cannot be had, the read goes on its own, and meets its
        // own fault if it has one.
        if (Count > 0 && Window.Ahead > Count) {
            try {
                const int64_t fill = std::min(Window.Ahead, DataFile.Size() - Position);
                if (fill >= Count && Window.Capacity < fill) {
                    Window.Bytes.reset(new (std::nothrow) uint8_t[size_t(fill)]);
                    Window.Capacity = Window.Bytes ? fill : 0;
                }
                if (fill >= Count && Window.Capacity >= fill) {
                    DataFile.ReadAt(Position, Window.Bytes.get(), fill);
                    Window.Start = Position;
                    Window.Size = fill;
                }
            } catch (const TFault&) {
                Window.Size = 0;
            }
        }
        if (Window.Size == 0) {
            DataFile.Read(Out, Count);
            return;
        }
    }
    std::memcpy(Out, Window.Bytes.get() + (Position - Window.Start), size_t(Count));
    DataFile.Seek(Position + Count);
}

int16_t TTiffFile::GetPixel(int16_t X, int16_t Y, uint8_t& R, uint8_t& G, uint8_t& B)
{
    if (X < 1 || X > Width || Y < 1 || Y > Height) {
        R = G = B = 0;
        return 2;
    }
    const int16_t strip = add16(div16(Y - 1, RowsPerStrip), 1);
    const int16_t row = mod16(Y - 1, RowsPerStrip);
    const TStripBuffer* bytes = nullptr;
    int16_t size = 0;
    int16_t status = ReadStrip(strip, bytes, size);
    if (status != 0)
        return status;

    // A pixel's bytes must lie within the first StripBufferBytes of its strip and within the
    // bytes actually loaded.
    const int16_t limit = size < StripBufferBytes ? size : static_cast<int16_t>(StripBufferBytes);
    // Bytes that were loaded but lie beyond the strip buffer meet its limit; bytes beyond what the
    // strip holds are a fault of the file.
    auto BufferLimit = [this](int16_t i, int n, int16_t loaded) {
        return i >= 0 && n <= loaded - i ? StripLimit(*this) : TLimit::None;
    };
    if (Kind == ikRgb) {
        const int16_t i = mul16(add16(mul16(row, Width), X - 1), 3);
        if (i < 0 || 3 > limit - i)
            RaiseFault(msg::RangeCheckError, BufferLimit(i, 3, size));
        R = bytes[i];
        G = bytes[i + 1];
        B = bytes[i + 2];
    } else if (Kind == ikGrey) {
        const int16_t i = add16(mul16(row, Width), X - 1);
        if (i < 0 || 1 > limit - i)
            RaiseFault(msg::RangeCheckError, BufferLimit(i, 1, size));
        R = G = B = bytes[i];
    }
    return 0;
}

} // namespace anulex
