#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "compute/eigen_bound.h"
#include "compute/exact_line.h"
#include "compute/optimum.h"

namespace centroide {
namespace {

/// A set as the engine takes it: double columns, weights optional.
struct Set {
    int dimensions = 2;
    std::vector<double> x, y, z, weight;

    Set(std::initializer_list<Vector3> points, int dims = 2, std::vector<double> weights = {})
        : dimensions(dims), weight(std::move(weights)) {
        for (const Vector3& p : points) add(p);
    }
    void add(const Vector3& p) {
        x.push_back(p[0]);
        y.push_back(p[1]);
        z.push_back(p[2]);
    }
    OptimumPoints points() const {
        return {dimensions, x.data(), y.data(), dimensions == 3 ? z.data() : nullptr, weight.empty() ? nullptr : weight.data(), x.size()};
    }
    ContinuousOptimum optimum() const { return continuousOptimum(points()); }
};

/// The exact sum at a point, in extended precision, summed smallest first.
long double sumAt(const Set& set, const Vector3& at) {
    std::vector<long double> terms;
    for (std::size_t i = 0; i < set.x.size(); ++i) {
        const long double dx = static_cast<long double>(set.x[i]) - at[0], dy = static_cast<long double>(set.y[i]) - at[1];
        const long double dz = set.dimensions == 3 ? static_cast<long double>(set.z[i]) - at[2] : 0.0L;
        terms.push_back((set.weight.empty() ? 1.0L : set.weight[i]) * std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    std::sort(terms.begin(), terms.end());
    long double sum = 0;
    for (const long double d : terms) sum += d;
    return sum;
}

double distance(const Vector3& a, const Vector3& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

/// The bracket holds the sum at the known minimiser and is narrower than 1e-12 of it.
void expectBracket(const Set& set, const ContinuousOptimum& o, const Vector3& minimiser, const std::string& name) {
    const long double minimum = sumAt(set, minimiser);
    // The minimum's own extended rounding (a few units of 2^-64) is far inside the bracket's.
    EXPECT_LE(o.lower, minimum * (1 + 1e-17L)) << name;
    EXPECT_GE(o.upper, minimum * (1 - 1e-17L)) << name;
    EXPECT_LE(o.upper - o.lower, 1e-12 * o.upper) << name;
    EXPECT_GE(o.upper, sumAt(set, o.point) * (1 - 1e-17L)) << name;
}

/// The known minimiser (known to `slack`) within the proved radius, the radius below `limit`
/// (by default a billionth of the sum).
void expectOptimum(const Set& set, const Vector3& minimiser, const std::string& name, double slack = 0, double limit = 0) {
    const ContinuousOptimum o = set.optimum();
    EXPECT_FALSE(o.segment) << name;
    expectBracket(set, o, minimiser, name);
    EXPECT_LE(distance(o.point, minimiser), o.radius + slack) << name;
    EXPECT_LE(o.radius, limit > 0 ? limit : 1e-9 * o.upper) << name;
}

TEST(ContinuousOptimum, KnownMinimisers) {
    // An angle of more than 120 degrees at a vertex: that vertex.
    expectOptimum({{0, 0, 0}, {10, 0, 0}, {-5, 1, 0}}, {0, 0, 0}, "wide angle");
    // An angle a hair under 120 degrees (the third point stored as a single): the Fermat point,
    // 2.5e-8 from the vertex (60-digit reference). So near a data point the double spacing of
    // the position turns the direction to that point by 1e-8: the radius cannot be smaller.
    expectOptimum({{1, 1, 0}, {3, 1, 0}, {0, static_cast<float>(2.732050807568877), 0}}, {1.0000000127193210, 1.0000000220305096, 0},
                  "a hair under 120 degrees", 4e-16, 2e-8);
    // The four corners of a rectangle: its centre.
    expectOptimum({{0, 0, 0}, {4, 0, 0}, {0, 2, 0}, {4, 2, 0}}, {2, 1, 0}, "rectangle");
    expectOptimum({{-1000, 5000000, 0}, {1000, 5000000, 0}, {-1000, 5000200, 0}, {1000, 5000200, 0}}, {0, 5000100, 0},
                  "rectangle far from the origin");
    // A regular polygon with a point at its centre: the centre.
    Set hexagon({{0, 0, 0}});
    for (int k = 0; k < 6; ++k) hexagon.add({std::cos(k * 3.14159265358979 / 3), std::sin(k * 3.14159265358979 / 3), 0});
    expectOptimum(hexagon, {0, 0, 0}, "hexagon and centre");
    expectOptimum({{0, 0, 0}, {0.5, 0.5, 0}, {1.2e38, 1.2e38, 0}}, {0.5, 0.5, 0}, "one near the end of the single range");
}

TEST(ContinuousOptimum, KnownMinimisersInSpace) {
    expectOptimum(Set({{0, 0, 0}, {2, 0, 0}, {0, 4, 0}, {2, 4, 0}, {0, 0, 6}, {2, 0, 6}, {0, 4, 6}, {2, 4, 6}}, 3), {1, 2, 3},
                  "box corners");
    // The near-symmetric triangle at height 7, where the two smallest curvatures nearly meet:
    // its Fermat point (60-digit reference).
    expectOptimum(Set({{1, 0, 7}, {-0.5, 0.8660254, 7}, {-0.5, -0.8660254, 7}}, 3), {-2.1849467030539601e-9, 0, 7}, "triangle at height 7",
                  1e-24);
}

/// Lines of every slope and both signs, in the plane and in space: an even count gives the
/// segment between the two middle points, an odd count the middle point.
TEST(ContinuousOptimum, LinesOfEverySlope) {
    struct Case {
        const char* name;
        Set set;
        Vector3 from, to;
    };
    const std::vector<Case> cases = {
        {"two points, negative slope", Set({{0, 1, 0}, {1, 0, 0}}), {0, 1, 0}, {1, 0, 0}},
        {"four, negative slope", Set({{3, -3, 0}, {-3, 3, 0}, {1, -1, 0}, {-1, 1, 0}}), {-1, 1, 0}, {1, -1, 0}},
        {"four, positive slope", Set({{7, 14, 0}, {0, 0, 0}, {3, 6, 0}, {1, 2, 0}}), {1, 2, 0}, {3, 6, 0}},
        {"vertical", Set({{2, 5, 0}, {2, -1, 0}, {2, 0.5, 0}, {2, 9, 0}}), {2, 0.5, 0}, {2, 5, 0}},
        {"horizontal", Set({{7, 0, 0}, {0, 0, 0}, {3, 0, 0}, {1, 0, 0}}), {1, 0, 0}, {3, 0, 0}},
        {"six points, steep negative",
         Set({{0, 0, 0}, {1, -7, 0}, {2, -14, 0}, {3, -21, 0}, {4, -28, 0}, {5, -35, 0}}),
         {2, -14, 0},
         {3, -21, 0}},
        {"space, mixed signs", Set({{1, -1, 2}, {2, -3, 1}, {3, -5, 0}, {4, -7, -1}}, 3), {2, -3, 1}, {3, -5, 0}},
        {"space, one coordinate falling", Set({{0, 0, 4}, {1, 1, 2}, {2, 2, 0}, {3, 3, -2}}, 3), {1, 1, 2}, {2, 2, 0}},
        {"odd count, negative slope", Set({{0, 1, 0}, {1, 0, 0}, {-4, 5, 0}}), {0, 1, 0}, {0, 1, 0}},
        {"odd count in space, mixed signs", Set({{1, -1, 2}, {3, -5, 0}, {2, -3, 1}, {5, -9, -2}, {4, -7, -1}}, 3), {3, -5, 0}, {3, -5, 0}},
    };
    for (const Case& c : cases) {
        const ContinuousOptimum o = c.set.optimum();
        expectBracket(c.set, o, c.from, c.name);
        if (c.from == c.to) {
            EXPECT_FALSE(o.segment) << c.name;
            EXPECT_EQ(o.point, c.from) << c.name;
            EXPECT_EQ(o.radius, 0) << c.name;
            continue;
        }
        ASSERT_TRUE(o.segment) << c.name;
        EXPECT_EQ(o.from, c.from) << c.name;
        EXPECT_EQ(o.to, c.to) << c.name;
        // The point is the middle; the radius reaches both ends and not much further.
        const double half = 0.5 * distance(c.from, c.to);
        EXPECT_LE(distance(o.point, {0.5 * (c.from[0] + c.to[0]), 0.5 * (c.from[1] + c.to[1]), 0.5 * (c.from[2] + c.to[2])}), 1e-15 * half)
            << c.name;
        EXPECT_GE(o.radius, distance(o.point, c.from)) << c.name;
        EXPECT_GE(o.radius, distance(o.point, c.to)) << c.name;
        EXPECT_LE(o.radius, half * (1 + 1e-14)) << c.name;
    }
}

TEST(ContinuousOptimum, TwoPointsRepeatedSixTimesAreASegment) {
    Set set({});
    for (int k = 0; k < 6; ++k) {
        set.add({-1.5, 2.5, 0});
        set.add({7.25, -3, 0});
    }
    const ContinuousOptimum o = set.optimum();
    ASSERT_TRUE(o.segment);
    EXPECT_EQ(o.from, (Vector3{-1.5, 2.5, 0}));
    EXPECT_EQ(o.to, (Vector3{7.25, -3, 0}));
    expectBracket(set, o, o.from, "repeated pair");
}

/// Multiples by powers of two of one direction are exactly on a line through the origin whose
/// slope no short fraction gives; as singles and as doubles.
TEST(ContinuousOptimum, ExactlyCollinearSetsOnNoNiceLine) {
    for (const bool single : {true, false}) {
        const double dx = single ? static_cast<double>(0.1f) : 0.1, dy = single ? static_cast<double>(-0.7f) : -0.7;
        Set set({});
        for (const double k : {-8.0, -2.0, 1.0, 4.0, 16.0, 64.0}) set.add({k * dx, k * dy, 0});
        const ContinuousOptimum o = set.optimum();
        ASSERT_TRUE(o.segment) << single;
        EXPECT_EQ(o.from, (Vector3{dx, dy, 0})) << single;
        EXPECT_EQ(o.to, (Vector3{4 * dx, 4 * dy, 0})) << single;
        expectBracket(set, o, o.from, single ? "singles" : "doubles");
    }
}

/// Off a line by a hair: the set has one minimiser, and it is no segment.
TEST(ContinuousOptimum, SetsAHairOffALineAreNotSegments) {
    // The only minimiser is (200, 0), the first point being off the line by 1E-20; but the sum
    // rises from it towards (100, 0) by 1e-45 of its size, so no double computation can
    // place it closer than that segment: the radius must reach (200, 0) and may reach (100, 0).
    const Set hair({{0, 1e-20, 0}, {100, 0, 0}, {200, 0, 0}, {300, 0, 0}});
    const ContinuousOptimum o = hair.optimum();
    EXPECT_FALSE(o.segment);
    expectBracket(hair, o, {200, 0, 0}, "1E-20 off");
    EXPECT_LE(distance(o.point, {200, 0, 0}), o.radius);
    EXPECT_LE(o.radius, 300);

    struct Case {
        const char* name;
        Set set;
    };
    const double ulpOff = std::nextafter(4.0, 5.0);
    const std::vector<Case> cases = {
        {"one ulp off, positive slope", Set({{1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, ulpOff, 0}})},
        {"one ulp off, negative slope", Set({{1, -1, 0}, {2, -2, 0}, {3, -3, 0}, {-ulpOff, 4, 0}})},
        {"a single's ulp off", Set({{0, 0, 0}, {1, 0, 0}, {2, std::nextafter(0.0f, 1.0f), 0}, {3, 0, 0}})},
        {"space, off in Z only", Set({{1, -1, 2}, {2, -3, 1}, {3, -5, 0}, {4, -7, std::nextafter(-1.0, 0.0)}}, 3)},
    };
    for (const Case& c : cases) {
        const ContinuousOptimum off = c.set.optimum();
        EXPECT_FALSE(off.segment) << c.name;
        EXPECT_LE(off.lower, sumAt(c.set, off.point)) << c.name;
        EXPECT_LE(off.upper - off.lower, 1e-12 * off.upper) << c.name;
    }
}

TEST(ExactlyOnLine, DecidesOnTheStoredValues) {
    struct Case {
        const char* name;
        std::vector<double> x, y, z;
        bool onLine;
    };
    const double third = 1.0 / 3;
    const std::vector<Case> cases = {
        {"axis", {0, 1, 5}, {2, 2, 2}, {}, true},
        {"negative slope", {0, 1, 2}, {1, 0, -1}, {}, true},
        {"1E-20 off", {100, 200, 0}, {0, 0, 1e-20}, {}, false},
        {"a third and its multiples by two", {0, third, 2 * third, 4 * third}, {0, 3 * third, 6 * third, 12 * third}, {}, true},
        // 3 * (1/3) rounds to 1: the point (1/3, 1) is not on y = 3x through the stored third.
        {"the rounded triple", {0, 1, third}, {0, 3, 1}, {}, false},
        {"space", {0, 1, 2}, {0, -2, -4}, {0, 3, 6}, true},
        {"space, off in Z", {0, 1, 2}, {0, -2, -4}, {0, 3, std::nextafter(6.0, 7.0)}, false},
        // Differences that do not fit in a double: exact only with the expansion.
        {"far from the origin", {1e16, 1e16 + 2, 1e16 + 4}, {1, 1 + 0x1p-52, 1 + 0x1p-51}, {}, true},
        {"far from the origin, off", {1e16, 1e16 + 2, 1e16 + 4}, {1, 1 + 0x1p-52, 1 + 0x1p-52}, {}, false},
    };
    for (const Case& c : cases) {
        const LinePoints points{c.x.data(), c.y.data(), c.z.empty() ? nullptr : c.z.data(), c.x.size()};
        EXPECT_EQ(exactlyOnLine(points, 0, 1), c.onLine) << c.name;
    }
}

/// Flat sets, where the minimiser is where the diagonals cross and the sum is nearly level
/// along the set.
TEST(ContinuousOptimum, FlatSetsConverge) {
    expectOptimum({{0, 30, 0}, {1, 20, 0}, {5, -10, 0}, {9, -50, 0}}, {1.8, 14, 0}, "four points", 1e-14);
    for (const double h : {1.0, 1e-2, 1e-3}) {
        // (0, 0), (1, h), (2, 0), (3, h): the diagonals cross at (1.5, h / 2). The curvature
        // along the set is about h^2, the pull known to 1e-14: the radius about 1e-14 / h^2.
        expectOptimum({{0, 0, 0}, {1, h, 0}, {2, 0, 0}, {3, h, 0}}, {1.5, h / 2, 0}, "zigzag " + std::to_string(h), 1e-15,
                      std::max(4e-9, 2e-14 / (h * h)));
    }
    // Longer zigzags along a falling line: no closed form; the bracket narrow, and no point
    // near the reported one below its lower end.
    std::mt19937 random(4);
    std::uniform_real_distribution<double> jitter(-1, 1);
    for (const int n : {6, 11, 40}) {
        for (const double h : {1.0, 1e-3}) {
            Set set({});
            for (int i = 0; i < n; ++i) set.add({10.0 * i, -3.0 * i + (i % 2 == 0 ? h : -h), 0});
            const ContinuousOptimum o = set.optimum();
            const std::string name = "zigzag of " + std::to_string(n);
            EXPECT_LE(o.upper - o.lower, 1e-12 * o.upper) << name;
            for (int k = 0; k < 20; ++k) {
                const double scale = std::ldexp(1.0, -static_cast<int>(random() % 40));
                EXPECT_GE(sumAt(set, {o.point[0] + scale * jitter(random), o.point[1] + scale * jitter(random), 0}), o.lower) << name;
            }
        }
    }
}

/// The weighted closed forms.
TEST(ContinuousOptimum, WeightedClosedForms) {
    struct Case {
        const char* name;
        Set set;
        Vector3 from, to;
    };
    const std::vector<Case> cases = {
        {"a weight above the others together",
         Set({{0, 0, 0}, {10, 0, 0}, {-5, 1, 0}, {3, 7, 0}}, 2, {1, 1, 1, 3.0001}),
         {3, 7, 0},
         {3, 7, 0}},
        {"in space", Set({{0, 0, 0}, {10, 0, 4}, {-5, 1, 2}, {3, 7, -1}}, 3, {2.5, 1, 1, 0.4}), {0, 0, 0}, {0, 0, 0}},
        {"two points, unequal", Set({{0, 0, 0}, {4, -3, 0}}, 2, {1, 1.5}), {4, -3, 0}, {4, -3, 0}},
        {"two points, equal", Set({{0, 0, 0}, {4, -3, 0}}, 2, {0.7, 0.7}), {0, 0, 0}, {4, -3, 0}},
        {"a median on a line", Set({{0, 0, 0}, {1, -1, 0}, {2, -2, 0}, {3, -3, 0}}, 2, {1, 2, 3, 4}), {2, -2, 0}, {2, -2, 0}},
        {"an exact half on a line", Set({{0, 0, 0}, {1, -1, 0}, {2, -2, 0}, {3, -3, 0}}, 2, {1, 4, 3, 2}), {1, -1, 0}, {2, -2, 0}},
        {"fractional halves", Set({{0, 0, 0}, {2, 1, 0}, {4, 2, 0}}, 2, {0.5, 0.25, 0.75}), {2, 1, 0}, {4, 2, 0}},
        // 0.1 + 0.2 exceeds 0.3 in the stored values, though the double sums make them halves.
        {"0.1, 0.2 and 0.3", Set({{0, 0, 0}, {2, 1, 0}, {4, 2, 0}}, 2, {0.1, 0.2, 0.3}), {2, 1, 0}, {2, 1, 0}},
        // 2^53 + 1 rounds to 2^53: the double sums would make the middle weight a half.
        {"whole weights beyond 2^53", Set({{0, 0, 0}, {1, 2, 0}, {2, 4, 0}}, 2, {0x1p53, 1, 0x1p53}), {1, 2, 0}, {1, 2, 0}},
    };
    for (const Case& c : cases) {
        const ContinuousOptimum o = c.set.optimum();
        expectBracket(c.set, o, c.from, c.name);
        if (c.from == c.to) {
            EXPECT_FALSE(o.segment) << c.name;
            EXPECT_EQ(o.point, c.from) << c.name;
            EXPECT_EQ(o.radius, 0) << c.name;
        } else {
            ASSERT_TRUE(o.segment) << c.name;
            EXPECT_EQ(o.from, c.from) << c.name;
            EXPECT_EQ(o.to, c.to) << c.name;
            EXPECT_LE(o.radius, 0.5 * distance(c.from, c.to) * (1 + 1e-14)) << c.name;
            EXPECT_GE(o.radius, distance(o.point, c.to)) << c.name;
        }
    }
    // A weight k times another is k copies of its point.
    const Set weighted({{0, 0, 0}, {5, 1, 0}, {2, 6, 0}}, 2, {3, 1, 2});
    const Set repeated({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {5, 1, 0}, {2, 6, 0}, {2, 6, 0}});
    const ContinuousOptimum a = weighted.optimum(), b = repeated.optimum();
    EXPECT_LE(distance(a.point, b.point), a.radius + b.radius);
    EXPECT_LE(a.lower, b.upper);
    EXPECT_LE(b.lower, a.upper);
}

/// The smallest eigenvalue of a symmetric 3 x 3 matrix, by Jacobi rotations in extended
/// precision.
long double smallestEigenvalue(const double h[3][3]) {
    long double a[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) a[i][j] = h[i][j];
    }
    for (int sweep = 0; sweep < 50; ++sweep) {
        for (int p = 0; p < 3; ++p) {
            for (int q = p + 1; q < 3; ++q) {
                if (a[p][q] == 0) continue;
                const long double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
                const long double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const long double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (int k = 0; k < 3; ++k) {
                    const long double kp = a[k][p], kq = a[k][q];
                    a[k][p] = c * kp - s * kq;
                    a[k][q] = s * kp + c * kq;
                }
                for (int k = 0; k < 3; ++k) {
                    const long double pk = a[p][k], qk = a[q][k];
                    a[p][k] = c * pk - s * qk;
                    a[q][k] = s * pk + c * qk;
                }
            }
        }
    }
    return std::min({a[0][0], a[1][1], a[2][2]});
}

/// sum (I - u u') / (d + r) over the points, as the optimum's curvature bound takes it.
void curvatureMatrix(const std::vector<Vector3>& points, const Vector3& x, double r, double h[3][3]) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) h[i][j] = 0;
    }
    for (const Vector3& p : points) {
        const Vector3 v = {x[0] - p[0], x[1] - p[1], x[2] - p[2]};
        const double d = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                h[i][j] += ((i == j ? 1 : 0) - v[static_cast<std::size_t>(i)] / d * (v[static_cast<std::size_t>(j)] / d)) / (d + r);
            }
        }
    }
}

TEST(SmallestEigenvalueBound, IsABoundWhereTheTwoSmallestNearlyMeet) {
    std::vector<Vector3> triangle = {{1, 0, 7}, {-0.5, 0.8660254, 7}, {-0.5, -0.8660254, 7}};
    double h[3][3];
    curvatureMatrix(triangle, {7.448e-10, -1.718e-9, 7}, 0.99999999926, h);
    const long double exact = smallestEigenvalue(h);
    const double bound = smallestEigenvalueBound(h, 3, 0);
    EXPECT_LE(bound, exact);
    EXPECT_GE(bound, exact * (1 - 1e-9L));

    // Near-symmetric triangles, turned at random, positions near their centres.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(-1, 1);
    int checked = 0;
    for (int k = 0; k < 3000; ++k) {
        const double a = 3.14159265358979 * unit(random), b = 3.14159265358979 * unit(random);
        std::vector<Vector3> turned;
        for (const Vector3& p : triangle) {
            const Vector3 q = {std::cos(a) * p[0] - std::sin(a) * p[1], std::sin(a) * p[0] + std::cos(a) * p[1], p[2]};
            turned.push_back({q[0], std::cos(b) * q[1] - std::sin(b) * q[2], std::sin(b) * q[1] + std::cos(b) * q[2]});
        }
        const Vector3 centre = {(turned[0][0] + turned[1][0] + turned[2][0]) / 3, (turned[0][1] + turned[1][1] + turned[2][1]) / 3,
                                (turned[0][2] + turned[1][2] + turned[2][2]) / 3};
        const double off = std::ldexp(1.0, -10 - static_cast<int>(random() % 30));
        curvatureMatrix(turned, {centre[0] + off * unit(random), centre[1] + off * unit(random), centre[2] + off * unit(random)},
                        std::ldexp(unit(random) + 1.5, static_cast<int>(random() % 8) - 4), h);
        const long double smallest = smallestEigenvalue(h);
        const double certified = smallestEigenvalueBound(h, 3, 0);
        ASSERT_LE(certified, smallest) << k;
        EXPECT_GT(certified, 0) << k;
        checked += certified >= smallest * (1 - 1e-9L);
    }
    EXPECT_GE(checked, 2990);
    // The entries' own error is taken off whole.
    EXPECT_LE(smallestEigenvalueBound(h, 3, 1e-3), smallestEigenvalue(h) - 3e-3L);
}

TEST(ContinuousOptimum, BoundsHoldWhereOnePointIsFarAway) {
    std::mt19937 random(8);
    std::uniform_real_distribution<double> unit(0, 1);
    Set set({{0.5, 1e20, 0}});
    for (int i = 0; i < 998; ++i) set.add({static_cast<float>(unit(random)), static_cast<float>(unit(random)), 0});
    const ContinuousOptimum o = set.optimum();
    // The far point pulls with the weight of one point: the minimiser stays in the square.
    EXPECT_GT(o.point[1], 0);
    EXPECT_LT(o.point[1], 1);
    EXPECT_LE(o.upper - o.lower, 1e-12 * o.upper);
    for (int k = 0; k < 20; ++k) {
        const Vector3 near = {o.point[0] + 0.01 * (unit(random) - 0.5), o.point[1] + 0.01 * (unit(random) - 0.5), 0};
        EXPECT_GE(sumAt(set, near), o.lower);
    }
    // The small distances are not lost: the minimum is far above the far distance alone.
    EXPECT_GT(o.lower, static_cast<double>(sumAt(set, {0.5, 0.5, 0})) * (1 - 1e-12));
}

/// Random sets of every size the tests can afford, weighted and not: the bracket narrow, no
/// point near the reported one below the lower bound, and none outside the radius lower than
/// the point itself.
TEST(ContinuousOptimum, RandomSetsAgainstPointsNearby) {
    std::mt19937 random(9);
    for (const int dimensions : {2, 3}) {
        for (const int n : {3, 10, 100, 999, 20000}) {
            for (const bool weighted : {false, true}) {
                std::normal_distribution<double> coordinate(0, 100);
                std::uniform_real_distribution<double> weight(0.1, 10);
                Set set({}, dimensions);
                for (int i = 0; i < n; ++i) {
                    set.add({static_cast<float>(coordinate(random)), static_cast<float>(coordinate(random)),
                             static_cast<float>(coordinate(random))});
                    if (weighted) set.weight.push_back(weight(random));
                }
                const ContinuousOptimum o = set.optimum();
                const std::string name = std::to_string(dimensions) + "-D, " + std::to_string(n) + (weighted ? ", weighted" : "");
                EXPECT_LE(o.upper - o.lower, 1e-12 * o.upper) << name;
                EXPECT_LE(o.radius, 1e-8 * o.upper / n) << name;
                EXPECT_LE(o.lower, sumAt(set, o.point)) << name;
                std::uniform_real_distribution<double> jitter(-1, 1);
                for (int k = 0; k < 20; ++k) {
                    const double scale = std::ldexp(1.0, -static_cast<int>(random() % 30));
                    const Vector3 near = {o.point[0] + scale * jitter(random), o.point[1] + scale * jitter(random),
                                          dimensions == 3 ? o.point[2] + scale * jitter(random) : 0.0};
                    EXPECT_GE(sumAt(set, near), o.lower) << name;
                }
            }
        }
    }
}

/// The kinds of set an audit against an 80-digit reference covers: each ends with a bracket
/// under 1e-12 of the sum that holds the sum at every point tried near the reported one.
TEST(ContinuousOptimum, EveryKindEndsWithANarrowBracket) {
    struct Case {
        std::string name;
        Set set;
    };
    std::vector<Case> cases;
    const auto add = [&cases](const std::string& name, Set set) { cases.push_back({name, std::move(set)}); };
    // The two singles either side of 1 + sqrt(3): an angle just under 120 degrees at (1, 1), and
    // just over.
    const float above = static_cast<float>(2.732050807568877);
    add("a triangle just under 120 degrees", Set({{1, 1, 0}, {3, 1, 0}, {0, above, 0}}));
    add("a triangle just over 120 degrees", Set({{1, 1, 0}, {3, 1, 0}, {0, std::nextafter(above, 0.0f), 0}}));
    add("coincident points", Set({{2, 2, 0}, {2, 2, 0}, {2, 2, 0}, {0, 0, 0}, {5, 1, 0}, {1, 7, 0}}));
    Set repeated({});
    for (int k = 0; k < 300; ++k) {
        repeated.add({0, 0, 0});
        repeated.add({1000, 0, 0});
        repeated.add({400, 700, 0});
    }
    add("three points each repeated 300 times", repeated);
    Set lattice({}), oddLattice({});
    for (int i = 0; i < 10; ++i) {
        for (int j = 0; j < 10; ++j) lattice.add({static_cast<double>(i), static_cast<double>(j), 0});
    }
    for (int i = 0; i < 11; ++i) {
        for (int j = 0; j < 11; ++j) oddLattice.add({0.5 * i, 0.25 * j, 0});
    }
    add("a lattice", lattice);
    add("an odd lattice", oddLattice);
    Set polygon({});
    for (int k = 0; k < 7; ++k) polygon.add({std::cos(k * 0.8975979), std::sin(k * 0.8975979), 0});
    add("a heptagon", polygon);
    add("projected coordinates", Set({{512345.5, 5034567.25, 0},
                                      {512389.75, 5034601.5, 0},
                                      {512301.25, 5034622, 0},
                                      {512360, 5034550.5, 0},
                                      {512333.5, 5034590.75, 0}}));
    add("1E-30 beside 1E30", Set({{1e-30f, 0, 0}, {0, 1e-30f, 0}, {-1e-30f, -1e-30f, 0}, {1e30f, 1e30f, 0}}));
    add("near overflow", Set({{3e38f, 3e38f, 0}, {-3e38f, 3e38f, 0}, {0, -3e38f, 0}, {1e38f, 0, 0}}));
    add("subnormals", Set({{1e-45f, 0, 0}, {0, 3e-45f, 0}, {-4e-45f, -1e-45f, 0}, {2e-45f, 2e-45f, 0}}));
    add("minus zero", Set({{-0.0, 0, 0}, {0.0, -0.0, 0}, {1, 0, 0}, {0, 1, 0}, {-0.0, -1, 0}}));
    add("nearly collinear", Set({{0, 0, 0}, {1, 1, 0}, {2, static_cast<float>(2.0000002), 0}, {3, 3, 0}, {4, 4, 0}, {5, 5.5, 0}}));
    add("in space", Set({{0, 0, 0}, {3, 0, 1}, {0, 4, 2}, {1, 1, 5}, {-2, 3, -1}}, 3));
    add("flat in space", Set({{0, 30, 7}, {1, 20, 7}, {5, -10, 7}, {9, -50, 7}}, 3));
    std::mt19937 random(21);
    std::uniform_real_distribution<double> jitter(-1, 1);
    for (const Case& c : cases) {
        const ContinuousOptimum o = c.set.optimum();
        EXPECT_LE(o.upper - o.lower, 1e-12 * o.upper) << c.name;
        EXPECT_LE(o.lower, sumAt(c.set, o.point)) << c.name;
        EXPECT_GE(o.upper, sumAt(c.set, o.point) * (1 - 1e-17L)) << c.name;
        const double size = std::max(o.radius, 1e-9 * (std::fabs(o.point[0]) + std::fabs(o.point[1]) + 1e-300));
        for (int k = 0; k < 20; ++k) {
            const double scale = size * std::ldexp(1.0, -static_cast<int>(random() % 20));
            const Vector3 near = {o.point[0] + scale * jitter(random), o.point[1] + scale * jitter(random),
                                  c.set.dimensions == 3 ? o.point[2] + scale * jitter(random) : 0.0};
            EXPECT_GE(sumAt(c.set, near), o.lower) << c.name;
        }
    }
}

/// The vector passes and the portable one do the same operations in the same order.
TEST(ContinuousOptimum, EveryPassKernelGivesTheSameBits) {
    if (!hasPassKernel(PassKernel::Avx2)) GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 random(12);
    std::uniform_real_distribution<double> unit(-50, 50);
    for (const int dimensions : {2, 3}) {
        for (const int n : {5, 999, 10001}) {
            Set set({}, dimensions);
            for (int i = 0; i < n; ++i) {
                set.add({unit(random), unit(random), unit(random)});
                set.weight.push_back(unit(random) + 51);
            }
            for (const bool weighted : {false, true}) {
                OptimumPoints points = set.points();
                if (!weighted) points.weight = nullptr;
                const ContinuousOptimum b = continuousOptimum(points, PassKernel::Portable);
                for (const PassKernel kernel : {PassKernel::Avx2, PassKernel::Avx512}) {
                    if (!hasPassKernel(kernel)) continue;
                    const ContinuousOptimum a = continuousOptimum(points, kernel);
                    EXPECT_EQ(a.point, b.point) << n;
                    EXPECT_EQ(a.lower, b.lower) << n;
                    EXPECT_EQ(a.upper, b.upper) << n;
                    EXPECT_EQ(a.radius, b.radius) << n;
                    EXPECT_EQ(a.iterations, b.iterations) << n;
                }
            }
        }
    }
}

TEST(ContinuousOptimum, HugeAndTinySetsAreScaled) {
    // Squared distances of these would overflow, or underflow, in double.
    for (const double scale : {0x1p600, 0x1p-600}) {
        const Set set({{0, 0, 0}, {4 * scale, 0, 0}, {0, 2 * scale, 0}, {4 * scale, 2 * scale, 0}, {1 * scale, 3 * scale, 0}});
        const ContinuousOptimum o = set.optimum();
        const Set unit({{0, 0, 0}, {4, 0, 0}, {0, 2, 0}, {4, 2, 0}, {1, 3, 0}});
        const ContinuousOptimum u = unit.optimum();
        EXPECT_EQ(o.point[0], u.point[0] * scale);
        EXPECT_EQ(o.point[1], u.point[1] * scale);
        EXPECT_EQ(o.lower, u.lower * scale);
        EXPECT_EQ(o.upper, u.upper * scale);
        EXPECT_EQ(o.radius, u.radius * scale);
        const SumBracket sum = exactDistanceSum(set.points(), {scale, scale, 0});
        const SumBracket unitSum = exactDistanceSum(unit.points(), {1, 1, 0});
        EXPECT_EQ(sum.lower, unitSum.lower * scale);
        EXPECT_EQ(sum.upper, unitSum.upper * scale);
    }
}

TEST(ContinuousOptimum, LargeHugeSetsAreScaledToo) {
    // Enough points for the start to come from a sample, whose sums overflow as well.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0, 1);
    Set huge({}), plain({});
    for (int i = 0; i < 5000; ++i) {
        const double x = unit(random), y = unit(random);
        huge.add({x * 0x1p700, y * 0x1p700, 0});
        plain.add({x, y, 0});
    }
    const ContinuousOptimum h = huge.optimum(), p = plain.optimum();
    EXPECT_LE(h.upper - h.lower, 1e-12 * h.upper);
    EXPECT_LE(std::fabs(h.point[0] * 0x1p-700 - p.point[0]), (h.radius * 0x1p-700 + p.radius));
    EXPECT_LE(h.lower * 0x1p-700, p.upper);
    EXPECT_GE(h.upper * 0x1p-700, p.lower);
}

TEST(ContinuousOptimum, PointColumnsGiveTheSameAsTheirDoubles) {
    PointColumns columns;
    Set set({});
    std::mt19937 random(2);
    std::uniform_real_distribution<float> unit(-10, 10);
    for (int i = 0; i < 50; ++i) {
        const SingleReal x = unit(random), y = unit(random);
        columns.x.push_back(x);
        columns.y.push_back(y);
        columns.z.push_back(0);
        ++columns.count;
        set.add({x, y, 0});
    }
    const ContinuousOptimum a = continuousOptimum(columns, 2), b = set.optimum();
    EXPECT_EQ(a.point, b.point);
    EXPECT_EQ(a.upper, b.upper);
    const SumBracket sum = exactDistanceSum(columns, 2, {1, 2, 0});
    EXPECT_LE(sum.lower, sumAt(set, {1, 2, 0}));
    EXPECT_GE(sum.upper, sumAt(set, {1, 2, 0}));
    EXPECT_LE(sum.upper - sum.lower, 1e-13 * sum.upper);
}

}  // namespace
}  // namespace centroide
