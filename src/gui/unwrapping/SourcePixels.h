#pragma once
// The source file's pixels for the views that draw from the full resolution: the zoomed picture
// and the live preview. Strips are read once, on first need, through a reader of this object's own,
// and kept (up to a memory bound, past which the kept strips are let go and read again as needed).
// A pixel gets exactly the bytes that the reader's GetPixel gives; where GetPixel would raise a
// fault (a strip that cannot be read, bytes beyond what a strip holds) the view shows black and
// goes on: a view is no command, and the save meets the fault with its own text.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace anulex {
class TTiffFile;
namespace codecs {
    class TImageSource;
}
}

class TSourcePixels {
public:
    // Opens Name; Usable() is false when it cannot be opened or its header is refused.
    explicit TSourcePixels(const std::string& Name);
    // The pixels of a file that the full decoders read (gui/unwrapping/DecodedSource.h), in bands
    // of whole storage blocks, reduced to 8 bits a sample as the picture shows them. Null Source:
    // not usable.
    explicit TSourcePixels(std::unique_ptr<anulex::codecs::TImageSource> Source);
    ~TSourcePixels();

    bool Usable() const { return Reader_ != nullptr || Decoded_ != nullptr; }
    int Width() const { return Width_; }
    int Height() const { return Height_; }

    // Source row Y (from 1): its bytes from column 1 on, with Avail the number of bytes that may be
    // read there (a pixel of column X is served when (X - 1) * BytesPerPixel() + BytesPerPixel()
    // <= Avail). Null for a row outside the picture or one that cannot be read.
    const uint8_t* Row(int Y, int& Avail);
    int BytesPerPixel() const { return BytesPerPixel_; }

    // The colour of source pixel (X, Y) as 0xffRRGGBB; black outside the picture.
    uint32_t Pixel(int X, int Y);

    static constexpr int64_t MostBytesKept = int64_t { 256 } << 20;

private:
    struct TStrip {
        std::vector<uint8_t> Bytes;
        bool Loaded = false;
        bool Failed = false;
    };
    TStrip& Strip(int Number);
    void LoadDecoded(int Number, TStrip& strip);

    std::unique_ptr<anulex::TTiffFile> Reader_;
    std::unique_ptr<anulex::codecs::TImageSource> Decoded_;
    int Width_ = 0, Height_ = 0, RowsPerStrip_ = 1, BytesPerPixel_ = 3;
    std::vector<TStrip> Strips_; // index = strip number - 1
    int64_t BytesKept_ = 0;
};
