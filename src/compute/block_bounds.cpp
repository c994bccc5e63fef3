#include "compute/block_bounds.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "compute/block_bounds_paths.h"
#include "compute/distance_kernel.h"
#include "compute/rounding.h"

namespace centroide {

namespace {

using rounding::halfUnitOfSingleBinade;

/// The distance from (px, py) to the farthest corner of the rectangle [xa, xb] x [ya, yb].
double farthestDistance(double px, double py, double xa, double xb, double ya, double yb) {
    const double fx = std::max(std::fabs(px - xa), std::fabs(px - xb));
    const double fy = std::max(std::fabs(py - ya), std::fabs(py - yb));
    return std::sqrt(fx * fx + fy * fy);
}

/// The distance from (px, py) to the nearest point of the rectangle, in double.
double nearestDistance(double px, double py, double xa, double xb, double ya, double yb) {
    const double ex = std::max({xa - px, px - xb, 0.0}), ey = std::max({ya - py, py - yb, 0.0});
    return std::sqrt(ex * ex + ey * ey);
}

// The bounds make a few double distances a run, then add them up in run order. Where the
// processor has AVX2 or AVX-512 the distances are made four or eight runs at a time, by the same
// operations on the same values (no contraction: the build forbids it), and added up in the same
// order: every bound has the same bits on every path, and the proofs below hold for all.
constexpr int kChunk = 64;

/// The path's forms of farthestDistance, nearestDistance and the centre's distances over runs
/// [from, from + count), count <= kChunk (portable: none).
struct ChunkDistances {
    void (*farthest)(const double*, const double*, int, const BlockCorners&, double*);
    void (*nearest)(const double*, const double*, int, const BlockCorners&, double*);
    void (*centre)(const double*, const double*, int, double, double, double*, double*);
};

const ChunkDistances* chunkDistances() {
    static constexpr ChunkDistances avx2{bound_paths::farthestDistancesAvx2, bound_paths::nearestDistancesAvx2,
                                         bound_paths::centreDistancesAvx2};
    static constexpr ChunkDistances avx512{bound_paths::farthestDistancesAvx512, bound_paths::nearestDistancesAvx512,
                                           bound_paths::centreDistancesAvx512};
    switch (kernelPath()) {
        case KernelPath::wide:
            return &avx512;
        case KernelPath::vector:
            return &avx2;
        case KernelPath::portable:
            break;
    }
    return nullptr;
}

enum class Distance { nearest, farthest };

/// Calls each(i, distance) for the runs in order (or from the last, backwards), with the
/// distance of run i to the block as the scalar functions make it: on the vector path a chunk of
/// runs at a time.
template <Distance kind, bool backwards = false, typename Each>
void forEachRunDistance(const BoundPoints& points, const BlockCorners& block, Each each) {
    const int count = static_cast<int>(points.runs.size());
    const ChunkDistances* paths = chunkDistances();
    if (paths == nullptr) {
        for (int k = 0; k < count; ++k) {
            const int i = backwards ? count - 1 - k : k;
            const PointRun& run = points.runs[static_cast<std::size_t>(i)];
            each(static_cast<std::size_t>(i), kind == Distance::nearest
                                                  ? nearestDistance(run.xd, run.yd, block.xa, block.xb, block.ya, block.yb)
                                                  : farthestDistance(run.xd, run.yd, block.xa, block.xb, block.ya, block.yb));
        }
        return;
    }
    double chunk[kChunk];
    const int chunks = (count + kChunk - 1) / kChunk;
    for (int c = 0; c < chunks; ++c) {
        const int from = (backwards ? chunks - 1 - c : c) * kChunk;
        const int inChunk = std::min(kChunk, count - from);
        (kind == Distance::nearest ? paths->nearest : paths->farthest)(points.xs.data() + from, points.ys.data() + from, inChunk, block,
                                                                       chunk);
        for (int k = 0; k < inChunk; ++k) {
            const int at = backwards ? inChunk - 1 - k : k;
            each(static_cast<std::size_t>(from + at), chunk[at]);
        }
    }
}

}  // namespace

BoundPoints boundPointsOf(const PointColumns& points, const std::function<void()>& passDone) {
    BoundPoints bounding;
    const int listed = points.count;
    const std::int64_t n = totalCount(points);
    bounding.count = n;
    // Rounding: each single distance is within half a unit of the exact one (plus 2^-62 of it
    // for the extended evaluation), and each of the n - 1 additions adds at most half a unit of
    // its result, which is at most the sum of the points' largest distances grown by this factor.
    bounding.growth = 1 + (n + 4) * 0x1p-24 + 0x1p-40;
    std::vector<PointRun>& runs = bounding.runs;
    const auto repeatsTheOneBefore = [&](int i) {
        const auto at = static_cast<std::size_t>(i);
        return i > 0 && std::bit_cast<std::uint32_t>(points.x[at]) == std::bit_cast<std::uint32_t>(points.x[at - 1]) &&
               std::bit_cast<std::uint32_t>(points.y[at]) == std::bit_cast<std::uint32_t>(points.y[at - 1]);
    };
    // Counted first: over millions of points, vectors grown as they go would copy and fault
    // in several times the memory they end with.
    std::size_t runCount = 0;
    for (int i = 0; i < listed; ++i) runCount += repeatsTheOneBefore(i) ? 0 : 1;
    runs.reserve(runCount);
    for (int i = 0; i < listed; ++i) {
        const auto at = static_cast<std::size_t>(i);
        const SingleReal x = points.x[at], y = points.y[at];
        // A run holds at most kMostCopies: two runs at one place add the same distance in turn.
        if (repeatsTheOneBefore(i) && runs.back().count <= kMostCopies - points.copiesOf(at)) runs.back().count += points.copiesOf(at);
        else runs.push_back({x, y, x, y, points.copiesOf(at)});
    }
    if (passDone) passDone();
    bounding.weights.reserve(runCount);
    bounding.xs.reserve(runCount);
    bounding.ys.reserve(runCount);
    bounding.counts.reserve(runCount);
    // The allowance below adds half a unit of each point's largest distance, and of each partial
    // sum from the second on: the distance at position p (from 1) enters 1 + n - max(p, 2) + 1 of
    // them, n for the first and n + 2 - p after it. A run's weight is the sum over its positions
    // (integers, exact in double).
    double first = 1;
    for (const PointRun& run : runs) {
        const double m = run.count, last = first + m - 1;
        bounding.weights.push_back(m * (n + 2) - 0.5 * m * (first + last) - (first == 1 ? 1 : 0));
        bounding.weightSum += bounding.weights.back();
        first = last + 1;
        bounding.xs.push_back(run.xd);
        bounding.ys.push_back(run.yd);
        bounding.counts.push_back(m);
    }
    return bounding;
}

/// A lower bound of the exact distance sum over the rectangle, the greater of two, as
/// computed in double and before the allowance for the float rounding of the sums:
/// - the exact distance sum to the rectangle itself (each point to its nearest point of it);
/// - convexity: the exact sum T is convex, so T(g) >= T(c) + s . (g - c) for the centre c and
///   a subgradient s (the sum of unit vectors from the points to c, 0 for a point at c), which
///   is at least T(c) - |sx| hx - |sy| hy over the rectangle; tight near the optimum.
/// Their own double rounding is taken off here: each distance is within 4 * 2^-53 of its
/// exact value and the sums of n of them within (n - 1) * 2^-53 more, under (n + 8) * 2^-52
/// in all. Each component of a unit vector is off by at most 6 * 2^-53 (cx - px is rounded,
/// then the square, the sum, the root, its inverse and the product), and a double sum of n of
/// them, each at most 1, by n * (n - 1) * 2^-53 more: the subgradient's components are within
/// (n^2 + 5n) * 2^-53 of the exact ones, and (n^2 + 4n + 8) * 2^-52 (hx + hy) covers that
/// and the products' rounding.
ExactBounds exactBounds(const BoundPoints& points, const BlockCorners& block) {
    const auto [xa, xb, ya, yb] = block;
    // The centre as computed may be off the middle by a rounding: the half sides cover
    // the rectangle from wherever it is.
    const double cx = 0.5 * (xa + xb), cy = 0.5 * (ya + yb);
    const double hx = std::max(cx - xa, xb - cx) * (1 + 0x1p-50), hy = std::max(cy - ya, yb - cy) * (1 + 0x1p-50);
    double toRect = 0, toCentre = 0, slopeX = 0, slopeY = 0, curvature = 0, atCentre = 0, weighted = 0;
    // A run of m points counts m times: one more rounding a term, which the allowances
    // below cover twice over.
    const int runCount = static_cast<int>(points.runs.size());
    const ChunkDistances* paths = chunkDistances();
    double nearest[kChunk], distances[kChunk], inverses[kChunk];
    for (int from = 0; from < runCount; from += kChunk) {
        const int count = std::min(kChunk, runCount - from);
        if (paths != nullptr) {
            paths->nearest(points.xs.data() + from, points.ys.data() + from, count, block, nearest);
            paths->centre(points.xs.data() + from, points.ys.data() + from, count, cx, cy, distances, inverses);
        } else {
            for (int k = 0; k < count; ++k) {
                const PointRun& run = points.runs[static_cast<std::size_t>(from + k)];
                nearest[k] = nearestDistance(run.xd, run.yd, xa, xb, ya, yb);
                const double dx = cx - run.xd, dy = cy - run.yd;
                distances[k] = std::sqrt(dx * dx + dy * dy);
                inverses[k] = 1 / distances[k];
            }
        }
        for (int k = 0; k < count; ++k) {
            const auto i = static_cast<std::size_t>(from + k);
            const double m = points.counts[i], d = distances[k];
            toRect += m * nearest[k];
            toCentre += m * d;
            weighted += points.weights[i] * d;
            if (d == 0) atCentre += m;
            if (d > 0) {
                const double inverse = inverses[k];
                curvature += m * inverse;
                slopeX += m * ((cx - points.xs[i]) * inverse);
                slopeY += m * ((cy - points.ys[i]) * inverse);
            }
        }
    }
    const double n = points.count;
    const double relative = 1 - (n + 8) * 0x1p-52;
    const double byRect = toRect * relative;
    const double byConvexity =
        toCentre * relative - (std::fabs(slopeX) * hx + std::fabs(slopeY) * hy) * (1 + 0x1p-40) - (n * n + 4 * n + 8) * 0x1p-52 * (hx + hy);
    // Each distance is at most d + u . e + |e|^2 / (2 d) at the offset e from the centre (the
    // square root of d^2 + 2 d u . e + |e|^2 is at most d plus half the rest over d), and |e|
    // from a point at the centre. Rounded as it comes: it only chooses how a block is evaluated.
    const double ceiling = toCentre + std::fabs(slopeX) * hx + std::fabs(slopeY) * hy + 0.5 * curvature * (hx * hx + hy * hy) +
                           atCentre * std::sqrt(hx * hx + hy * hy);
    ExactBounds bounds{std::max(byRect, byConvexity), ceiling};
    bounds.weighted = weighted;
    bounds.halfDiagonal = std::sqrt(hx * hx + hy * hy);
    bounds.centreOffset = (std::fabs(cx) + std::fabs(cy)) * 0x1p-51;
    bounds.pointAtCentre = atCentre > 0;
    return bounds;
}

double exactLowerBound(const BoundPoints& points, const BlockCorners& block) { return exactBounds(points, block).lower; }

/// What the float sum of a grid point of the rectangle can fall below its exact sum: half a
/// unit of each stored distance, at most its largest over the rectangle, and of each partial
/// sum, at most the sum of those largest distances grown by the rounding; plus the extended
/// evaluation's own relative error and the subnormal half units.
double roundingAllowance(const BoundPoints& points, const BlockCorners& block, double exact) {
    double farthest = 0, rounding = 0;
    bool first = true;
    const double inverseGrowth = 1 / points.growth;
    // The value walked at the k-th point of a run, computed the same way wherever it is needed,
    // so that it grows with k.
    const auto valueAt = [&](double k, double largest) { return (farthest + k * largest) * points.growth; };
    forEachRunDistance<Distance::farthest>(points, block, [&](std::size_t i, double farthestOfRun) {
        const PointRun& run = points.runs[i];
        const double largest = farthestOfRun * (1 + 0x1p-50);
        const int from = first ? 2 : 1;
        first = false;
        if (largest > 0) {
            rounding += run.count * halfUnitOfSingleBinade(largest);
            // The partial sums after the k-th point of the run are at most valueAt(k): their half
            // units are taken a binade at a time. The binade's last k is estimated from where the
            // binade ends (as a rule exactly: the quotient is rounded), and that k's own value
            // is looked at: where it lies beyond the binade, the k before it is taken, so that
            // every k counted has the half unit of its own value.
            double perPoint = 0;  // made where a run has more than one partial sum in it
            for (int k = from; k <= run.count;) {
                const double half = halfUnitOfSingleBinade(valueAt(k, largest));
                if (k == run.count) {  // one partial sum left (a lone point): its binade's end is not needed
                    rounding += half;
                    break;
                }
                if (perPoint == 0) perPoint = 1 / largest;
                const double top = half * 0x1p25;  // the binade of the value ends there
                const double estimate = std::floor((top * inverseGrowth - farthest) * perPoint);
                const double bounded = estimate >= 0 ? std::min(estimate, 1e9) : 0;  // not a NaN either
                int last = std::clamp(static_cast<int>(bounded), k, run.count);
                while (last > k && halfUnitOfSingleBinade(valueAt(last, largest)) != half) --last;
                rounding += (last - k + 1) * half;
                k = last + 1;
            }
        }
        farthest += run.count * largest;
    });
    return exact * 0x1p-61 + rounding + points.count * 0x1p-149;
}

/// The allowance as roundingAllowance computes it, A, from above and from below without a
/// square root a point. Its terms are m halfUnitOfSingleBinade(L) for each run (L its largest distance as
/// computed) and, for each partial sum k >= 2, the half unit of the value it walks, V_k, the
/// sums of the L up to k grown by `growth`. With w_p the weight of position p (boundPointsOf),
/// sum_r m L + sum_k V_k lies between sum_p w_p L_p and growth times it, up to the roundings of
/// the walk, a relative (2n + 4) 2^-53.
/// - From above: halfUnitOfSingleBinade(x) <= x 2^-24 + 2^-150. L_p as computed is at most the exact
///   farthest distance grown by 2^-49, and that is at most the distance to the computed centre
///   plus the half diagonal (the half sides cover the rectangle from the centre), each computed
///   here within 2^-50. So A <= 2^-24 growth (Q + H W) + 2n 2^-150 + n 2^-149 + exact 2^-61
///   with Q the weighted distances to the centre as summed (within (n + 2) 2^-52), H the half
///   diagonal, W the weights' sum, and the roundings of A's own sums, 2n 2^-52 relative;
///   (n + 64) 2^-45 relative covers every one of these relative errors and the few here.
/// - From below: halfUnitOfSingleBinade(x) >= x 2^-25 for every x > 0, and the walk gives each partial
///   sum the half unit of its own value. The farthest distance is at least the one to the middle of the rectangle, which the
///   computed centre is off by at most (|cx| + |cy|) 2^-52; the distance to the centre as
///   computed is within 2^-50. So A >= 2^-25 (Q - offset W) less the same relative errors,
///   when the exact bound is not negative and no point is at the centre (only there can L be 0,
///   where the walk skips the run's partial sums).
AllowanceRange allowanceRange(const BoundPoints& points, const ExactBounds& bounds, double exact) {
    const double n = points.count;
    const double relative = (n + 64) * 0x1p-45;
    const double high = (0x1p-24 * points.growth * (bounds.weighted + bounds.halfDiagonal * points.weightSum) + n * 0x1p-147 +
                         std::max(exact, 0.0) * 0x1p-60) *
                        (1 + relative);
    if (exact < 0 || bounds.pointAtCentre) return {-std::numeric_limits<double>::infinity(), high};
    const double low =
        std::max(0x1p-25 * (bounds.weighted * (1 - relative) - bounds.centreOffset * points.weightSum) * (1 - relative), 0.0);
    return {low, high};
}

/// A lower bound of the float sum itself. Rounding to single and single addition never
/// decrease when their operands grow, so with f_i a lower bound of point i's stored distance
/// over the rectangle, the f_i added in point order as the search adds the distances give at
/// most the float sum of every grid point in it. f_i is the distance to the rectangle made
/// smaller by 2^-49 of itself, which covers its own double rounding and the extended
/// evaluation's, then rounded to single as a stored distance is. Where a point's distance is
/// the same single all over the rectangle (a far point, coordinates near the end of the
/// range) this is that grid point's float sum to the last bit.
SingleReal floatLowerBound(const BoundPoints& points, const BlockCorners& block, SingleReal* runLowers, FirstTerm* first) {
    SingleReal sum = 0;
    if (runLowers == nullptr) {
        forEachRunDistance<Distance::nearest>(points, block, [&](std::size_t i, double nearest) {
            const int times = points.runs[i].count;
            const auto value = static_cast<SingleReal>(nearest * (1 - 0x1p-49));
            if (i == 0 && first != nullptr) {
                // The same term added the same times to 0 gives the same sum: taken from
                // `first`, it has the bits it would have here.
                if (std::bit_cast<std::uint32_t>(value) != std::bit_cast<std::uint32_t>(first->term)) {
                    first->term = value;
                    first->sum = times == 1 ? value : repeatedSum(0, value, times);
                }
                sum = first->sum;
                return;
            }
            sum = times == 1 ? value + sum : repeatedSum(sum, value, times);
        });
        return sum;
    }
    // The terms first, then their sum in the same order: the sum stays out of memory.
    forEachRunDistance<Distance::nearest>(
        points, block, [runLowers](std::size_t i, double nearest) { runLowers[i] = static_cast<SingleReal>(nearest * (1 - 0x1p-49)); });
    for (std::size_t i = 0; i < points.runs.size(); ++i) {
        const int times = points.runs[i].count;
        sum = times == 1 ? runLowers[i] + sum : repeatedSum(sum, runLowers[i], times);
    }
    return sum;
}

namespace {

/// A run's float lower bound, its count times, into the tails from the last point backwards.
/// The float lower bounds of floatLowerBound, each at most the point's stored distance from any
/// grid point of the block, are summed from the last point in double: a sum of up to n of them
/// is within (n - 1) 2^-53 of the exact one relatively, and lowering it by (n + 2) 2^-52 leaves
/// it below the exact one after its own rounding too.
struct TailSums {
    double lowering;
    double sum = 0;
    int k;
    double* tail;
    void add(SingleReal lower, int times) {
        for (int m = 0; m < times; ++m) {
            sum += lower;
            tail[--k] = sum * lowering;
        }
    }
};

TailSums tailSumsOf(const BoundPoints& points, double* tail) {
    // Only for points gone through one by one, as many as an int counts.
    const auto n = static_cast<int>(points.count);
    tail[n] = 0;
    return {1 - (n + 2) * 0x1p-52, 0, n, tail};
}

}  // namespace

void tailLowerBounds(const BoundPoints& points, const BlockCorners& block, double* tail) {
    TailSums sums = tailSumsOf(points, tail);
    forEachRunDistance<Distance::nearest, true>(points, block, [&](std::size_t i, double nearest) {
        sums.add(static_cast<SingleReal>(nearest * (1 - 0x1p-49)), points.runs[i].count);
    });
}

void tailLowerBounds(const BoundPoints& points, const SingleReal* runLowers, double* tail) {
    TailSums sums = tailSumsOf(points, tail);
    for (std::size_t i = points.runs.size(); i-- > 0;) sums.add(runLowers[i], points.runs[i].count);
}

/// An upper bound of the float sum over the rectangle, the same way from above: infinite
/// where some grid point's distance or partial sum might pass the single range.
SingleReal floatUpperBound(const BoundPoints& points, const BlockCorners& block) {
    SingleReal sum = 0;
    forEachRunDistance<Distance::farthest>(points, block, [&](std::size_t i, double farthest) {
        const int times = points.runs[i].count;
        const auto value = static_cast<SingleReal>(farthest * (1 + 0x1p-49));
        sum = times == 1 ? value + sum : repeatedSum(sum, value, times);
    });
    return sum;
}

}  // namespace centroide
