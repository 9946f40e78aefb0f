// The nearest pixels of an image in memory, read where they lie: every strip pixel is the source
// pixel that the classic mapping's doubles pick (rounded half to even), black where that pixel
// lies outside the picture (written so), in either layout, for every pixel size, rows with
// padding, on any number of threads, with AVX2 and without.
#include "core/fastpath/RingMapping.h"
#include "core/sampling/Sampling.h"
#include "core/unwrapping/Geometry.h"
#include "fullpath/RingSampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace anulex {
namespace {

    struct TRing {
        int32_t CentreX, CentreY, Inner, Outer;
        int16_t Rows, Columns;
    };

    // The plain loop: each strip pixel on its own from the mapping's tables.
    std::vector<uint8_t> Expected(const std::vector<uint8_t>& Source,
        const fullpath::TPixelsInMemory& p, const TUnwrapGeometry& g, const TRing& r, bool Rotate)
    {
        const TExactRingMapping m(g, r.Rows, r.Columns);
        const size_t bytes = size_t(p.BytesPerPixel);
        std::vector<uint8_t> strip(size_t(r.Rows) * size_t(r.Columns) * bytes, 0);
        for (int c = 1; c <= r.Columns; ++c)
            for (int k = 1; k <= r.Rows; ++k) {
                const double x = std::nearbyint(m.CentreX() + m.Radius(k) * m.Sin(c));
                const double y = std::nearbyint(m.CentreY() + m.Radius(k) * m.Cos(c));
                if (x < 1 || x > double(p.Width) || y < 1 || y > double(p.Height))
                    continue;
                const size_t row = size_t(Rotate ? r.Columns - c : k - 1);
                const size_t column = size_t(Rotate ? k - 1 : c - 1);
                const size_t width = size_t(Rotate ? r.Rows : r.Columns);
                std::memcpy(strip.data() + (row * width + column) * bytes,
                    Source.data() + size_t(y - 1) * size_t(p.Stride) + size_t(x - 1) * bytes,
                    bytes);
            }
        return strip;
    }

    TEST(UnwrapPixelsNearest, TakesTheMappingsPixelsOnAnyNumberOfThreads)
    {
        const TRing rings[] = {
            { 150, 110, 20, 100, 60, 384 }, // within the picture
            { 40, 200, 10, 260, 130, 500 }, // leaves the picture on three sides
            { 150, 110, 5, 200, 200, 1536 }, // enough work for several threads
            { 5, 5, 10, 10, 5, 3 }, { 90, 60, 300, 100, 13, 97 }, // inward, mostly outside
            { -400, 50, 100, 200, 20, 96 }, // entirely outside
        };
        std::mt19937 random(11);
        for (int bytes : { 1, 2, 3, 4, 6 })
            for (const TRing& r : rings)
                for (bool rotate : { true, false }) {
                    SCOPED_TRACE(::testing::Message()
                        << bytes << " bytes a pixel, centre " << r.CentreX << "," << r.CentreY
                        << " radii " << r.Inner << ".." << r.Outer << (rotate ? ", rotated" : ""));
                    fullpath::TPixelsInMemory p;
                    p.Width = 300;
                    p.Height = 220;
                    p.BytesPerPixel = bytes;
                    p.Stride = p.Width * bytes + 5; // rows with padding
                    std::vector<uint8_t> source(size_t(p.Stride * p.Height));
                    for (uint8_t& v : source)
                        v = uint8_t(random() % 255 + 1); // no black pixel
                    p.Data = source.data();
                    TUnwrapGeometry g;
                    g.CentreX = r.CentreX;
                    g.CentreY = r.CentreY;
                    g.Inner = r.Inner;
                    g.Outer = r.Outer;
                    g.Setup(r.Rows, r.Columns);
                    const std::vector<uint8_t> expected = Expected(source, p, g, r, rotate);
                    for (int threads : { 1, 5 }) {
                        SCOPED_TRACE(threads);
                        // Off for one thread: the loops of processors without AVX2.
                        SetSamplersUseAvx2(threads > 1);
                        // Memory that holds something: every byte is written.
                        std::vector<uint8_t> strip(expected.size(), 0xab);
                        fullpath::UnwrapPixelsNearest(
                            p, g, r.Rows, r.Columns, rotate, threads, strip.data());
                        EXPECT_TRUE(strip == expected);
                    }
                }
    }

} // namespace
} // namespace anulex
