// The save of the unwrapped strip. The first 16 bytes of the input are the job: centre column and
// row, inner and outer radius, strip height and width (16-bit little-endian each), the options
// (bit 0 rounds the size, bit 1 rotates) and three bytes that widen the radii; the rest is the
// source file.
#include "FuzzSupport.h"
#include "core/imagefiles/Imgfiles.h"
#include "core/unwrapping/ConvertUnwrapped.h"

#include <cstddef>
#include <cstdint>

using namespace anulex;

namespace {

constexpr size_t JobBytes = 16;
// Most strip pixels per run (before rounding, which at most quadruples a small size).
constexpr int64_t StripPixelLimit = 1 << 14;

int16_t S16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < JobBytes)
        return 0;
    static const bool limited = (fuzz::LimitOutputSize(), true);
    (void)limited;
    static fuzz::TMemFile input("unwrap-input");
    static fuzz::TOutputFile output("unwrap-output");

    TUnwrapGeometry geometry;
    geometry.CentreX = S16(data + 0);
    geometry.CentreY = S16(data + 2);
    geometry.Inner = S16(data + 4);
    geometry.Outer = S16(data + 6);
    int16_t height = S16(data + 8);
    int16_t width = S16(data + 10);
    bool round = data[12] & 1;
    bool rotate = data[12] & 2;
    // Radii beyond 16 bits: the spin edits hold 32-bit values.
    if (data[13] & 1)
        geometry.Inner
            = static_cast<int32_t>(static_cast<uint32_t>(geometry.Inner) * 65536u + data[14]);
    if (data[13] & 2)
        geometry.Outer
            = static_cast<int32_t>(static_cast<uint32_t>(geometry.Outer) * 65536u + data[15]);
    int64_t pixels = int64_t { height } * width;
    if (pixels < 0)
        pixels = -pixels;
    if (pixels > StripPixelLimit)
        return 0;

    input.Fill(data + JobBytes, size - JobBytes);
    output.Clear();
    TCommandUi ui;
    ui.ShowMessage = [](std::string_view text) { fuzz::CheckRefusal(text); };
    fuzz::RunExpectingFaults([&] {
        if (!ConvertUnwrapped(
                geometry, input.Name(), output.Name(), height, width, round, rotate, ui))
            return;
        // A saved strip is a file of the supported subset, of the source's kind and of the
        // strip's size, turned when rotated.
        int16_t h = height, w = width;
        if (round) {
            RoundToMultiple(w, 96);
            RoundToMultiple(h, 4);
        }
        TTiffFile source(input.Name(), false);
        TTiffFile saved(output.Name(), false);
        if (source.ReadHeader() != 0 || saved.ReadHeader() != 0)
            fuzz::Finding("a saved strip that the reader refuses, or from a source it refuses");
        if (saved.Kind != source.Kind || saved.Width != (rotate ? h : w)
            || saved.Height != (rotate ? w : h))
            fuzz::Finding("a saved strip of the wrong kind or size");
    });
    return 0;
}
