// The circle fits: exact recovery of one circle and of two concentric ones, with gross outliers
// dropped, and the refusal of points that fix no circle.
#include "core/detect/CircleFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace anulex {
namespace {

    std::vector<TEdgePoint> OnCircle(double cx, double cy, double r, int n, int circle,
        double from = 0, double to = 2 * std::numbers::pi)
    {
        std::vector<TEdgePoint> points;
        for (int k = 0; k < n; ++k) {
            const double a = from + (to - from) * (k + 0.5) / n;
            points.push_back({ cx + r * std::cos(a), cy + r * std::sin(a), circle });
        }
        return points;
    }

    TEST(CircleFit, AlgebraicFitIsExactOnAnArc)
    {
        // A quarter arc far from the origin: the centring keeps the sums well conditioned.
        const auto points
            = OnCircle(5000.25, -3000.5, 123.375, 40, 0, 0.3, 0.3 + std::numbers::pi / 2);
        double cx = 0, cy = 0, r = 0;
        ASSERT_TRUE(FitCircleAlgebraic(points, {}, 0, cx, cy, r));
        EXPECT_NEAR(cx, 5000.25, 1e-6);
        EXPECT_NEAR(cy, -3000.5, 1e-6);
        EXPECT_NEAR(r, 123.375, 1e-6);
    }

    TEST(CircleFit, AlgebraicFitRefusesTooFewOrCollinearPoints)
    {
        double cx = 0, cy = 0, r = 0;
        const std::vector<TEdgePoint> two { { 0, 0, 0 }, { 1, 1, 0 } };
        EXPECT_FALSE(FitCircleAlgebraic(two, {}, 0, cx, cy, r));
        const std::vector<TEdgePoint> line { { 0, 0, 0 }, { 1, 1, 0 }, { 2, 2, 0 }, { 3, 3, 0 } };
        EXPECT_FALSE(FitCircleAlgebraic(line, {}, 0, cx, cy, r));
        // Points of another circle index do not count.
        EXPECT_FALSE(FitCircleAlgebraic(OnCircle(0, 0, 5, 10, 1), {}, 0, cx, cy, r));
    }

    TEST(CircleFit, JointFitDropsOutliersAndKeepsOneCentre)
    {
        std::vector<TEdgePoint> points = OnCircle(100.3, 80.7, 30.2, 90, 0);
        const auto outer = OnCircle(100.3, 80.7, 61.9, 180, 1);
        points.insert(points.end(), outer.begin(), outer.end());
        // A fifth of the points pulled off their circles by 3 to 10 px: an occluder's edges.
        for (size_t i = 0; i < points.size(); i += 5) {
            const double dx = points[i].X - 100.3, dy = points[i].Y - 80.7;
            const double scale = 1 + (3 + double(i % 8)) / std::hypot(dx, dy);
            points[i].X = 100.3 + dx * scale;
            points[i].Y = 80.7 + dy * scale;
        }
        const TCircleFit fit = FitCirclesRobust(points);
        ASSERT_TRUE(fit.Ok);
        EXPECT_NEAR(fit.CentreX, 100.3, 1e-6);
        EXPECT_NEAR(fit.CentreY, 80.7, 1e-6);
        EXPECT_NEAR(fit.Radius[0], 30.2, 1e-6);
        EXPECT_NEAR(fit.Radius[1], 61.9, 1e-6);
        EXPECT_LT(fit.Rms, 1e-6);
        EXPECT_EQ(fit.Inliers[0] + fit.Inliers[1], int(points.size() - (points.size() + 4) / 5));
        for (size_t i = 0; i < points.size(); ++i)
            EXPECT_EQ(fit.Inlier[i], i % 5 == 0 ? 0 : 1) << i;
    }

    TEST(CircleFit, RobustFitFailsWhenACircleHasTooFewPoints)
    {
        std::vector<TEdgePoint> points = OnCircle(0, 0, 10, 50, 0);
        points.push_back({ 20, 0, 1 });
        points.push_back({ 0, 20, 1 });
        EXPECT_FALSE(FitCirclesRobust(points).Ok);
    }

} // namespace
} // namespace anulex
