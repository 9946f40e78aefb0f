#pragma once
// Images in memory for the samplers: a view of pixels that the caller owns (filled from any
// reader), and a strip image that owns its pixels.
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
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

// Memory for samples: a block of 4 MiB or more is aligned to 2 MiB with the advice to back it with
// huge pages (a strip then costs few page faults). std::bad_alloc without memory. FreeSamples
// takes the size that was asked for.
void* AllocateSamples(size_t Bytes);
void FreeSamples(void* Block, size_t Bytes) noexcept;

// From now on, FreeSamples keeps up to Count of the blocks of 4 to 128 MiB that it is given (0,
// the start: none, and those kept are given back), and AllocateSamples hands a kept block of the
// same size in huge pages out again, its pages already mapped, instead of fresh pages that the
// system clears at their first touch. For a process whose strips come and go one after another
// at the rate of the calls that make them (the Python module's arrays). Thread-safe.
void KeepFreedSamples(int Count);

// The allocator of an image's samples: AllocateSamples, and elements made without a value leave
// their memory as it is (the samplers write every sample of their results).
template <typename T> struct TSampleAllocator {
    using value_type = T;
    TSampleAllocator() = default;
    template <typename U> TSampleAllocator(const TSampleAllocator<U>&) noexcept { }
    T* allocate(size_t n) { return static_cast<T*>(AllocateSamples(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { FreeSamples(p, n * sizeof(T)); }
    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... A> void construct(U* p, A&&... a)
    {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
    friend bool operator==(const TSampleAllocator&, const TSampleAllocator&) { return true; }
};

// An image that owns its pixels, rows back to back without padding.
struct TStripImage {
    int Width = 0;
    int Height = 0;
    int Channels = 3;
    int Bits = 8;
    std::vector<uint16_t, TSampleAllocator<uint16_t>> Samples16; // when Bits is 16
    std::vector<uint8_t, TSampleAllocator<uint8_t>> Samples8; // when Bits is 8

    // Sizes the pixels for Width x Height x Channels samples of Bits bits, all 0; with Zero false
    // their values are left unset, for a caller that writes every one.
    void Allocate(int W, int H, int C, int B, bool Zero = true);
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
