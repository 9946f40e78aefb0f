#pragma once
// Images in memory for the sampling tests, filled from a function of the pixel's position.
#include "core/sampling/Image.h"

#include <functional>

namespace anulex::test {

// A Width x Height image of Channels samples of Bits bits; Value(i, j, s) gives sample s of pixel
// (i, j), counted from 1.
inline TStripImage MakeImage(int Width, int Height, int Channels, int Bits,
    const std::function<unsigned(int, int, int)>& Value)
{
    TStripImage img;
    img.Allocate(Width, Height, Channels, Bits);
    size_t at = 0;
    for (int j = 1; j <= Height; ++j)
        for (int i = 1; i <= Width; ++i)
            for (int s = 0; s < Channels; ++s, ++at) {
                if (Bits == 16)
                    img.Samples16[at] = uint16_t(Value(i, j, s));
                else
                    img.Samples8[at] = uint8_t(Value(i, j, s));
            }
    return img;
}

} // namespace anulex::test
