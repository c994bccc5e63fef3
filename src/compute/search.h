#pragma once
// The equidistant point: the grid point with the smallest float sum of distances to the
// points, walked X-major from (minX, minY) with the analysis increment.

#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/location_codes.h"
#include "base/single_real.h"
#include "compute/axis_walk.h"
#include "compute/points.h"

namespace centroide {

struct SearchProblem {
    PointColumns points;
    SingleReal centroidX = 0, centroidY = 0;
    SingleReal minX = 0, maxX = 0, minY = 0, maxY = 0;
    SingleReal increment = 0;
};

/// Where an overflow is reported: the codes differ between the two kinds of set.
struct SearchCodes {
    std::uint16_t centroidDistance, centroidSum, gridDistance, gridSum;
};
inline constexpr SearchCodes kPlanarSearchCodes{location::kPlanarCentroidDistance, location::kPlanarCentroidSum,
                                                location::kPlanarGridDistance, location::kPlanarGridSum};
inline constexpr SearchCodes kSpatialSearchCodes{location::kSpatialCentroidDistance, location::kSpatialCentroidSum,
                                                 location::kSpatialGridDistance, location::kSpatialGridSum};

/// The grid points whose float sum is the best sum (the winner among them), and the first of
/// them in grid order.
struct TiedGridPoints {
    std::uint64_t count = 0;
    std::vector<std::pair<SingleReal, SingleReal>> first;
};
/// The most tied grid points a search keeps.
inline constexpr std::size_t kTiesKept = 100;

/// What a search found.
struct SearchResult {
    SingleReal bestX = 0, bestY = 0, bestSum = 0;
    SingleReal centroidSum = 0;
    /// A grid point beat the centroid; otherwise the best point is the centroid itself.
    bool improved = false;
    /// An axis walk stopped where adding the increment no longer moved the coordinate.
    bool cutShort = false;
    std::uint64_t gridPoints = 0;
    std::uint64_t distanceEvaluations = 0;
    /// When no grid point beat the centroid, the grid points of the centroid's sum.
    TiedGridPoints ties;
};

/// Told about the search as it goes: the plain search calls it after every grid point, the
/// fast one at the display's rate.
class SearchObserver {
public:
    virtual ~SearchObserver() = default;
    virtual void gridPointDone(SingleReal bestSum, SingleReal gridX, SingleReal gridY) = 0;
    /// The share of the grid (0 to 1) that is settled, told just before gridPointDone.
    virtual void shareSettled(double /*share*/) {}
    /// A pass over all the points has ended before the search reports (over millions of points
    /// each takes a while): where the break is heard, it may end the program here.
    virtual void passDone() {}
};

/// Distance from (x, y) to (px, py): differences, squares, sum and root in extended
/// precision, rounded to single only when stored.
inline Extended extendedDistance(SingleReal x, SingleReal y, SingleReal px, SingleReal py) {
    const Extended dx = static_cast<Extended>(x) - px;
    const Extended dy = static_cast<Extended>(y) - py;
    return std::sqrt(dx * dx + dy * dy);
}

/// The distance from (x, y) to point i (0-based) as stored: error 6 beyond the single range.
inline SingleReal pointDistance(const PointColumns& points, SingleReal x, SingleReal y, int i) {
    const auto at = static_cast<std::size_t>(i);
    return storeSingle(extendedDistance(x, y, points.x[at], points.y[at]));
}

/// The complete float sum, in point order, of the distances from (x, y): the centroid's sum.
/// Errors at the centroid codes.
SingleReal distanceSum(const SearchProblem& problem, SingleReal x, SingleReal y, const SearchCodes& codes, std::uint16_t& locationCode);

/// Where every search starts: the centroid's sum, and the centroid as the best point so far.
SearchResult startFromTheCentroid(const SearchProblem& problem, const SearchCodes& codes, std::uint16_t& locationCode);

/// The search as the loop describes it: every grid point in X-major order, each sum
/// stopped as soon as it exceeds the best. The reference for any faster search.
SearchResult plainSearch(const SearchProblem& problem, const SearchCodes& codes, std::uint16_t& locationCode, SearchObserver* observer);

}  // namespace centroide
