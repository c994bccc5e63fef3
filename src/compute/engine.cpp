#include "compute/engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include "base/location_codes.h"
#include "compute/optimum_pass.h"
#include "compute/pass_pool.h"
#include "compute/rounding.h"

namespace centroide {

namespace {

using rounding::CompensatedSum;

/// Multiplication by 2^e rounded as std::ldexp rounds it, without its call a value: one product
/// by the exact power of two, which rounds the exact result once, to nearest, as ldexp does, below
/// the normal range too (ldexp also rounds such a result once: it moves the exponent, then
/// multiplies by 2^-54). Beyond 2^1023, which only ever scales a subnormal up, two products, each
/// exact. For e from -1074 to 2046.
struct PowerOfTwo {
    double first = 1, second = 1;
    explicit PowerOfTwo(int e)
        : first(rounding::scaledByPowerOfTwo(1.0, std::min(e, 1023))), second(rounding::scaledByPowerOfTwo(1.0, e - std::min(e, 1023))) {}
    double times(double x) const { return second == 1 ? x * first : x * first * second; }
};

/// The shift that keeps a sum of n products w x with w below 2 and |x| at most `largest` finite:
/// each product is below 2 * largest, and n of them below 2^(ilogb(largest) + 2 + bits of n);
/// one bit more for the compensation. 0 for an ordinary set, which so keeps every digit.
int centroidShift(double largest, std::size_t n) {
    if (!(largest > 0 && std::isfinite(largest))) return 0;
    const int headroom = 3 + static_cast<int>(std::bit_width(n));
    return std::max(0, std::ilogb(largest) + headroom - std::numeric_limits<double>::max_exponent + 1);
}

/// The points of a group in pieces of kPassPiece, each summed apart and joined in the pieces'
/// order, on the pool's threads where there is one: the same bits on any number of threads, and
/// for a set of one piece the sums of the points in their order.
struct Pieces {
    std::size_t count = 0, pieces = 1;
    PassPool* pool = nullptr;

    /// part(from, to) for every piece, joined by join(total, part) in order from the first.
    template <class Part, class Piece, class Join>
    Part joined(const Piece& piece, const Join& join) const {
        if (pieces == 1) return piece(0, count);  // no vector, no thread: a small group's way
        std::vector<Part> parts(pieces);
        const std::function<void(std::size_t)> work = [&](std::size_t k) {
            parts[k] = piece(k * kPassPiece, std::min(count, (k + 1) * kPassPiece));
        };
        if (pool != nullptr) {
            pool->run(pieces, work);
        } else {
            for (std::size_t k = 0; k < pieces; ++k) work(k);
        }
        Part total = parts[0];
        for (std::size_t k = 1; k < pieces; ++k) join(total, parts[k]);
        return total;
    }
};

/// The extremes of each coordinate and the largest weight.
struct Extent {
    Vector3 minimum{}, maximum{};
    double largestWeight = 0;
};

/// Each piece starts from the first point and takes only a value strictly beyond the one it
/// holds, as the loop over all points in order does: joined in order so, the first of the
/// extreme values (-0 or 0), and a NaN that comes first, stay what that loop gives.
Extent extentOf(const PointGroup& group, bool spatial, const Pieces& pieces) {
    if (pieces.count == 0) return {};
    const Vector3 first = {group.x[0], group.y[0], spatial ? group.z[0] : 0.0};
    const double* columns[3] = {group.x.data(), group.y.data(), spatial ? group.z.data() : nullptr};
    const std::size_t axes = spatial ? 3 : 2;
    const auto piece = [&](std::size_t from, std::size_t to) {
        Extent e{first, first, 0};
        for (std::size_t a = 0; a < axes; ++a) {
            const double* c = columns[a];
            double low = first[a], high = low;
            for (std::size_t i = from; i < to; ++i) {
                low = c[i] < low ? c[i] : low;
                high = c[i] > high ? c[i] : high;
            }
            e.minimum[a] = low;
            e.maximum[a] = high;
        }
        if (group.weight.empty()) {
            e.largestWeight = 1;
        } else {
            for (std::size_t i = from; i < to; ++i) e.largestWeight = std::max(e.largestWeight, group.weight[i]);
        }
        return e;
    };
    return pieces.joined<Extent>(piece, [](Extent& total, const Extent& part) {
        for (std::size_t a = 0; a < 3; ++a) {
            if (part.minimum[a] < total.minimum[a]) total.minimum[a] = part.minimum[a];
            if (part.maximum[a] > total.maximum[a]) total.maximum[a] = part.maximum[a];
        }
        total.largestWeight = std::max(total.largestWeight, part.largestWeight);
    });
}

/// The compensated sums of the scaled weights and of their products with each scaled coordinate.
struct WeightedSums {
    CompensatedSum weight, axis[3];
};

/// One piece's sums: every weight times `weightScale`, every coordinate of axis a times
/// `axisScale[a]` (where kShifted), added in point order. Without weights each coordinate is
/// added as it is: the product 1 x is exact and its error term 0, which adds nothing.
template <bool kWeighted, bool kShifted, int kAxes>
[[gnu::always_inline]] inline WeightedSums sumPiece(const PointGroup& group, std::size_t from, std::size_t to,
                                                    const PowerOfTwo& weightScale, const PowerOfTwo* axisScale) {
    WeightedSums out;
    const double* columns[3] = {group.x.data(), group.y.data(), group.z.data()};
    for (std::size_t i = from; i < to; ++i) {
        const double w = kWeighted ? weightScale.times(group.weight[i]) : 1.0;
        out.weight.add(w);
        for (int a = 0; a < kAxes; ++a) {
            const double v = kShifted ? axisScale[a].times(columns[a][i]) : columns[a][i];
            if constexpr (kWeighted) {
                out.axis[a].addProduct(w, v);
            } else {
                out.axis[a].add(v);
            }
        }
    }
    return out;
}

/// One piece's sums over the group's axes (none on the Earth, where only the weight is wanted).
template <bool kWeighted, bool kShifted>
[[gnu::always_inline]] inline WeightedSums sumPieceOver(const PointGroup& group, int axes, std::size_t from, std::size_t to,
                                                        const PowerOfTwo& weightScale, const PowerOfTwo* axisScale) {
    switch (axes) {
        case 0:
            return sumPiece<kWeighted, false, 0>(group, from, to, weightScale, axisScale);
        case 2:
            return sumPiece<kWeighted, kShifted, 2>(group, from, to, weightScale, axisScale);
        default:
            return sumPiece<kWeighted, kShifted, 3>(group, from, to, weightScale, axisScale);
    }
}

template <bool kWeighted, bool kShifted>
WeightedSums sumPiece(const PointGroup& group, int axes, std::size_t from, std::size_t to, const PowerOfTwo& weightScale,
                      const PowerOfTwo* axisScale) {
    return sumPieceOver<kWeighted, kShifted>(group, axes, from, to, weightScale, axisScale);
}

#if defined(__x86_64__)
/// The weighted sums built for processors with FMA: each product's error term in one instruction
/// rather than a call to fma (and the registers saved round it), the same exact error either way.
template <bool kShifted>
__attribute__((target("fma"))) WeightedSums weightedPieceWithFma(const PointGroup& group, int axes, std::size_t from, std::size_t to,
                                                                 const PowerOfTwo& weightScale, const PowerOfTwo* axisScale) {
    return sumPieceOver<true, kShifted>(group, axes, from, to, weightScale, axisScale);
}
bool hasFma() {
    static const bool has = __builtin_cpu_supports("fma");
    return has;
}
#endif

/// The sums over every piece, joined in order: each piece's sum added with compensation and its
/// correction carried, so that the join loses next to nothing of what the pieces kept.
WeightedSums weightedSums(const PointGroup& group, int axes, int weightExponent, const int* shifts, const Pieces& pieces) {
    const PowerOfTwo weightScale(-weightExponent);
    const PowerOfTwo axisScale[3] = {PowerOfTwo(-shifts[0]), PowerOfTwo(-shifts[1]), PowerOfTwo(-shifts[2])};
    const bool weighted = !group.weight.empty(), shifted = shifts[0] != 0 || shifts[1] != 0 || shifts[2] != 0;
    const auto piece = [&](std::size_t from, std::size_t to) {
#if defined(__x86_64__)
        if (weighted && hasFma()) {
            return shifted ? weightedPieceWithFma<true>(group, axes, from, to, weightScale, axisScale)
                           : weightedPieceWithFma<false>(group, axes, from, to, weightScale, axisScale);
        }
#endif
        if (weighted) {
            return shifted ? sumPiece<true, true>(group, axes, from, to, weightScale, axisScale)
                           : sumPiece<true, false>(group, axes, from, to, weightScale, axisScale);
        }
        return shifted ? sumPiece<false, true>(group, axes, from, to, weightScale, axisScale)
                       : sumPiece<false, false>(group, axes, from, to, weightScale, axisScale);
    };
    const auto join = [](CompensatedSum& into, const CompensatedSum& part) {
        into.add(part.sum);
        into.correction += part.correction;
    };
    return pieces.joined<WeightedSums>(piece, [&](WeightedSums& total, const WeightedSums& part) {
        join(total.weight, part.weight);
        for (int a = 0; a < 3; ++a) join(total.axis[a], part.axis[a]);
    });
}

bool allFinite(const Vector3& v) {
    return std::all_of(v.begin(), v.end(), [](double c) { return std::isfinite(c); });
}

/// The report has digits for finite values only: an unproved (infinite) radius fails the group
/// as an overflow does, rather than leaving the report without a number.
bool finiteOptimum(const ContinuousOptimum& o) {
    return allFinite(o.point) && std::isfinite(o.lower) && std::isfinite(o.upper) && std::isfinite(o.radius) && allFinite(o.from) &&
           allFinite(o.to);
}

std::size_t repetitions(const PointGroup& group, std::size_t i) {
    return group.weight.empty() ? 1 : static_cast<std::size_t>(group.weight[i]);
}

/// `value` moved up by `steps` doubles.
double stepsUp(double value, int steps) {
    for (; steps > 0; --steps) value = std::nextafter(value, std::numeric_limits<double>::infinity());
    return value;
}

/// At most the distance from `grid` to the region of minimisers over X and Y: the ball of the
/// radius around the point, or the segment. The distance is measured on differences of exact
/// doubles, and what the roundings after them may have added is taken off, so that the figure
/// never claims the grid point farther than it is. An unproved (infinite) radius leaves 0,
/// which is true of any point.
double distanceBelow(const Vector3& grid, const ContinuousOptimum& o) {
    // A segment's radius is its half length, which the distance to the segment already holds.
    double reach = 0, slack = 0, radius = 0;
    if (o.segment) {
        // Measured from `from`, so that the coordinates' own size brings in no rounding: any
        // parameter in [0, 1] gives a point of the segment, and a rounded one only moves the
        // measured point along it, by a few units of 2^-53 of the two lengths below, which
        // 2^-48 of them covers.
        const double vx = grid[0] - o.from[0], vy = grid[1] - o.from[1];
        const double wx = o.to[0] - o.from[0], wy = o.to[1] - o.from[1];
        const double length2 = wx * wx + wy * wy;
        const double t = length2 > 0 ? std::clamp((vx * wx + vy * wy) / length2, 0.0, 1.0) : 0.0;
        reach = std::hypot(vx - t * wx, vy - t * wy);
        slack = 0x1p-48 * (std::hypot(vx, vy) + std::hypot(wx, wy));
    } else {
        // Each difference rounds by at most 2^-53 of itself and hypot by less than an ulp:
        // together below 4 units of 2^-53 of the distance, and 8 are taken off.
        reach = std::hypot(grid[0] - o.point[0], grid[1] - o.point[1]);
        slack = 0x1p-50 * reach;
        radius = o.radius;
    }
    // The last subtraction's rounding is the one step down.
    const double below = (reach - slack) - radius;
    if (std::isnan(below)) return below;  // a point the optimum could not place: the group fails
    return below > 0 ? std::nextafter(below, 0.0) : 0.0;
}

/// At least (sum - lower) / lower, the relative excess of a sum of at most `sum` over the least
/// sum, which is at least `lower`. The subtraction and the division each round by at most
/// 2^-53 of their result, and each step up adds more than that: three steps cover both. A sum
/// at most the lower bound is the least itself; over a lower bound of 0 the excess is
/// unbounded (a least sum of 0 makes any positive sum infinitely far above it).
double excessAbove(double sum, double lower) {
    if (sum <= lower) return 0;
    if (!(lower > 0)) return std::numeric_limits<double>::infinity();
    return stepsUp((sum - lower) / lower, 3);
}

}  // namespace

bool hasWholeWeights(const PointGroup& group) {
    return std::all_of(group.weight.begin(), group.weight.end(),
                       [](double w) { return std::isfinite(w) && w >= 1 && w == std::floor(w) && w < 0x1p53; });
}

PointColumns repeatedSingles(const PointGroup& group) {
    if (!hasWholeWeights(group)) raiseError(error::kIllegalCall);
    const bool spatial = !group.zs.empty();
    // Compared before adding: a weight up to 2^53 would wrap the total round after a few
    // thousand points and leave the vectors short of the copy below.
    constexpr std::size_t kLimit = std::numeric_limits<int>::max();
    std::size_t total = 0;
    for (std::size_t i = 0; i < group.xs.size(); ++i) {
        const std::size_t count = repetitions(group, i);
        if (count > kLimit - total) raiseError(error::kSubscript);
        total += count;
    }
    PointColumns points;
    points.x.resize(total);
    points.y.resize(total);
    points.z.resize(total);
    std::size_t at = 0;
    for (std::size_t i = 0; i < group.xs.size(); ++i) {
        for (std::size_t k = repetitions(group, i); k > 0; --k, ++at) {
            points.x[at] = group.xs[i];
            points.y[at] = group.ys[i];
            points.z[at] = spatial ? group.zs[i] : 0;
        }
    }
    points.count = static_cast<int>(total);
    return points;
}

PointColumns singlesWithCopies(const PointGroup& group) {
    if (!hasWholeWeights(group)) raiseError(error::kIllegalCall);
    PointColumns points;
    points.x = group.xs;
    points.y = group.ys;
    points.z = group.zs.empty() ? std::vector<SingleReal>(group.xs.size(), 0) : group.zs;
    points.count = static_cast<int>(group.xs.size());
    if (group.weight.empty()) return points;
    // A weight is the length of a run of copies: the memory of one point, additions counted in
    // an int (the readers refuse a weight beyond that, naming its row), the total in 64 bits.
    points.copies.reserve(group.weight.size());
    std::int64_t total = 0;
    for (const double w : group.weight) {
        if (w > static_cast<double>(kMostCopies)) raiseError(error::kIllegalCall);
        points.copies.push_back(static_cast<int>(w));
        total += points.copies.back();
        if (total > (std::int64_t{1} << 62)) raiseError(error::kSubscript);
    }
    return points;
}

SingleStatistics singleStatisticsOf(const PointColumns& points, int dimensions, std::uint16_t& locationCode) {
    const bool spatial = dimensions == 3;
    SingleStatistics s;
    s.centroid = centroidOf(points, spatial, spatial ? kSpatialStatisticsCodes : kPlanarStatisticsCodes, locationCode);
    locationCode = spatial ? location::kSpatialExtremes : location::kPlanarExtremes;
    s.extremes = extremesOf(points, spatial);
    return s;
}

SearchProblem searchProblemOf(PointColumns points, const SingleStatistics& statistics, SingleReal step) {
    SearchProblem problem;
    problem.points = std::move(points);
    problem.centroidX = statistics.centroid.x;
    problem.centroidY = statistics.centroid.y;
    problem.minX = statistics.extremes.minX;
    problem.maxX = statistics.extremes.maxX;
    problem.minY = statistics.extremes.minY;
    problem.maxY = statistics.extremes.maxY;
    problem.increment = step;
    return problem;
}

SearchResult gridSearch(const SearchProblem& problem, int dimensions, const EngineOptions& options, std::uint16_t& locationCode) {
    const SearchCodes& codes = dimensions == 3 ? kSpatialSearchCodes : kPlanarSearchCodes;
    return fastSearch(problem, codes, locationCode, options.progress, options.threads, options.threadStarter);
}

OptimumPoints optimumPointsOf(const PointGroup& group, int dimensions) {
    OptimumPoints points;
    points.dimensions = dimensions;
    points.x = group.x.data();
    points.y = group.y.data();
    points.z = dimensions == 3 ? group.z.data() : nullptr;
    points.weight = group.weight.empty() ? nullptr : group.weight.data();
    points.count = group.x.size();
    return points;
}

ContinuousOptimum weightedOptimum(const PointGroup& group, int dimensions) { return continuousOptimum(optimumPointsOf(group, dimensions)); }

GridOutcome gridOutcomeOf(const SearchResult& search, const PointGroup& group, const ContinuousOptimum& o, const EngineOptions& options) {
    GridOutcome outcome;
    outcome.search = search;
    const Vector3 grid = {search.bestX, search.bestY, 0};
    outcome.distanceToOptimum = distanceBelow(grid, o);
    const SumBracket atGrid = exactDistanceSum(optimumPointsOf(group, 2), grid);
    outcome.exactSum = atGrid;
    outcome.excess = excessAbove(atGrid.upper, o.lower);
    if (options.countTies) {
        outcome.ties = search.ties;  // counted in the search's own pass
    }
    return outcome;
}

EarthResult earthResultOf(const PointGroup& group) {
    const GeographicPoints points{group.x, group.y, group.weight};
    EarthResult earth;
    earth.centroid = geodesicCentroid(points);
    earth.extremes = geodesicExtremes(points);
    earth.optimum = geodesicOptimum(points);
    return earth;
}

GroupMeasures groupMeasures(const PointGroup& group, int dimensions, PassPool* pool, SearchObserver* progress) {
    GroupMeasures out;
    const std::size_t count = group.x.size();
    const bool spatial = dimensions == 3;
    const Pieces pieces{count, passPieces(count), pool};
    const Extent extent = extentOf(group, spatial, pieces);
    out.minimum = extent.minimum;
    out.maximum = extent.maximum;
    if (progress) progress->passDone();
    // The weights scaled by a power of two to below 2, which is exact: neither their sum nor a
    // product with a coordinate overflows where the true centroid is finite, and the quotient
    // keeps its digits. The coordinates shifted down only where their sum could overflow.
    const double largestWeight = extent.largestWeight;
    const int weightExponent = largestWeight > 0 && std::isfinite(largestWeight) ? std::ilogb(largestWeight) : 0;
    int shifts[3] = {0, 0, 0};
    for (std::size_t a = 0; a < (spatial ? 3u : 2u); ++a) {
        shifts[a] = centroidShift(std::max(std::fabs(extent.minimum[a]), std::fabs(extent.maximum[a])), count);
    }
    const int axes = group.geographic ? 0 : (spatial ? 3 : 2);
    const WeightedSums sums = weightedSums(group, axes, weightExponent, shifts, pieces);
    const double scaledTotal = sums.weight.value();
    out.totalWeight = rounding::scaledByPowerOfTwo(scaledTotal, weightExponent);
    if (count > 0) {
        for (int a = 0; a < axes; ++a) {
            out.centroid[static_cast<std::size_t>(a)] = rounding::scaledByPowerOfTwo(sums.axis[a].value() / scaledTotal, shifts[a]);
        }
    }
    return out;
}

GroupResult analyseGroup(const PointGroup& group, int dimensions, const EngineOptions& options, std::uint16_t& locationCode) {
    GroupResult result;
    result.name = group.name;
    result.count = group.x.size();
    const bool spatial = dimensions == 3;

    // Over many points the passes, the optimum's too, share the processors the search may use;
    // a group of one piece starts no thread.
    const std::size_t pieces = passPieces(result.count);
    std::optional<PassPool> pool;
    PassPool* threads = nullptr;
    const auto startPool = [&] {
        const int workers = pieces > 1 ? workersFor(options.threads, options.threadStarter) : 1;
        if (workers > 1) threads = &pool.emplace(std::min<int>(workers, static_cast<int>(pieces)), options.threadStarter);
    };
    startPool();
    const auto passDone = [&] {
        if (options.progress) options.progress->passDone();
    };
    const GroupMeasures measures = groupMeasures(group, dimensions, threads, options.progress);
    result.totalWeight = measures.totalWeight;
    result.minimum = measures.minimum;
    result.maximum = measures.maximum;
    if (group.geographic && result.count > 0) {
        // On the Earth the plane's centroid, extremes and grid have no meaning in degrees; any
        // failure is the report's own, with no line of the screens behind it.
        locationCode = location::kReportResults;
        EarthResult& earth = result.earth.emplace(earthResultOf(group));
        result.centroid = {earth.centroid.point.longitude, earth.centroid.point.latitude, 0};
        result.minimum = {earth.extremes.west, earth.extremes.south, 0};
        result.maximum = {earth.extremes.east, earth.extremes.north, 0};
        passDone();
        if (!std::isfinite(result.totalWeight)) raiseError(error::kOverflow);
        return result;
    }
    result.centroid = measures.centroid;
    passDone();
    // These digits are the report's own, in double and with no line of the screens behind them.
    if (!std::isfinite(result.totalWeight) || !allFinite(result.centroid)) {
        locationCode = location::kReportResults;
        raiseError(error::kOverflow);
    }

    std::optional<SearchProblem> problem;
    if (!group.xs.empty()) {
        PointColumns singles = singlesWithCopies(group);
        passDone();
        result.singles = singleStatisticsOf(singles, dimensions, locationCode);
        passDone();
        if (options.step) problem = searchProblemOf(std::move(singles), *result.singles, *options.step);
    }
    std::optional<SearchResult> search;
    if (problem) {
        // The search starts threads of its own and joins every thread of the starter at its end:
        // the pool's would wait there for ever.
        threads = nullptr;
        pool.reset();
        search = gridSearch(*problem, dimensions, options, locationCode);
        startPool();
    }

    if (result.count > 0) {
        OptimumPoints plane = optimumPointsOf(group, 2);
        plane.threads = options.threads;
        plane.threadStarter = options.threadStarter;
        plane.pool = threads;
        result.plane = continuousOptimum(plane);
        if (spatial) {
            OptimumPoints space = plane;
            space.dimensions = 3;
            space.z = group.z.data();
            result.space = continuousOptimum(space);
        }
    }
    if (search) result.grid = gridOutcomeOf(*search, group, result.plane, options);
    // A sum of distances beyond the largest double, or a point the optimum could not place. An
    // infinite excess is a true figure (the lower bound is 0), which the report shows as such.
    if (!finiteOptimum(result.plane) || (result.space && !finiteOptimum(*result.space)) ||
        (result.grid && !(std::isfinite(result.grid->distanceToOptimum) && !std::isnan(result.grid->excess)))) {
        locationCode = location::kReportResults;
        raiseError(error::kOverflow);
    }
    return result;
}

EngineResult analysePointSet(const PointSet& set, const EngineOptions& options, std::uint16_t& locationCode) {
    EngineResult result;
    result.dimensions = set.dimensions;
    for (const PointGroup& group : set.groups) result.groups.push_back(analyseGroup(group, set.dimensions, options, locationCode));
    return result;
}

}  // namespace centroide
