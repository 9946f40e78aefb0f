#pragma once
// Where each pixel of the strip takes its value from: the sampler seam of the full path. The engine
// (fullpath/FullUnwrap.h) reads the source in bands of rows and hands each band to the sampler,
// which fills the strip pixels that the band serves. A sampler with real-valued positions plugs in
// here; the one that exists is the classic mapping, nearest pixel.
#include "core/unwrapping/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace anulex::fullpath {

// Source pixels in the classic coordinates: columns X0..X1 and rows Y0..Y1, from 1, inclusive.
// Empty when X1 < X0 or Y1 < Y0.
struct TSourceBox {
    int64_t X0 = 1, Y0 = 1, X1 = 0, Y1 = 0;
    bool Empty() const { return X1 < X0 || Y1 < Y0; }
};

// Rows of the source held in memory: rows Box.Y0..Box.Y1 and columns Box.X0..Box.X1, BytesPerPixel
// bytes a pixel, Stride bytes from row to row.
struct TSourceBand {
    TSourceBox Box;
    const uint8_t* Pixels = nullptr;
    size_t Stride = 0;
    int BytesPerPixel = 0;
    const uint8_t* At(int64_t X, int64_t Y) const
    {
        return Pixels + size_t(Y - Box.Y0) * Stride + size_t(X - Box.X0) * size_t(BytesPerPixel);
    }
};

// The strip as it is written: OutWidth x OutHeight pixels (rotated when the strip is), row after
// row, zero (black) where no sample was put.
struct TStripImage {
    int32_t StripWidth = 0; // columns around the ring
    int32_t StripHeight = 0; // rows from the inner to the outer circle
    bool Rotate = false;
    int BytesPerPixel = 0;
    std::vector<uint8_t> Pixels;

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

} // namespace anulex::fullpath
