/*
 * Computes the statistics of three planar points, hands them to the equidistant point search on
 * the same rig, and checks that the rows left on the screen hold the result alone.
 */
#include <gtest/gtest.h>

#include "results/search_stage.h"
#include "results/statistics_stage.h"
#include "support/screen_text.h"

namespace centroide {
namespace {

TEST(SearchDisplay, ResultRowAndMinDistWithoutStaleDigits) {
    testing::StageRig rig;
    rig.run.state.increment = 0.1f;
    rig.run.state.pointCount = 3;
    PointColumns points{{0, 1, 0}, {0, 0, 1}, {0, 0, 0}, 3};
    const SingleStatistics statistics = computeStatistics(rig.run, points);
    // The points are moved away here, so the statistics have to be computed in a statement of
    // their own before.
    searchEquidistantPoint(rig.run, searchProblemOf(std::move(points), statistics, rig.run.state.increment));
    const ScreenModel& screen = rig.console.screen();
    // The last grid point shown was (.9000001, .9000001); the result is written over it.
    EXPECT_EQ(testing::row(screen, 14), "         p. equidistante      .2             .2");
    // The figure is the sum of the distances from (.2, .2) to the three points: .282843 + 2 *
    // .824621 = 1.932085.
    EXPECT_EQ(testing::row(screen, 24), std::string(54, ' ') + "min dist = 1.932085");
    EXPECT_EQ(testing::row(screen, 20), "");
}

}  // namespace
}  // namespace centroide
