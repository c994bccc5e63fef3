#include <gtest/gtest.h>

#include "results/statistics_stage.h"
#include "support/screen_text.h"

namespace centroide {
namespace {

using testing::row;

void load(testing::StageRig& rig, PointSetKind kind, std::initializer_list<std::array<SingleReal, 3>> points) {
    int j = 0;
    for (const auto& p : points) {
        ++j;
        for (int c = 0; c < 3; ++c) rig.run.table.set(j, c + 1, p[static_cast<std::size_t>(c)]);
    }
    rig.run.state.kind = kind;
    rig.run.state.pointCount = static_cast<SingleReal>(j);
}

TEST(Statistics, CentroidAndExtremesOfAPlanarSet) {
    testing::StageRig rig;
    load(rig, PointSetKind::Bidimensional, {{1, 5, 9}, {2, -1, 9}, {4, 2, 9}});
    rig.run.table.set(0, 3, 77);
    showColumnHeadings(rig.console, rig.run.state.kind);
    const PointStatistics s = computeStatistics(rig.run);
    EXPECT_EQ(rig.run.table.get(0, 1), 7.0f / 3.0f);
    EXPECT_EQ(rig.run.table.get(0, 2), 2);
    EXPECT_EQ(rig.run.table.get(0, 3), 77);  // a planar set leaves the Z of row 0 alone
    EXPECT_EQ((std::array{s.minX, s.minY, s.maxX, s.maxY}), (std::array<SingleReal, 4>{1, -1, 4, 5}));
    const ScreenModel& screen = rig.console.screen();
    EXPECT_EQ(row(screen, 10), std::string(34, ' ') + "X              Y");
    EXPECT_EQ(row(screen, 11), "         media aritmetica     2.333333       2");
    EXPECT_EQ(row(screen, 12), "         valore minimo        1             -1");
    EXPECT_EQ(row(screen, 13), "         valore massimo       4              5");
    EXPECT_EQ(row(screen, 14), "         p. equidistante      1             -1");
}

TEST(Statistics, SumsAccumulateInSinglePrecision) {
    testing::StageRig rig;
    for (int j = 1; j <= 10; ++j) rig.run.table.set(j, 1, 0.1f);
    rig.run.state.pointCount = 10;
    const PointStatistics s = computeStatistics(rig.run);
    EXPECT_EQ(rig.run.table.get(0, 1), 0x1.99999cp-4f);  // 1.0000001 / 10: one single above 0.1
    EXPECT_EQ(s.minX, 0.1f);
    EXPECT_EQ(s.maxX, 0.1f);

    rig.run.state.pointCount = 3;
    computeStatistics(rig.run);
    EXPECT_EQ(rig.run.table.get(0, 1), 0.1f);
}

TEST(Statistics, SpatialSetShowsTheZColumn) {
    testing::StageRig rig;
    load(rig, PointSetKind::Tridimensional, {{0, 0, 3}, {2, 0, -1}, {0, 2, 4}});
    showColumnHeadings(rig.console, rig.run.state.kind);
    const PointStatistics s = computeStatistics(rig.run);
    EXPECT_EQ(s.minZ, -1);
    EXPECT_EQ(s.maxZ, 4);
    const ScreenModel& screen = rig.console.screen();
    EXPECT_EQ(row(screen, 10), std::string(34, ' ') + "X              Y              Z");
    EXPECT_EQ(row(screen, 11), "         media aritmetica     .6666667       .6666667       2");
    EXPECT_EQ(row(screen, 14), "         p. equidistante      0              0             -1");
}

TEST(Statistics, FailuresNameTheirSum) {
    const struct {
        PointSetKind kind;
        std::array<SingleReal, 3> big;
        int code;
    } cases[] = {
        {PointSetKind::Bidimensional, {3e38f, 0, 0}, 340},
        {PointSetKind::Bidimensional, {0, 3e38f, 0}, 350},
        {PointSetKind::Tridimensional, {3e38f, 0, 0}, 925},
        {PointSetKind::Tridimensional, {0, 3e38f, 0}, 930},
        {PointSetKind::Tridimensional, {0, 0, 3e38f}, 940},
    };
    for (const auto& c : cases) {
        testing::StageRig rig;
        load(rig, c.kind, {c.big, c.big});
        EXPECT_EQ(rig.failure([&] { computeStatistics(rig.run); }), std::make_pair(6, c.code));
    }
    testing::StageRig rig;
    rig.run.state.kind = PointSetKind::Tridimensional;
    rig.run.state.pointCount = 1000;
    EXPECT_EQ(rig.failure([&] { computeStatistics(rig.run); }), std::make_pair(9, 925));
    EXPECT_EQ(row(rig.console.screen(), 11), "");
}

}  // namespace
}  // namespace centroide
