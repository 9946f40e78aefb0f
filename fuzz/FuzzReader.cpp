// The TIFF reader: ReadHeader, then, when it accepts the file, ReadStrip for every strip and
// GetPixel over every pixel in row order and in a scattered order, plus the positions just outside
// the image.
#include "FuzzSupport.h"
#include "core/imagefiles/Imgfiles.h"

#include <cstddef>
#include <cstdint>

using namespace anulex;

namespace {

// Pixels visited per order; larger images are visited up to this many in each order.
constexpr int64_t PixelLimit = 1 << 13;
// Strip bytes handed out per run before the strip loop stops.
constexpr int64_t StripByteLimit = 8 << 20;

void CheckPixel(TImageFile& tiff, int16_t x, int16_t y)
{
    uint8_t r = 1, g = 1, b = 1;
    int16_t result = tiff.GetPixel(x, y, r, g, b);
    bool inside = x >= 1 && x <= tiff.Width && y >= 1 && y <= tiff.Height;
    if (!inside && (result != 2 || r != 0 || g != 0 || b != 0))
        fuzz::Finding("a position outside the image is not black with result 2");
    if (inside && result != 0)
        fuzz::Finding("a position inside the image gives a result other than 0");
    if (inside && tiff.Kind == ikGrey && (r != g || g != b))
        fuzz::Finding("a grey pixel whose three samples differ");
    if (!inside || tiff.RowsPerStrip <= 0 || (tiff.Kind != ikRgb && tiff.Kind != ikGrey))
        return;
    // The pixel must be the bytes of its strip, as ReadStrip hands them out.
    const int samples = tiff.Kind == ikRgb ? 3 : 1;
    const int strip = (y - 1) / tiff.RowsPerStrip + 1;
    const int64_t at = ((int64_t { (y - 1) % tiff.RowsPerStrip } * tiff.Width) + x - 1) * samples;
    const TStripBuffer* buffer = nullptr;
    int16_t size = 0;
    tiff.ReadStrip(static_cast<int16_t>(strip), buffer, size);
    if (at + samples > size)
        fuzz::Finding("GetPixel delivered a pixel beyond the bytes of its strip");
    // Red, green and blue are three bytes of an RGB pixel, or the one grey byte thrice.
    const int green = samples == 3 ? 1 : 0, blue = samples == 3 ? 2 : 0;
    const uint8_t want[3] = { buffer[at], buffer[at + green], buffer[at + blue] };
    if (r != want[0] || g != want[1] || b != want[2])
        fuzz::Finding("GetPixel disagrees with the bytes of its strip");
}

void ReadAll(const std::string& name, uint32_t seed)
{
    auto tiff = std::make_unique<TTiffFile>(name, false);
    if (tiff->ReadHeader() != 0)
        return;

    int64_t handed = 0;
    for (int16_t strip = 1; strip <= tiff->StripCount && handed < StripByteLimit; ++strip) {
        const TStripBuffer* buffer = nullptr;
        int16_t size = -1;
        tiff->ReadStrip(strip, buffer, size);
        if (size < 0 || (size > 0 && buffer == nullptr))
            fuzz::Finding("ReadStrip handed out a negative size or no buffer");
        // Touch every byte handed out, so that a buffer shorter than its size shows.
        volatile uint8_t sum = 0;
        for (int16_t i = 0; i < size; ++i)
            sum = static_cast<uint8_t>(sum + buffer[i]);
        handed += size;
    }

    const int16_t w = tiff->Width, h = tiff->Height;
    CheckPixel(*tiff, 0, 1);
    CheckPixel(*tiff, 1, 0);
    CheckPixel(*tiff, -32768, -32768);
    if (w < INT16_MAX)
        CheckPixel(*tiff, static_cast<int16_t>(w + 1), 1);
    if (h < INT16_MAX)
        CheckPixel(*tiff, 1, static_cast<int16_t>(h + 1));
    if (w < 1 || h < 1)
        return;

    int64_t visited = 0;
    for (int y = 1; y <= h && visited < PixelLimit; ++y)
        for (int x = 1; x <= w && visited < PixelLimit; ++x, ++visited)
            CheckPixel(*tiff, static_cast<int16_t>(x), static_cast<int16_t>(y));

    // Scattered: a linear congruential walk over the whole image, so that strips alternate.
    uint64_t state = seed | 1u;
    const int64_t pixels = int64_t { w } * h;
    const int64_t count = pixels < PixelLimit ? pixels : PixelLimit;
    for (int64_t i = 0; i < count; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        int64_t p = static_cast<int64_t>((state >> 33) % static_cast<uint64_t>(pixels));
        CheckPixel(*tiff, static_cast<int16_t>(p % w + 1), static_cast<int16_t>(p / w + 1));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool limited = (fuzz::LimitOutputSize(), true);
    (void)limited;
    static fuzz::TMemFile input("reader-input");
    input.Fill(data, size);
    uint32_t seed = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        seed = (seed ^ data[i]) * 16777619u;
    fuzz::RunExpectingFaults([&] { ReadAll(input.Name(), seed); });
    return 0;
}
