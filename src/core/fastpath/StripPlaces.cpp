#include "core/fastpath/StripPlaces.h"

#include "core/runtime/Bytes.h"

#include <algorithm>
#include <limits>

namespace anulex {

namespace {

    // The field types that decide how the strip tables are read, as the reader reads them.
    constexpr uint16_t TypeShort = 3;
    constexpr uint16_t TypeLong = 4;

    // The ranges in which ReadStrip's checked 16- and 32-bit arithmetic does not fault.
    bool Fits16(int64_t v)
    {
        return v >= std::numeric_limits<int16_t>::min() && v <= std::numeric_limits<int16_t>::max();
    }
    bool Fits32(int64_t v)
    {
        return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
    }

    // One strip table (offsets or byte counts) as ReadStrip reads it: in the entry itself when all
    // its elements fit in 4 bytes, else element i of Width bytes at Start + Width x i, a 4-byte
    // offset signed and a 4-byte count not.
    class TTable {
    public:
        TTable(const TTiffFile& Tiff, int32_t Start, int Width, bool Signed, int Count,
            int64_t FileSize)
            : Start_(Start)
            , Width_(Width)
            , Signed_(Signed)
            , InEntry_(int64_t(Count) * Width <= 4)
        {
            if (InEntry_ || Start < 0 || Start >= FileSize)
                return;
            // The elements that lie within the file, with one read.
            const int64_t bytes = std::min<int64_t>(int64_t(Count) * Width, FileSize - Start);
            try {
                Bytes_.resize(size_t(bytes));
                Tiff.DataFile.ReadAt(Start, Bytes_.data(), bytes);
            } catch (...) {
                Bytes_.clear();
            }
        }

        // Element Index (from 0); false where ReadStrip would fault on reading it.
        bool Get(int Index, int64_t& Value) const
        {
            if (InEntry_) {
                Value = (static_cast<uint32_t>(Start_) >> (16 * Index))
                    & (Width_ == 2 ? 0xFFFFu : 0xFFFFFFFFu);
                return true;
            }
            const int64_t offset = int64_t(Width_) * Index;
            if (!Fits16(offset) || !Fits32(int64_t(Start_) + offset) || Start_ + offset < 0
                || offset + Width_ > int64_t(Bytes_.size()))
                return false;
            const uint8_t* at = Bytes_.data() + offset;
            if (Width_ == 2)
                Value = readU16LE(at);
            else
                Value = Signed_ ? int64_t(readI32LE(at)) : int64_t(readU32LE(at));
            return true;
        }

    private:
        const int32_t Start_;
        const int Width_;
        const bool Signed_;
        const bool InEntry_;
        std::vector<uint8_t> Bytes_;
    };

} // namespace

std::vector<TStripPlace> ReadStripPlaces(const TTiffFile& Tiff, int64_t FileSize)
{
    std::vector<TStripPlace> places;
    const int count = Tiff.StripCount;
    if (count < 1 || Tiff.RowsPerStrip < 1)
        return places;
    places.reserve(size_t(count));
    if (!Tiff.SingleStrip) {
        const TTable offsets(Tiff, Tiff.StripOffsets, Tiff.StripOffsetsType == TypeShort ? 2 : 4,
            true, count, FileSize);
        const TTable counts(Tiff, Tiff.StripByteCounts,
            Tiff.StripByteCountsType == TypeLong ? 4 : 2, false, count, FileSize);
        for (int i = 0; i < count; ++i) {
            int64_t position, bytes;
            if (!offsets.Get(i, position) || !counts.Get(i, bytes))
                break;
            if (bytes < 0 || bytes > std::numeric_limits<int16_t>::max() || position < 0
                || position + bytes > FileSize)
                break;
            places.push_back({ position, int32_t(bytes) });
        }
        return places;
    }
    // One strip, served as pseudo-strips of whole rows.
    const int64_t height = Tiff.Height, rows = Tiff.RowsPerStrip;
    for (int k = 1; k <= count; ++k) {
        const int64_t step = int64_t(k - 1) * Tiff.StripByteCounts;
        if (!Fits32(step) || !Fits32(Tiff.StripOffsets + step))
            break;
        const int64_t position = Tiff.StripOffsets + step;
        int64_t bytes = Tiff.StripByteCounts;
        if (k == count && height % rows != 0) {
            bytes = (Tiff.StripByteCounts / rows) * (height % rows);
            if (!Fits32(bytes))
                break;
        }
        if (bytes < 0 || bytes > std::numeric_limits<int16_t>::max() || position < 0
            || position + bytes > FileSize)
            break;
        places.push_back({ position, int32_t(bytes) });
    }
    return places;
}

} // namespace anulex
