#pragma once
// Files written through the program's own writers, the way their callers drive them: a TIFF
// filled pixel by pixel in file order and flushed at the end of every strip and after the last
// row; a PPM handed its samples strip by strip.
#include "core/imagefiles/Imgfiles.h"
#include "support/TestFiles.h"
#include "support/TiffBuilder.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace anulex::test {

// Writes a TIFF of PatternRgb pixels (grey: the truncated mean of each pixel's samples). Returns
// the writer's RowsPerStrip.
inline int WriteTiff(const std::string& name, bool grey, int width, int height)
{
    auto file = std::make_unique<TTiffFile>(name, true);
    file->XResolution = 100;
    file->YResolution = 100;
    file->WriteHeader(
        grey ? ikGrey : ikRgb, static_cast<int16_t>(height), static_cast<int16_t>(width));
    const int rows = file->RowsPerStrip;
    for (int y = 1; y <= height; ++y) {
        for (int x = 1; x <= width; ++x) {
            TRgb p = PatternRgb(x, y);
            file->PutPixel(static_cast<int16_t>(x), static_cast<int16_t>(y), p.R, p.G, p.B);
        }
        if (y % rows == 0 || y == height)
            file->Flush();
    }
    file->DataFile.Close();
    return rows;
}

// The grey samples WriteTiff stores: the truncated mean of PatternRgb.
inline TBytes MeanGreySamples(int width, int height)
{
    return GreySamples(width, height, [](int x, int y) {
        TRgb p = PatternRgb(x, y);
        return static_cast<uint8_t>((p.R + p.G + p.B) / 3);
    });
}

// Writes a PPM of the given RGB samples, handed over in strips of rowsPerStrip rows.
inline void WritePpm(const std::string& name, bool raw, int width, int height,
    const TBytes& samples, int rowsPerStrip)
{
    auto file = std::make_unique<TPpmFile>(name, true);
    file->WriteHeader(
        raw ? ikPpmRaw : ikPpmAscii, static_cast<int16_t>(height), static_cast<int16_t>(width));
    const size_t stripBytes = static_cast<size_t>(rowsPerStrip) * static_cast<size_t>(width) * 3;
    for (size_t at = 0, strip = 1; at < samples.size(); at += stripBytes, ++strip) {
        const size_t size = std::min(stripBytes, samples.size() - at);
        file->WriteStrip(
            static_cast<int16_t>(strip), samples.data() + at, static_cast<int16_t>(size));
    }
    file->DataFile.Close();
}

} // namespace anulex::test
