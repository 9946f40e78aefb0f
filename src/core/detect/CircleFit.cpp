/*
 * Fits one or two concentric circles to edge points that may include strays. FitCirclesRobust
 * drives the work: a linear fit per circle gives the start, FitGeometric then steps one common
 * centre and the radii together, and the distances to that result decide which points the next
 * round uses. Both fits end in a small linear system for Solve. The rounds share one array of 0/1
 * flags, indexed like the points, and each starts from the centre and radii of the last. A failed
 * stage returns early with Ok still false.
 */
#include "core/detect/CircleFit.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace anulex {

namespace {

    // Solves the N x N system A x = b in place (Gaussian elimination with partial pivoting); false
    // when A is singular.
    template <int N> bool Solve(std::array<std::array<double, N>, N>& A, std::array<double, N>& b)
    {
        for (int col = 0; col < N; ++col) {
            int pivot = col;
            for (int row = col + 1; row < N; ++row)
                if (std::abs(A[row][col]) > std::abs(A[pivot][col]))
                    pivot = row;
            // Negated so that a NaN pivot fails too. The limit is absolute, not relative to the
            // size of the entries; on false, A and b are left partly reduced.
            if (!(std::abs(A[pivot][col]) > 1e-12))
                return false;
            std::swap(A[col], A[pivot]);
            std::swap(b[col], b[pivot]);
            for (int row = col + 1; row < N; ++row) {
                const double factor = A[row][col] / A[col][col];
                for (int k = col; k < N; ++k)
                    A[row][k] -= factor * A[col][k];
                b[row] -= factor * b[col];
            }
        }
        // Back substitution from the last row up: b[k] for k > row already holds the solution, so
        // b ends as x.
        for (int row = N - 1; row >= 0; --row) {
            double sum = b[row];
            for (int k = row + 1; k < N; ++k)
                sum -= A[row][k] * b[k];
            b[row] = sum / A[row][row];
        }
        return true;
    }

    // Reorders values and needs at least one. An even count gives the upper of the middle two: of
    // 4 values, the third smallest.
    double Median(std::vector<double>& values)
    {
        const size_t middle = values.size() / 2;
        std::nth_element(
            values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
        return values[middle];
    }

    // Gauss-Newton on the inliers: one centre, Circles radii. Returns false when the normal
    // equations are singular.
    bool FitGeometric(const std::vector<TEdgePoint>& Points, const std::vector<uint8_t>& Use,
        int Circles, double& CentreX, double& CentreY, double* Radius)
    {
        for (int iteration = 0; iteration < 30; ++iteration) {
            std::array<std::array<double, 4>, 4> A {};
            std::array<double, 4> b {};
            const int n = 2 + Circles;
            for (size_t i = 0; i < Points.size(); ++i) {
                if (!Use[i])
                    continue;
                const double dx = Points[i].X - CentreX, dy = Points[i].Y - CentreY;
                const double distance = std::sqrt(dx * dx + dy * dy);
                // A point on the centre has no direction, and the derivatives below would divide
                // by zero.
                if (distance < 1e-12)
                    continue;
                const int c = Points[i].Circle;
                // residual = distance - radius; its derivatives by cx, cy and the circle's radius.
                const double residual = distance - Radius[c];
                std::array<double, 4> J { -dx / distance, -dy / distance, 0, 0 };
                J[static_cast<size_t>(2 + c)] = -1;
                for (int r = 0; r < n; ++r) {
                    for (int k = 0; k < n; ++k)
                        A[r][k] += J[r] * J[k];
                    // The minus sign makes the solution a step to add to the centre and radii.
                    b[r] -= J[r] * residual;
                }
            }
            // Solve only the first n rows: the unused entries stay out of the system.
            bool solved = false;
            std::array<double, 4> step {};
            // With one circle the fourth row and column stay zero, which Solve<4> would report as
            // singular.
            if (n == 3) {
                std::array<std::array<double, 3>, 3> A3 {};
                std::array<double, 3> b3 {};
                for (int r = 0; r < 3; ++r) {
                    b3[r] = b[r];
                    for (int k = 0; k < 3; ++k)
                        A3[r][k] = A[r][k];
                }
                solved = Solve<3>(A3, b3);
                for (int r = 0; r < 3; ++r)
                    step[r] = b3[r];
            } else {
                solved = Solve<4>(A, b);
                step = b;
            }
            if (!solved)
                return false;
            CentreX += step[0];
            CentreY += step[1];
            for (int c = 0; c < Circles; ++c)
                Radius[c] += step[static_cast<size_t>(2 + c)];
            double size = 0;
            for (int r = 0; r < n; ++r)
                size = std::max(size, std::abs(step[r]));
            // Running out of the 30 iterations is not a failure: the last values are kept.
            if (size < 1e-10)
                break;
        }
        return std::isfinite(CentreX) && std::isfinite(CentreY);
    }

} // namespace

bool FitCircleAlgebraic(const std::vector<TEdgePoint>& Points, const std::vector<uint8_t>& Use,
    int Circle, double& CentreX, double& CentreY, double& Radius)
{
    // Centred on the points' mean, so that the sums stay well conditioned far from the origin.
    double meanX = 0, meanY = 0;
    int count = 0;
    for (size_t i = 0; i < Points.size(); ++i) {
        if (Points[i].Circle != Circle || (!Use.empty() && !Use[i]))
            continue;
        meanX += Points[i].X;
        meanY += Points[i].Y;
        ++count;
    }
    if (count < 3)
        return false;
    meanX /= count;
    meanY /= count;
    std::array<std::array<double, 3>, 3> A {};
    std::array<double, 3> b {};
    for (size_t i = 0; i < Points.size(); ++i) {
        if (Points[i].Circle != Circle || (!Use.empty() && !Use[i]))
            continue;
        const double x = Points[i].X - meanX, y = Points[i].Y - meanY;
        const std::array<double, 3> row { x, y, 1 };
        // With x^2 + y^2 on the right-hand side, the equation is linear in D, E and F, so one
        // solve is enough.
        const double target = -(x * x + y * y);
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k)
                A[r][k] += row[r] * row[k];
            b[r] += row[r] * target;
        }
    }
    if (!Solve<3>(A, b))
        return false;
    // b now holds D, E and F. The points (0,0), (2,0), (0,2) and (2,2) have mean (1,1) and give D
    // = E = 0, F = -2: centre (1,1), radius sqrt(2).
    const double cx = -b[0] / 2, cy = -b[1] / 2;
    const double squared = cx * cx + cy * cy - b[2];
    if (!(squared > 0))
        return false;
    CentreX = cx + meanX;
    CentreY = cy + meanY;
    Radius = std::sqrt(squared);
    return true;
}

TCircleFit FitCirclesRobust(const std::vector<TEdgePoint>& Points, double K, double Floor)
{
    TCircleFit fit;
    // The highest index sets the count, so points of circle 1 alone fail at the start below, where
    // circle 0 has none.
    int circles = 1;
    for (const TEdgePoint& p : Points)
        circles = std::max(circles, p.Circle + 1);
    std::vector<uint8_t> use(Points.size(), 1);

    // The start: the mean of the circles' algebraic centres, each circle's algebraic radius.
    double cx = 0, cy = 0;
    for (int c = 0; c < circles; ++c) {
        double x = 0, y = 0, r = 0;
        if (!FitCircleAlgebraic(Points, use, c, x, y, r))
            return fit;
        cx += x / circles;
        cy += y / circles;
        fit.Radius[c] = r;
    }

    std::vector<double> distances(Points.size());
    std::vector<double> magnitudes;
    for (int round = 0; round < 12; ++round) {
        if (!FitGeometric(Points, use, circles, cx, cy, fit.Radius))
            return fit;
        magnitudes.clear();
        // Dropped points are measured too, so that one can come back once the fit has moved.
        for (size_t i = 0; i < Points.size(); ++i) {
            const double dx = Points[i].X - cx, dy = Points[i].Y - cy;
            distances[i] = std::sqrt(dx * dx + dy * dy) - fit.Radius[Points[i].Circle];
            magnitudes.push_back(std::abs(distances[i]));
        }
        // 1.4826 times the median absolute distance estimates the standard deviation of normal
        // noise. With K = 3 and Floor = 0.1, a median of 0.02 gives 0.089, so the floor holds; a
        // median of 0.1 gives about 0.445. Median shuffles magnitudes, but distances keeps the
        // points' order for the test below.
        const double limit = std::max(K * 1.4826 * Median(magnitudes), Floor);
        bool changed = false;
        int kept[2] = { 0, 0 };
        for (size_t i = 0; i < Points.size(); ++i) {
            const uint8_t inside = std::abs(distances[i]) <= limit;
            changed = changed || inside != use[i];
            use[i] = inside;
            kept[Points[i].Circle] += inside;
        }
        for (int c = 0; c < circles; ++c)
            if (kept[c] < 3)
                return fit;
        if (!changed)
            break;
    }

    double sum = 0;
    int count = 0;
    fit.Inliers[0] = fit.Inliers[1] = 0;
    for (size_t i = 0; i < Points.size(); ++i) {
        if (!use[i])
            continue;
        const double dx = Points[i].X - cx, dy = Points[i].Y - cy;
        const double d = std::sqrt(dx * dx + dy * dy) - fit.Radius[Points[i].Circle];
        sum += d * d;
        ++count;
        ++fit.Inliers[Points[i].Circle];
    }
    fit.Ok = count > 0;
    fit.CentreX = cx;
    fit.CentreY = cy;
    fit.Rms = count > 0 ? std::sqrt(sum / count) : 0;
    // Moved only here because the loop above still reads the flags.
    fit.Inlier = std::move(use);
    return fit;
}

} // namespace anulex
