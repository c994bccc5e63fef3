#include "compute/engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "base/location_codes.h"
#include "compute/rounding.h"

namespace centroide {

namespace {

using rounding::CompensatedSum;

/// The weighted centroid of one axis from sums over weights already scaled below 2: the
/// values are scaled down by a power of two only where their sum could overflow, so an ordinary
/// set keeps every digit, and the centroid of values near the largest double stays finite.
double weightedMean(const std::vector<double>& values, const std::vector<double>& weights, double totalWeight) {
    double largest = 0;
    for (double v : values) largest = std::max(largest, std::fabs(v));
    // Each product is below 2 * largest, and n of them below 2^(ilogb(largest) + 2 + bits of n);
    // one bit more for the compensation.
    int shift = 0;
    if (largest > 0 && std::isfinite(largest)) {
        const int headroom = 3 + static_cast<int>(std::bit_width(values.size()));
        shift = std::max(0, std::ilogb(largest) + headroom - std::numeric_limits<double>::max_exponent + 1);
    }
    CompensatedSum sum;
    for (std::size_t i = 0; i < values.size(); ++i) {
        sum.addProduct(weights.empty() ? 1.0 : weights[i], std::ldexp(values[i], -shift));
    }
    return std::ldexp(sum.value() / totalWeight, shift);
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

GroupResult analyseGroup(const PointGroup& group, int dimensions, const EngineOptions& options, std::uint16_t& locationCode) {
    GroupResult result;
    result.name = group.name;
    result.count = group.x.size();
    const bool spatial = dimensions == 3;

    double largestWeight = 0;
    for (std::size_t i = 0; i < result.count; ++i) {
        largestWeight = std::max(largestWeight, weightOf(group, i));
        const Vector3 p = {group.x[i], group.y[i], spatial ? group.z[i] : 0.0};
        for (std::size_t k = 0; k < 3; ++k) {
            if (i == 0 || p[k] < result.minimum[k]) result.minimum[k] = p[k];
            if (i == 0 || p[k] > result.maximum[k]) result.maximum[k] = p[k];
        }
    }
    // The weights scaled by a power of two to below 2, which is exact: neither their sum nor a
    // product with a coordinate overflows where the true centroid is finite, and the quotient
    // keeps its digits.
    const int weightExponent = largestWeight > 0 && std::isfinite(largestWeight) ? std::ilogb(largestWeight) : 0;
    std::vector<double> scaled;
    scaled.reserve(group.weight.size());
    for (double w : group.weight) scaled.push_back(std::ldexp(w, -weightExponent));
    CompensatedSum weight;
    for (std::size_t i = 0; i < result.count; ++i) weight.add(scaled.empty() ? 1.0 : scaled[i]);
    const double scaledTotal = weight.value();
    result.totalWeight = std::ldexp(scaledTotal, weightExponent);
    const auto passDone = [&] {
        if (options.progress) options.progress->passDone();
    };
    passDone();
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
    if (result.count > 0) {
        result.centroid = {weightedMean(group.x, scaled, scaledTotal), weightedMean(group.y, scaled, scaledTotal),
                           spatial ? weightedMean(group.z, scaled, scaledTotal) : 0.0};
    }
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
    if (problem) search = gridSearch(*problem, dimensions, options, locationCode);

    if (result.count > 0) {
        // Over many points the optimum's passes share the processors the search may use.
        OptimumPoints plane = optimumPointsOf(group, 2);
        plane.threads = options.threads;
        plane.threadStarter = options.threadStarter;
        result.plane = continuousOptimum(plane);
        if (spatial) {
            OptimumPoints space = optimumPointsOf(group, 3);
            space.threads = options.threads;
            space.threadStarter = options.threadStarter;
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
