/*
 * Checks the centroid and the extremes of a point set in single precision, including which sum is
 * named when one overflows. columnsOf turns rows of points into the PointColumns that centroidOf
 * and extremesOf read; centroidOf reports its current step through code, which stays readable
 * after a throw.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "base/program_error.h"
#include "compute/statistics.h"

namespace centroide {
namespace {

PointColumns columnsOf(std::initializer_list<std::array<SingleReal, 3>> points) {
    PointColumns columns;
    for (const auto& p : points) {
        // count grows with the columns, so it matches their length; z is filled for planar sets
        // too.
        ++columns.count;
        columns.x.push_back(p[0]);
        columns.y.push_back(p[1]);
        columns.z.push_back(p[2]);
    }
    return columns;
}

TEST(Statistics, CentroidIsTheSingleSumOverTheCount) {
    std::uint16_t code = 0;
    // 1E8 + 1 + 1 + ... in single stays 1E8: the sum is single, not exact.
    const PointColumns points = columnsOf({{1e8f, 3, 1}, {1, 3, 2}, {1, 3, 3}, {1, 3, 4}});
    // Floats near 1e8 are 8 apart, so each added 1 is rounded away and x is 1e8 / 4.
    const Centroid planar = centroidOf(points, false, kPlanarStatisticsCodes, code);
    EXPECT_EQ(planar.x, 2.5e7f);
    EXPECT_EQ(planar.y, 3);
    EXPECT_EQ(planar.z, 0);  // a planar set has no Z
    EXPECT_EQ(code, 360);
    EXPECT_EQ(centroidOf(points, true, kSpatialStatisticsCodes, code).z, 2.5f);
}

TEST(Statistics, OverflowsNameTheirSum) {
    // Two values of 3e38 add up to 6e38, past the largest single in either direction; the other
    // axes stay at 0, so just one sum can fail.
    const struct {
        PointColumns points;
        bool spatial;
        std::uint16_t code;
    } cases[] = {
        {columnsOf({{3e38f, 0, 0}, {3e38f, 0, 0}}), false, 340},
        {columnsOf({{0, -3e38f, 0}, {0, -3e38f, 0}}), false, 350},
        {columnsOf({{3e38f, 0, 0}, {3e38f, 0, 0}}), true, 925},
        {columnsOf({{0, 0, 3e38f}, {0, 0, 3e38f}}), true, 940},
    };
    for (const auto& c : cases) {
        std::uint16_t code = 0;
        try {
            centroidOf(c.points, c.spatial, c.spatial ? kSpatialStatisticsCodes : kPlanarStatisticsCodes, code);
            ADD_FAILURE() << "no overflow at " << c.code;
        } catch (const ProgramError& e) {
            EXPECT_EQ(e.number, 6);
            EXPECT_EQ(code, c.code);
        }
    }
}

TEST(Statistics, ExtremesKeepTheFirstOfEqualValues) {
    const PointStatistics s = extremesOf(columnsOf({{0.0f, 2, 5}, {-0.0f, 2, -1}, {3, -7, 5}}), true);
    // The sign bit is tested because 0 == -0 would let the comparison below pass with either zero.
    EXPECT_FALSE(std::signbit(s.minX));  // -0 equals 0: the first one stays
    EXPECT_EQ((std::array{s.minX, s.maxX, s.minY, s.maxY, s.minZ, s.maxZ}), (std::array<SingleReal, 6>{0, 3, -7, 2, -1, 5}));
}

}  // namespace
}  // namespace centroide
