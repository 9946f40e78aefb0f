#pragma once
// Images in memory for the samplers: a view of pixels that the caller owns (filled from any
// reader), and a strip image that owns its pixels.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace anulex {

// Pixel (i, j), counted from 1, starts at Data + (j - 1) x Stride + (i - 1) x Channels x Bits / 8.
// Channels: 1 grey, 2 grey and alpha, 3 red, green, blue, 4 red, green, blue and alpha, samples of
// a pixel side by side. Bits 8 (uint8_t) or 16 (uint16_t in the machine's byte order, Data and
// Stride aligned to 2 bytes).
struct TImageView {
    int Width = 0;
    int Height = 0;
    int Channels = 3;
    int Bits = 8;
    ptrdiff_t Stride = 0;
    const uint8_t* Data = nullptr;

    int BytesPerSample() const { return Bits / 8; }
    bool HasAlpha() const { return Channels == 2 || Channels == 4; }
};

// True when the view can be sampled: a positive size, 1 to 4 channels, 8 or 16 bits, a stride
// that holds a row (and is aligned for 16 bits), and pixels to read.
bool ValidView(const TImageView& View);

// An image that owns its pixels, rows back to back without padding.
struct TStripImage {
    int Width = 0;
    int Height = 0;
    int Channels = 3;
    int Bits = 8;
    std::vector<uint16_t> Samples16; // when Bits is 16
    std::vector<uint8_t> Samples8; // when Bits is 8

    // Sizes the pixels for Width x Height x Channels samples of Bits bits, all 0.
    void Allocate(int W, int H, int C, int B);
    ptrdiff_t RowBytes() const { return ptrdiff_t(Width) * Channels * (Bits / 8); }
    uint8_t* Bytes()
    {
        return Bits == 16 ? reinterpret_cast<uint8_t*>(Samples16.data()) : Samples8.data();
    }
    const uint8_t* Bytes() const
    {
        return Bits == 16 ? reinterpret_cast<const uint8_t*>(Samples16.data()) : Samples8.data();
    }
    // Sample s (from 0) of pixel (i, j), counted from 1.
    unsigned Sample(int i, int j, int s) const
    {
        size_t at = (size_t(j - 1) * size_t(Width) + size_t(i - 1)) * size_t(Channels) + size_t(s);
        return Bits == 16 ? Samples16[at] : Samples8[at];
    }
    TImageView View() const;
};

} // namespace anulex
