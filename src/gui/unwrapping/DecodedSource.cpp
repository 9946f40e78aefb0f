/*
 * Gives the image window pixels from the full decoders for files the classic reader does not take.
 * OpenDecodedForDisplay picks the source, SampleDecoded reads every R-th row from it, and
 * DecodedTo8 and DecodedPixel8 turn each kept pixel into a 32-bit colour.
 */
#include "gui/unwrapping/DecodedSource.h"

#include "codecs/ImageSource.h"
#include "codecs/Pixels.h"
#include "fullpath/FullSave.h"

#include <cstring>
#include <vector>

std::unique_ptr<anulex::codecs::TImageSource> OpenDecodedForDisplay(const std::string& Name)
{
    if (anulex::fullpath::ClassicTakesFile(anulex::fullpath::ReadClassicHeader(Name)))
        return nullptr;
    try {
        return anulex::codecs::OpenImageSource(Name).Source;
    } catch (...) {
        // The classic display meets the same file and says what is wrong with it.
        return nullptr;
    }
}

void DecodedTo8(const uint8_t* In, int Channels, int Bits, int64_t Pixels, uint8_t* Out)
{
    const int64_t samples = Pixels * Channels;
    if (Bits == 8) {
        std::memcpy(Out, In, size_t(samples));
        return;
    }
    for (int64_t i = 0; i < samples; ++i) {
        uint16_t v;
        // Copied as bytes because the sample's address need not be aligned for a 16-bit read.
        std::memcpy(&v, In + 2 * i, 2);
        Out[i] = anulex::codecs::Round16To8(v);
    }
}

void SampleDecoded(anulex::codecs::TImageSource& Source, int R, QImage& Sampled,
    const std::function<void(int32_t Row)>& RowRead)
{
    const anulex::codecs::TImageInfo& info = Source.Info();
    const int32_t columns = info.Width / R;
    if (columns < 1)
        return;
    // Columns R to R * columns (from 1): the first and the last pixel that the picture shows.
    const int32_t span = (columns - 1) * R + 1;
    const int bytes = info.BytesPerPixel();
    const int step = R * bytes;
    std::vector<uint8_t> row(size_t(span) * size_t(bytes));
    uint8_t pixel[3];
    for (int32_t r = R; r <= info.Height; r += R) {
        Source.ReadRows(r - 1, 1, R - 1, span, row.data(), row.size());
        QRgb* line = reinterpret_cast<QRgb*>(Sampled.scanLine(r / R));
        const uint8_t* p = row.data();
        for (int32_t i = 1; i <= columns; ++i, p += step) {
            DecodedTo8(p, info.Channels, info.Bits, 1, pixel);
            line[i] = DecodedPixel8(pixel, info.Channels);
        }
        RowRead(r);
    }
}
