// anulex-mapindex CX CY INNER OUTER HEIGHT WIDTH ROTATE OUTPUT: the index image that the peers'
// remapping tools (libvips mapim, OpenCV remap) take in place of our geometry. For every output
// pixel, in output order, two 32-bit floats: the 0-based source column and row that the save reads
// for it, computed by the save's own geometry, so that where the peers sample exactly the given
// position their output must equal ours. A position outside the source image gets -1, -1, which
// both peers answer with black, as the save does.
#include "core/unwrapping/Geometry.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 11) {
        std::fprintf(stderr,
            "usage: anulex-mapindex CX CY INNER OUTER HEIGHT WIDTH ROTATE SRCW SRCH OUTPUT\n");
        return 64;
    }
    anulex::TUnwrapGeometry g;
    g.CentreX = std::atoi(argv[1]);
    g.CentreY = std::atoi(argv[2]);
    g.Inner = std::atoi(argv[3]);
    g.Outer = std::atoi(argv[4]);
    const int height = std::atoi(argv[5]);
    const int width = std::atoi(argv[6]);
    const bool rotate = std::atoi(argv[7]) != 0;
    const int srcW = std::atoi(argv[8]);
    const int srcH = std::atoi(argv[9]);
    g.Setup(int16_t(height), int16_t(width));
    const int outW = rotate ? height : width;
    const int outH = rotate ? width : height;
    std::vector<float> row(size_t(outW) * 2);
    FILE* f = std::fopen(argv[10], "wb");
    if (!f) {
        std::perror(argv[10]);
        return 2;
    }
    for (int Y = 1; Y <= outH; ++Y) {
        for (int X = 1; X <= outW; ++X) {
            int c = rotate ? width - Y + 1 : X;
            int k = rotate ? X : Y;
            int16_t x, y;
            g.UnwrapToSource(int16_t(c), int16_t(k), x, y);
            bool inside = x >= 1 && x <= srcW && y >= 1 && y <= srcH;
            row[2 * size_t(X - 1)] = inside ? float(x - 1) : -1.0f;
            row[2 * size_t(X - 1) + 1] = inside ? float(y - 1) : -1.0f;
        }
        std::fwrite(row.data(), sizeof(float), row.size(), f);
    }
    if (std::fclose(f) != 0) {
        std::perror(argv[10]);
        return 2;
    }
    return 0;
}
