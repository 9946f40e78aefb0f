#pragma once
// The unwrap geometry: maps a pixel of the unwrapped strip (column, row, from 1) to a source pixel.
// A plain value that the image window owns; it fills the centre and radii from its spin edits at
// every use, and the preview and the save set it up for their strip size.
#include <cstdint>

namespace anulex {

struct TUnwrapGeometry {
    // Inputs, in source pixels: centre column and row, inner and outer radius.
    int32_t CentreX = 1;
    int32_t CentreY = 1;
    int32_t Inner = 100;
    int32_t Outer = 250;
    // Set up by Setup.
    double RadialRange = 0;
    double AngleStep = 0;
    double RadialStep = 0;

    // Set-up for a strip of Rows rows and Columns columns. "Integer overflow" when Outer - Inner
    // leaves the 32-bit range. Neither size may be 0: the callers refuse such a strip first, and a
    // 0 that gets here raises "Division by zero".
    void Setup(int16_t Rows, int16_t Columns);
    // The source position of strip pixel (Column, Row); "Range check error" when a coordinate
    // leaves -32768..32767.
    void UnwrapToSource(int16_t Column, int16_t Row, int16_t& x, int16_t& y) const;
};

// Rounds Value to a multiple of Multiple (an exact half rounds down), in checked 16-bit arithmetic.
void RoundToMultiple(int16_t& Value, int16_t Multiple);

} // namespace anulex
