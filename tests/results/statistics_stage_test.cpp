/*
 * Runs the statistics on small point sets and checks the three places their results go: the
 * returned structure, row 0 of the run's table and the text rows of the screen. A rig supplies the
 * run and the console, and the kind of set held in the run's state decides whether Z takes part.
 * Sums that round and sums that overflow single precision are covered too.
 */
#include <gtest/gtest.h>

#include "results/statistics_stage.h"
#include "support/screen_text.h"

namespace centroide {
namespace {

using testing::row;

// Turns a list of points into columns and also writes the kind and the number of points into the
// rig's state. It therefore has to come before the headings and the statistics, which work from
// that same run.
PointColumns load(testing::StageRig& rig, PointSetKind kind, std::initializer_list<std::array<SingleReal, 3>> points) {
    PointColumns columns;
    for (const auto& p : points) {
        columns.x.push_back(p[0]);
        columns.y.push_back(p[1]);
        columns.z.push_back(p[2]);
        ++columns.count;
    }
    rig.run.state.kind = kind;
    rig.run.state.pointCount = static_cast<SingleReal>(columns.count);
    return columns;
}

TEST(Statistics, CentroidAndExtremesOfAPlanarSet) {
    testing::StageRig rig;
    const PointColumns points = load(rig, PointSetKind::Bidimensional, {{1, 5, 9}, {2, -1, 9}, {4, 2, 9}});
    // A mark put there beforehand: the points all have Z = 9, so a mean written by mistake would
    // replace 77 with 9.
    rig.run.table.set(0, 3, 77);
    showColumnHeadings(rig.console, rig.run.state.kind);
    const PointStatistics s = computeStatistics(rig.run, points).extremes;
    EXPECT_EQ(rig.run.table.get(0, 1), 7.0f / 3.0f);
    EXPECT_EQ(rig.run.table.get(0, 2), 2);
    EXPECT_EQ(rig.run.table.get(0, 3), 77);  // a planar set leaves the Z of row 0 alone
    // The extremes are taken for each coordinate by itself: the least X comes from the first point
    // and the least Y from the second, so (1, -1) is not a point of the set.
    EXPECT_EQ((std::array{s.minX, s.minY, s.maxX, s.maxY}), (std::array<SingleReal, 4>{1, -1, 4, 5}));
    const ScreenModel& screen = rig.console.screen();
    EXPECT_EQ(row(screen, 10), std::string(34, ' ') + "X              Y");
    EXPECT_EQ(row(screen, 11), "         media aritmetica     2.333333       2");
    EXPECT_EQ(row(screen, 12), "         valore minimo        1             -1");
    EXPECT_EQ(row(screen, 13), "         valore massimo       4              5");
    EXPECT_EQ(row(screen, 14), "         p. equidistante      1             -1");
}

// Ten additions of 0.1f in single precision reach 1.0000001 and not 1, so a sum kept in a wider
// type would give a different mean and fail here.
TEST(Statistics, SumsAccumulateInSinglePrecision) {
    testing::StageRig rig;
    const PointColumns ten{std::vector<SingleReal>(10, 0.1f), std::vector<SingleReal>(10), std::vector<SingleReal>(10), 10};
    const SingleStatistics s = computeStatistics(rig.run, ten);
    EXPECT_EQ(s.centroid.x, 0x1.99999cp-4f);  // 1.0000001 / 10: one single above 0.1
    EXPECT_EQ(rig.run.table.get(0, 1), s.centroid.x);
    EXPECT_EQ(s.extremes.minX, 0.1f);
    EXPECT_EQ(s.extremes.maxX, 0.1f);

    // With three terms the division rounds back to 0.1f exactly, so the error above belongs to the
    // longer sum and not to every mean.
    const PointColumns three{std::vector<SingleReal>(3, 0.1f), std::vector<SingleReal>(3), std::vector<SingleReal>(3), 3};
    EXPECT_EQ(computeStatistics(rig.run, three).centroid.x, 0.1f);
}

// The means are 2/3, 2/3 and 6/3 = 2, and the row of the equidistant point shows the minimum of
// each column, Z included.
TEST(Statistics, SpatialSetShowsTheZColumn) {
    testing::StageRig rig;
    const PointColumns points = load(rig, PointSetKind::Tridimensional, {{0, 0, 3}, {2, 0, -1}, {0, 2, 4}});
    showColumnHeadings(rig.console, rig.run.state.kind);
    const PointStatistics s = computeStatistics(rig.run, points).extremes;
    EXPECT_EQ(s.minZ, -1);
    EXPECT_EQ(s.maxZ, 4);
    const ScreenModel& screen = rig.console.screen();
    EXPECT_EQ(row(screen, 10), std::string(34, ' ') + "X              Y              Z");
    EXPECT_EQ(row(screen, 11), "         media aritmetica     .6666667       .6666667       2");
    EXPECT_EQ(row(screen, 14), "         p. equidistante      0              0             -1");
}

// Each big value fits a single, whose limit is about 3.4e38, but two of them add up to 6e38. The
// first number expected is 6 in every case, while the second tells which coordinate's sum failed
// and for which kind of set.
TEST(Statistics, FailuresNameTheirSum) {
    const struct {
        PointSetKind kind;
        std::array<SingleReal, 3> big;
        int code;
    } cases[] = {
        {PointSetKind::Bidimensional, {3e38f, 0, 0}, 340},  {PointSetKind::Bidimensional, {0, 3e38f, 0}, 350},
        {PointSetKind::Tridimensional, {3e38f, 0, 0}, 925}, {PointSetKind::Tridimensional, {0, 3e38f, 0}, 930},
        {PointSetKind::Tridimensional, {0, 0, 3e38f}, 940},
    };
    for (const auto& c : cases) {
        // A new rig for each case, so that the empty row 11 can't depend on what an earlier case
        // left on the screen.
        testing::StageRig rig;
        const PointColumns points = load(rig, c.kind, {c.big, c.big});
        EXPECT_EQ(rig.failure([&] { computeStatistics(rig.run, points); }), std::make_pair(6, c.code));
        EXPECT_EQ(row(rig.console.screen(), 11), "");  // nothing is shown of a failed sum
    }
}

}  // namespace
}  // namespace centroide
