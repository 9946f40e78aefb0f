#include "core/detect/RingDetect.h"

#include "core/detect/CircleFit.h"
#include "core/runtime/Messages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace anulex {

namespace {

    constexpr double Pi = std::numbers::pi;

    // ---- Pixels --------------------------------------------------------------------------------

    // The grey value (the mean of the channels, 0 to 1) of the full picture at integer and at real
    // positions, in coordinates counted from 0 (pixel k has its centre at k).
    class TGreySource {
    public:
        explicit TGreySource(const TImageView& Image)
            : Image_(Image)
            , Bytes_(static_cast<const uint8_t*>(Image.Data))
            , Scale_(1.0 / (Image.Channels * (Image.Bits == 8 ? 255.0 : 65535.0)))
        {
        }

        double At(int x, int y) const
        {
            const uint8_t* row = Bytes_ + static_cast<std::ptrdiff_t>(y) * Image_.Stride;
            const int c = Image_.Channels;
            uint32_t sum = 0;
            if (Image_.Bits == 8) {
                const uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * c;
                for (int k = 0; k < c; ++k)
                    sum += p[k];
            } else {
                const uint16_t* p
                    = reinterpret_cast<const uint16_t*>(row) + static_cast<std::ptrdiff_t>(x) * c;
                for (int k = 0; k < c; ++k)
                    sum += p[k];
            }
            return sum * Scale_;
        }

        // Bilinear; false when (x, y) lies outside the pixel centres' hull.
        bool Bilinear(double x, double y, double& value) const
        {
            if (!(x >= 0 && y >= 0 && x <= Image_.Width - 1 && y <= Image_.Height - 1))
                return false;
            int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
            x0 = std::min(x0, Image_.Width - 2);
            y0 = std::min(y0, Image_.Height - 2);
            const double fx = x - x0, fy = y - y0;
            const double top = At(x0, y0) * (1 - fx) + At(x0 + 1, y0) * fx;
            const double bottom = At(x0, y0 + 1) * (1 - fx) + At(x0 + 1, y0 + 1) * fx;
            value = top * (1 - fy) + bottom * fy;
            return true;
        }

        const TImageView& Image() const { return Image_; }

    private:
        const TImageView& Image_;
        const uint8_t* Bytes_;
        double Scale_;
    };

    // ---- The reduced copy ----------------------------------------------------------------------

    struct TReduced {
        int Width = 0, Height = 0, Factor = 1;
        std::vector<float> Grey, Gx, Gy, Magnitude;
        float& At(std::vector<float>& plane, int x, int y)
        {
            return plane[static_cast<size_t>(y) * Width + x];
        }
    };

    // The mean of each Factor x Factor block (the last partial blocks are left out).
    template <typename TSample, int Channels> void Reduce(const TImageView& Image, TReduced& out)
    {
        const int f = out.Factor;
        const double scale
            = 1.0 / (double(f) * f * Channels * (sizeof(TSample) == 1 ? 255.0 : 65535.0));
        std::vector<uint64_t> sums(static_cast<size_t>(out.Width));
        const auto* bytes = static_cast<const uint8_t*>(Image.Data);
        for (int v = 0; v < out.Height; ++v) {
            std::fill(sums.begin(), sums.end(), 0);
            for (int sy = 0; sy < f; ++sy) {
                const auto* row = reinterpret_cast<const TSample*>(
                    bytes + static_cast<std::ptrdiff_t>(v * f + sy) * Image.Stride);
                for (int u = 0; u < out.Width; ++u) {
                    const TSample* p = row + static_cast<std::ptrdiff_t>(u) * f * Channels;
                    uint64_t sum = 0;
                    for (int k = 0; k < f * Channels; ++k)
                        sum += p[k];
                    sums[static_cast<size_t>(u)] += sum;
                }
            }
            for (int u = 0; u < out.Width; ++u)
                out.Grey[static_cast<size_t>(v) * out.Width + u]
                    = static_cast<float>(static_cast<double>(sums[static_cast<size_t>(u)]) * scale);
        }
    }

    // Separable smoothing with the binomial kernel 1 4 6 4 1 (sigma 1), edges repeated.
    void Smooth(std::vector<float>& plane, int width, int height)
    {
        std::vector<float> line(static_cast<size_t>(std::max(width, height)));
        auto pass = [&](int count, int length, int stride, int step) {
            for (int i = 0; i < count; ++i) {
                float* base = plane.data() + static_cast<std::ptrdiff_t>(i) * stride;
                for (int k = 0; k < length; ++k) {
                    auto at = [&](int j) {
                        return base[static_cast<std::ptrdiff_t>(std::clamp(j, 0, length - 1))
                            * step];
                    };
                    line[static_cast<size_t>(k)]
                        = (at(k - 2) + 4 * at(k - 1) + 6 * at(k) + 4 * at(k + 1) + at(k + 2)) / 16;
                }
                for (int k = 0; k < length; ++k)
                    base[static_cast<std::ptrdiff_t>(k) * step] = line[static_cast<size_t>(k)];
            }
        };
        pass(height, width, width, 1);
        pass(width, height, 1, width);
    }

    void Gradients(TReduced& r)
    {
        const size_t n = static_cast<size_t>(r.Width) * r.Height;
        r.Gx.assign(n, 0);
        r.Gy.assign(n, 0);
        r.Magnitude.assign(n, 0);
        for (int y = 1; y + 1 < r.Height; ++y) {
            for (int x = 1; x + 1 < r.Width; ++x) {
                auto g = [&](int dx, int dy) { return r.At(r.Grey, x + dx, y + dy); };
                const float gx
                    = (g(1, -1) + 2 * g(1, 0) + g(1, 1) - g(-1, -1) - 2 * g(-1, 0) - g(-1, 1)) / 8;
                const float gy
                    = (g(-1, 1) + 2 * g(0, 1) + g(1, 1) - g(-1, -1) - 2 * g(0, -1) - g(1, -1)) / 8;
                r.At(r.Gx, x, y) = gx;
                r.At(r.Gy, x, y) = gy;
                r.At(r.Magnitude, x, y) = std::sqrt(gx * gx + gy * gy);
            }
        }
    }

    // ---- The coarse stage ----------------------------------------------------------------------

    struct TCentreCandidate {
        double X = 0, Y = 0; // reduced coordinates
    };

    // The strongest gradients vote along their direction, both ways, for the centre; the peaks of
    // the smoothed votes, strongest first (at most MaxCandidates, each at least a third of the
    // best).
    std::vector<TCentreCandidate> VoteForCentres(const TReduced& r)
    {
        constexpr size_t MaxVoters = 8000;
        constexpr int MaxCandidates = 4;
        const int w = r.Width, h = r.Height;
        std::vector<float> sorted(r.Magnitude);
        const size_t high = sorted.size() - 1 - sorted.size() / 200;
        std::nth_element(
            sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(high), sorted.end());
        const float strongest = sorted[high];
        if (!(strongest > 1e-4f))
            return {};

        // The voters: local maxima of the magnitude across the edge (so that an edge votes once,
        // not once per pixel of its width), above a fifth of the strongest, at most MaxVoters of
        // them.
        std::vector<float> ridge;
        std::vector<uint32_t> where;
        for (int y = 1; y + 1 < h; ++y) {
            for (int x = 1; x + 1 < w; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                const float m = r.Magnitude[i];
                if (!(m > 0.2f * strongest))
                    continue;
                const float gx = r.Gx[i], gy = r.Gy[i];
                // The neighbours across the edge, the gradient's direction rounded to 45 degrees.
                int ox = 0, oy = 0;
                const float ax = std::abs(gx), ay = std::abs(gy);
                if (ax > 2.414f * ay)
                    ox = 1;
                else if (ay > 2.414f * ax)
                    oy = 1;
                else {
                    ox = 1;
                    oy = (gx > 0) == (gy > 0) ? 1 : -1;
                }
                const size_t before
                    = static_cast<size_t>(static_cast<std::ptrdiff_t>(i) - oy * w - ox);
                const size_t after
                    = static_cast<size_t>(static_cast<std::ptrdiff_t>(i) + oy * w + ox);
                if (m < r.Magnitude[before] || m <= r.Magnitude[after])
                    continue;
                ridge.push_back(m);
                where.push_back(static_cast<uint32_t>(i));
            }
        }
        float threshold = 0;
        if (ridge.size() > MaxVoters) {
            sorted = ridge;
            const size_t cut = sorted.size() - MaxVoters;
            std::nth_element(
                sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(cut), sorted.end());
            threshold = sorted[cut];
        }

        // Each voter adds its magnitude along its line, in 16.16 fixed point (rounded positions).
        std::vector<float> votes(static_cast<size_t>(w) * h, 0);
        const int reach = std::max(w, h);
        for (size_t v = 0; v < ridge.size(); ++v) {
            const float m = ridge[v];
            if (m < threshold)
                continue;
            const size_t i = where[v];
            const int x = static_cast<int>(i % static_cast<size_t>(w)),
                      y = static_cast<int>(i / static_cast<size_t>(w));
            const double dx = r.Gx[i] / m, dy = r.Gy[i] / m;
            for (int sign = -1; sign <= 1; sign += 2) {
                const int32_t stepX = static_cast<int32_t>(std::lround(sign * dx * 65536));
                const int32_t stepY = static_cast<int32_t>(std::lround(sign * dy * 65536));
                int32_t px = x * 65536 + 32768 + 2 * stepX, py = y * 65536 + 32768 + 2 * stepY;
                for (int t = 2; t < reach; ++t, px += stepX, py += stepY) {
                    const int qx = px >> 16, qy = py >> 16;
                    if (px < 0 || py < 0 || qx >= w || qy >= h)
                        break;
                    votes[static_cast<size_t>(qy) * w + qx] += m;
                }
            }
        }
        Smooth(votes, w, h);

        std::vector<TCentreCandidate> candidates;
        const int clear = std::max(4, std::max(w, h) / 25);
        float best = 0;
        for (int k = 0; k < MaxCandidates; ++k) {
            size_t top = 0;
            for (size_t i = 0; i < votes.size(); ++i)
                if (votes[i] > votes[top])
                    top = i;
            const float value = votes[top];
            if (k == 0)
                best = value;
            if (!(value > 0) || value < best / 3)
                break;
            const int tx = static_cast<int>(top % static_cast<size_t>(w)),
                      ty = static_cast<int>(top / static_cast<size_t>(w));
            // Sub-pixel: a parabola through the neighbours in each direction.
            auto offset = [](double a, double b, double c) {
                const double d = a - 2 * b + c;
                return d < 0 ? std::clamp(0.5 * (a - c) / d, -0.5, 0.5) : 0.0;
            };
            auto vote = [&](int x, int y) {
                return double(votes[static_cast<size_t>(std::clamp(y, 0, h - 1)) * w
                    + std::clamp(x, 0, w - 1)]);
            };
            candidates.push_back({ tx + offset(vote(tx - 1, ty), value, vote(tx + 1, ty)),
                ty + offset(vote(tx, ty - 1), value, vote(tx, ty + 1)) });
            for (int y = std::max(0, ty - clear); y <= std::min(h - 1, ty + clear); ++y)
                for (int x = std::max(0, tx - clear); x <= std::min(w - 1, tx + clear); ++x)
                    votes[static_cast<size_t>(y) * w + x] = 0;
        }
        return candidates;
    }

    struct TProfilePeak {
        double Radius = 0; // reduced pixels
        double Prominence = 0; // above the profile's median
        int Sign = 0; // +1 brighter outward, -1 darker outward, 0 mixed
    };

    struct TCoarseRing {
        bool Found = false;
        double X = 0, Y = 0; // reduced coordinates
        TProfilePeak Circle[2]; // inner, outer
        double Strength = 0;
    };

    // The mean radial gradient by radius around (cx, cy), smoothed; its two most prominent peaks
    // far enough apart, with the sign of the gradient at each.
    TCoarseRing RadialProfile(const TReduced& r, double cx, double cy)
    {
        TCoarseRing ring;
        ring.X = cx;
        ring.Y = cy;
        double farthest = 0;
        for (double x : { 0.0, r.Width - 1.0 })
            for (double y : { 0.0, r.Height - 1.0 })
                farthest = std::max(farthest, std::hypot(x - cx, y - cy));
        const int bins = static_cast<int>(farthest) + 2;
        std::vector<double> absolute(static_cast<size_t>(bins), 0),
            signedSum(static_cast<size_t>(bins), 0);
        std::vector<int> count(static_cast<size_t>(bins), 0);
        for (int y = 1; y + 1 < r.Height; ++y) {
            for (int x = 1; x + 1 < r.Width; ++x) {
                const double dx = x - cx, dy = y - cy;
                const double distance = std::sqrt(dx * dx + dy * dy);
                if (distance < 1)
                    continue;
                const size_t i = static_cast<size_t>(y) * r.Width + x;
                const double radial = (r.Gx[i] * dx + r.Gy[i] * dy) / distance;
                const size_t bin = static_cast<size_t>(std::lround(distance));
                absolute[bin] += std::abs(radial);
                signedSum[bin] += radial;
                ++count[bin];
            }
        }
        // A radius counts when at least 40 percent of its circle lies in the picture.
        std::vector<double> mean(static_cast<size_t>(bins), -1);
        std::vector<double> valid;
        for (int b = 3; b < bins; ++b) {
            if (count[static_cast<size_t>(b)] >= std::max(6.0, 0.4 * 2 * Pi * b)) {
                mean[static_cast<size_t>(b)]
                    = absolute[static_cast<size_t>(b)] / count[static_cast<size_t>(b)];
                valid.push_back(mean[static_cast<size_t>(b)]);
            }
        }
        if (valid.size() < 8)
            return ring;
        std::nth_element(valid.begin(),
            valid.begin() + static_cast<std::ptrdiff_t>(valid.size() / 2), valid.end());
        const double median = valid[valid.size() / 2];
        // Smoothed over three radii, so that a noisy edge makes one peak.
        std::vector<double> smooth(mean);
        for (int b = 1; b + 1 < bins; ++b) {
            const double a = mean[static_cast<size_t>(b - 1)], v = mean[static_cast<size_t>(b)],
                         c = mean[static_cast<size_t>(b + 1)];
            if (a >= 0 && v >= 0 && c >= 0)
                smooth[static_cast<size_t>(b)] = (a + 2 * v + c) / 4;
        }
        mean = std::move(smooth);

        std::vector<TProfilePeak> peaks;
        auto at = [&](int b) { return b >= 0 && b < bins ? mean[static_cast<size_t>(b)] : -1.0; };
        for (int b = 3; b < bins; ++b) {
            const double v = at(b);
            if (v < 0)
                continue;
            bool isPeak = true;
            for (int k = -3; k <= 3 && isPeak; ++k)
                if (k != 0 && at(b + k) > v)
                    isPeak = false;
            if (!isPeak)
                continue;
            TProfilePeak peak;
            const double a = at(b - 1), c = at(b + 1);
            double offset = 0;
            if (a >= 0 && c >= 0 && a - 2 * v + c < 0)
                offset = std::clamp(0.5 * (a - c) / (a - 2 * v + c), -0.5, 0.5);
            peak.Radius = b + offset;
            peak.Prominence = v - median;
            const double s = signedSum[static_cast<size_t>(b)],
                         m = absolute[static_cast<size_t>(b)];
            peak.Sign = s > 0.5 * m ? 1 : s < -0.5 * m ? -1 : 0;
            peaks.push_back(peak);
        }
        std::sort(peaks.begin(), peaks.end(), [](const TProfilePeak& a, const TProfilePeak& b) {
            return a.Prominence > b.Prominence;
        });
        if (peaks.size() < 2)
            return ring;
        for (size_t k = 1; k < peaks.size(); ++k) {
            // The two circles of a ring lie at least 3 radii and 6 percent apart.
            const double apart = std::abs(peaks[k].Radius - peaks[0].Radius);
            if (apart >= std::max(3.0, 0.06 * std::max(peaks[k].Radius, peaks[0].Radius))) {
                const bool firstInside = peaks[0].Radius < peaks[k].Radius;
                ring.Circle[0] = firstInside ? peaks[0] : peaks[k];
                ring.Circle[1] = firstInside ? peaks[k] : peaks[0];
                ring.Strength = peaks[0].Prominence + peaks[k].Prominence;
                ring.Found = true;
                break;
            }
        }
        return ring;
    }

    // ---- The refinement ------------------------------------------------------------------------

    struct TRayStats {
        int Cast = 0; // rays whose samples all lay in the picture
        std::vector<double> Angle; // per edge point
        // Per ray cast: the derivative (of the circle's sign) at the given radius, and at the
        // band's two ends.
        std::vector<double> On, Off;
    };

    // Edge points of one circle: on rays from (cx, cy) (full-picture coordinates from 0), the
    // sub-pixel peak of the radial derivative (of the given sign, or either when 0) within Half of
    // Radius; one ray for every 2 px of the circle, at least 48 and at most MaxRays.
    void CastRays(const TGreySource& source, double cx, double cy, double radius, double half,
        int sign, int circle, int maxRays, std::vector<TEdgePoint>& points, TRayStats& stats)
    {
        constexpr double Step = 0.5;
        const int rays
            = std::clamp(static_cast<int>(std::lround(2 * Pi * radius / 2)), 48, maxRays);
        const int reach = static_cast<int>(std::ceil(half / Step));
        const int first = -reach - 4,
                  samples = 2 * reach + 9; // margin for smoothing and derivative
        std::vector<double> values(static_cast<size_t>(samples)),
            smooth(static_cast<size_t>(samples)), score(static_cast<size_t>(samples));
        for (int k = 0; k < rays; ++k) {
            const double angle = 2 * Pi * (k + 0.5) / rays;
            const double c = std::cos(angle), s = std::sin(angle);
            bool inside = true;
            for (int j = 0; j < samples && inside; ++j) {
                const double r = radius + (first + j) * Step;
                double sum = 0;
                for (int t = -2; t <= 2 && inside; ++t) {
                    double v = 0;
                    inside = source.Bilinear(cx + r * c - t * s, cy + r * s + t * c, v);
                    sum += v;
                }
                values[static_cast<size_t>(j)] = sum / 5;
            }
            if (!inside)
                continue;
            ++stats.Cast;
            for (int j = 2; j + 2 < samples; ++j) {
                auto v = [&](int i) { return values[static_cast<size_t>(i)]; };
                smooth[static_cast<size_t>(j)]
                    = (v(j - 2) + 4 * v(j - 1) + 6 * v(j) + 4 * v(j + 1) + v(j + 2)) / 16;
            }
            // The derivative over 2 px at the offsets -reach to reach (samples 4 to samples - 5).
            for (int j = 4; j + 4 < samples; ++j) {
                const double d
                    = (smooth[static_cast<size_t>(j + 2)] - smooth[static_cast<size_t>(j - 2)])
                    / (4 * Step);
                score[static_cast<size_t>(j)] = sign > 0 ? d : sign < 0 ? -d : std::abs(d);
            }
            stats.On.push_back(score[static_cast<size_t>(reach + 4)]);
            stats.Off.push_back(score[4]);
            stats.Off.push_back(score[static_cast<size_t>(samples - 5)]);
            // The peak, when it lies inside the band (one at its end may belong to another edge).
            int best = 4;
            for (int j = 5; j + 4 < samples; ++j)
                if (score[static_cast<size_t>(j)] > score[static_cast<size_t>(best)])
                    best = j;
            if (best == 4 || best == samples - 5 || !(score[static_cast<size_t>(best)] > 0))
                continue;
            const double a = score[static_cast<size_t>(best - 1)],
                         b = score[static_cast<size_t>(best)],
                         d = score[static_cast<size_t>(best + 1)];
            const double curvature = a - 2 * b + d;
            const double offset
                = curvature < 0 ? std::clamp(0.5 * (a - d) / curvature, -0.5, 0.5) : 0.0;
            const double r = radius + (first + best + offset) * Step;
            points.push_back({ cx + r * c, cy + r * s, circle });
            stats.Angle.push_back(angle);
        }
    }

    struct TRefined {
        TCircleFit Fit;
        bool Concentric = true;
        double Coverage = 0; // the smaller share of 32 sectors that hold inliers, over both circles
        double Kept = 0; // the smaller share of inliers among the rays cast, over both circles
        double StandOut = 1e9; // the smaller significance of the two circles' edges
    };

    // How far the mean derivative on the circle stands above the mean at the band's ends, in units
    // of its standard error. Sampled at given radii rather than at each ray's peak, so that noise
    // alone gives about 0 however the band is placed, and a real edge grows with the root of the
    // number of rays.
    double Significance(const std::vector<double>& On, const std::vector<double>& Off)
    {
        if (On.size() < 8)
            return 0;
        auto meanAndVariance = [](const std::vector<double>& v, double& mean, double& variance) {
            mean = 0;
            for (double x : v)
                mean += x;
            mean /= static_cast<double>(v.size());
            variance = 0;
            for (double x : v)
                variance += (x - mean) * (x - mean);
            variance /= static_cast<double>(v.size() - 1);
        };
        double onMean = 0, onVariance = 0, offMean = 0, offVariance = 0;
        meanAndVariance(On, onMean, onVariance);
        meanAndVariance(Off, offMean, offVariance);
        const double error = std::sqrt(onVariance / static_cast<double>(On.size())
            + offVariance / static_cast<double>(Off.size()));
        return (onMean - offMean) / std::max(error, 1e-12);
    }

    TRefined Refine(const TGreySource& source, const double cx[2], const double cy[2],
        const double radius[2], double half, const int sign[2], int maxRays)
    {
        TRefined result;
        std::vector<TEdgePoint> points;
        TRayStats stats[2];
        for (int c = 0; c < 2; ++c)
            CastRays(source, cx[c], cy[c], radius[c], half, sign[c], c, maxRays, points, stats[c]);
        // Each circle on its own first; one centre for both when they agree.
        std::vector<TEdgePoint> single[2];
        for (const TEdgePoint& p : points)
            single[p.Circle].push_back({ p.X, p.Y, 0 });
        TCircleFit alone[2];
        for (int c = 0; c < 2; ++c) {
            alone[c] = FitCirclesRobust(single[c]);
            if (!alone[c].Ok)
                return result;
        }
        const double apart
            = std::hypot(alone[0].CentreX - alone[1].CentreX, alone[0].CentreY - alone[1].CentreY);
        const double tolerance
            = std::max(1.0, 0.02 * alone[1].Radius[0]) + 3 * (alone[0].Rms + alone[1].Rms);
        result.Concentric = apart <= tolerance;
        if (result.Concentric) {
            result.Fit = FitCirclesRobust(points);
            if (!result.Fit.Ok)
                return result;
        } else {
            // Not one centre: the outer circle's centre, each circle's own radius and inliers.
            result.Fit = alone[1];
            result.Fit.Radius[1] = alone[1].Radius[0];
            result.Fit.Radius[0] = alone[0].Radius[0];
            result.Fit.Inliers[1] = alone[1].Inliers[0];
            result.Fit.Inliers[0] = alone[0].Inliers[0];
            result.Fit.Inlier = alone[0].Inlier;
            result.Fit.Inlier.insert(
                result.Fit.Inlier.end(), alone[1].Inlier.begin(), alone[1].Inlier.end());
            result.Fit.Rms = std::sqrt((alone[0].Rms * alone[0].Rms * alone[0].Inliers[0]
                                           + alone[1].Rms * alone[1].Rms * alone[1].Inliers[0])
                / std::max(1, alone[0].Inliers[0] + alone[1].Inliers[0]));
        }

        result.Coverage = 1;
        result.Kept = 1;
        size_t index = 0;
        for (int c = 0; c < 2; ++c) {
            std::array<bool, 32> sectors {};
            const size_t count = stats[c].Angle.size();
            for (size_t k = 0; k < count; ++k, ++index) {
                if (!result.Fit.Inlier[index])
                    continue;
                sectors[std::min<size_t>(
                    31, static_cast<size_t>(stats[c].Angle[k] / (2 * Pi) * 32))]
                    = true;
            }
            const double covered
                = static_cast<double>(std::count(sectors.begin(), sectors.end(), true)) / 32;
            result.Coverage = std::min(result.Coverage, covered);
            result.StandOut = std::min(result.StandOut, Significance(stats[c].On, stats[c].Off));
            result.Kept = std::min(result.Kept,
                stats[c].Cast > 0 ? double(result.Fit.Inliers[c]) / stats[c].Cast : 0.0);
        }
        return result;
    }

    TRingDetection Refuse(std::string_view text)
    {
        TRingDetection result;
        result.Refusal = std::string(text);
        return result;
    }

} // namespace

TRingDetection DetectRing(const TImageView& Image, const TDetectOptions& Options)
{
    const bool shape = (Image.Channels == 1 || Image.Channels == 3)
        && (Image.Bits == 8 || Image.Bits == 16) && Image.Data != nullptr && Image.Width >= 16
        && Image.Height >= 16
        && Image.Stride
            >= static_cast<std::ptrdiff_t>(Image.Width) * Image.Channels * (Image.Bits / 8)
        && (Image.Bits == 8
            || (reinterpret_cast<uintptr_t>(Image.Data) % 2 == 0 && Image.Stride % 2 == 0));
    if (!shape)
        return Refuse(msg::DetectBadPicture);

    // The reduced copy.
    TReduced reduced;
    const int work = std::clamp(Options.WorkSize, 64, 4096);
    const int longest = std::max(Image.Width, Image.Height);
    reduced.Factor = (longest + work - 1) / work;
    reduced.Width = Image.Width / reduced.Factor;
    reduced.Height = Image.Height / reduced.Factor;
    reduced.Grey.assign(static_cast<size_t>(reduced.Width) * reduced.Height, 0);
    if (Image.Bits == 8)
        Image.Channels == 1 ? Reduce<uint8_t, 1>(Image, reduced)
                            : Reduce<uint8_t, 3>(Image, reduced);
    else
        Image.Channels == 1 ? Reduce<uint16_t, 1>(Image, reduced)
                            : Reduce<uint16_t, 3>(Image, reduced);
    Smooth(reduced.Grey, reduced.Width, reduced.Height);
    Gradients(reduced);

    // The coarse ring: of the best centres, the one whose radial profile has the strongest pair.
    const std::vector<TCentreCandidate> centres = VoteForCentres(reduced);
    TCoarseRing coarse;
    for (const TCentreCandidate& centre : centres) {
        TCoarseRing ring = RadialProfile(reduced, centre.X, centre.Y);
        if (ring.Found && (!coarse.Found || ring.Strength > coarse.Strength))
            coarse = ring;
    }
    if (!coarse.Found)
        return Refuse(msg::DetectNoRing);

    // From reduced to full coordinates (both counted from 0): reduced pixel u covers the full
    // pixels u * f to u * f + f - 1.
    const double f = reduced.Factor;
    const double shift = (f - 1) / 2;
    double cx[2], cy[2], radius[2];
    int sign[2];
    for (int c = 0; c < 2; ++c) {
        cx[c] = coarse.X * f + shift;
        cy[c] = coarse.Y * f + shift;
        radius[c] = coarse.Circle[c].Radius * f;
        sign[c] = coarse.Circle[c].Sign;
    }
    const TGreySource source(Image);
    const double gap = radius[1] - radius[0];

    // A wide band around the coarse ring on fewer rays, again around each fit (in a band that
    // covers how far the centre moved) until the centre settles: the coarse centre of a noisy
    // picture can be a few pixels off. Then a narrow band on all rays.
    double wide = std::min(std::max(2.5 * f + 3, 8.0), 0.45 * gap);
    TRefined refined;
    for (int round = 0; round < 4; ++round) {
        refined = Refine(source, cx, cy, radius, wide, sign, 360);
        if (!refined.Fit.Ok)
            return Refuse(msg::DetectNoRing);
        const double moved = std::hypot(refined.Fit.CentreX - cx[1], refined.Fit.CentreY - cy[1]);
        for (int c = 0; c < 2; ++c) {
            cx[c] = refined.Fit.CentreX;
            cy[c] = refined.Fit.CentreY;
            radius[c] = refined.Fit.Radius[c];
        }
        if (moved < 0.25)
            break;
        wide = std::min(wide, std::max(8.0, 3 * moved + 4));
    }
    const double narrow = std::min(4.0, 0.45 * (radius[1] - radius[0]));
    if (!(narrow > 1))
        return Refuse(msg::DetectNoRing);
    refined = Refine(source, cx, cy, radius, narrow, sign, 1024);
    if (!refined.Fit.Ok)
        return Refuse(msg::DetectNoRing);

    TRingDetection result;
    result.CentreX = refined.Fit.CentreX + 1;
    result.CentreY = refined.Fit.CentreY + 1;
    result.Inner = refined.Fit.Radius[0];
    result.Outer = refined.Fit.Radius[1];
    result.Residual = refined.Fit.Rms;
    // Confidence: the angular coverage and the kept share as they are; how far the weaker edge
    // stands out (Significance: noise alone stays near 0, counted from 5, full from 15); and the
    // residual against what points spread evenly over the narrow band would give.
    const double standOut = std::clamp((refined.StandOut - 5) / 10, 0.0, 1.0);
    const double tight = std::clamp(1 - refined.Fit.Rms / (narrow / std::sqrt(3.0)), 0.0, 1.0);
    result.Confidence = refined.Coverage * std::sqrt(refined.Kept) * standOut * tight
        * (refined.Concentric ? 1.0 : 0.5);
    if (!(result.Inner > 0) || !(result.Outer > result.Inner)
        || result.Confidence < Options.MinConfidence) {
        TRingDetection refused = Refuse(msg::DetectNoRing);
        refused.Confidence = result.Confidence;
        return refused;
    }
    result.Found = true;
    return result;
}

} // namespace anulex
