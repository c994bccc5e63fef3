#include "compute/optimum.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "compute/eigen_bound.h"
#include "compute/exact_line.h"
#include "compute/optimum_pass.h"
#include "compute/pass_pool.h"
#include "compute/rounding.h"

namespace centroide {

namespace {

using rounding::kUnit;
constexpr int kMaxIterations = 100;     // passes over the points, the trial steps included
constexpr double kWantedWidth = 1e-12;  // of the sum: where the bracket is narrow enough
/// Of the points' weighted harmonic mean distance, where the point is close enough: about 1e-9
/// of the largest distance for an even spread, and a far point does not stretch it.
constexpr double kWantedRadius = 2e-9;
constexpr std::size_t kSampleSize = 128;  // points the first start is the median of
/// Points nearer the position than this (at the set's own scale, its extent between 1 and 2)
/// but not at it are not trusted for direction: the square root of kNearSquare, rounded over.
constexpr double kNear = 0x1p-449;

double up(double x, double k) { return rounding::roundedUp(x, k); }
double down(double x, double k) { return rounding::roundedDown(x, k); }

double norm(const Vector3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
Vector3 minus(const Vector3& a, const Vector3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

/// The points as the passes read them, with what holds for all of them. The passes see the set
/// at its own scale: the coordinates multiplied by 2^coordinateExponent, which brings the
/// largest extent to [1, 2), and the weights by 2^weightExponent, which brings the largest
/// weight there. Both are exact (so the optimum of a set scaled by powers of two is the same
/// optimum scaled) unless a value falls below the normal range; what that moves is carried as
/// slack by every bound.
struct Problem {
    PassInput input;
    const double* weights = nullptr;  // as given: the exact closed forms read these
    int dimensions = 2;
    std::size_t count = 0;
    double totalWeight = 0;  // of the scaled weights, rounded up
    PassKernel kernel = PassKernel::Portable;
    int coordinateExponent = 0, weightExponent = 0;
    /// Where the scaling rounded coordinates: the sum as given and the sum the passes see
    /// differ by at most this anywhere.
    double coordinateSlack = 0;
    /// Where it rounded weights: the weights' errors summed; the sums differ by at most this
    /// times the largest distance.
    double weightSlack = 0;
    /// The least positive scaled weight (1 without weights): where it is tiny, a product of it
    /// may fall below the normal range, where a rounding is no longer relative to its result.
    double lightest = 1;
    /// Every nonzero scaled coordinate is in the range where the exact line test is proved.
    bool lineTestInRange = true;
    /// Threads for the passes over many points; none: the calling thread alone.
    PassPool* pool = nullptr;

    Vector3 point(std::size_t i) const {
        return {input.x[i] * input.scale, input.y[i] * input.scale, dimensions == 3 ? input.z[i] * input.scale : 0.0};
    }
    Vector3 given(std::size_t i) const { return {input.x[i], input.y[i], dimensions == 3 ? input.z[i] : 0.0}; }
    double weight(std::size_t i) const { return input.weight != nullptr ? input.weight[i] * input.weightScale : 1.0; }
};

/// 2^e for the exponents the scaling uses, which may lie below the normal range.
double powerOfTwo(int e) { return rounding::scaledByPowerOfTwo(1.0, e); }

/// The exponent that brings a positive finite x to [1, 2), kept where 2^e is a double.
int exponentToUnit(double x) { return std::clamp(-std::ilogb(x), -1074, 1023); }

/// Whether x * 2^e, rounded, is exact.
bool scalesExactly(double x, int e) { return rounding::scaledByPowerOfTwo(rounding::scaledByPowerOfTwo(x, e), -e) == x; }

/// The extent of a set (the largest difference of one coordinate), over every `stride`-th point.
double extentOf(const Problem& problem, std::size_t stride) {
    const double* columns[3] = {problem.input.x, problem.input.y, problem.input.z};
    double extent = 0;
    for (int k = 0; k < problem.dimensions; ++k) {
        const double* c = columns[k];
        double low = c[0], high = c[0];
        for (std::size_t i = 0; i < problem.count; i += stride) {
            low = c[i] < low ? c[i] : low;
            high = c[i] > high ? c[i] : high;
        }
        // Halves where the difference itself would overflow: the same exponent one lower.
        extent = std::max(extent, std::isfinite(high - low) ? high - low : 2 * (0.5 * high - 0.5 * low));
    }
    return extent;
}

void setCoordinateExponent(Problem& problem, int e) {
    problem.coordinateExponent = e;
    problem.input.scale = powerOfTwo(e);
}

/// The slack of the coordinates that the scale rounds, counted one by one; every other figure
/// of the scaling as the measures of a pass over the scaled set give it.
void settleExactness(Problem& problem, double smallest) {
    std::size_t rounded = 0;
    if (problem.input.scale < 1 && smallest < std::numeric_limits<double>::min()) {
        const double* columns[3] = {problem.input.x, problem.input.y, problem.input.z};
        for (int k = 0; k < problem.dimensions; ++k) {
            for (std::size_t i = 0; i < problem.count; ++i) {
                rounded += scalesExactly(columns[k][i], problem.coordinateExponent) ? 0 : 1;
            }
        }
    }
    // Each rounded coordinate moved by at most half the least subnormal, a point by less than
    // 2^-1074 (three of them), a distance as much, the sum by the total weight times that.
    problem.coordinateSlack = rounded > 0 ? up(problem.totalWeight * 0x1p-1074, 1) : 0;
    // The exact line test holds for differences whose parts are at least 2^-430: so for
    // coordinates, when every nonzero one is at least 2^-378 (a unit of it at least 2^-430).
    problem.lineTestInRange = rounded == 0 && !(smallest < 0x1p-378);
}

/// The scale from the whole set: its extent to [1, 2), no coordinate beyond 2^1000.
void scaleByTheWholeSet(Problem& problem) {
    const double* columns[3] = {problem.input.x, problem.input.y, problem.input.z};
    double largest = 0, smallest = std::numeric_limits<double>::infinity();
    for (int k = 0; k < problem.dimensions; ++k) {
        for (std::size_t i = 0; i < problem.count; ++i) {
            const double size = std::fabs(columns[k][i]);
            largest = size > largest ? size : largest;
            if (size != 0) smallest = size < smallest ? size : smallest;
        }
    }
    const double extent = extentOf(problem, 1);
    int e = 0;
    if (extent > 0 && std::isfinite(extent)) e = std::min(exponentToUnit(extent), 999 - std::ilogb(largest));
    setCoordinateExponent(problem, e);
    settleExactness(problem, std::isfinite(smallest) ? rounding::scaledByPowerOfTwo(smallest, e) : smallest);
}

/// After the first pass over the whole set, measured at `at`: whether the scale chosen from a
/// sample holds for the whole set (no coordinate beyond 2^1000, no distance beyond 2^500, so
/// that no square overflows: every point is within `farthest` of the position), else the scale
/// of the whole set; and what the scale rounds. True where the problem changed and the pass
/// must be made again. The rule depends on the scaled values alone, so a set scaled by a power
/// of two takes the same path.
bool settle(Problem& problem, const Vector3& at, const PassSums& measured) {
    const double largest = std::max({std::fabs(at[0]), std::fabs(at[1]), std::fabs(at[2])}) + measured.farthest;
    if (!(largest <= 0x1p999) || !(measured.farthest <= 0x1p499)) {
        const int before = problem.coordinateExponent;
        scaleByTheWholeSet(problem);
        return problem.coordinateExponent != before || problem.coordinateSlack > 0;
    }
    settleExactness(problem, measured.smallest);
    return problem.coordinateSlack > 0;
}

/// The plain sum of the weights, the heaviest and the lightest positive one.
struct WeightTotals {
    double total = 0, heaviest = 0, lightest = std::numeric_limits<double>::infinity();
};

void addWeights(const double* weight, std::size_t from, std::size_t to, WeightTotals& t) {
    for (std::size_t i = from; i < to; ++i) {
        const double w = weight[i];
        t.total += w;
        t.heaviest = w > t.heaviest ? w : t.heaviest;
        if (w > 0) t.lightest = w < t.lightest ? w : t.lightest;
    }
}

/// The exponent of the lowest bit set in a positive double (a large one for 0).
int lowestBit(double w) {
    const auto bits = std::bit_cast<std::uint64_t>(w);
    const auto exponent = static_cast<int>((bits >> 52) & 0x7FF);
    const std::uint64_t significand = bits & ((std::uint64_t{1} << 52) - 1);
    if (exponent == 0) return significand == 0 ? std::numeric_limits<int>::max() : -1074 + std::countr_zero(significand);
    return exponent - 1075 + std::countr_zero(significand | std::uint64_t{1} << 52);
}

/// One piece's weights, in any order, and whether each is a multiple of 1 / `inverseUnit` (a
/// power of two): its product by that power is whole, which below 2^52 adding and taking away
/// 2^52 leaves as it is. Four sums at once, each a chain of its own.
WeightTotals anyOrderPiece(const double* weight, std::size_t from, std::size_t to, double inverseUnit, bool& multiples) {
    double total[4] = {0, 0, 0, 0}, heaviest[4] = {0, 0, 0, 0};
    double lightest[4] = {HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL};
    bool whole[4] = {true, true, true, true};
    std::size_t i = from;
    const auto take = [&](int k, double w) {
        total[k] += w;
        heaviest[k] = w > heaviest[k] ? w : heaviest[k];
        if (w > 0) lightest[k] = w < lightest[k] ? w : lightest[k];
        const double units = w * inverseUnit;
        whole[k] = whole[k] && (units >= 0x1p52 || (units + 0x1p52) - 0x1p52 == units);
    };
    for (; i + 4 <= to; i += 4) {
        for (int k = 0; k < 4; ++k) take(k, weight[i + static_cast<std::size_t>(k)]);
    }
    for (; i < to; ++i) take(0, weight[i]);
    WeightTotals out;
    out.total = (total[0] + total[1]) + (total[2] + total[3]);
    for (int k = 0; k < 4; ++k) {
        out.heaviest = heaviest[k] > out.heaviest ? heaviest[k] : out.heaviest;
        out.lightest = lightest[k] < out.lightest ? lightest[k] : out.lightest;
    }
    multiples = whole[0] && whole[1] && whole[2] && whole[3];
    return out;
}

/// The weights' totals, their sum added in point order. Over many points on the pool's threads
/// where every partial sum, in any order, is exact, which gives the sum in order bit for bit:
/// where every weight is a multiple of 2^q (whole weights, say) and the total below 2^(q + 53).
/// The pieces' own sums tell: while the exact sum of positive terms is below that bound each
/// addition is exact, and once it reaches it the rounded sum is at or beyond it for good, so a
/// total below it met no rounding (in the pieces, their four chains, or their join). q is the
/// lowest bit of a sample of the weights, which the pieces check every weight against; where a
/// sample already shows the sum inexact, or a weight is not such a multiple, the sum is made in
/// order as ever.
WeightTotals weightTotals(const double* weight, std::size_t count, PassPool* pool) {
    WeightTotals out;
    const std::size_t pieces = passPieces(count);
    if (pool == nullptr || pieces == 1) {  // one chain in order: the sample would tell nothing
        addWeights(weight, 0, count, out);
        return out;
    }
    double sampled = 0;
    int q = std::numeric_limits<int>::max();
    for (std::size_t i = 0; i < count; i += std::max<std::size_t>(1, count / kSampleSize)) {
        sampled += weight[i];
        q = std::min(q, lowestBit(weight[i]));
    }
    // Within these exponents every weight times 2^-q is a normal double or beyond 2^52.
    const bool mayBeExact = q >= -1000 && q <= 900 && sampled < rounding::scaledByPowerOfTwo(1.0, q + 53);
    if (!mayBeExact) {
        addWeights(weight, 0, count, out);
        return out;
    }
    struct Part {
        WeightTotals totals;
        bool multiples = false;
    };
    std::vector<Part> parts(pieces);
    const double inverseUnit = rounding::scaledByPowerOfTwo(1.0, -q);
    pool->run(pieces, [&](std::size_t k) {
        const std::size_t from = k * kPassPiece, to = std::min(count, from + kPassPiece);
        parts[k].totals = anyOrderPiece(weight, from, to, inverseUnit, parts[k].multiples);
    });
    bool multiples = true;
    for (const Part& part : parts) {
        out.total += part.totals.total;
        out.heaviest = part.totals.heaviest > out.heaviest ? part.totals.heaviest : out.heaviest;
        out.lightest = part.totals.lightest < out.lightest ? part.totals.lightest : out.lightest;
        multiples = multiples && part.multiples;
    }
    if (multiples && out.total < rounding::scaledByPowerOfTwo(1.0, q + 53)) return out;
    out = WeightTotals{};
    addWeights(weight, 0, count, out);
    return out;
}

/// The set as the passes see it: the weights' scale and total from the whole set (one loop),
/// the coordinates' scale from a sample of kSampleSize points, to be settled by the first pass.
Problem problemOf(const OptimumPoints& points, PassKernel kernel, PassPool* pool) {
    Problem problem;
    problem.input.x = points.x;
    problem.input.y = points.y;
    problem.input.z = points.dimensions == 3 ? points.z : nullptr;
    problem.input.weight = points.weight;
    problem.input.count = points.count;
    problem.weights = points.weight;
    problem.dimensions = points.dimensions == 3 && points.z != nullptr ? 3 : 2;
    problem.count = points.count;
    problem.kernel = kernel;
    problem.pool = pool;
    if (points.count == 0) return problem;

    if (points.weight == nullptr) {
        problem.totalWeight = static_cast<double>(points.count);
    } else {
        const auto [total, heaviest, lightest] = weightTotals(points.weight, points.count, pool);
        const int we = heaviest > 0 && std::isfinite(heaviest) ? exponentToUnit(heaviest) : 0;
        problem.weightExponent = we;
        problem.input.weightScale = powerOfTwo(we);
        std::size_t roundedWeights = 0;
        if (!(rounding::scaledByPowerOfTwo(lightest, we) >= std::numeric_limits<double>::min())) {
            for (std::size_t i = 0; i < points.count; ++i) roundedWeights += scalesExactly(points.weight[i], we) ? 0 : 1;
        }
        // Each rounded weight moved by at most half the least subnormal.
        problem.weightSlack = static_cast<double>(roundedWeights) * 0x1p-1074;
        // The weights are positive, so the naive sum is within (n - 1) u of the total; scaled
        // by a power of two it is the same sum scaled, but where weights were rounded.
        // Every partial sum normal and finite at both scales: the same roundings.
        const bool plain = roundedWeights == 0 && std::isfinite(total) && lightest >= std::numeric_limits<double>::min();
        const double scaled = plain ? rounding::scaledByPowerOfTwo(total, we) : [&] {
            double sum = 0;
            for (std::size_t i = 0; i < points.count; ++i) sum += points.weight[i] * problem.input.weightScale;
            return sum;
        }();
        problem.totalWeight = scaled * (1 + static_cast<double>(points.count + 2) * 2 * kUnit) + problem.weightSlack;
        if (std::isfinite(lightest)) problem.lightest = problem.input.lightest = rounding::scaledByPowerOfTwo(lightest, we);
    }

    const std::size_t stride = std::max<std::size_t>(1, points.count / kSampleSize);
    const double extent = extentOf(problem, stride);
    if (extent > 0 && std::isfinite(extent)) {
        setCoordinateExponent(problem, exponentToUnit(extent));
    } else {
        scaleByTheWholeSet(problem);  // the sample's points all in one place
    }
    return problem;
}

/// The pieces of a pass joined in their order: the sums compensated, the weights plainly (one
/// addition a piece more than one pass's), the extremes as extremes, the nearest point the first
/// of the least squared distance.
PassSums joinedPieces(const std::vector<PassSums>& parts, std::size_t count) {
    PassSums out{};
    rounding::CompensatedSum sum, gradient[3], q, s[6];
    out.farthest = 0;
    out.closest = out.nearestSquare = out.smallest = std::numeric_limits<double>::infinity();
    out.nearest = count;
    for (const PassSums& part : parts) {
        sum.add(part.sum);
        q.add(part.q);
        for (int k = 0; k < 3; ++k) gradient[k].add(part.gradient[k]);
        for (int k = 0; k < 6; ++k) s[k].add(part.s[k]);
        out.coincident += part.coincident;
        out.near += part.near;
        out.farthest = std::max(out.farthest, part.farthest);
        out.closest = std::min(out.closest, part.closest);
        out.smallest = std::min(out.smallest, part.smallest);
        if (part.nearest < count && part.nearestSquare < out.nearestSquare) {
            out.nearestSquare = part.nearestSquare;
            out.nearest = part.nearest;
        }
    }
    out.sum = sum.value();
    out.q = q.value();
    for (int k = 0; k < 3; ++k) out.gradient[k] = gradient[k].value();
    for (int k = 0; k < 6; ++k) out.s[k] = s[k].value();
    return out;
}

/// One pass at the input's position. Over more than kPassPiece points it goes in pieces of
/// that many, on the pool's threads where there is one, joined in the pieces' order: the same
/// bits on any number of threads.
PassSums passOver(const Problem& problem, const PassInput& input) {
    const std::size_t n = input.count, pieces = passPieces(n);
    if (pieces == 1) return optimumPass(input, problem.kernel);
    std::vector<PassSums> parts(pieces);
    const std::function<void(std::size_t)> piece = [&](std::size_t k) {
        PassInput part = input;
        const std::size_t from = k * kPassPiece;
        part.count = std::min(kPassPiece, n - from);
        part.x += from;
        part.y += from;
        if (part.z != nullptr) part.z += from;
        if (part.weight != nullptr) part.weight += from;
        PassSums sums = optimumPass(part, problem.kernel);
        sums.nearest = sums.nearest < part.count ? sums.nearest + from : n;
        if (!input.measure) sums.smallest = std::numeric_limits<double>::infinity();
        parts[k] = sums;
    };
    if (problem.pool != nullptr) {
        problem.pool->run(pieces, piece);
    } else {
        for (std::size_t k = 0; k < pieces; ++k) piece(k);
    }
    return joinedPieces(parts, n);
}

/// Everything the iteration and the proofs know at one position.
struct Site {
    Vector3 at{};
    PassSums sums{};
    double lowSum = 0, highSum = 0;  // a bracket of the exact sum at `at`
    double pull = 0;                 // an upper bound of the norm of the smallest subgradient there
    double gradientError = 0;        // the rounding the gradient may carry: a pull below it cannot be shown
    /// A lower bound of the smallest eigenvalue of the away points' Hessian; 0 where no bound
    /// could shorten the radius.
    double curvature = 0;
    double radius = 0;  // the minimiser is within it
    double lower = 0;   // a lower bound of the minimum
    double hessian[3][3] = {};
};

}  // namespace

double provedRadius(double pull, double hold, double curvature, double closest, double reach, double e) {
    if (pull == 0) return e == 0 ? 0 : (hold > 0 ? std::min(reach, up(e / hold, 1)) : reach);
    const double dmin = down(closest, 8);
    const double a = down(curvature * dmin, 1), b = 2 * pull;
    if (!(a > b && std::isfinite(dmin))) return reach;
    if (e == 0) return std::min(reach, up(up(b * dmin, 1) / down(a - b, 1), 2));
    const double qa = down(a - b, 1), qb = up(up(b * dmin, 1) + 2 * e, 1), qc = up(2 * e * dmin, 1);
    const double root = up(std::sqrt(up(up(qb * qb, 1) + up(4 * qa * qc, 2), 1)), 1);
    return std::min(reach, up(up(qb + root, 1) / (2 * qa), 1));
}

namespace {

/// The bounds at a position from one pass. A lane adds at most m = min(32, n / 4 rounded up)
/// terms plainly before they join the two-sum, so each sum is within (m + 3) u of its terms'
/// sizes (the pass's 36u is m = 32 and the lanes' combination): the sum within 5u + that of
/// itself; each gradient component within 8u + that of the away weight; each Hessian entry
/// Q - S within (6u + that) + (22u + that) + u of Q.
///
/// Points nearer than kNear but not at the position (weight N) are not trusted for direction:
/// each adds at least N |y - x| - N kNear at y and at most N kNear at x, so they hold the
/// position as coincident points do, less 2 N kNear of slack in every comparison of sums.
Site siteAt(const Problem& problem, const Vector3& at, bool measure = false) {
    Site site;
    site.at = at;
    PassInput input = problem.input;
    input.measure = measure;
    for (int k = 0; k < 3; ++k) input.at[k] = at[static_cast<std::size_t>(k)];
    site.sums = passOver(problem, input);
    const PassSums& s = site.sums;
    // The plain weight sums' length: a lane's, the lanes', and one addition a piece.
    const std::size_t pieces = passPieces(problem.count);
    const double lanes = static_cast<double>(problem.count / 4 + 8 + (pieces > 1 ? pieces : 0));
    const double nearUp = up(s.near, lanes), nearDown = down(s.near, lanes), coincident = down(s.coincident, lanes);
    const double block = static_cast<double>(std::min<std::size_t>(32, (problem.count + 3) / 4));
    // The pieces' totals joined with compensation add at most 3u of their sizes.
    const double summing = block + 3 + (pieces > 1 ? 3 : 0);
    const double reach = up(s.farthest, 8);  // the minimiser is in the points' hull
    // What the scaling's rounding moved, for every point within twice the reach.
    const double slack =
        problem.weightSlack == 0 ? problem.coordinateSlack : up(problem.coordinateSlack + up(problem.weightSlack * 2 * reach, 1), 1);
    const double nearSlack = nearUp == 0 ? 0 : up(nearUp * 2 * kNear, 1);
    site.lowSum = down(s.sum, 5 + summing);
    site.highSum = up(s.sum, 5 + summing);
    if (nearUp > 0) site.highSum = up(site.highSum + up(nearUp * kNear, 2), 1);
    // The bounds above hold each rounding to u of its result. A product below the normal range
    // is off by up to 2^-1075 whatever its size: a light point's w d, where the weight times the
    // least away distance comes near that range, and its w (p - x) / d and w u u' / d, where the
    // weight itself does. Each term then gets a few of 2^-1074 of its own; for weights and
    // distances well inside the range nothing changes. (The pass reads the set as given in its
    // stead only where that brings no product nearer the range: optimumPass.)
    const double terms = static_cast<double>(problem.count);
    const bool lightSums = problem.lightest * down(s.closest, 8) < 0x1p-1000;
    const bool lightTerms = problem.lightest < 0x1p-1000;
    if (lightSums) {
        site.lowSum = std::max(0.0, down(site.lowSum - terms * 0x1p-1073, 1));
        site.highSum = up(site.highSum + terms * 0x1p-1073, 1);
    }
    if (slack > 0) {
        site.lowSum = std::max(0.0, down(site.lowSum - slack, 1));
        site.highSum = up(site.highSum + slack, 1);
    }

    const double g = up(std::sqrt(s.gradient[0] * s.gradient[0] + s.gradient[1] * s.gradient[1] + s.gradient[2] * s.gradient[2]), 3);
    double gradientError = up(2 * (8 + summing) * kUnit * problem.totalWeight, 2);  // sqrt(3) < 2
    if (lightTerms) gradientError = up(gradientError + terms * 0x1p-1070, 1);
    site.gradientError = gradientError;
    // The pull less what holds the position: the coincident weight, and the near one.
    const double pulled = up(g + gradientError, 2), held = nearDown == 0 ? coincident : down(coincident + nearDown, 1);
    const double pull = pulled - held;
    site.pull = pull > 0 ? up(pull, 1) : 0;
    const double hold = pull < 0 ? down(held - pulled, 1) : 0;

    const int n = problem.dimensions;
    const int index[3][3] = {{0, 3, 4}, {3, 1, 5}, {4, 5, 2}};
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) site.hessian[i][j] = (i == j ? s.q : 0) - s.s[index[i][j]];
    }
    double hessianError = up((29 + 2 * summing) * kUnit * s.q, 6 + summing);
    if (lightTerms) hessianError = up(hessianError + terms * 0x1p-1068, 1);
    // The bound is some dozen factorisations; it is wanted only where it can make the radius
    // shorter than the reach. It is below every diagonal entry of the Hessian (a shift is proved
    // only where each pivot, so each entry less the shift, is positive, and the bound is below the
    // shift), and provedRadius gives the reach wherever curvature * dmin rounded down is not above
    // twice the pull (or the pull is 0): where even the least diagonal entry in its place is not,
    // the radius is the reach whatever the bound, and it is not computed.
    double diagonal = std::numeric_limits<double>::infinity();
    for (int i = 0; i < n; ++i) diagonal = site.hessian[i][i] < diagonal ? site.hessian[i][i] : diagonal;
    const double dmin = down(s.closest, 8);
    const bool shortens = site.pull > 0 && std::isfinite(dmin) && down(std::max(diagonal, 0.0) * dmin, 1) > 2 * site.pull;
    site.curvature = s.q > 0 && shortens ? smallestEigenvalueBound(site.hessian, n, hessianError) : 0;

    // The slack e: the near points' 2 N kNear, and twice the scaling's (the sums compared are
    // of the set as given).
    const double e = slack == 0 ? nearSlack : up(nearSlack + 2 * slack, 1);
    site.radius = provedRadius(site.pull, hold, site.curvature, s.closest, reach, e);
    // By the subgradient inequality, T(x*) >= T(x) - g |x* - x| - 2 N kNear.
    double loss = up(site.pull * site.radius, 1);
    if (nearSlack > 0) loss = up(loss + nearSlack, 1);
    const double lower = down(site.lowSum - loss, 1);
    site.lower = lower > 0 ? lower : 0;
    return site;
}

/// The coordinate-wise weighted median of at most kSampleSize points spread over the set: a
/// start that a far point does not pull away.
Vector3 sampleMedian(const Problem& problem) {
    const std::size_t stride = std::max<std::size_t>(1, problem.count / kSampleSize);
    Vector3 median{};
    // On the stack: fewer than twice kSampleSize values whatever the count (count / stride is
    // below kSampleSize (stride + 1) / stride), and no thread's vector to look up for a small group.
    std::array<std::pair<double, double>, 2 * kSampleSize> values;
    for (int k = 0; k < problem.dimensions; ++k) {
        std::size_t length = 0;
        for (std::size_t i = 0; i < problem.count; i += stride) {
            values[length++] = {problem.point(i)[static_cast<std::size_t>(k)], problem.weight(i)};
        }
        // The first value, in order, at which the weight reaches half: by repeated partitions,
        // in time linear in the sample.
        double total = 0;
        for (std::size_t i = 0; i < length; ++i) total += values[i].second;
        double before = 0;
        auto low = values.begin(), high = values.begin() + static_cast<std::ptrdiff_t>(length);
        while (high - low > 1) {
            const auto middle = low + (high - low) / 2;
            std::nth_element(low, middle, high);
            double left = 0;
            for (auto it = low; it != middle; ++it) left += it->second;
            if (2 * (before + left) >= total) {
                high = middle;
            } else {
                before += left;
                low = middle;
            }
        }
        median[static_cast<std::size_t>(k)] = low->first;
    }
    return median;
}

/// The optimum of points on one line, in closed form: the weighted median along it.
void lineOptimum(const Problem& problem, std::size_t a, std::size_t b, ContinuousOptimum& result) {
    const Vector3 pa = problem.point(a), pb = problem.point(b);
    std::size_t axis = 0;
    while (pa[axis] == pb[axis]) ++axis;  // along the line this coordinate is strictly monotonic
    std::vector<std::size_t> order(problem.count);
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return problem.point(i)[axis] < problem.point(j)[axis]; });
    // The first split where the weight up to it is at least half; with whole weights (a count
    // among them) below 2^53 every partial sum is exact, else the sign is taken exactly. Only
    // the order is kept: a point costs one index more, however many there are.
    // The signs are taken of the weights as given, the first guess from the scaled ones.
    const std::size_t n = order.size();
    const auto given = [&](std::size_t i) { return problem.weights != nullptr ? problem.weights[i] : 1.0; };
    bool whole = true;
    double total = 0, scaledTotal = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = given(i);
        whole = whole && w == std::nearbyint(w);
        total += w;
        scaledTotal += problem.weight(i);
    }
    const bool exactSums = whole && total < 0x1p53;
    std::size_t split = 0;
    double prefix = problem.weight(order[0]);
    while (split + 1 < n && 2 * prefix < scaledTotal) prefix += problem.weight(order[++split]);
    const auto sign = [&](std::size_t at) {
        if (exactSums) {
            double upTo = 0;
            for (std::size_t i = 0; i <= at; ++i) upTo += given(order[i]);
            const double e = 2 * upTo - total;
            return e > 0 ? 1 : (e < 0 ? -1 : 0);
        }
        return exactSplitSign(problem.weights, order.data(), n, at);
    };
    int here = sign(split);
    while (split + 1 < n && here < 0) here = sign(++split);
    while (split > 0 && sign(split - 1) >= 0) here = sign(--split);
    const Vector3 from = problem.point(order[split]);
    const Vector3 to = here == 0 && split + 1 < n ? problem.point(order[split + 1]) : from;

    const Site atFrom = siteAt(problem, from);
    result.lower = atFrom.lowSum;  // the sum at a minimiser
    if (from == to) {
        result.point = from;
        result.upper = atFrom.highSum;
        result.radius = 0;
        return;
    }
    result.segment = true;
    result.from = from;
    result.to = to;
    for (std::size_t k = 0; k < 3; ++k) result.point[k] = 0.5 * (from[k] + to[k]);
    const Site atPoint = siteAt(problem, result.point);
    result.upper = atPoint.highSum;
    result.lower = std::max(result.lower, atPoint.lower);
    result.radius = up(std::max(norm(minus(from, result.point)), norm(minus(to, result.point))), 4);
}

/// The step to try from a site: Newton's where the Hessian factors, Weiszfeld's where it does
/// not (or where `newton` is false). At a data point only a step that the point's own weight
/// does not hold back: Newton's method along -g, or the Vardi-Zhang step.
Vector3 stepFrom(const Problem& problem, const Site& site, bool newton) {
    const PassSums& s = site.sums;
    Vector3 g = {s.gradient[0], s.gradient[1], s.gradient[2]};
    double keep = 1;
    if (s.coincident > 0) {
        const double pull = norm(g);
        if (pull <= s.coincident) return {0, 0, 0};
        keep = 1 - s.coincident / pull;
        if (newton) {
            // Only directions close to -g lower the sum from a data point: Newton's method
            // along that ray, the curvature of the others being the Hessian's along it.
            const int n = problem.dimensions;
            double curvature = 0;
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j)
                    curvature += g[static_cast<std::size_t>(i)] * site.hessian[i][j] * g[static_cast<std::size_t>(j)];
            }
            curvature /= pull * pull;
            if (curvature > 0) {
                const double length = (pull - s.coincident) / curvature / pull;
                return {-length * g[0], -length * g[1], -length * g[2]};
            }
        }
    }
    if (newton && s.coincident == 0) {
        const int n = problem.dimensions;
        double a[3][4] = {};
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) a[i][j] = site.hessian[i][j];
            a[i][3] = -keep * g[static_cast<std::size_t>(i)];
        }
        bool positive = true;
        for (int j = 0; j < n && positive; ++j) {  // Cholesky-free elimination: the matrix is symmetric positive definite or refused
            if (!(a[j][j] > 1e-14 * s.q)) positive = false;
            for (int i = j + 1; i < n && positive; ++i) {
                const double f = a[i][j] / a[j][j];
                for (int k = j; k < 4; ++k) a[i][k] -= f * a[j][k];
            }
        }
        if (positive) {
            Vector3 step{};
            for (int i = n - 1; i >= 0; --i) {
                double v = a[i][3];
                for (int k = i + 1; k < n; ++k) v -= a[i][k] * step[static_cast<std::size_t>(k)];
                step[static_cast<std::size_t>(i)] = v / a[i][i];
            }
            return step;
        }
    }
    if (!(s.q > 0)) return {0, 0, 0};
    return {-keep * g[0] / s.q, -keep * g[1] / s.q, -keep * g[2] / s.q};
}

Vector3 plus(const Vector3& a, const Vector3& b, double f) { return {a[0] + f * b[0], a[1] + f * b[1], a[2] + f * b[2]}; }

/// What the iteration ends with: its best site and the best lower bound it proved on the way.
struct Outcome {
    Site best;
    double lower = 0;
    int passes = 0;
};

/// Newton's method with a line search from a site, until the bracket is narrow and the point
/// close (a radius of `wantedRadius` of the points' weighted harmonic mean distance, the scale
/// that a far point does not stretch), or until double cannot show a better point. A trial is
/// judged by its sum where the two sums differ by more than their rounding; else it is taken
/// where its pull is less than half, or where the change of the sum, taken as a sum of the
/// changes of the distances (no cancellation however large the sum), shows a fall.
Outcome iterate(const Problem& problem, Site current, double wantedRadius, int maxPasses) {
    Outcome out{current, current.lower, 1};
    // A vertex tried costs a pass: no more of them than passes, and no allocation for them.
    std::array<std::size_t, kMaxIterations> tested;
    std::size_t testedCount = 0;
    const auto accepted = [&](const Site& trial, const Site& from) {
        const double rounding = (trial.highSum - trial.lowSum) + (from.highSum - from.lowSum);
        if (trial.sums.sum < from.sums.sum - rounding) return true;
        if (trial.sums.sum > from.sums.sum + rounding) return false;
        if (trial.pull < 0.5 * from.pull) return true;  // Newton's convergence shows in the pull
        PassInput input = problem.input;
        for (int k = 0; k < 3; ++k) input.at[k] = from.at[static_cast<std::size_t>(k)];
        const ChangeSums change = sumChange(input, trial.at.data(), problem.kernel);
        ++out.passes;
        // Each term within a few units of itself and of w |to - at| (the step's own rounding).
        const double error = 4 * (8 + 32) * kUnit * (change.size + problem.totalWeight * norm(minus(trial.at, from.at)));
        return change.change < -error;
    };
    const auto done = [&] {
        const Site& b = out.best;
        const double harmonic = b.sums.q > 0 ? std::min(b.sums.farthest, problem.totalWeight / b.sums.q) : b.sums.farthest;
        return b.pull == 0 || (b.highSum - out.lower <= kWantedWidth * out.lower && b.radius <= wantedRadius * harmonic);
    };
    while (out.passes < maxPasses && !done()) {
        Vector3 step = stepFrom(problem, current, true);
        const double length = norm(step);
        if (length == 0) break;

        // A data point nearer than the step may be the minimiser, which the iteration only
        // creeps towards: try it once.
        const std::size_t j = current.sums.nearest;
        const auto triedBefore = tested.begin() + static_cast<std::ptrdiff_t>(testedCount);
        if (j < problem.count && current.sums.coincident == 0 && testedCount < tested.size() &&
            std::find(tested.begin(), triedBefore, j) == triedBefore && norm(minus(problem.point(j), current.at)) <= 2 * length) {
            tested[testedCount++] = j;
            const Site vertex = siteAt(problem, problem.point(j));
            ++out.passes;
            out.lower = std::max(out.lower, vertex.lower);
            if (vertex.pull == 0 || accepted(vertex, current)) {
                current = vertex;
                out.best = current;
                continue;
            }
        }

        // Newton's step, shortened while it is not taken; then Weiszfeld's. The sum along the
        // step is convex: where its slope at the trial point is already rising, the root of the
        // slope between the two ends (regula falsi) is the next try, else half the step.
        bool moved = false;
        for (const bool newton : {true, false}) {
            // Newton's step is the one made above: `current` has not moved since.
            if (!newton) step = stepFrom(problem, current, false);
            const double size = norm(step);
            const double slope = step[0] * current.sums.gradient[0] + step[1] * current.sums.gradient[1] +
                                 step[2] * current.sums.gradient[2] + current.sums.coincident * size;
            double fraction = 1;
            for (int trials = 0; trials < (newton ? 30 : 2) && out.passes < maxPasses; ++trials) {
                const Vector3 candidate = plus(current.at, step, fraction);
                if (candidate == current.at) break;
                const Site trial = siteAt(problem, candidate);
                ++out.passes;
                out.lower = std::max(out.lower, trial.lower);
                if (accepted(trial, current)) {
                    current = trial;
                    moved = true;
                    break;
                }
                if (!(slope < 0)) break;
                const double there = step[0] * trial.sums.gradient[0] + step[1] * trial.sums.gradient[1] +
                                     step[2] * trial.sums.gradient[2] + trial.sums.coincident * size;
                fraction *= there > 0 ? std::clamp(slope / (slope - there), 1.0 / 64, 0.5) : 0.5;
                // The slope along the step is below the gradient's own rounding: no shorter
                // step can show a decrease.
                if (-slope < 2 * current.gradientError * size) break;
            }
            if (moved) break;
        }
        if (!moved) break;  // double shows no better point: the bracket cannot narrow
        out.best = current;
    }
    return out;
}

/// A start close to the minimiser: for a large set the optimum of every 32nd point (found the
/// same way, from every 32nd of those, and so on), else the coordinate-wise median.
Vector3 startOf(const Problem& problem) {
    constexpr std::size_t kStride = 32;
    if (problem.count < 4 * kSampleSize) return sampleMedian(problem);
    Problem sample = problem;
    const std::size_t m = problem.count / kStride;
    std::vector<double> columns[4];
    const double* sources[4] = {problem.input.x, problem.input.y, problem.input.z, problem.input.weight};
    for (int k = 0; k < 4; ++k) {
        if (sources[k] != nullptr) columns[k].resize(m);
    }
    // A read of every 32nd value is a cache line's wait each: shared where the passes are.
    const auto gather = [&](std::size_t piece) {
        const std::size_t from = piece * kPassPiece, to = std::min(m, from + kPassPiece);
        for (int k = 0; k < 4; ++k) {
            if (sources[k] == nullptr) continue;
            for (std::size_t i = from; i < to; ++i) columns[k][i] = sources[k][i * kStride];
        }
    };
    if (problem.pool != nullptr && passPieces(m) > 1) {
        problem.pool->run(passPieces(m), gather);
    } else {
        for (std::size_t piece = 0; piece < passPieces(m); ++piece) gather(piece);
    }
    sample.input.x = columns[0].data();
    sample.input.y = columns[1].data();
    sample.input.z = sources[2] != nullptr ? columns[2].data() : nullptr;
    sample.input.weight = sources[3] != nullptr ? columns[3].data() : nullptr;
    sample.input.count = sample.count = m;
    sample.totalWeight = problem.totalWeight;  // at least the sample's: the bounds only widen
    // The sample's own minimiser is about 1 / sqrt(m) of the set's size from the set's.
    return iterate(sample, siteAt(sample, startOf(sample)), 1e-4, 30).best.at;
}

using rounding::scaledDown;
using rounding::scaledUp;

/// A point of the scaled set back at the set's own scale; false where it was rounded.
bool scaleBack(Vector3& v, int e) {
    bool exact = true;
    for (double& c : v) {
        const double back = rounding::scaledByPowerOfTwo(c, -e);
        exact = exact && rounding::scaledByPowerOfTwo(back, e) == c;
        c = back;
    }
    return exact;
}

/// The result found on the scaled set, at the set's own scale.
void scaleResultBack(const Problem& problem, ContinuousOptimum& result) {
    const int e = problem.coordinateExponent, sums = -problem.coordinateExponent - problem.weightExponent;
    const bool pointExact = scaleBack(result.point, e), fromExact = scaleBack(result.from, e), toExact = scaleBack(result.to, e);
    const bool exact = pointExact && fromExact && toExact;
    result.lower = scaledDown(result.lower, sums);
    result.upper = scaledUp(result.upper, sums);
    result.radius = scaledUp(result.radius, -e);
    if (!exact) {
        // A coordinate below the normal range moved by at most 2^-1075 on the way back: the point
        // by less than 2^-1074, its sum by the total weight times that.
        const double weight = scaledUp(problem.totalWeight, -problem.weightExponent);
        result.upper = up(result.upper + up(weight * 0x1p-1074, 1), 1);
        result.radius = up(result.radius + 0x1p-1074, 1);
    }
}

ContinuousOptimum solve(const OptimumPoints& points, PassKernel kernel) {
    // Threads only where a pass has pieces to share; their number never changes the bits.
    std::optional<PassPool> own;
    PassPool* pool = nullptr;
    if (const std::size_t pieces = passPieces(points.count); pieces > 1) {
        const int workers = points.pool != nullptr ? 1 : workersFor(points.threads, points.threadStarter);
        pool = points.pool;
        if (workers > 1) pool = &own.emplace(std::min<int>(workers, static_cast<int>(pieces)), points.threadStarter);
    }
    Problem problem = problemOf(points, kernel, pool);
    ContinuousOptimum result;
    result.dimensions = problem.dimensions;
    if (problem.count == 0) return result;

    // Compared as given: points that the scaling rounded together are still different points.
    std::size_t other = 0;
    const Vector3 first = problem.given(0);
    while (other < problem.count && problem.given(other) == first) ++other;
    if (other == problem.count) {
        result.point = first;  // every point the same: the sum there is 0
        return result;
    }
    // The first pass over the whole set settles the scale chosen from a sample.
    const Vector3 start = startOf(problem);
    Site site = siteAt(problem, start, true);
    if (settle(problem, start, site.sums)) site = siteAt(problem, startOf(problem));
    const LinePoints line{problem.input.x, problem.input.y, problem.input.z, problem.count, problem.input.scale};
    if (problem.lineTestInRange && exactlyOnLine(line, 0, other)) {
        lineOptimum(problem, 0, other, result);
    } else {
        // Outside the line test's range a set on one line goes through the iteration: its
        // bracket may be wide there, but it is proved.
        const Outcome outcome = iterate(problem, site, kWantedRadius, kMaxIterations);
        result.iterations = outcome.passes;
        result.point = outcome.best.at;
        result.upper = outcome.best.highSum;
        result.lower = std::max(outcome.lower, outcome.best.lower);
        result.radius = outcome.best.radius;
    }
    scaleResultBack(problem, result);
    return result;
}

struct ColumnCopy {
    std::vector<double> x, y, z;
};

OptimumPoints pointsOf(const ColumnCopy& copy, int dimensions) {
    return {dimensions, copy.x.data(), copy.y.data(), dimensions == 3 ? copy.z.data() : nullptr, nullptr, copy.x.size()};
}

ColumnCopy copyOf(const PointColumns& columns) {
    ColumnCopy copy;
    const auto n = static_cast<std::size_t>(columns.count);
    copy.x.assign(columns.x.begin(), columns.x.begin() + static_cast<long>(n));
    copy.y.assign(columns.y.begin(), columns.y.begin() + static_cast<long>(n));
    copy.z.assign(columns.z.begin(), columns.z.begin() + static_cast<long>(n));
    return copy;
}

}  // namespace

ContinuousOptimum continuousOptimum(const OptimumPoints& points, PassKernel kernel) { return solve(points, kernel); }

ContinuousOptimum continuousOptimum(const OptimumPoints& points) { return solve(points, bestPassKernel()); }

SumBracket exactDistanceSum(const OptimumPoints& points, const Vector3& at) {
    Problem problem = problemOf(points, bestPassKernel(), points.pool);
    if (problem.count == 0) return {0, 0};
    Vector3 scaled{};
    bool exact = true;
    const auto scaleAt = [&] {
        exact = true;
        for (std::size_t k = 0; k < 3; ++k) {
            scaled[k] = rounding::scaledByPowerOfTwo(at[k], problem.coordinateExponent);
            exact = exact && rounding::scaledByPowerOfTwo(scaled[k], -problem.coordinateExponent) == at[k];
        }
    };
    scaleAt();
    Site site = siteAt(problem, scaled, true);
    if (settle(problem, scaled, site.sums)) {
        scaleAt();
        site = siteAt(problem, scaled);
    }
    double low = site.lowSum, high = site.highSum;
    if (!exact) {
        // The position moved by less than 2^-1074 at the set's scale: its sum by the total weight times that.
        const double moved = up(problem.totalWeight * 0x1p-1074, 1);
        low = std::max(0.0, down(low - moved, 1));
        high = up(high + moved, 1);
    }
    const int sums = -problem.coordinateExponent - problem.weightExponent;
    return {scaledDown(low, sums), scaledUp(high, sums)};
}

ContinuousOptimum continuousOptimum(const PointColumns& points, int dimensions) {
    const ColumnCopy copy = copyOf(points);
    return continuousOptimum(pointsOf(copy, dimensions));
}

SumBracket exactDistanceSum(const PointColumns& points, int dimensions, const Vector3& at) {
    const ColumnCopy copy = copyOf(points);
    return exactDistanceSum(pointsOf(copy, dimensions), at);
}

}  // namespace centroide
