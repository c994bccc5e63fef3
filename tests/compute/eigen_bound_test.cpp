// The curvature bound against exact arithmetic: on Hessians of the kind the optimum builds
// (sums of w (I - u u') / d), general and nearly singular, a bound b is a lower bound of the
// smallest eigenvalue exactly when H - b I is positive semidefinite, which rationals decide.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "compute/eigen_bound.h"
#include "support/rationals.h"

namespace centroide {
namespace {

using testing::exactOf;

using Random = std::mt19937_64;
using Matrix = std::array<std::array<double, 3>, 3>;

/// Whether m (n x n, symmetric, rational) is positive semidefinite: every principal minor >= 0.
bool semidefinite(const mpq_class m[3][3], int n) {
    for (int i = 0; i < n; ++i) {
        if (m[i][i] < 0) return false;
        for (int j = i + 1; j < n; ++j) {
            if (m[i][i] * m[j][j] - m[i][j] * m[j][i] < 0) return false;
        }
    }
    if (n == 2) return true;
    const mpq_class det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                          m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    return det >= 0;
}

/// Whether every matrix h - e s s' (s a vector of signs, so each entry moved by e, as the
/// bound allows) less b I is positive semidefinite: the bound holds for all of them.
bool boundHolds(const Matrix& h, int n, double e, double b) {
    for (int signs = 0; signs < (e > 0 ? 1 << (n - 1) : 1); ++signs) {
        mpq_class m[3][3];
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                const int si = i == 0 || (signs >> (i - 1) & 1) ? 1 : -1, sj = j == 0 || (signs >> (j - 1) & 1) ? 1 : -1;
                m[i][j] = exactOf(h[i][j]) - si * sj * exactOf(e) - (i == j ? exactOf(b) : mpq_class(0));
            }
        }
        if (!semidefinite(m, n)) return false;
    }
    return true;
}

double bound(const Matrix& h, int n, double e) {
    double raw[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) raw[i][j] = h[i][j];
    }
    return smallestEigenvalueBound(raw, n, e);
}

/// sum w (I - u u') / d over points p around the origin, u = p / d, in double as the optimum's
/// pass adds it (q I - sum w p p' / d^3), made symmetric.
Matrix hessianOf(const std::vector<std::array<double, 3>>& points, const std::vector<double>& weights, int n) {
    Matrix h{};
    double q = 0;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const auto& p = points[k];
        double d2 = 0;
        for (int i = 0; i < n; ++i) d2 += p[static_cast<std::size_t>(i)] * p[static_cast<std::size_t>(i)];
        const double d = std::sqrt(d2), f = weights[k] / (d2 * d);
        q += weights[k] / d;
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j <= i; ++j)
                h[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] -=
                    f * p[static_cast<std::size_t>(i)] * p[static_cast<std::size_t>(j)];
        }
    }
    for (int i = 0; i < n; ++i) {
        h[static_cast<std::size_t>(i)][static_cast<std::size_t>(i)] += q;
        for (int j = 0; j < i; ++j)
            h[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] = h[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
    }
    return h;
}

/// A unit vector of random direction.
std::array<double, 3> direction(Random& random, int n) {
    std::normal_distribution<double> normal;
    std::array<double, 3> v{};
    double size = 0;
    for (int i = 0; i < n; ++i) {
        v[static_cast<std::size_t>(i)] = normal(random);
        size += v[static_cast<std::size_t>(i)] * v[static_cast<std::size_t>(i)];
    }
    for (double& c : v) c /= std::sqrt(size);
    return v;
}

enum class Shape { scattered, nearlyOnALine, nearlySymmetric };

/// Points around the origin: scattered; nearly on a line through it (one eigenvalue of the
/// order of the offsets squared, the others large); or the ends of the axes, slightly moved
/// (eigenvalues nearly equal, where the closed form is least accurate).
std::vector<std::array<double, 3>> pointsOf(Random& random, Shape shape, int n, double offset) {
    std::uniform_real_distribution<double> unit(-1, 1), far(0.5, 200);
    std::vector<std::array<double, 3>> points;
    const std::array<double, 3> line = direction(random, n);
    const std::size_t count = 3 + random() % 40;
    for (std::size_t k = 0; k < count; ++k) {
        std::array<double, 3> p{};
        if (shape == Shape::scattered) {
            for (int i = 0; i < n; ++i) p[static_cast<std::size_t>(i)] = 100 * unit(random);
        } else if (shape == Shape::nearlyOnALine) {
            const double t = (random() % 2 ? 1 : -1) * far(random);
            for (int i = 0; i < n; ++i) p[static_cast<std::size_t>(i)] = t * (line[static_cast<std::size_t>(i)] + offset * unit(random));
        } else {
            p[k % static_cast<std::size_t>(n)] = k % (2 * static_cast<std::size_t>(n)) < static_cast<std::size_t>(n) ? 10 : -10;
            for (int i = 0; i < n; ++i) p[static_cast<std::size_t>(i)] += 10 * offset * unit(random);
        }
        points.push_back(p);
    }
    return points;
}

TEST(EigenBound, NeverAboveTheSmallestEigenvalue) {
    Random random(2718);
    std::uniform_real_distribution<double> weight(0.5, 20);
    const Shape shapes[] = {Shape::scattered, Shape::nearlyOnALine, Shape::nearlySymmetric};
    const double offsets[] = {1e-2, 1e-4, 1e-6, 1e-8, 1e-10};
    // The entry errors: none (the matrix is exact), and some as the optimum passes them, a few
    // dozen roundings of the largest entry.
    const double errors[] = {0, 0x1p-47, 0x1p-40};
    int proved = 0, cases = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const int n = 2 + trial % 2;
        const Shape shape = shapes[trial / 2 % 3];
        const double offset = offsets[trial / 6 % 5];
        const std::vector<std::array<double, 3>> points = pointsOf(random, shape, n, offset);
        std::vector<double> weights;
        for (std::size_t k = 0; k < points.size(); ++k) weights.push_back(trial % 4 < 2 ? 1 : weight(random));
        const Matrix h = hessianOf(points, weights, n);
        const double e = errors[trial / 30 % 3] * std::fabs(h[0][0]);
        const double b = bound(h, n, e);
        // 0 is the answer where nothing is proved: the Hessian itself is semidefinite, its
        // computed entries need not be.
        ASSERT_GE(b, 0);
        if (b > 0) {
            ASSERT_TRUE(boundHolds(h, n, e, b)) << "trial " << trial << ": n " << n << ", bound " << b;
            ++proved;
        }
        ++cases;
    }
    // Most sets curve enough for a bound above 0 (all but the flattest).
    EXPECT_GT(proved, cases / 2);
}

}  // namespace
}  // namespace centroide
