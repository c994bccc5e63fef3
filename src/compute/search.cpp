#include "compute/search.h"

#include <cmath>

#include "compute/distance_kernel.h"

namespace centroide {

SingleReal distanceSum(const SearchProblem& problem, SingleReal x, SingleReal y, const SearchCodes& codes, std::uint16_t& locationCode) {
    SingleReal sum = 0;
    for (int i = 0; i < problem.points.count; ++i) {
        locationCode = codes.centroidDistance;
        const SingleReal d = pointDistance(problem.points, x, y, i);
        locationCode = codes.centroidSum;
        const int copies = problem.points.copiesOf(static_cast<std::size_t>(i));
        sum = copies == 1 ? addSingle(d, sum) : repeatedSum(sum, d, copies);
        if (!std::isfinite(sum)) raiseError(error::kOverflow);
    }
    return sum;
}

namespace {

/// A grid point's running sum over the copies of one point at distance d, as the loop adds them
/// one by one and stops: all of them, or up to the first that passes `best` (the additions
/// made are added to `evaluated`; true: the sum is done). The sums never shrink, so that first
/// one is found by halving. Error 6 where the loop would overflow before it stops.
bool addCopies(SingleReal& runningSum, SingleReal d, int copies, SingleReal best, std::uint64_t& evaluated) {
    const SingleReal all = repeatedSum(runningSum, d, copies);
    if (std::isfinite(all) && !(best < all)) {
        runningSum = all;
        evaluated += static_cast<std::uint64_t>(copies);
        return false;
    }
    int low = 0, high = copies;  // within the best after `low` additions, past it (or infinite) after `high`
    while (high - low > 1) {
        const int middle = low + (high - low) / 2;
        const SingleReal partial = repeatedSum(runningSum, d, middle);
        (std::isfinite(partial) && !(best < partial) ? low : high) = middle;
    }
    runningSum = repeatedSum(runningSum, d, high);
    if (!std::isfinite(runningSum)) raiseError(error::kOverflow);
    evaluated += static_cast<std::uint64_t>(high);
    return true;
}

}  // namespace

SearchResult startFromTheCentroid(const SearchProblem& problem, const SearchCodes& codes, std::uint16_t& locationCode) {
    SearchResult result;
    result.centroidSum = result.bestSum = distanceSum(problem, problem.centroidX, problem.centroidY, codes, locationCode);
    result.bestX = problem.centroidX;
    result.bestY = problem.centroidY;
    return result;
}

SearchResult plainSearch(const SearchProblem& problem, const SearchCodes& codes, std::uint16_t& locationCode, SearchObserver* observer) {
    const PointColumns& points = problem.points;
    SearchResult result = startFromTheCentroid(problem, codes, locationCode);

    const SingleReal step = problem.increment;
    // For the progress only: the walks' lengths as the bounds and the step give them.
    const double expectedGridPoints = (static_cast<double>(problem.maxX) - problem.minX) / step + 1;
    const double expectedPerColumn = (static_cast<double>(problem.maxY) - problem.minY) / step + 1;
    for (SingleReal gridX = problem.minX; gridX <= problem.maxX;) {
        for (SingleReal gridY = problem.minY; gridY <= problem.maxY;) {
            SingleReal runningSum = 0;
            for (int i = 0; i < points.count; ++i) {
                locationCode = codes.gridDistance;
                const SingleReal d = pointDistance(points, gridX, gridY, i);
                locationCode = codes.gridSum;
                const int copies = points.copiesOf(static_cast<std::size_t>(i));
                if (copies != 1) {
                    if (addCopies(runningSum, d, copies, result.bestSum, result.distanceEvaluations)) break;
                    continue;
                }
                runningSum = addSingle(d, runningSum);
                ++result.distanceEvaluations;
                // Sums never shrink: once above the best, this point cannot win.
                if (result.bestSum < runningSum) break;
            }
            // A sum equal to the final best is summed whole wherever it comes: before the winner it
            // would have become the best itself. So the ties of the best so far are those of the end.
            if (result.bestSum > runningSum) {
                result.bestSum = runningSum;
                result.bestX = gridX;
                result.bestY = gridY;
                result.improved = true;
                result.ties = {};
            }
            if (result.bestSum == runningSum) {
                ++result.ties.count;
                if (result.ties.first.size() < kTiesKept) result.ties.first.emplace_back(gridX, gridY);
            }
            ++result.gridPoints;
            if (observer) {
                observer->shareSettled(static_cast<double>(result.gridPoints) / expectedGridPoints / expectedPerColumn);
                observer->gridPointDone(result.bestSum, gridX, gridY);
            }
            if (!advanceCoordinate(gridY, step, problem.maxY, result.cutShort)) break;
        }
        if (!advanceCoordinate(gridX, step, problem.maxX, result.cutShort)) break;
    }
    return result;
}

}  // namespace centroide
