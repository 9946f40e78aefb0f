#pragma once
// The image window's files that only the full decoders read (codecs/ImageSource.h): which files
// they are, and their pixels in the 8-bit form that the window draws.
#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace anulex::codecs {
class TImageSource;
}

// The decoders' source of Name when the classic reader does not serve the file (ClassicTakesFile)
// and the full decoders read it; else null, and the classic display takes the file with its own
// refusal or fault. Never raises.
std::unique_ptr<anulex::codecs::TImageSource> OpenDecodedForDisplay(const std::string& Name);

// Pixels of the decoded form (Channels 1 or 3, Bits 8 or 16) as the window draws them: grey
// repeated in red, green and blue, 16-bit samples rounded to 8 bits as the PPM conversion rounds
// them.
void DecodedTo8(const uint8_t* In, int Channels, int Bits, int64_t Pixels, uint8_t* Out);
inline QRgb DecodedPixel8(const uint8_t* p, int Channels)
{
    return Channels == 3 ? qRgb(p[0], p[1], p[2]) : qRgb(p[0], p[0], p[0]);
}

// The reduced picture of the classic display, from the decoded source: pixel (i, j) of Sampled
// (already made, of at least Width / R + 1 x Height / R + 1 pixels) is source pixel (R i, R j)
// (from 1) for i, j from 1. Each source row that holds picture pixels is read once, from column R
// to the last one shown. RowRead is called after each such row (its number from 1). Faults of the
// source propagate (the rows read so far stay in Sampled).
void SampleDecoded(anulex::codecs::TImageSource& Source, int R, QImage& Sampled,
    const std::function<void(int32_t Row)>& RowRead);
