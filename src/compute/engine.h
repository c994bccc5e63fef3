#pragma once
// One engine for every face: a point set goes in, a result per group comes out. The screens
// call its pieces one at a time (they draw between them, and an error report shows what was
// drawn before it); the report and the field files call the whole.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/thread_starter.h"
#include "compute/fast_search.h"
#include "compute/geodesic_optimum.h"
#include "compute/optimum.h"
#include "compute/point_set.h"
#include "compute/statistics.h"

namespace centroide {

struct EngineOptions {
    /// The grid step; none: no grid search.
    std::optional<SingleReal> step;
    /// Keeps the grid points tied with the winner, which the search counts in its own pass.
    bool countTies = false;
    /// Hears the search as it goes, from the calling thread.
    SearchObserver* progress = nullptr;
    int threads = 0;  // 0: every CPU the search may use
    ThreadStarter* threadStarter = nullptr;
};

/// The screens' arithmetic on the stored singles (each point repeated in place as many times
/// as its weight): the centroid summed in single precision in point order, and the extremes.
/// These are the digits a point file shows on the screen and in the report.
struct SingleStatistics {
    Centroid centroid;
    PointStatistics extremes;
};

/// The grid search, and how its winner stands against the continuous optimum over X and Y.
struct GridOutcome {
    SearchResult search;
    /// The grid points with the winner's float sum (counted when asked for).
    TiedGridPoints ties;
    /// From the grid point to the region of minimisers: the grid point is at least this far.
    double distanceToOptimum = 0;
    /// (grid point's exact sum - lower bound) / lower bound, rounded up: the grid point's sum is
    /// at most this share above the least. Infinite when the lower bound is 0 and the grid
    /// point's sum may not be.
    double excess = 0;
    /// The exact weighted sum of distances at the grid point, bracketed: the search's own sum
    /// is a single-precision float sum, which may lie on either side of it.
    SumBracket exactSum{0, 0};
};

/// A group of longitudes and latitudes on WGS84, as the engine sees it on the Earth.
struct EarthResult {
    /// The weighted mean of the Earth-centred positions, on the surface above it, and its depth.
    GeodesicCentroid centroid;
    /// The latitude range and the shortest interval of longitude holding every point.
    GeographicExtremes extremes;
    /// The geodesic median, its bracket in metres, its radius or its geodesic of minimisers.
    GeodesicOptimum optimum;
};

/// What the engine found for one group.
struct GroupResult {
    std::string name;
    std::size_t count = 0;  // the points as listed, not repeated
    double totalWeight = 0;
    /// The weighted centroid and the extremes in double; Z 0 for a planar set.
    Vector3 centroid{}, minimum{}, maximum{};
    /// Filled when the group has its singles.
    std::optional<SingleStatistics> singles;
    /// The weighted continuous optimum over X and Y, and for a spatial set over X, Y and Z.
    ContinuousOptimum plane;
    std::optional<ContinuousOptimum> space;
    /// Filled when a step is given.
    std::optional<GridOutcome> grid;
    /// A geographic group's (x the longitude, y the latitude): its results on the Earth. Then
    /// `centroid` is the centroid's longitude and latitude, `minimum` the west end of the
    /// longitude interval and the south, `maximum` the east end (below the west one across the
    /// 180th meridian) and the north; there is no plane, no grid and no singles.
    std::optional<EarthResult> earth;
};

struct EngineResult {
    int dimensions = 2;
    std::vector<GroupResult> groups;
};

/// The weights of a group are whole numbers, as the grid search's repetition needs.
bool hasWholeWeights(const PointGroup& group);

/// The singles of the group with each point repeated in place as many times as its weight.
/// Error 5 when a weight is not whole. For the pictures and the screens, whose sets are small.
PointColumns repeatedSingles(const PointGroup& group);

/// The same points as the engine's statistics and grid search take them: each listed once with
/// its weight as its count of copies, so that memory does not grow with the weights. Error 5
/// when a weight is not whole or beyond kMostCopies, 9 when they total beyond 2^62.
PointColumns singlesWithCopies(const PointGroup& group);

/// The screens' statistics of the repeated singles. Error 6 at the code of the failing sum or
/// of the division (the codes of the planar or the spatial set, by `dimensions`).
SingleStatistics singleStatisticsOf(const PointColumns& points, int dimensions, std::uint16_t& locationCode);

/// The grid search problem of the repeated singles and their statistics.
SearchProblem searchProblemOf(PointColumns points, const SingleStatistics& statistics, SingleReal step);

/// The screens' search: the fast search, bit for bit the plain loop. Error 6 at the codes of the
/// planar or the spatial set.
SearchResult gridSearch(const SearchProblem& problem, int dimensions, const EngineOptions& options, std::uint16_t& locationCode);

/// The group's columns as the optimum reads them, over its first `dimensions` coordinates.
OptimumPoints optimumPointsOf(const PointGroup& group, int dimensions);
/// The weighted continuous optimum of a group over its first `dimensions` coordinates.
ContinuousOptimum weightedOptimum(const PointGroup& group, int dimensions);

/// The grid point against the optimum over X and Y, and the ties when asked for.
GridOutcome gridOutcomeOf(const SearchResult& search, const PointGroup& group, const ContinuousOptimum& plane,
                          const EngineOptions& options);

/// The results of a geographic group on the Earth (error 5 for a latitude beyond the poles or a
/// longitude that is not finite, 6 for a sum beyond double).
EarthResult earthResultOf(const PointGroup& group);

/// A group's weight, weighted centroid and extremes, in double (Z 0 for a planar set, no
/// centroid for a geographic group).
struct GroupMeasures {
    double totalWeight = 0;
    Vector3 centroid{}, minimum{}, maximum{};
};

/// The group's measures in two passes (`progress` hears the first end), the weights scaled by a
/// power of two to below 2 and the coordinates shifted down where their sum could overflow, both
/// exactly or as std::ldexp rounds below the normal range; the sums compensated. Over more than
/// kPassPiece points each pass goes in pieces of that many, on the pool's threads where one is
/// given, joined in order: the same bits on any number of threads, and for a set of one piece
/// the bits of the sums in point order.
GroupMeasures groupMeasures(const PointGroup& group, int dimensions, PassPool* pool, SearchObserver* progress = nullptr);

/// Everything about one group, in the order the screens compute it: the statistics, the grid
/// search (with a step), then the optimum; for a geographic group the results on the Earth
/// (its count and weight as any group's). `locationCode` follows the steps for error reports.
GroupResult analyseGroup(const PointGroup& group, int dimensions, const EngineOptions& options, std::uint16_t& locationCode);

/// Every group of the set in turn.
EngineResult analysePointSet(const PointSet& set, const EngineOptions& options, std::uint16_t& locationCode);

}  // namespace centroide
