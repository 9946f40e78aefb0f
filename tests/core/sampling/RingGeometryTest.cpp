// The real-valued geometry: the classic doubles with every option at its default, and the inverse
// mapping round trip.
#include "core/sampling/RingGeometry.h"
#include "core/fastpath/RingMapping.h"
#include "core/unwrapping/Geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace anulex::test {
namespace {

    // With integer values and the classic angles, every strip pixel's source position is the
    // classic mapping's, double for double, so rounding picks the same pixel (ties included).
    TEST(RingMapping, GivesTheClassicDoublesWithEveryDefault)
    {
        // Rows and Columns are 16-bit because UnwrapToSource below takes its column and row as
        // int16_t; the largest strip here, 6000 columns by 1000 rows, fits.
        struct TRing {
            int32_t CentreX, CentreY, Inner, Outer;
            int16_t Rows, Columns;
        };
        // Row k lies at Inner + k * (Outer - Inner) / Rows, so the last row is on Outer and no row
        // is on Inner. In the first ring the step is (150 - 50) / 10 = 10: row 1 has radius 60 and
        // row 10 has 150.
        const TRing rings[] = {
            { 100, 100, 50, 150, 10, 4 },
            { 100, 100, 0, 1, 2, 4 }, // radius 0.5 at sin = 1: ties at x + 0.5
            { 101, 100, 0, 1, 2, 4 }, // the same tie toward the odd neighbour
            { 7, 9, 0, 3, 6, 12 },
            { 500, 350, 212, 425, 76, 384 },
            { 1700, 1700, 850, 1700, 1000, 5952 },
            { 40, 40, 300, 100, 13, 97 }, // rows running inward
            { 5, 5, 10, 10, 5, 3 }, // equal radii
            { 1, 1, 0, 1, 1000, 6000 },
        };
        for (const TRing& ring : rings) {
            SCOPED_TRACE(::testing::Message()
                << "centre " << ring.CentreX << "," << ring.CentreY << " radii " << ring.Inner
                << ".." << ring.Outer << " size " << ring.Columns << "x" << ring.Rows);
            TUnwrapGeometry classic;
            classic.CentreX = ring.CentreX;
            classic.CentreY = ring.CentreY;
            classic.Inner = ring.Inner;
            classic.Outer = ring.Outer;
            // The centre and radii go in before Setup and the table is built after it, since the
            // steps depend on the radii and on the row and column counts.
            classic.Setup(ring.Rows, ring.Columns);
            // The fast save's tables of the classic mapping: the positions down each radius.
            TExactRingMapping table(classic, ring.Rows, ring.Columns);
            // Rows count from 1 and index these arrays directly, hence one entry more than there
            // are rows; entry 0 is not compared.
            std::vector<double> tableX(size_t(ring.Rows) + 1), tableY(size_t(ring.Rows) + 1);

            TRingGeometry g;
            g.CentreX = ring.CentreX;
            g.CentreY = ring.CentreY;
            g.Inner = ring.Inner;
            g.Outer = ring.Outer;
            g.Rows = ring.Rows;
            g.Columns = ring.Columns;
            // The comparison only makes sense while the start angle, direction and arc are left at
            // their defaults, so the ring is checked before anything is measured.
            ASSERT_TRUE(g.ClassicAngles());
            TRingMapping m(g);
            // Exact equality is meant, not a tolerance: a step that differs in its last bit is
            // multiplied by the column or row number and could tip a tie to another pixel.
            EXPECT_EQ(m.AngleStep(), classic.AngleStep);
            EXPECT_EQ(m.RadialStep(), classic.RadialStep);
            // Mismatches are counted and checked once per ring, as a failure per pixel could mean
            // six million messages for the largest strip.
            int mismatches = 0;
            for (int c = 1; c <= ring.Columns; ++c) {
                table.AlongRadius(c, tableX.data(), tableY.data());
                for (int k = 1; k <= ring.Rows; ++k) {
                    double x, y;
                    m.ToSource(c, k, x, y);
                    const double cx = tableX[size_t(k)], cy = tableY[size_t(k)];
                    int16_t ix, iy;
                    classic.UnwrapToSource(int16_t(c), int16_t(k), ix, iy);
                    // In the default rounding mode nearbyint sends ties to the even number: centre
                    // 100 with radius 0.5 gives 100.5 and pixel 100, while centre 101 gives 101.5
                    // and pixel 102. A NaN position also counts as a mismatch, since it is unequal
                    // to itself.
                    if (x != cx || y != cy || std::nearbyint(x) != ix || std::nearbyint(y) != iy)
                        ++mismatches;
                }
            }
            EXPECT_EQ(mismatches, 0);
        }
    }

    // Angles start straight down, where y grows, and increase toward higher x: a point is centre +
    // radius * (sin, cos). With 8 columns over 360 degrees a step is 45 degrees, and with radii 0
    // to 4 over 4 rows, row 4 has radius 4.
    TEST(RingMapping, PlacesTheFirstColumnAtTheStartAngle)
    {
        TRingGeometry g;
        g.CentreX = 10.5;
        g.CentreY = 20.25;
        g.Inner = 0;
        g.Outer = 4;
        g.Rows = 4;
        g.Columns = 8;
        struct Case {
            const char* Name;
            std::optional<double> Start;
            bool Clockwise;
            double Arc;
            double Column;
            double X, Y; // at row 4, radius 4
        };
        // An unset start differs from a start of 0: unset puts column 1 one step on, at 45
        // degrees, and 0 puts it at 0. In the last case the step is 90 / 8 = 11.25 degrees, so
        // column 5 is at 180 + 4 * 11.25 = 225.
        const Case cases[] = {
            { "classic: column 1 one step past straight down", {}, false, 360, 1,
                10.5 + 4 * std::sin(M_PI / 4), 20.25 + 4 * std::cos(M_PI / 4) },
            { "classic: the last column straight down", {}, false, 360, 8, 10.5, 24.25 },
            { "start 0: column 1 straight down", 0.0, false, 360, 1, 10.5, 24.25 },
            { "start 90: toward higher columns", 90.0, false, 360, 1, 14.5, 20.25 },
            { "start 90, counter-clockwise: then up", 90.0, false, 360, 3, 10.5, 16.25 },
            { "start 90, clockwise: then down", 90.0, true, 360, 3, 10.5, 24.25 },
            { "start 180, arc 90: column 5 at 225", 180.0, false, 90, 5, 10.5 - 4 * M_SQRT1_2,
                20.25 - 4 * M_SQRT1_2 },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            // All three options are assigned for each case, so none carries over from the case
            // before.
            g.StartAngle = c.Start;
            g.Clockwise = c.Clockwise;
            g.Arc = c.Arc;
            TRingMapping m(g);
            double x, y;
            m.ToSource(c.Column, 4, x, y);
            EXPECT_NEAR(x, c.X, 1e-12);
            EXPECT_NEAR(y, c.Y, 1e-12);
        }
    }

    // ToStrip undoes ToSource, and ToSource undoes ToStrip, to within 1e-9, for real centres and
    // radii, every direction, start angles and partial arcs.
    TEST(RingMapping, RoundTripsBothWays)
    {
        // The fixed seed makes a failing ring number repeatable with the same standard library.
        std::mt19937_64 random(15);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        int trials = 0;
        for (int ring = 0; ring < 200; ++ring) {
            TRingGeometry g;
            g.CentreX = 3400 * unit(random) - 200;
            g.CentreY = 3400 * unit(random) - 200;
            g.Inner = 1 + 900 * unit(random);
            // About one ring in five runs inward. The radii differ by at least 0.9, which keeps
            // clear of the equal radii that ToStrip refuses. An inward ring can pass through the
            // centre: Inner 101 and a drawn width of 201 give Outer = 101 - 180.9 = -79.9.
            g.Outer = g.Inner + (unit(random) < 0.2 ? -0.9 : 1) * (1 + 900 * unit(random));
            if (ring % 3 == 1)
                g.StartAngle = 720 * unit(random) - 360;
            // The remainders by 3, 2 and 4 repeat every 12 rings and mix the options; ring 7, for
            // one, has a start angle, runs clockwise and covers a partial arc.
            g.Clockwise = ring % 2 == 1;
            g.Arc = ring % 4 == 3 ? 10 + 340 * unit(random) : 360;
            g.Rows = 1 + int(2000 * unit(random));
            g.Columns = 1 + int(8000 * unit(random));
            ASSERT_TRUE(ValidRing(g));
            TRingMapping m(g);
            SCOPED_TRACE(::testing::Message() << "ring " << ring);
            for (int p = 0; p < 20; ++p, ++trials) {
                double c = 0.5 + g.Columns * unit(random), k = 0.5 + g.Rows * unit(random);
                // At or near radius 0 the angle is lost, and a negative radius lands on the
                // opposite side of the centre, so neither can give back its column.
                if (m.RadiusOf(k) <= 1e-3)
                    continue;
                double x, y, c2, k2;
                m.ToSource(c, k, x, y);
                ASSERT_TRUE(m.ToStrip(x, y, c2, k2));
                // The column comes back within one whole turn of the strip's first column.
                if (c2 - c > m.Period() / 2)
                    c2 -= m.Period();
                EXPECT_NEAR(c2, c, 1e-9);
                EXPECT_NEAR(k2, k, 1e-9);

                // The other direction starts from any point within 1500 pixels of the centre each
                // way, so the row found may lie before the first or after the last, and the column
                // beyond a partial arc.
                double sx = g.CentreX + (unit(random) - 0.5) * 3000;
                double sy = g.CentreY + (unit(random) - 0.5) * 3000;
                ASSERT_TRUE(m.ToStrip(sx, sy, c2, k2));
                EXPECT_GE(c2, 0.5);
                EXPECT_LT(c2, 0.5 + m.Period());
                if (m.RadiusOf(k2) <= 1e-3)
                    continue;
                m.ToSource(c2, k2, x, y);
                EXPECT_NEAR(x, sx, 1e-9);
                EXPECT_NEAR(y, sy, 1e-9);
            }
        }
        EXPECT_GT(trials, 3000);
    }

    TEST(RingMapping, ToStripPutsTheClassicSeamAtTheLastColumn)
    {
        TRingGeometry g;
        g.CentreX = 100;
        g.CentreY = 100;
        g.Inner = 50;
        g.Outer = 150;
        g.Rows = 10;
        g.Columns = 4;
        TRingMapping m(g);
        double c, k;
        // Straight down is angle 0, which would be column 0; that is below 0.5, so a whole turn of
        // 4 columns is added. The radius of 150 gives row (150 - 50) / 10 = 10.
        ASSERT_TRUE(m.ToStrip(100, 250, c, k)); // straight down, on the outer circle
        EXPECT_DOUBLE_EQ(c, 4);
        EXPECT_DOUBLE_EQ(k, 10);
        EXPECT_FALSE(m.ToStrip(100, 100, c, k)); // the centre has no angle
        g.Outer = 50;
        // With equal radii the radial step is 0, so a radius cannot tell the row; a new mapping is
        // made for the changed ring.
        EXPECT_FALSE(TRingMapping(g).ToStrip(100, 250, c, k)); // every row on one circle
    }

    TEST(RingMapping, RefusesWhatCannotBeSetUp)
    {
        TRingGeometry g;
        // The untouched defaults must be valid, or the refusals below would not show that the one
        // changed field caused them.
        EXPECT_TRUE(ValidRing(g));
        struct Case {
            const char* Name;
            void (*Change)(TRingGeometry&);
        };
        // The arc is tried on both sides of its range, at 0 and just over 360. NaN needs its own
        // cases because every ordered comparison with it is false, so a plain range test can let
        // it through.
        const Case cases[] = {
            { "no rows", [](TRingGeometry& r) { r.Rows = 0; } },
            { "no columns", [](TRingGeometry& r) { r.Columns = -1; } },
            { "arc 0", [](TRingGeometry& r) { r.Arc = 0; } },
            { "arc beyond a turn", [](TRingGeometry& r) { r.Arc = 360.5; } },
            { "centre not a number", [](TRingGeometry& r) { r.CentreX = NAN; } },
            { "outer infinite", [](TRingGeometry& r) { r.Outer = INFINITY; } },
            { "start not a number", [](TRingGeometry& r) { r.StartAngle = NAN; } },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            TRingGeometry bad;
            c.Change(bad);
            EXPECT_FALSE(ValidRing(bad));
        }
    }

} // namespace
} // namespace anulex::test
