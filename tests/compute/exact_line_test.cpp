// Exact collinearity and exact weight splits against rational arithmetic: sets exactly on a
// line with every bit of their doubles in use, the same sets one unit in the last place off,
// lines and triangles in the planes x, y or z = const, over the range the header states.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "compute/exact_line.h"
#include "support/rationals.h"

namespace centroide {
namespace {

using testing::exactOf;
using testing::signOf;

using Random = std::mt19937_64;

/// Points as columns; `dims` 2 or 3 (z empty in the plane).
struct Columns {
    std::vector<double> c[3];
    int dims = 2;
    std::size_t count() const { return c[0].size(); }
};

/// Whether every point is on the line through points 0 and 1, decided on rationals.
bool onLineExactly(const Columns& p) {
    std::vector<mpq_class> d(static_cast<std::size_t>(p.dims));
    for (int k = 0; k < p.dims; ++k) d[static_cast<std::size_t>(k)] = exactOf(p.c[k][1]) - exactOf(p.c[k][0]);
    for (std::size_t i = 0; i < p.count(); ++i) {
        for (int j = 0; j < p.dims; ++j) {
            for (int k = j + 1; k < p.dims; ++k) {
                const mpq_class dj = exactOf(p.c[j][i]) - exactOf(p.c[j][0]), dk = exactOf(p.c[k][i]) - exactOf(p.c[k][0]);
                if (dj * d[static_cast<std::size_t>(k)] != dk * d[static_cast<std::size_t>(j)]) return false;
            }
        }
    }
    return true;
}

bool onLine(const Columns& p) {
    const LinePoints line{p.c[0].data(), p.c[1].data(), p.dims == 3 ? p.c[2].data() : nullptr, p.count()};
    return exactlyOnLine(line, 0, 1);
}

std::int64_t integerBelow(Random& random, int bits) {
    const auto magnitude = static_cast<std::int64_t>(random() >> (64 - bits));
    return random() % 2 ? magnitude : -magnitude;
}

/// a + t v on the integers, every coordinate below 2^53 (so exact), each axis then scaled by its
/// own power of two (which keeps the points on a line): differences of full 52-bit integers, whose
/// products need every part of the exact arithmetic.
Columns latticeLine(Random& random, int dims, std::size_t count, int lowScale, int highScale) {
    Columns p;
    p.dims = dims;
    std::int64_t a[3], v[3];
    for (int k = 0; k < 3; ++k) {
        a[k] = integerBelow(random, 51);
        v[k] = integerBelow(random, 25);
    }
    if (v[0] == 0) v[0] = 1;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t t = i == 0 ? 0 : i == 1 ? 1 + static_cast<std::int64_t>(random() >> 40) : integerBelow(random, 25);
        for (int k = 0; k < dims; ++k) p.c[k].push_back(static_cast<double>(a[k] + t * v[k]));
    }
    for (int k = 0; k < dims; ++k) {
        const int scale = lowScale + static_cast<int>(random() % static_cast<unsigned>(highScale - lowScale + 1));
        for (double& value : p.c[k]) value = std::ldexp(value, scale);
    }
    return p;
}

/// s q on a line through the origin, q a direction of small integers and s of any size over a
/// wide span: the coordinates are exact, their differences are not (they need a second double).
Columns originLine(Random& random, int dims, std::size_t count, int lowScale, int highScale) {
    Columns p;
    p.dims = dims;
    std::int64_t q[3];
    for (std::int64_t& component : q) component = integerBelow(random, 12);
    if (q[0] == 0) q[0] = 3;
    // Coordinates from 2^(base - 100) to 2^(base + 72), within the scales asked for.
    const int base = lowScale + 100 + static_cast<int>(random() % static_cast<unsigned>(highScale - lowScale - 172 + 1));
    for (std::size_t i = 0; i < count; ++i) {
        double s = 0;
        if (i < 2 || random() % 8 != 0) {  // now and then the origin itself
            s = std::ldexp(static_cast<double>(integerBelow(random, 40) | 1), base - 40 + static_cast<int>(random() % 121) - 60);
        }
        for (int k = 0; k < dims; ++k) p.c[k].push_back(static_cast<double>(q[k]) * s);
    }
    return p;
}

/// Any doubles over a few binades: almost never on a line.
Columns scattered(Random& random, int dims, std::size_t count, int lowScale, int highScale) {
    Columns p;
    p.dims = dims;
    const int scale = lowScale + 8 + static_cast<int>(random() % static_cast<unsigned>(highScale - lowScale - 8 + 1));
    std::uniform_real_distribution<double> size(0x1p-8, 1);
    for (int k = 0; k < dims; ++k) {
        for (std::size_t i = 0; i < count; ++i) p.c[k].push_back(std::ldexp(random() % 2 ? size(random) : -size(random), scale));
    }
    return p;
}

/// A planar set (from `make`) put into the plane where coordinate `fixed` is one value.
template <class Make>
Columns inAxisPlane(Random& random, int fixed, std::size_t count, Make make) {
    const Columns flat = make(random, 2, count);
    Columns p;
    p.dims = 3;
    const double value = std::ldexp(static_cast<double>(integerBelow(random, 53)), static_cast<int>(random() % 200) - 100);
    for (int k = 0, from = 0; k < 3; ++k) p.c[k] = k == fixed ? std::vector<double>(count, value) : flat.c[from++];
    return p;
}

/// One coordinate of one point moved by one unit in the last place, never along `keep` (which
/// keeps an axis plane's points in it), and never a zero (one unit of 0 is far out of range).
void nudge(Columns& p, Random& random, int keep) {
    for (;;) {
        int k = static_cast<int>(random() % static_cast<unsigned>(p.dims));
        if (k == keep) k = (k + 1) % p.dims;
        double& value = p.c[k][random() % p.count()];
        if (value == 0) continue;
        value = std::nextafter(value, random() % 2 ? INFINITY : -INFINITY);
        return;
    }
}

/// The range exactlyOnLine is exact in: every coordinate 0 or of size 2^-430 at least, every
/// difference below 2^500.
bool inRange(const Columns& p) {
    for (int k = 0; k < p.dims; ++k) {
        const auto [low, high] = std::minmax_element(p.c[k].begin(), p.c[k].end());
        if (!(*high - *low < 0x1p500)) return false;
        for (const double v : p.c[k]) {
            if (v != 0 && !(std::fabs(v) >= 0x1p-430)) return false;
        }
    }
    return true;
}

TEST(ExactLine, AgreesWithRationalArithmetic) {
    // Scales from 2^-430 (the least coordinate the arithmetic takes) to 2^446 (differences up to
    // 2^499).
    constexpr int kLow = -430, kHigh = 446;
    using Make = Columns (*)(Random&, int, std::size_t, int, int);
    struct Family {
        const char* name;
        int dims;
        Make make;
        int fixed;  // the coordinate an axis plane holds, or -1
    };
    const Family families[] = {
        {"lattice line, plane", 2, latticeLine, -1},
        {"line through the origin, plane", 2, originLine, -1},
        {"scattered, plane", 2, scattered, -1},
        {"lattice line, space", 3, latticeLine, -1},
        {"line through the origin, space", 3, originLine, -1},
        {"scattered, space", 3, scattered, -1},
        {"lattice line in x = const", 3, latticeLine, 0},
        {"lattice line in y = const", 3, latticeLine, 1},
        {"lattice line in z = const", 3, latticeLine, 2},
        {"origin line in x = const", 3, originLine, 0},
        {"origin line in y = const", 3, originLine, 1},
        {"origin line in z = const", 3, originLine, 2},
        {"scattered in x = const", 3, scattered, 0},
        {"scattered in y = const", 3, scattered, 1},
        {"scattered in z = const", 3, scattered, 2},
    };
    Random random(20261223);
    const std::size_t counts[] = {3, 4, 9, 40};
    for (const Family& family : families) {
        int lines = 0, others = 0;
        for (int trial = 0; trial < 400; ++trial) {
            const std::size_t count = counts[trial % 4];
            const auto make = [&](Random& r, int dims, std::size_t n) { return family.make(r, dims, n, kLow, kHigh); };
            Columns p = family.fixed < 0 ? make(random, family.dims, count) : inAxisPlane(random, family.fixed, count, make);
            if (trial % 2) nudge(p, random, family.fixed);
            ASSERT_TRUE(inRange(p)) << family.name << ", trial " << trial;
            const bool expected = onLineExactly(p);
            ASSERT_EQ(onLine(p), expected) << family.name << ", trial " << trial;
            ++(expected ? lines : others);
        }
        // Both answers occur (the scattered sets excepted: they are never on a line).
        EXPECT_GT(others, 100) << family.name;
        if (family.make != scattered) {
            EXPECT_GT(lines, 100) << family.name;
        }
    }
}

TEST(ExactLine, LinesParallelToAnAxis) {
    // A zero difference in each product decides at once; one unit off in the other coordinate does not.
    Random random(7);
    for (int trial = 0; trial < 200; ++trial) {
        const int dims = 2 + trial % 2, along = static_cast<int>(random() % static_cast<unsigned>(dims));
        Columns p = scattered(random, dims, 5, -300, 300);
        for (int k = 0; k < dims; ++k) {
            if (k != along) std::fill(p.c[k].begin(), p.c[k].end(), p.c[k][0]);
        }
        if (trial % 3 == 0) nudge(p, random, along);
        ASSERT_EQ(onLine(p), onLineExactly(p)) << "trial " << trial;
    }
}

/// The sign of the left weights' sum less the right ones', on rationals.
int splitSignExactly(const std::vector<double>& weights, const std::vector<std::size_t>& order, std::size_t split) {
    mpq_class sum = 0;
    for (std::size_t i = 0; i < order.size(); ++i) sum += (i <= split ? 1 : -1) * exactOf(weights[order[i]]);
    return signOf(sum);
}

TEST(ExactSplit, AgreesWithRationalArithmetic) {
    // The right side is the left one's weights cut into pieces (a high part of a few bits and
    // the exact rest), shuffled: an exact split over weights from 2^-500 to 2^500, where a double
    // sum loses the small ones. Every other split is one weight one unit off.
    Random random(99);
    std::uniform_real_distribution<double> unit(1, 2);
    int zeros = 0, nonzeros = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        const int span = trial % 4 == 0 ? 1000 : 60;
        std::vector<double> left, right;
        const std::size_t leftCount = 1 + random() % 12;
        for (std::size_t i = 0; i < leftCount; ++i) {
            const double w = std::ldexp(unit(random), static_cast<int>(random() % static_cast<unsigned>(span)) - span / 2);
            left.push_back(w);
            int bits = 0;
            const double scaled = std::frexp(w, &bits);
            const int kept = 1 + static_cast<int>(random() % 40);
            const double high = std::ldexp(std::trunc(std::ldexp(scaled, kept)), bits - kept);
            right.push_back(high);
            if (w != high) right.push_back(w - high);
        }
        std::shuffle(right.begin(), right.end(), random);
        if (random() % 2) std::swap(left, right);
        std::vector<double> weights = left;
        weights.insert(weights.end(), right.begin(), right.end());
        if (trial % 2) {
            double& w = weights[random() % weights.size()];
            w = std::nextafter(w, random() % 2 ? INFINITY : 0.0);
        }
        // The weights are stored in another order than the one the split reads them in.
        std::vector<std::size_t> place(weights.size());
        std::iota(place.begin(), place.end(), 0);
        std::shuffle(place.begin(), place.end(), random);
        std::vector<double> stored(weights.size());
        for (std::size_t i = 0; i < weights.size(); ++i) stored[place[i]] = weights[i];
        const std::size_t split = left.size() - 1;
        const int expected = splitSignExactly(stored, place, split);
        ASSERT_EQ(exactSplitSign(stored.data(), place.data(), place.size(), split), expected) << "trial " << trial;
        ++(expected == 0 ? zeros : nonzeros);
    }
    EXPECT_GT(zeros, 500);
    EXPECT_GT(nonzeros, 500);
}

}  // namespace
}  // namespace centroide
