#pragma once
// Least-squares fits of circles to edge points: an algebraic start (Kasa), a geometric
// Gauss-Newton fit of one centre and one radius per circle, and a robust loop around both that
// drops the points whose distance from their circle lies beyond k times the robust spread.
#include <cstdint>
#include <vector>

namespace anulex {

struct TEdgePoint {
    double X = 0, Y = 0;
    int Circle = 0; // 0 or 1: the circle the point belongs to
};

struct TCircleFit {
    bool Ok = false;
    double CentreX = 0, CentreY = 0;
    double Radius[2] = { 0, 0 };
    double Rms = 0; // RMS distance of the inliers from their circles
    int Inliers[2] = { 0, 0 };
    std::vector<uint8_t> Inlier; // per point: 1 when it took part in the last fit
};

// The algebraic circle through the points of one circle index whose Use entry is non-zero (all
// when Use is empty): minimises the sum of (x^2 + y^2 + Dx + Ey + F)^2. False with fewer than 3
// points or when they lie on a line.
bool FitCircleAlgebraic(const std::vector<TEdgePoint>& Points, const std::vector<uint8_t>& Use,
    int Circle, double& CentreX, double& CentreY, double& Radius);

// One centre shared by every point, and a radius for each circle index that occurs (0, or 0 and
// 1): the geometric least-squares fit, started from the algebraic fits, repeated with the points
// farther than max(K * 1.4826 * median |distance|, Floor) from their circle dropped, until the
// set of inliers stays the same. Not Ok when a circle keeps fewer than 3 inliers.
TCircleFit FitCirclesRobust(
    const std::vector<TEdgePoint>& Points, double K = 3.0, double Floor = 0.1);

} // namespace anulex
