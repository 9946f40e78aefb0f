#pragma once
// Where each pixel of the strip takes its value from: the sampler seam of the full path. The engine
// (fullpath/FullUnwrap.h) reads the source in bands of rows and hands each band to the sampler,
// which fills the strip pixels that the band serves. A sampler with real-valued positions plugs in
// here; the one that exists is the classic mapping, nearest pixel.
#include "core/unwrapping/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace anulex::fullpath {

// Source pixels in the classic coordinates: columns X0..X1 and rows Y0..Y1, from 1, inclusive.
// Empty when X1 < X0 or Y1 < Y0.
struct TSourceBox {
    int64_t X0 = 1, Y0 = 1, X1 = 0, Y1 = 0;
    bool Empty() const { return X1 < X0 || Y1 < Y0; }
};

// Rows of the source held in memory: rows Box.Y0..Box.Y1 and columns Box.X0..Box.X1, BytesPerPixel
// bytes a pixel; Rows[i] leads to pixel (Box.X0, Box.Y0 + i).
struct TSourceBand {
    TSourceBox Box;
    const uint8_t* const* Rows = nullptr;
    int BytesPerPixel = 0;
    const uint8_t* At(int64_t X, int64_t Y) const
    {
        return Rows[size_t(Y - Box.Y0)] + size_t(X - Box.X0) * size_t(BytesPerPixel);
    }
};

// Memory for a strip's pixels that is zero from the start: a large block comes straight from the
// system's pages, which are zero when they are first touched, so that no thread clears the strip
// before the samplers fill it and its page faults fall on the threads that fill it. std::bad_alloc
// without memory.
void* AllocateZeroedPixels(size_t Bytes);
void FreeZeroedPixels(void* Block, size_t Bytes) noexcept;

// The allocator of a strip's pixels: AllocateZeroedPixels, and elements made without a value keep
// the zero that the memory holds.
template <typename T> struct TZeroedAllocator {
    using value_type = T;
    TZeroedAllocator() = default;
    template <typename U> TZeroedAllocator(const TZeroedAllocator<U>&) noexcept { }
    T* allocate(size_t n) { return static_cast<T*>(AllocateZeroedPixels(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { FreeZeroedPixels(p, n * sizeof(T)); }
    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... A> void construct(U* p, A&&... a)
    {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
    friend bool operator==(const TZeroedAllocator&, const TZeroedAllocator&) { return true; }
};

// The strip as it is written: OutWidth x OutHeight pixels (rotated when the strip is), row after
// row, zero (black) where no sample was put.
struct TStripImage {
    int32_t StripWidth = 0; // columns around the ring
    int32_t StripHeight = 0; // rows from the inner to the outer circle
    bool Rotate = false;
    int BytesPerPixel = 0;
    std::vector<uint8_t, TZeroedAllocator<uint8_t>> Pixels;

    int32_t OutWidth() const { return Rotate ? StripHeight : StripWidth; }
    int32_t OutHeight() const { return Rotate ? StripWidth : StripHeight; }
    size_t RowBytes() const { return size_t(OutWidth()) * size_t(BytesPerPixel); }
    // Strip pixel (Column, Row), both from 1, where the file holds it: rotated, strip column c is
    // output row StripWidth + 1 - c and strip row k output column k, as the classic save turns it.
    uint8_t* Pixel(int32_t Column, int32_t Row)
    {
        const size_t y = size_t(Rotate ? StripWidth - Column : Row - 1);
        const size_t x = size_t(Rotate ? Row - 1 : Column - 1);
        return Pixels.data() + y * RowBytes() + x * size_t(BytesPerPixel);
    }
};

class TStripSampler {
public:
    virtual ~TStripSampler() = default;
    // The source pixels that any strip pixel may read, not clipped to the image.
    virtual TSourceBox Reach() const = 0;
    // Rows beyond a band's own rows that its samples read (0 for the nearest pixel).
    virtual int32_t Margin() const = 0;
    // Fills every strip pixel whose own source row lies in OwnY0..OwnY1 from Band, which holds
    // those rows, Margin() more on either side as far as the image goes, and the columns of Reach()
    // that lie in the image. Pixels whose samples lie outside the image are left black. Bands own
    // disjoint rows, so several bands may fill one strip at once from several threads.
    virtual void SampleBand(
        const TSourceBand& Band, int64_t OwnY0, int64_t OwnY1, TStripImage& Strip) const = 0;
};

// The classic mapping (core/unwrapping/Geometry.h, the same doubles) with the nearest pixel: strip
// pixel (c, k) reads source pixel (x, y) = (round(CentreX + r sin a), round(CentreY + r cos a)),
// a = AngleStep c, r = Inner + RadialStep k, rounded half to even. Positions are whole numbers of
// any size: there is no 16-bit range, and a position outside the image is black. Geometry must be
// set up for Rows x Columns.
std::unique_ptr<TStripSampler> MakeNearestSampler(
    const TUnwrapGeometry& Geometry, int16_t Rows, int16_t Columns);

// Pixels held in memory: Width x Height pixels of BytesPerPixel bytes, pixel (1, 1) at Data and
// rows Stride bytes apart.
struct TPixelsInMemory {
    const uint8_t* Data = nullptr;
    ptrdiff_t Stride = 0;
    int64_t Width = 0, Height = 0;
    int BytesPerPixel = 0;
};

// The strip that UnwrapSource gives with MakeNearestSampler(Geometry, Rows, Columns) for a source
// of these pixels, the same bytes, read where they lie (no band is copied), into Out: Rows x
// Columns pixels laid out as TStripImage lays them (turned a quarter when Rotate), every byte
// written. Strip columns are shared among Threads threads (1 or less: the calling thread).
void UnwrapPixelsNearest(const TPixelsInMemory& Pixels, const TUnwrapGeometry& Geometry,
    int16_t Rows, int16_t Columns, bool Rotate, int Threads, uint8_t* Out);

// The sampler of UnwrapPixelsNearest for a rotated strip made piece by piece: Rows(Pixels, First,
// Count, ...) puts output rows First to First + Count - 1 (from 0; strip columns Columns - First -
// Count + 1 to Columns - First) into Out, back to back, every byte written, the same bytes as
// UnwrapPixelsNearest puts there. Rows may be called from several threads at once, each with a
// Work of its own of WorkSize() values.
class TRotatedNearestRows {
public:
    TRotatedNearestRows(const TUnwrapGeometry& Geometry, int16_t Rows, int16_t Columns);
    ~TRotatedNearestRows();
    TRotatedNearestRows(const TRotatedNearestRows&) = delete;
    TRotatedNearestRows& operator=(const TRotatedNearestRows&) = delete;

    size_t WorkSize() const;
    void Rows(const TPixelsInMemory& Pixels, int32_t First, int32_t Count, uint8_t* Out,
        int64_t* Work) const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> Impl_;
};

} // namespace anulex::fullpath
