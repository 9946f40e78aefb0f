// Makes the bundled sample images: a synthetic ring of angular colour bands around the middle of
// a 320 x 320 picture, with tick marks and letters, so that a wrong unwrap shows at a glance. The
// ring lies between radius 80 and 160 around (160, 160), which is the ring that the image window
// and anulex-cli choose by default for a file of this size.
//
//   make_sample [FOLDER]     writes FOLDER/ring-rgb.tif and FOLDER/ring-grey.tif (default: .)
//
// Angles are measured the way the unwrapping measures them: 0 points from the centre straight
// down, and the angle grows toward higher columns. The twelve bands of 30 degrees carry the
// letters A to L in that order, band A starting straight down.
#include "core/imagefiles/Imgfiles.h"
#include "core/runtime/Fault.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>

namespace {

using anulex::TImageKind;

constexpr int Size = 320;
constexpr double CentreX = 160, CentreY = 160, InnerRadius = 80, OuterRadius = 160;
constexpr int Bands = 12;

struct TColour {
    uint8_t R, G, B;
};

// Fully saturated hues around the colour wheel, one per band.
constexpr std::array<TColour, Bands> BandColours = { {
    { 230, 25, 25 },
    { 240, 120, 20 },
    { 240, 200, 20 },
    { 170, 230, 20 },
    { 40, 200, 40 },
    { 20, 200, 140 },
    { 20, 200, 220 },
    { 30, 120, 230 },
    { 40, 40, 220 },
    { 130, 40, 220 },
    { 210, 40, 200 },
    { 230, 30, 120 },
} };

// 5 x 7 glyphs of the letters A to L, one row per byte, bit 4 the leftmost column.
constexpr std::array<std::array<uint8_t, 7>, Bands> Glyphs = { {
    { 0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11 }, // A
    { 0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E }, // B
    { 0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E }, // C
    { 0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E }, // D
    { 0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F }, // E
    { 0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10 }, // F
    { 0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F }, // G
    { 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11 }, // H
    { 0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E }, // I
    { 0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C }, // J
    { 0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11 }, // K
    { 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F }, // L
} };

constexpr int GlyphScale = 3;

// Whether pixel (x, y) lies on a stroke of a letter centred at (cx, cy).
bool OnGlyph(int band, double cx, double cy, int x, int y)
{
    int left = static_cast<int>(std::lround(cx)) - 5 * GlyphScale / 2;
    int top = static_cast<int>(std::lround(cy)) - 7 * GlyphScale / 2;
    int column = (x - left) / GlyphScale, row = (y - top) / GlyphScale;
    if (x < left || y < top || column >= 5 || row >= 7)
        return false;
    return (Glyphs[static_cast<size_t>(band)][static_cast<size_t>(row)] >> (4 - column)) & 1;
}

TColour PixelAt(int x, int y)
{
    double dx = x - CentreX, dy = y - CentreY;
    double radius = std::sqrt(dx * dx + dy * dy);
    if (radius < InnerRadius) {
        // The inner disc: light, with a cross through the centre.
        if (std::abs(dx) < 1 || std::abs(dy) < 1)
            return { 0, 0, 0 };
        return { 225, 225, 225 };
    }
    if (radius > OuterRadius)
        return { 45, 45, 45 };

    double angle = std::atan2(dx, dy); // 0 straight down, growing toward higher columns
    if (angle < 0)
        angle += 2 * std::numbers::pi;
    double degrees = angle * 180 / std::numbers::pi;
    int band = static_cast<int>(degrees / 30) % Bands;
    double depth = (radius - InnerRadius) / (OuterRadius - InnerRadius); // 0 inner, 1 outer

    // Band edges: a white line across the ring every 30 degrees.
    double fromEdge = std::abs(degrees - 30 * static_cast<double>(std::lround(degrees / 30)))
        * std::numbers::pi / 180 * radius;
    if (fromEdge < 1.2)
        return { 255, 255, 255 };
    // Ticks every 10 degrees in the outer quarter of the ring, and a black rim on the inner circle.
    double fromTick = std::abs(degrees - 10 * static_cast<double>(std::lround(degrees / 10)))
        * std::numbers::pi / 180 * radius;
    if (depth > 0.75 && fromTick < 1.0)
        return { 0, 0, 0 };
    if (radius < InnerRadius + 2)
        return { 0, 0, 0 };

    // The band's letter at mid radius, in the middle of the band.
    double middle = (band * 30 + 15) * std::numbers::pi / 180;
    double letterRadius = (InnerRadius + OuterRadius) / 2;
    if (OnGlyph(band, CentreX + letterRadius * std::sin(middle),
            CentreY + letterRadius * std::cos(middle), x, y))
        return { 0, 0, 0 };

    // The colour brightens from the inner circle to the outer one, so the radial direction shows.
    TColour c = BandColours[static_cast<size_t>(band)];
    double shade = 0.45 + 0.55 * depth;
    return { static_cast<uint8_t>(c.R * shade), static_cast<uint8_t>(c.G * shade),
        static_cast<uint8_t>(c.B * shade) };
}

void WriteSample(const std::string& name, TImageKind kind)
{
    auto file = std::make_unique<anulex::TTiffFile>(name, true);
    file->XResolution = 100;
    file->YResolution = 100;
    file->WriteHeader(kind, Size, Size);
    for (int y = 1; y <= Size; ++y) {
        for (int x = 1; x <= Size; ++x) {
            TColour c = PixelAt(x, y);
            file->PutPixel(static_cast<int16_t>(x), static_cast<int16_t>(y), c.R, c.G, c.B);
        }
        if (y % file->RowsPerStrip == 0 || y == Size)
            file->Flush();
    }
    file->DataFile.Close();
}

} // namespace

int main(int argc, char** argv)
{
    std::string folder = argc > 1 ? argv[1] : ".";
    try {
        WriteSample(folder + "/ring-rgb.tif", anulex::ikRgb);
        WriteSample(folder + "/ring-grey.tif", anulex::ikGrey);
    } catch (...) {
        std::fprintf(stderr, "make_sample: %s\n", anulex::CurrentFaultText().c_str());
        return 2;
    }
    return 0;
}
