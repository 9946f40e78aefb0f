#pragma once
// The sample arithmetic that every decoder shares, so that a PNG and a TIFF of the same pixels
// decode alike.
#include <cstdint>

namespace anulex::codecs {

// A sample with unassociated alpha, dropped onto black: value * alpha / max, rounded half up.
inline uint32_t Premultiply(uint32_t Value, uint32_t Alpha, uint32_t Max)
{
    return (Value * Alpha + Max / 2) / Max;
}

// A sample of 1, 2 or 4 bits scaled to 8 (exact: 255 is a multiple of 3 and of 15).
inline uint8_t ScaleTo8(uint32_t Value, uint32_t Max) { return uint8_t(Value * 255 / Max); }

// A 16-bit sample scaled to 8 bits, rounded (65535 to 255, 128 to 0, 129 to 1).
inline uint8_t Round16To8(uint32_t Value) { return uint8_t((Value * 255 + 32767) / 65535); }

} // namespace anulex::codecs
