// The optimum at every scale of double: the same set scaled by powers of two gives the same
// optimum scaled, bit for bit, and every set, however extreme, ends with a narrow bracket that
// holds, or a radius that the pull can show.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "compute/optimum.h"
#include "compute/optimum_pass.h"
#include "compute/rounding.h"

namespace centroide {
namespace {

struct Set {
    std::string name;
    int dimensions = 2;
    std::vector<double> x, y, z, weight;  // weight empty: every weight 1

    void add(double px, double py, double pz = 0) {
        x.push_back(px);
        y.push_back(py);
        z.push_back(pz);
    }
    OptimumPoints points() const {
        return {dimensions, x.data(), y.data(), dimensions == 3 ? z.data() : nullptr, weight.empty() ? nullptr : weight.data(), x.size()};
    }
};

/// The weighted sum at a point, each term in extended precision: within a few units of 2^-64.
long double sumAt(const Set& set, const Vector3& at) {
    long double sum = 0;
    for (std::size_t i = 0; i < set.x.size(); ++i) {
        const long double dx = static_cast<long double>(set.x[i]) - at[0], dy = static_cast<long double>(set.y[i]) - at[1];
        const long double dz = set.dimensions == 3 ? static_cast<long double>(set.z[i]) - at[2] : 0.0L;
        sum += (set.weight.empty() ? 1.0L : set.weight[i]) * std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    return sum;
}

/// The kinds of set that sit at the edges of double, and the ordinary kinds beside them.
std::vector<Set> edgeSets() {
    std::vector<Set> sets;
    const auto make = [&sets](const std::string& name, int dimensions, const std::function<void(Set&)>& fill) {
        Set set;
        set.name = name;
        set.dimensions = dimensions;
        fill(set);
        sets.push_back(std::move(set));
    };
    const auto triangle = [](double w) {
        return [w](Set& s) {
            s.add(0, 0);
            s.add(1, 0);
            s.add(0, 1);
            s.weight = {w, w, w};
        };
    };
    make("a triangle weighing 1", 2, triangle(1));
    make("a triangle weighing 1e-200 a point", 2, triangle(1e-200));
    make("a triangle weighing 1e-160 a point", 2, triangle(1e-160));
    make("a triangle weighing 5e307 a point", 2, triangle(5e307));
    make("20 random points weighing 1e-300", 2, [](Set& s) {
        std::mt19937_64 random(1);
        std::uniform_real_distribution<double> unit(0, 1);
        for (int i = 0; i < 20; ++i) s.add(unit(random), unit(random));
        s.weight.assign(20, 1e-300);
    });
    make("weights from 1e-300 to 1e300", 2, [](Set& s) {
        std::mt19937_64 random(2);
        std::uniform_real_distribution<double> unit(0, 1), exponent(-300, 300);
        for (int i = 0; i < 20; ++i) {
            s.add(unit(random), unit(random));
            s.weight.push_back(std::pow(10.0, exponent(random)));
        }
    });
    make("a dominant weight just above its threshold", 2, [](Set& s) {
        s.add(0, 0);
        s.add(3, 0);
        s.add(0, 4);
        s.add(-2, -1);
        s.weight = {std::nextafter(3.0, 4.0), 1, 1, 1};
    });
    make("a dominant weight just below its threshold", 2, [](Set& s) {
        s.add(0, 0);
        s.add(3, 0);
        s.add(0, 4);
        s.add(-2, -1);
        s.weight = {2.7, 1, 1, 1};
    });
    make("a tiny spread at x = 1, in space", 3, [](Set& s) {
        s.add(1, 1e-160, 1e-160);
        s.add(1, 2e-160, 2e-160);
        s.add(1, 3e-160, 3e-160 * (1 + 1e-5));
        s.add(1, 5e-160, 4e-160);
        s.add(1, 4e-160, 1e-160);
    });
    make("coordinates from 1e-23 to 1e26", 2, [](Set& s) {
        const double v[] = {1e-23, 1e-20, 1e-15, 1e-10, 1e-5, 1, 1e3, 1e8, 1e12, 1e17, 1e21, 1e26};
        for (int i = 0; i < 12; ++i) s.add(v[i], v[(i * 5) % 12]);
    });
    make("one point 1e17 away from 998", 2, [](Set& s) {
        std::mt19937_64 random(3);
        std::uniform_real_distribution<double> unit(0, 1);
        for (int i = 0; i < 998; ++i) s.add(unit(random), unit(random));
        s.add(1e17, 0);
    });
    make("subnormal points beside normal ones", 2, [](Set& s) {
        s.add(1e-310, 1e-310);
        s.add(2e-310, 0);
        s.add(0, 3e-310);
        s.add(1, 0);
        s.add(0, 1);
    });
    make("only subnormal points", 2, [](Set& s) {
        s.add(1e-310, 1e-310);
        s.add(2e-310, 0);
        s.add(0, 3e-310);
    });
    make("coincident points", 2, [](Set& s) {
        for (int k = 0; k < 3; ++k) s.add(2, 2);
        s.add(0, 0);
        s.add(5, 1);
        s.add(1, 7);
    });
    make("far from the origin", 2, [](Set& s) {
        s.add(512345.5, 5034567.25);
        s.add(512389.75, 5034601.5);
        s.add(512301.25, 5034622);
        s.add(512360, 5034550.5);
    });
    make("on a line, even count", 2, [](Set& s) {
        for (int k = 0; k < 6; ++k) s.add(k, -7.0 * k);
    });
    make("on a line in space, weighted", 3, [](Set& s) {
        for (int k = 0; k < 5; ++k) s.add(1 + k, -1 - 2.0 * k, 2 - k);
        s.weight = {1, 2, 0.5, 3, 1.5};
    });
    make("999 random points in space, weighted", 3, [](Set& s) {
        std::mt19937_64 random(4);
        std::normal_distribution<double> coordinate(0, 100);
        std::uniform_real_distribution<double> weight(0.1, 10);
        for (int i = 0; i < 999; ++i) {
            s.add(coordinate(random), coordinate(random), coordinate(random));
            s.weight.push_back(weight(random));
        }
    });
    make("nearly coplanar in space", 3, [](Set& s) {
        std::mt19937_64 random(5);
        std::uniform_real_distribution<double> unit(-1, 1);
        for (int i = 0; i < 50; ++i) s.add(unit(random), unit(random), 1e-12 * unit(random));
    });
    return sets;
}

/// The set with every coordinate times 2^k and every weight times 2^j; false where a value
/// does not scale exactly (it would leave the range of double, or lose bits below it).
bool scaled(const Set& set, int k, int j, Set& out) {
    out = set;
    if (out.weight.empty()) out.weight.assign(set.x.size(), 1.0);
    const auto exact = [](double v, int e) { return std::isfinite(std::ldexp(v, e)) && std::ldexp(std::ldexp(v, e), -e) == v; };
    for (std::vector<double>* column : {&out.x, &out.y, &out.z}) {
        for (double& v : *column) {
            if (!exact(v, k)) return false;
            v = std::ldexp(v, k);
        }
    }
    for (double& w : out.weight) {
        if (!exact(w, j)) return false;
        w = std::ldexp(w, j);
    }
    return true;
}

/// Whether every figure of the optimum scales exactly by 2^k (lengths) and 2^(k + j) (sums),
/// and is normal at both scales: a figure below the normal range was rounded on its way back
/// from the optimum's own scale.
bool representable(const ContinuousOptimum& o, int k, int j) {
    const auto exact = [](double v, int e) {
        const double s = std::ldexp(v, e), least = std::numeric_limits<double>::min();
        return std::isfinite(s) && std::ldexp(s, -e) == v && (v == 0 || (std::fabs(v) >= least && std::fabs(s) >= least));
    };
    for (const Vector3* v : {&o.point, &o.from, &o.to}) {
        for (const double c : *v) {
            if (!exact(c, k)) return false;
        }
    }
    return exact(o.radius, k) && exact(o.lower, k + j) && exact(o.upper, k + j);
}

TEST(OptimumAtEveryScale, APowerOfTwoScalesAsLdexpDoes) {
    // The scaling multiplies by the power itself: the same bits as std::ldexp for every value and
    // every exponent, results below the normal range (halfway cases among them), beyond the
    // largest double, and zeros, infinities and NaN included.
    std::mt19937_64 random(4242);
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0x1p-1074,
                                  -0x1p-1074,
                                  0x1.8p-1074,
                                  0x1.fffffffffffffp1023,
                                  0x1p-1022,
                                  0x1.0000000000001p-1022,
                                  3 * 0x1p-1074,
                                  5 * 0x1p-1060,
                                  std::numeric_limits<double>::infinity(),
                                  1.0};
    for (int i = 0; i < 4000; ++i) {
        const double v = std::bit_cast<double>(random());
        values.push_back(v);
        // Doubles whose low bits make halfway cases at some shift below the normal range.
        values.push_back(std::ldexp(static_cast<double>((random() >> 11) | 1), -1100 + static_cast<int>(random() % 2200)));
    }
    for (const double v : values) {
        for (int e = -2200; e <= 2200; e += 1 + static_cast<int>(random() % 7)) {
            const double expected = std::ldexp(v, e), got = rounding::scaledByPowerOfTwo(v, e);
            if (std::isnan(expected)) {
                ASSERT_TRUE(std::isnan(got)) << v << " " << e;
                continue;
            }
            ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(expected)) << std::hexfloat << v << " times 2^" << e;
        }
    }
}

TEST(OptimumAtEveryScale, ScalingByPowersOfTwoScalesTheOptimumBitForBit) {
    const std::vector<std::pair<int, int>> scales = {{200, 0},   {-200, 0},   {900, 0},      {-900, 0},    {0, 1000},
                                                     {0, -1000}, {200, 1000}, {-200, -1000}, {900, -1000}, {-900, 1000}};
    int compared = 0;
    for (const Set& set : edgeSets()) {
        Set unit;
        ASSERT_TRUE(scaled(set, 0, 0, unit));  // the same set with its weights written out
        const ContinuousOptimum u = continuousOptimum(unit.points());
        for (const auto& [k, j] : scales) {
            Set other;
            if (!scaled(set, k, j, other) || !representable(u, k, j)) continue;
            ++compared;
            const ContinuousOptimum o = continuousOptimum(other.points());
            const std::string name = set.name + " at 2^" + std::to_string(k) + ", weights 2^" + std::to_string(j);
            for (std::size_t c = 0; c < 3; ++c) {
                EXPECT_EQ(o.point[c], std::ldexp(u.point[c], k)) << name;
                EXPECT_EQ(o.from[c], std::ldexp(u.from[c], k)) << name;
                EXPECT_EQ(o.to[c], std::ldexp(u.to[c], k)) << name;
            }
            EXPECT_EQ(o.segment, u.segment) << name;
            EXPECT_EQ(o.radius, std::ldexp(u.radius, k)) << name;
            EXPECT_EQ(o.lower, std::ldexp(u.lower, k + j)) << name;
            EXPECT_EQ(o.upper, std::ldexp(u.upper, k + j)) << name;
            EXPECT_EQ(o.iterations, u.iterations) << name;
            const Vector3 at = {std::ldexp(0.25, k), std::ldexp(0.5, k), 0};
            const SumBracket a = exactDistanceSum(other.points(), at), b = exactDistanceSum(unit.points(), {0.25, 0.5, 0});
            if (std::ldexp(std::ldexp(b.lower, k + j), -k - j) == b.lower && std::isfinite(std::ldexp(b.upper, k + j))) {
                EXPECT_EQ(a.lower, std::ldexp(b.lower, k + j)) << name;
                EXPECT_EQ(a.upper, std::ldexp(b.upper, k + j)) << name;
            }
        }
    }
    EXPECT_GT(compared, 100);  // the table is not left empty by the scalings it skips
}

/// The sets above as they are: the bracket under 1e-12 of the sum holds the sum at the point,
/// no point tried near it is below the lower bound, and the radius is what double can show.
TEST(OptimumAtEveryScale, EveryEdgeSetEndsNarrowAndTrue) {
    std::mt19937 random(6);
    std::uniform_real_distribution<double> jitter(-1, 1);
    for (const Set& set : edgeSets()) {
        const ContinuousOptimum o = continuousOptimum(set.points());
        const long double here = sumAt(set, o.point);
        EXPECT_LE(o.upper - o.lower, 1e-12 * o.upper) << set.name;
        EXPECT_LE(o.lower, here * (1 + 1e-17L)) << set.name;
        EXPECT_GE(o.upper, here * (1 - 1e-17L)) << set.name;
        ASSERT_TRUE(std::isfinite(o.radius)) << set.name;
        // A minimiser outside the radius would have points beyond it lower than the point itself.
        double extent = 0;
        for (std::size_t i = 0; i < set.x.size(); ++i) {
            extent = std::max({extent, std::fabs(set.x[i] - o.point[0]), std::fabs(set.y[i] - o.point[1])});
        }
        for (int t = 0; t < 40; ++t) {
            const double size = (o.radius > 0 ? o.radius : 1e-9 * extent) * std::ldexp(1.0, -static_cast<int>(random() % 20));
            const Vector3 near = {o.point[0] + size * jitter(random), o.point[1] + size * jitter(random),
                                  set.dimensions == 3 ? o.point[2] + size * jitter(random) : 0.0};
            EXPECT_GE(sumAt(set, near) * (1 + 1e-17L), o.lower) << set.name;
        }
    }
}

/// Points pulled by one far point: the sum is 1e17 and more, yet the minimiser in the square is
/// found as closely as its gradient shows, not as the sum's rounding allows.
TEST(OptimumAtEveryScale, AFarPointDoesNotBlurTheMinimiser) {
    for (const Set& set : edgeSets()) {
        if (set.name != "one point 1e17 away from 998") continue;
        const ContinuousOptimum o = continuousOptimum(set.points());
        EXPECT_LT(o.radius, 1e-9) << "the point is 1e-9 of the square's side close";
        EXPECT_GT(o.point[0], 0);
        EXPECT_LT(o.point[0], 1);
    }
}

/// A translated set: the point moves by the translation, within the radii and what the
/// translated coordinates' rounding moved, and the bracket stays as narrow.
TEST(OptimumAtEveryScale, TranslationMovesThePointByTheTranslation) {
    for (const Set& set : edgeSets()) {
        if (set.name == "one point 1e17 away from 998" || set.name.find("1e-23") != std::string::npos) continue;
        double extent = 0;
        for (std::size_t i = 0; i < set.x.size(); ++i) extent = std::max({extent, std::fabs(set.x[i]), std::fabs(set.y[i])});
        const double shift = 3 * extent + 1;
        Set moved = set;
        for (double& v : moved.x) v += shift;
        const ContinuousOptimum a = continuousOptimum(set.points()), b = continuousOptimum(moved.points());
        // Each translated coordinate rounded by half a unit of the shift's binade.
        const double rounding = std::ldexp(1.0, std::ilogb(2 * shift) - 52);
        EXPECT_LE(std::fabs(b.point[0] - shift - a.point[0]), a.radius + b.radius + 2 * rounding) << set.name;
        EXPECT_LE(std::fabs(b.point[1] - a.point[1]), a.radius + b.radius + 2 * rounding) << set.name;
        EXPECT_LE(b.upper - b.lower, 1e-12 * b.upper) << set.name;
    }
}

/// The minimiser and the minimum in extended precision (64-bit significand, and the exponent
/// range of the 80-bit format, where every set above is comfortably normal): a data point
/// where the others' pull is within its weight, else Newton's method with a line search on
/// the extended sum, from the double build's point. Independent of the double build's proofs.
struct Reference {
    long double point[3] = {0, 0, 0};
    long double minimum = 0;
    bool atDataPoint = false;
};

long double extendedSum(const Set& set, const long double at[3]) {
    long double sum = 0;
    for (std::size_t i = 0; i < set.x.size(); ++i) {
        const long double d[3] = {at[0] - set.x[i], at[1] - set.y[i], set.dimensions == 3 ? at[2] - set.z[i] : 0.0L};
        sum += (set.weight.empty() ? 1.0L : set.weight[i]) * std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    }
    return sum;
}

/// The gradient and Hessian of the extended sum at a point that is no data point.
void derivatives(const Set& set, const long double at[3], long double g[3], long double h[3][3]) {
    for (int a = 0; a < 3; ++a) {
        g[a] = 0;
        for (int b = 0; b < 3; ++b) h[a][b] = 0;
    }
    for (std::size_t i = 0; i < set.x.size(); ++i) {
        const long double d[3] = {at[0] - set.x[i], at[1] - set.y[i], set.dimensions == 3 ? at[2] - set.z[i] : 0.0L};
        const long double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (r == 0) continue;
        const long double w = set.weight.empty() ? 1.0L : set.weight[i];
        for (int a = 0; a < 3; ++a) {
            g[a] += w * d[a] / r;
            for (int b = 0; b < 3; ++b) h[a][b] += w * ((a == b ? 1.0L : 0.0L) - d[a] * d[b] / (r * r)) / r;
        }
    }
}

Reference referenceOptimum(const Set& set, const Vector3& start) {
    Reference ref;
    const int n = set.dimensions;
    const std::size_t count = set.x.size();
    const auto weight = [&](std::size_t i) { return set.weight.empty() ? 1.0L : static_cast<long double>(set.weight[i]); };
    // A data point is the minimiser when the others' pull there is no more than its weight.
    for (std::size_t i = 0; i < count; ++i) {
        const long double p[3] = {set.x[i], set.y[i], n == 3 ? set.z[i] : 0.0L};
        long double g[3] = {0, 0, 0}, held = 0;
        for (std::size_t j = 0; j < count; ++j) {
            const long double d[3] = {p[0] - set.x[j], p[1] - set.y[j], n == 3 ? p[2] - set.z[j] : 0.0L};
            const long double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            if (r == 0) {
                held += weight(j);
                continue;
            }
            for (int a = 0; a < 3; ++a) g[a] += weight(j) * d[a] / r;
        }
        if (std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]) <= held) {
            for (int a = 0; a < 3; ++a) ref.point[a] = p[a];
            ref.minimum = extendedSum(set, ref.point);
            ref.atDataPoint = true;
            return ref;
        }
    }
    long double x[3] = {start[0], start[1], n == 3 ? start[2] : 0.0L};
    long double best = extendedSum(set, x);
    for (int iteration = 0; iteration < 200; ++iteration) {
        long double g[3], h[3][3], step[3] = {0, 0, 0};
        derivatives(set, x, g, h);
        // Solve H step = -g by Cramer's rule (n = 2 or 3).
        if (n == 2) {
            const long double det = h[0][0] * h[1][1] - h[0][1] * h[1][0];
            if (det == 0) break;
            step[0] = (-g[0] * h[1][1] + g[1] * h[0][1]) / det;
            step[1] = (-g[1] * h[0][0] + g[0] * h[1][0]) / det;
        } else {
            const auto det3 = [](const long double m[3][3]) {
                return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
            };
            const long double det = det3(h);
            if (det == 0) break;
            for (int c = 0; c < 3; ++c) {
                long double m[3][3];
                for (int a = 0; a < 3; ++a) {
                    for (int b = 0; b < 3; ++b) m[a][b] = b == c ? -g[a] : h[a][b];
                }
                step[c] = det3(m) / det;
            }
        }
        long double t = 1;
        bool moved = false;
        for (int halving = 0; halving < 80 && !moved; ++halving, t /= 2) {
            const long double trial[3] = {x[0] + t * step[0], x[1] + t * step[1], x[2] + t * step[2]};
            const long double sum = extendedSum(set, trial);
            if (sum < best) {
                best = sum;
                for (int a = 0; a < 3; ++a) x[a] = trial[a];
                moved = true;
            }
        }
        if (!moved) break;
    }
    for (int a = 0; a < 3; ++a) ref.point[a] = x[a];
    ref.minimum = best;
    return ref;
}

/// Against the extended reference: the bracket holds the minimum and the radius the minimiser,
/// for the edge sets and for random ones at several scales. The slack the proofs leave is
/// recorded: how far inside the bracket the minimum is, in units of its width, and the
/// distance to the minimiser in units of the radius.
/// Light points beside a heavy one: each of their terms w d lies below the normal range, where
/// a product is rounded to a unit of 2^-1074 and not to a share of itself. The bracket holds the
/// sum at the point found all the same, with every weight scaled or not.
TEST(OptimumAtEveryScale, TermsBelowTheNormalRangeKeepTheBracketTrue) {
    for (const double light : {0x1p-1021, 0x1p-1000, 0x1p-900}) {
        Set set;
        set.name = "light points of weight " + std::to_string(std::ilogb(light));
        set.add(0.25, 0.25);
        set.weight.push_back(1);
        for (int m = 0; m < (1 << 14); ++m) {
            set.add(0.25 + (4 * m + 1) * 0x1p-54, 0.25);
            set.weight.push_back(light);
        }
        set.add(1.25, 0.25);
        set.add(0.25, 1.25);
        set.weight.push_back(light);
        set.weight.push_back(light);
        const ContinuousOptimum o = continuousOptimum(set.points());
        const long double at = sumAt(set, o.point);
        EXPECT_GE(static_cast<long double>(o.upper), at * (1 - 1e-17L)) << set.name;
        EXPECT_LE(static_cast<long double>(o.lower), at * (1 + 1e-17L)) << set.name;
        EXPECT_LE(o.lower, o.upper) << set.name;
    }
}

TEST(OptimumAtEveryScale, EveryClaimHoldsAgainstAnExtendedReference) {
    std::vector<Set> sets = edgeSets();
    std::mt19937_64 random(8);
    for (const int dimensions : {2, 3}) {
        for (const int count : {3, 10, 100, 999}) {
            for (const int exponent : {-600, 0, 600}) {
                Set set;
                set.name = std::to_string(dimensions) + "-D, " + std::to_string(count) + " random at 2^" + std::to_string(exponent);
                set.dimensions = dimensions;
                std::normal_distribution<double> coordinate(0, 1);
                std::uniform_real_distribution<double> weight(0.1, 10);
                for (int i = 0; i < count; ++i) {
                    set.add(std::ldexp(coordinate(random), exponent), std::ldexp(coordinate(random), exponent),
                            std::ldexp(coordinate(random), exponent));
                    set.weight.push_back(weight(random));
                }
                sets.push_back(std::move(set));
            }
        }
    }
    double widestShare = 0, farthestShare = 0;
    for (const Set& set : sets) {
        if (set.name.find("on a line") != std::string::npos) continue;  // segments: the exact tests hold them
        const ContinuousOptimum o = continuousOptimum(set.points());
        ASSERT_FALSE(o.segment) << set.name;
        const Reference ref = referenceOptimum(set, o.point);
        // The reference is itself rounded: a few units of 2^-64 of the sum, and of the
        // coordinates' size for the point.
        const long double tolerance = 1e-17L * ref.minimum;
        EXPECT_LE(o.lower, ref.minimum + tolerance) << set.name;
        EXPECT_GE(o.upper, ref.minimum - tolerance) << set.name;
        long double size = 0, distance2 = 0;
        for (int a = 0; a < set.dimensions; ++a) {
            size = std::max(size, std::fabs(ref.point[a]));
            distance2 += (ref.point[a] - o.point[a]) * (ref.point[a] - o.point[a]);
        }
        const long double distance = std::sqrt(distance2);
        const long double pointTolerance = ref.atDataPoint ? 0.0L : 1e-16L * size;
        EXPECT_LE(distance, o.radius + pointTolerance) << set.name << ": reference point off by " << static_cast<double>(distance);
        if (o.upper > o.lower) {
            widestShare = std::max(widestShare, static_cast<double>((o.upper - o.lower) / ref.minimum));
        }
        if (o.radius > 0 && !ref.atDataPoint) farthestShare = std::max(farthestShare, static_cast<double>(distance / o.radius));
    }
    RecordProperty("widest_bracket_of_the_minimum", std::to_string(widestShare));
    RecordProperty("largest_distance_in_radii", std::to_string(farthestShare));
}

/// A pass at modest scales runs on the points as given and scales its sums back: the same bits
/// as the pass that multiplies every point, on both kernels, measures included.
TEST(OptimumAtEveryScale, APassOnThePointsAsGivenIsThePassOnTheScaledPoints) {
    std::mt19937_64 random(9);
    std::normal_distribution<double> coordinate(0, 40);
    std::uniform_real_distribution<double> weight(0.5, 20);
    std::vector<double> x, y, z, w;
    for (int i = 0; i < 1003; ++i) {
        x.push_back(coordinate(random));
        y.push_back(coordinate(random));
        z.push_back(coordinate(random));
        w.push_back(weight(random));
    }
    x[7] = 0.25;  // a point near the position, and one at it
    y[7] = 0x1p-600;
    z[7] = 0.75;
    x[8] = 0.25;
    y[8] = 0;
    z[8] = 0.75;
    for (const bool space : {false, true}) {
        for (const auto& [e, we] : std::vector<std::pair<int, int>>{{-7, 0}, {5, -3}, {-60, 60}, {40, 1}}) {
            PassInput input;
            input.x = x.data();
            input.y = y.data();
            input.z = space ? z.data() : nullptr;
            input.weight = w.data();
            input.count = x.size();
            input.scale = std::ldexp(1.0, e);
            input.weightScale = std::ldexp(1.0, we);
            input.measure = true;
            input.at[0] = std::ldexp(0.25, e);
            input.at[1] = 0;
            input.at[2] = space ? std::ldexp(0.75, e) : 0.0;
            for (const PassKernel kernel : {PassKernel::Portable, PassKernel::Avx2, PassKernel::Avx512}) {
                if (!hasPassKernel(kernel)) continue;
                const PassSums given = optimumPass(input, kernel);
                const PassSums scaled = kernel == PassKernel::Avx512 ? optimumPassAvx512(input)
                                        : kernel == PassKernel::Avx2 ? optimumPassAvx2(input)
                                                                     : optimumPassPortable(input);
                const std::string name =
                    std::string(space ? "space" : "plane") + " at 2^" + std::to_string(e) + ", 2^" + std::to_string(we);
                EXPECT_EQ(given.sum, scaled.sum) << name;
                EXPECT_EQ(given.q, scaled.q) << name;
                for (int k = 0; k < 3; ++k) {
                    EXPECT_EQ(given.gradient[k], scaled.gradient[k]) << name;
                }
                for (int k = 0; k < 6; ++k) EXPECT_EQ(given.s[k], scaled.s[k]) << name;
                EXPECT_EQ(given.coincident, scaled.coincident) << name;
                EXPECT_EQ(given.near, scaled.near) << name;
                EXPECT_GT(given.near, 0) << name;
                EXPECT_EQ(given.farthest, scaled.farthest) << name;
                EXPECT_EQ(given.closest, scaled.closest) << name;
                EXPECT_EQ(given.nearest, scaled.nearest) << name;
                EXPECT_EQ(given.smallest, scaled.smallest) << name;
            }
        }
    }
}

/// The change of the sum between two positions: the same bits on both kernels, and the true
/// change where the two sums' difference is lost in their rounding.
TEST(OptimumAtEveryScale, TheSumsChangeIsTakenWithoutCancellation) {
    Set set;
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int i = 0; i < 1001; ++i) set.add(unit(random), unit(random), unit(random));
    set.add(1e17, 0, 0);
    for (const bool space : {false, true}) {
        PassInput input;
        input.x = set.x.data();
        input.y = set.y.data();
        input.z = space ? set.z.data() : nullptr;
        input.count = set.x.size();
        input.at[0] = 0.5;
        input.at[1] = 0.5;
        input.at[2] = space ? 0.5 : 0;
        const double to[3] = {0.5 + 1e-6, 0.5 - 2e-6, space ? 0.5 + 1e-6 : 0};
        const ChangeSums portable = sumChangePortable(input, to);
        if (hasPassKernel(PassKernel::Avx2)) {
            const ChangeSums vector = sumChangeAvx2(input, to);
            EXPECT_EQ(portable.change, vector.change);
            EXPECT_EQ(portable.size, vector.size);
        }
        if (hasPassKernel(PassKernel::Avx512)) {
            const ChangeSums wide = sumChangeAvx512(input, to);
            EXPECT_EQ(portable.change, wide.change);
            EXPECT_EQ(portable.size, wide.size);
        }
        set.dimensions = space ? 3 : 2;
        // The reference in extended precision, each change taken as (t - f) . (t + f - 2p) /
        // (|t - p| + |f - p|) too: the far point's own change is far below a unit of its distance.
        long double reference = 0;
        for (std::size_t i = 0; i < set.x.size(); ++i) {
            const long double p[3] = {set.x[i], set.y[i], space ? set.z[i] : 0.0};
            long double along = 0, df = 0, dt = 0;
            for (int c = 0; c < 3; ++c) {
                const long double f = input.at[c] - p[c], t = to[c] - p[c];
                along += (static_cast<long double>(to[c]) - input.at[c]) * (t + f);
                df += f * f;
                dt += t * t;
            }
            reference += along / (std::sqrt(dt) + std::sqrt(df));
        }
        EXPECT_NEAR(portable.change, static_cast<double>(reference), 1e-12 * portable.size) << space;
        EXPECT_GT(portable.size, 0);
    }
}

}  // namespace
}  // namespace centroide

namespace centroide {
namespace {

/// Over many points a pass goes in pieces joined in their order: the optimum has the same bits
/// on any number of threads, and its bracket holds.
TEST(OptimumOnManyThreads, TheSameBitsOnAnyNumberOfThreads) {
    std::mt19937_64 random(10);
    std::normal_distribution<double> coordinate(0, 100);
    std::uniform_real_distribution<double> weight(0.5, 20);
    // The weights' plain sum is shared among the threads only where no order of it rounds: whole
    // weights, and eighths, whose totals stay below 2^53 units; not any real ones, nor whole
    // ones of 2^39 and more, whose total passes 2^53, nor whole ones but a few thirds (there the
    // sum is made in order again).
    const std::function<double()> weights[] = {
        [&] { return weight(random); },
        [&] { return static_cast<double>(1 + random() % 9); },
        [&] { return static_cast<double>(random() % 1000 + 1) / 8; },
        [&] { return static_cast<double>((std::uint64_t{1} << 39) + random() % 1000); },
        // Whole but a few, which the sample of every count / 128th point never meets.
        [&, i = std::size_t{0}]() mutable { return static_cast<double>(1 + random() % 9) + (i++ % 1000 == 7 ? 1.0 / 3 : 0); },
    };
    for (int kind = 0; kind < 10; ++kind) {
        const int dimensions = 2 + kind % 2;
        Set set;
        set.dimensions = dimensions;
        const std::size_t count = 3 * kPassPiece + 123;
        for (std::size_t i = 0; i < count; ++i) {
            set.add(coordinate(random), coordinate(random), coordinate(random));
            set.weight.push_back(weights[kind / 2]());
        }
        SCOPED_TRACE(kind);
        OptimumPoints points = set.points();
        const ContinuousOptimum one = continuousOptimum(points);
        for (const int threads : {2, 3, 7}) {
            points.threads = threads;
            const ContinuousOptimum many = continuousOptimum(points);
            EXPECT_EQ(many.point, one.point) << threads;
            EXPECT_EQ(many.lower, one.lower) << threads;
            EXPECT_EQ(many.upper, one.upper) << threads;
            EXPECT_EQ(many.radius, one.radius) << threads;
            EXPECT_EQ(many.iterations, one.iterations) << threads;
        }
        const long double here = sumAt(set, one.point);
        EXPECT_LE(one.lower, here * (1 + 1e-17L));
        EXPECT_GE(one.upper, here * (1 - 1e-17L));
        EXPECT_LE(one.upper - one.lower, 1e-12 * one.upper);
    }
}

}  // namespace
}  // namespace centroide
