/*
 * Serves source pixels a strip at a time, from either a TIFF reader or a full decoder, depending
 * on which constructor ran. Row turns a row number into a strip and an offset, Strip loads that
 * strip on first need, and Pixel picks one column out of Row's answer. Both loading paths share
 * Strips_ and the running total in BytesKept_, and let go of the loaded strips when the next one
 * would exceed MostBytesKept. A pointer from Row therefore holds only until a later Row or Pixel
 * call loads another strip.
 */
#include "gui/unwrapping/SourcePixels.h"

#include "codecs/ImageSource.h"
#include "core/imagefiles/Imgfiles.h"
#include "gui/unwrapping/DecodedSource.h"

#include <algorithm>

TSourcePixels::TSourcePixels(const std::string& Name)
{
    try {
        auto reader = std::make_unique<anulex::TTiffFile>(Name, false);
        if (reader->ReadHeader() != 0 || reader->Width < 1 || reader->Height < 1
            || reader->RowsPerStrip < 1
            || (reader->Kind != anulex::ikRgb && reader->Kind != anulex::ikGrey))
            return;
        Width_ = reader->Width;
        Height_ = reader->Height;
        RowsPerStrip_ = reader->RowsPerStrip;
        BytesPerPixel_ = reader->Kind == anulex::ikRgb ? 3 : 1;
        Strips_.resize(size_t(reader->StripCount > 0 ? reader->StripCount : 0));
        // Moved in last, because Usable() tests this pointer: a refused header or an exception
        // above leaves the object unusable.
        Reader_ = std::move(reader);
    } catch (...) {
        // A file that cannot be opened or read gives no pixels; the views show black.
    }
}

TSourcePixels::TSourcePixels(std::unique_ptr<anulex::codecs::TImageSource> Source)
{
    if (!Source)
        return;
    const anulex::codecs::TImageInfo& info = Source->Info();
    Width_ = info.Width;
    Height_ = info.Height;
    BytesPerPixel_ = info.Channels;
    // Bands of whole blocks, of some 64 rows or more, and of at most about 16 MiB where that
    // leaves more than one block.
    const int64_t rowBytes = int64_t(Width_) * BytesPerPixel_;
    // Doubling keeps the band a whole number of blocks. With 16-row blocks and 300000 bytes a row,
    // 16 grows to 32 (9.6 million bytes) and stops, as 64 rows would take 19.2 million.
    int64_t rows = std::max<int64_t>(1, info.BlockHeight);
    while (rows < 64 && (rows * 2) * rowBytes <= (int64_t(16) << 20))
        rows *= 2;
    RowsPerStrip_ = int(std::min<int64_t>(rows, Height_));
    Strips_.resize(size_t((int64_t(Height_) + RowsPerStrip_ - 1) / RowsPerStrip_));
    Decoded_ = std::move(Source);
}

TSourcePixels::~TSourcePixels() = default;

TSourcePixels::TStrip& TSourcePixels::Strip(int Number)
{
    TStrip& strip = Strips_[size_t(Number - 1)];
    if (strip.Loaded || strip.Failed)
        return strip;
    try {
        if (Decoded_) {
            LoadDecoded(Number, strip);
            return strip;
        }
        const anulex::TStripBuffer* buffer = nullptr;
        int16_t size = 0;
        if (Reader_->ReadStrip(int16_t(Number), buffer, size) != 0 || size < 0) {
            strip.Failed = true;
            return strip;
        }
        // GetPixel reaches the first StripBufferBytes of a strip, and no more than was read.
        const int kept = std::min<int>(size, anulex::StripBufferBytes);
        if (BytesKept_ + kept > MostBytesKept) {
            // Only loaded strips are reset, so a failed strip keeps its mark and is not tried
            // again. Strips_ keeps its size, so the reference to the strip being filled stays
            // valid.
            for (TStrip& other : Strips_) {
                if (other.Loaded) {
                    other = TStrip {};
                }
            }
            BytesKept_ = 0;
        }
        strip.Bytes.assign(buffer, buffer + kept);
        strip.Loaded = true;
        BytesKept_ += kept;
    } catch (...) {
        strip.Failed = true;
    }
    return strip;
}

void TSourcePixels::LoadDecoded(int Number, TStrip& strip)
{
    const anulex::codecs::TImageInfo& info = Decoded_->Info();
    // Rows count from 0 here, and the last band may be short: with 64 rows a band and a height of
    // 150, band 3 starts at 128 and has 22 rows.
    const int32_t y0 = int32_t(int64_t(Number - 1) * RowsPerStrip_);
    const int32_t rows = int32_t(std::min<int64_t>(RowsPerStrip_, int64_t(Height_) - y0));
    const size_t pixels = size_t(rows) * size_t(Width_);
    std::vector<uint8_t> decoded(pixels * size_t(info.BytesPerPixel()));
    Decoded_->ReadRows(
        y0, rows, 0, Width_, decoded.data(), size_t(Width_) * size_t(info.BytesPerPixel()));
    const int64_t kept = int64_t(pixels) * BytesPerPixel_;
    if (BytesKept_ + kept > MostBytesKept) {
        for (TStrip& other : Strips_)
            if (other.Loaded)
                other = TStrip {};
        BytesKept_ = 0;
    }
    if (info.Bits == 8) {
        strip.Bytes = std::move(decoded);
    } else {
        strip.Bytes.resize(size_t(kept));
        DecodedTo8(decoded.data(), info.Channels, info.Bits, int64_t(pixels), strip.Bytes.data());
    }
    strip.Loaded = true;
    BytesKept_ += kept;
}

const uint8_t* TSourcePixels::Row(int Y, int& Avail)
{
    Avail = -1;
    if (!Usable() || Y < 1 || Y > Height_)
        return nullptr;
    // With 64 rows a strip, Y = 64 is the last row of strip 1 and Y = 65 the first of strip 2.
    const int number = (Y - 1) / RowsPerStrip_ + 1;
    if (number > int(Strips_.size()))
        return nullptr;
    const TStrip& strip = Strip(number);
    if (!strip.Loaded)
        return nullptr;
    const int64_t offset = int64_t((Y - 1) % RowsPerStrip_) * Width_ * BytesPerPixel_;
    if (offset >= int64_t(strip.Bytes.size()))
        return nullptr;
    // Counted to the end of the strip, not of the row, so it can cover later rows too.
    Avail = int(std::min<int64_t>(int64_t(strip.Bytes.size()) - offset, INT32_MAX));
    return strip.Bytes.data() + offset;
}

uint32_t TSourcePixels::Pixel(int X, int Y)
{
    if (X < 1 || X > Width_)
        return 0xff000000u;
    int avail = 0;
    const uint8_t* row = Row(Y, avail);
    const int64_t at = int64_t(X - 1) * BytesPerPixel_;
    if (!row || at + BytesPerPixel_ > avail)
        return 0xff000000u;
    const uint8_t* p = row + at;
    if (BytesPerPixel_ == 3)
        return 0xff000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    // The multiplication copies the grey byte into all three channels: 0x80 gives 0x808080.
    return 0xff000000u | uint32_t(p[0]) * 0x010101u;
}
