#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "compute/optimum.h"

namespace centroide {
namespace {

PointColumns columnsOf(const std::vector<Vector3>& points) {
    PointColumns columns;
    for (const Vector3& p : points) {
        ++columns.count;
        columns.x.push_back(static_cast<SingleReal>(p[0]));
        columns.y.push_back(static_cast<SingleReal>(p[1]));
        columns.z.push_back(static_cast<SingleReal>(p[2]));
    }
    return columns;
}

/// The exact sum at a point, in extended precision, summed smallest first.
long double sumAt(const PointColumns& points, int dimensions, const Vector3& at) {
    std::vector<long double> distances;
    for (std::size_t i = 0; i < static_cast<std::size_t>(points.count); ++i) {
        const long double dx = static_cast<long double>(points.x[i]) - at[0], dy = static_cast<long double>(points.y[i]) - at[1];
        const long double dz = dimensions == 3 ? static_cast<long double>(points.z[i]) - at[2] : 0.0L;
        distances.push_back(std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    std::sort(distances.begin(), distances.end());
    long double sum = 0;
    for (const long double d : distances) sum += d;
    return sum;
}

double distance(const Vector3& a, const Vector3& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

/// The known minimiser within the proved radius, the known minimum within the bracket, and a
/// bracket as narrow as asked (or the sum's own rounding).
void expectOptimum(const std::vector<Vector3>& points, int dimensions, const Vector3& minimiser, const char* name) {
    const PointColumns columns = columnsOf(points);
    const ContinuousOptimum optimum = continuousOptimum(columns, dimensions);
    const long double minimum = sumAt(columns, dimensions, minimiser);
    EXPECT_LE(optimum.lower, minimum) << name;
    EXPECT_GE(optimum.upper, minimum) << name;
    EXPECT_LE(optimum.upper - optimum.lower, 1e-12 * optimum.upper + 1e-300) << name;
    EXPECT_LE(distance(optimum.point, minimiser), optimum.radius + 1e-300) << name;
    EXPECT_LE(optimum.radius, 1e-6 * (1 + optimum.upper)) << name;
}

TEST(ContinuousOptimum, KnownMinimisers) {
    // An angle of 120 degrees or more at a vertex: that vertex.
    expectOptimum({{0, 0, 0}, {10, 0, 0}, {-5, 1, 0}}, 2, {0, 0, 0}, "wide angle");
    expectOptimum({{1, 1, 0}, {3, 1, 0}, {0, 2.732050807568877, 0}}, 2, {1, 1, 0}, "about 120 degrees and more");
    // The four corners of a rectangle: its centre.
    expectOptimum({{0, 0, 0}, {4, 0, 0}, {0, 2, 0}, {4, 2, 0}}, 2, {2, 1, 0}, "rectangle");
    expectOptimum({{-1000, 5000000, 0}, {1000, 5000000, 0}, {-1000, 5000200, 0}, {1000, 5000200, 0}}, 2,
                  {0, 5000100, 0}, "rectangle far from the origin");
    // A regular polygon with a point at its centre: the centre.
    std::vector<Vector3> hexagon = {{0, 0, 0}};
    for (int k = 0; k < 6; ++k) {
        hexagon.push_back({std::cos(k * 3.14159265358979 / 3), std::sin(k * 3.14159265358979 / 3), 0});
    }
    expectOptimum(hexagon, 2, {0, 0, 0}, "hexagon and centre");
    // Collinear, an odd count: the middle point.
    expectOptimum({{0, 0, 0}, {1, 0, 0}, {5, 0, 0}}, 2, {1, 0, 0}, "three on a line");
    expectOptimum({{0, 0, 0}, {0.5, 0.5, 0}, {1.2e38, 1.2e38, 0}}, 2, {0.5, 0.5, 0}, "one near the end of the range");
    // Space: the corners of a box, its centre.
    expectOptimum({{0, 0, 0}, {2, 0, 0}, {0, 4, 0}, {2, 4, 0}, {0, 0, 6}, {2, 0, 6}, {0, 4, 6}, {2, 4, 6}}, 3, {1, 2, 3},
                  "box corners");
}

TEST(ContinuousOptimum, AnEvenCountOnALineIsASegment) {
    const PointColumns columns = columnsOf({{7, 0, 0}, {0, 0, 0}, {3, 0, 0}, {1, 0, 0}});
    const ContinuousOptimum optimum = continuousOptimum(columns, 2);
    ASSERT_TRUE(optimum.segment);
    EXPECT_EQ(optimum.from, (Vector3{1, 0, 0}));
    EXPECT_EQ(optimum.to, (Vector3{3, 0, 0}));
    EXPECT_LE(optimum.lower, 9);
    EXPECT_GE(optimum.upper, 9);
    EXPECT_LE(optimum.upper - optimum.lower, 1e-12 * 9);
}

TEST(ContinuousOptimum, BoundsHoldWhereOnePointIsFarAway) {
    std::mt19937 random(8);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Vector3> points = {{0.5, 1e20, 0}};
    for (int i = 0; i < 998; ++i) points.push_back({unit(random), unit(random), 0});
    const PointColumns columns = columnsOf(points);
    const ContinuousOptimum optimum = continuousOptimum(columns, 2);
    // The far point pulls with the weight of one point: the minimiser stays in the square.
    EXPECT_GT(optimum.point[1], 0);
    EXPECT_LT(optimum.point[1], 1);
    EXPECT_LE(optimum.upper - optimum.lower, 1e-12 * optimum.upper);
    // No point near the reported one has a smaller exact sum than the lower bound.
    for (int k = 0; k < 20; ++k) {
        const Vector3 near = {optimum.point[0] + 0.01 * (unit(random) - 0.5), optimum.point[1] + 0.01 * (unit(random) - 0.5), 0};
        EXPECT_GE(sumAt(columns, 2, near), optimum.lower);
    }
    // The small distances are not lost: the minimum is far above the far distance alone.
    EXPECT_GT(optimum.lower, static_cast<double>(sumAt(columns, 2, {0.5, 0.5, 0})) * (1 - 1e-12));
}

TEST(ContinuousOptimum, RandomSetsAgainstAFineSearchNearby) {
    std::mt19937 random(9);
    for (const int dimensions : {2, 3}) {
        for (const int n : {3, 10, 100, 999}) {
            std::normal_distribution<double> coordinate(0, 100);
            std::vector<Vector3> points;
            for (int i = 0; i < n; ++i) points.push_back({coordinate(random), coordinate(random), coordinate(random)});
            const PointColumns columns = columnsOf(points);
            const ContinuousOptimum optimum = continuousOptimum(columns, dimensions);
            EXPECT_LE(optimum.upper - optimum.lower, 1e-12 * optimum.upper) << n;
            EXPECT_LE(optimum.lower, sumAt(columns, dimensions, optimum.point)) << n;
            std::uniform_real_distribution<double> jitter(-1, 1);
            for (int k = 0; k < 50; ++k) {
                const double scale = std::ldexp(1.0, -static_cast<int>(random() % 30));
                const Vector3 near = {optimum.point[0] + scale * jitter(random), optimum.point[1] + scale * jitter(random),
                                      dimensions == 3 ? optimum.point[2] + scale * jitter(random) : 0.0};
                EXPECT_GE(sumAt(columns, dimensions, near), optimum.lower) << n;
            }
        }
    }
}

TEST(ContinuousOptimum, AWeightAboveTheOthersTogetherHoldsTheOptimumOnItsPoint) {
    const std::vector<double> x = {0, 10, -5, 3}, y = {0, 0, 1, 7}, weight = {1, 1, 1, 3.5};
    const ContinuousOptimum optimum = continuousOptimum(OptimumPoints{2, x.data(), y.data(), nullptr, weight.data(), 4});
    EXPECT_EQ(optimum.point, (Vector3{3, 7, 0}));
    EXPECT_EQ(optimum.radius, 0);
}

}  // namespace
}  // namespace centroide
