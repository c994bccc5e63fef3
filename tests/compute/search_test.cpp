/*
 * Runs plainSearch on small point sets and checks its single-precision results with exact
 * equality, because the rounding of each step is part of what is expected. problemOf builds the
 * problem, search runs it with the planar codes, and a Recorder given as observer collects a Step
 * per grid point, which walk turns back into the coordinates of one axis. The overflow test calls
 * plainSearch directly, since it needs the code left behind by a throw.
 */
#include <gtest/gtest.h>

#include <vector>

#include "compute/search.h"
#include "support/search_problems.h"

namespace centroide {
namespace {

SearchProblem problemOf(const testing::PointList& points, SingleReal increment) { return testing::problemOf(points, increment); }

struct Recorder final : SearchObserver {
    struct Step {
        SingleReal bestSum, x, y;
    };
    std::vector<Step> steps;
    void gridPointDone(SingleReal bestSum, SingleReal x, SingleReal y) override { steps.push_back({bestSum, x, y}); }
};

SearchResult search(const SearchProblem& problem, SearchObserver* observer = nullptr) {
    std::uint16_t code = 0;
    return plainSearch(problem, kPlanarSearchCodes, code, observer);
}

TEST(PlainSearch, TriangleAtOneTenth) {
    const SearchProblem problem = problemOf({{0, 0}, {1, 0}, {0, 1}}, 0.1f);
    EXPECT_EQ(problem.centroidX, 0.33333334f);
    Recorder recorder;
    const SearchResult result = search(problem, &recorder);
    EXPECT_EQ(result.centroidSum, 1.9621165f);
    EXPECT_EQ(result.gridPoints, 100u);
    // Three distances at each of 100 grid points would make 300, so some sums are given up before
    // their last point.
    EXPECT_EQ(result.distanceEvaluations, 285u);
    std::vector<std::array<SingleReal, 3>> improvements;
    // A step carries the best sum held after its grid point, so a change from the step before
    // marks an improvement there. Starting from the centroid's sum makes the first drop, 1.9621165
    // to 1.9524984, count too.
    SingleReal held = result.centroidSum;
    for (const auto& step : recorder.steps) {
        if (step.bestSum != held) improvements.push_back({step.x, step.y, step.bestSum});
        held = step.bestSum;
    }
    const std::vector<std::array<SingleReal, 3>> expected = {{0.1f, 0.1f, 1.9524984f}, {0.1f, 0.2f, 1.9517870f}, {0.2f, 0.2f, 1.9320850f}};
    EXPECT_EQ(improvements, expected);
    EXPECT_EQ(result.bestX, 0.2f);
    EXPECT_EQ(result.bestY, 0.2f);
    EXPECT_EQ(result.bestSum, 1.9320850f);
    EXPECT_EQ(recorder.steps.front().x, 0);  // the first display follows (minX, minY)
    EXPECT_EQ(recorder.steps.back().x, 0.90000010f);
    EXPECT_EQ(recorder.steps.back().y, 0.90000010f);
}

TEST(PlainSearch, ThreePointsShowAccumulatedCoordinates) {
    const SearchResult result = search(problemOf({{1, 5}, {2, -1}, {4, 2}}, 0.1f));
    // x runs from 1 to 4 and y from -1 to 5 in tenths: 31 columns times 61 rows.
    EXPECT_EQ(result.gridPoints, 1891u);
    EXPECT_EQ(result.centroidSum, 7.9680815f);
    EXPECT_EQ(result.bestX, 3.2999990f);
    EXPECT_EQ(result.bestY, 1.9000003f);
    EXPECT_EQ(result.bestSum, 7.7452078f);
    EXPECT_TRUE(result.improved);
}

TEST(PlainSearch, NothingBeatsTheCentroidOfTheUnitSquare) {
    const SearchResult result = search(problemOf({{0, 0}, {1, 0}, {0, 1}, {1, 1}}, 0.1f));
    // The walk hits 0.5 exactly on both axes, so the grid holds the centroid itself; its equal sum
    // is no improvement.
    EXPECT_FALSE(result.improved);
    EXPECT_EQ(result.bestX, 0.5f);
    EXPECT_EQ(result.bestY, 0.5f);
    EXPECT_EQ(result.bestSum, result.centroidSum);
}

std::vector<SingleReal> walk(SingleReal from, SingleReal to, SingleReal increment) {
    Recorder recorder;
    // Both points have x = 0, so the grid is one column and the recorded y values are the whole
    // walk.
    search(problemOf({{0, from}, {0, to}}, increment), &recorder);
    std::vector<SingleReal> ys;
    for (const auto& step : recorder.steps) ys.push_back(step.y);
    return ys;
}

TEST(PlainSearch, AxisWalksAddTheIncrementEachTime) {
    const std::vector<SingleReal> tenths = {0,    0.1f,        0.2f,        0.30000001f, 0.40000001f,
                                            0.5f, 0.60000002f, 0.70000005f, 0.80000007f, 0.90000010f};
    EXPECT_EQ(walk(0, 1, 0.1f), tenths);
    const auto hundredths = walk(0, 1, 0.01f);
    EXPECT_EQ(hundredths.size(), 101u);
    EXPECT_EQ(hundredths.back(), 0.99999934f);
    const auto thousandths = walk(0, 1, 0.001f);
    EXPECT_EQ(thousandths.size(), 1001u);
    EXPECT_EQ(thousandths.back(), 0.99999070f);
    // At 2^20 single floats are 0.125 apart, so adding 0.1 moves by 0.125: eight steps, nine
    // values.
    const auto coarse = walk(1048576, 1048577, 0.1f);
    EXPECT_EQ(coarse.size(), 9u);
    EXPECT_EQ(coarse[1], 1048576.125f);
    EXPECT_EQ(coarse.back(), 1048577);
}

TEST(PlainSearch, CoordinatesTooLargeForTheStepCutTheWalkShort) {
    // Each increment is under half the float spacing at its start, so adding it returns the start:
    // at 2097152 the spacing is 0.25, and 0.1 is below 0.125.
    for (const auto& [start, increment] : {std::pair{2097152.0f, 0.1f}, {262144.0f, 0.01f}, {32768.0f, 0.001f}, {3e6f, 0.1f}}) {
        const SearchResult result = search(problemOf({{start, 0}, {start * 2, 0}}, increment));
        EXPECT_TRUE(result.cutShort) << start;
        EXPECT_EQ(result.gridPoints, 1u) << start;
    }
    // Stuck exactly at the bound: nothing of the grid is lost.
    EXPECT_FALSE(search(problemOf({{2097151, 0}, {2097152, 0}}, 0.1f)).cutShort);
}

TEST(PlainSearch, OverflowsNameTheirStep) {
    const auto failure = [](const SearchProblem& problem, const SearchCodes& codes) {
        std::uint16_t code = 0;
        try {
            plainSearch(problem, codes, code, nullptr);
        } catch (const ProgramError& e) {
            return std::make_pair(e.number, static_cast<int>(code));
        }
        return std::make_pair(0, 0);
    };
    // The centroid is at 0, but each point lies about 4.2e38 away, past the largest single (about
    // 3.4e38): the distance itself overflows.
    const SearchProblem farCentroid = problemOf({{3e38f, 3e38f}, {-3e38f, -3e38f}}, 0.1f);
    EXPECT_EQ(failure(farCentroid, kPlanarSearchCodes), std::make_pair(6, 640));
    EXPECT_EQ(failure(farCentroid, kSpatialSearchCodes), std::make_pair(6, 1125));
    // Each distance, 2e38, fits; their sum, 4e38, does not.
    const SearchProblem bigSum = problemOf({{2e38f, 0}, {-2e38f, 0}}, 0.1f);
    EXPECT_EQ(failure(bigSum, kPlanarSearchCodes), std::make_pair(6, 650));
    EXPECT_EQ(failure(bigSum, kSpatialSearchCodes), std::make_pair(6, 1130));

    SearchProblem farGrid = problemOf({{1e38f, 1e38f}}, 0.1f);  // the centroid's sum is 0
    // Lowering the bounds leaves the centroid's sum alone but starts the grid 4e38 from the point
    // on each axis.
    farGrid.minX = farGrid.minY = -3e38f;
    EXPECT_EQ(failure(farGrid, kPlanarSearchCodes), std::make_pair(6, 710));
    EXPECT_EQ(failure(farGrid, kSpatialSearchCodes), std::make_pair(6, 1160));

    // The centroid's sum, 3.4e38, just fits; at the first grid point, x = -1.7e38, the distances
    // 1.7e38 and 3.4e38 add up to 5.1e38.
    SearchProblem bigRunningSum = problemOf({{0, 0}, {1.7e38f, 0}, {-1.7e38f, 0}}, 0.1f);
    EXPECT_EQ(failure(bigRunningSum, kPlanarSearchCodes), std::make_pair(6, 720));
    EXPECT_EQ(failure(bigRunningSum, kSpatialSearchCodes), std::make_pair(6, 1165));
}

}  // namespace
}  // namespace centroide
