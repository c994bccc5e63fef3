/*
 * Feeds single lines to the two line parsers and whole files to extractPoints, then checks the
 * values stored in the run's table or the failure raised. A parser writes X, Y and, for a spatial
 * line, Z to columns 1, 2 and 3 of the row it is given; extractPoints fills rows from 1 on and
 * also returns the values as a PointGroup. Failures are compared as error number and step code
 * together, so a check that moves to another step shows up even when its number stays the same.
 */
#include <gtest/gtest.h>

#include "pointfile/extraction.h"
#include "support/screen_text.h"

namespace centroide {
namespace {

// Text that is no number reads as 0. In "1,,3,4" the second comma opens X's text instead of
// closing it: X is ",3", read as 0, and Y is 4. The leading LF is what a CR LF ending leaves on
// the next line when lines are cut at CR.
TEST(PlanarLine, TakesXAndYBetweenTheCommas) {
    const struct {
        const char* line;
        SingleReal x, y;
    } cases[] = {
        {"11 , 450.5 , 0.78\r", 450.5f, 0.78f},
        {"\n11 , 450.5 , 0.78\r", 450.5f, 0.78f},
        {"1,2,3,4\r", 2, 3},
        {"1,,3,4\r", 0, 4},
        {"1,x,y\r", 0, 0},
        {"1,-2.5,1E3\r", -2.5f, 1000},
        {",7,8\r", 7, 8},
    };
    for (const auto& c : cases) {
        testing::StageRig rig;
        parsePlanarLine(rig.run, c.line, 5);
        EXPECT_EQ(rig.run.table.get(5, 1), c.x) << c.line;
        EXPECT_EQ(rig.run.table.get(5, 2), c.y) << c.line;
        EXPECT_EQ(rig.run.table.get(5, 3), 0) << c.line;
    }
}

// The code tells how far the line got: 1630 without a comma, 1690 without a second one, 1780 with
// nothing after it, 1730 and 1800 when X or Y exceeds the single range, about 3.4E38. The 32000
// spaces put the line's only comma at position 32002, and it must still be found to give 1690.
TEST(PlanarLine, MalformedLinesFailAtTheirStep) {
    const struct {
        std::string line;
        int number, code;
    } cases[] = {
        {"\r", 6, 1630},         {"\n\r", 6, 1630},        {"1 2 3\r", 6, 1630},
        {"1,2\r", 6, 1690},      {"1,\r", 6, 1690},        {"1,2,\r", 6, 1780},
        {"1,1E39,2\r", 6, 1730}, {"1,2,-1E39\r", 6, 1800}, {"1" + std::string(32000, ' ') + ",2\r", 6, 1690},
    };
    for (const auto& c : cases) {
        testing::StageRig rig;
        EXPECT_EQ(rig.failure([&] { parsePlanarLine(rig.run, c.line, 1); }), std::make_pair(c.number, c.code)) << c.line.substr(0, 20);
    }
    // Row 1000 lies past the table, so storing X fails with 9. The same rig then takes another
    // line, so that failure must leave it usable.
    testing::StageRig rig;
    EXPECT_EQ(rig.failure([&] { parsePlanarLine(rig.run, "1,2,3\r", 1000); }), std::make_pair(9, 1740));
    EXPECT_EQ(rig.failure([&] { parsePlanarLine(rig.run, "1,2,\r", 2); }), std::make_pair(6, 1780));
    EXPECT_EQ(rig.run.table.get(2, 1), 2);  // X was stored before Y failed
}

TEST(SpatialLine, TakesXYAndZ) {
    const struct {
        const char* line;
        SingleReal x, y, z;
    } cases[] = {
        {"\n1 , 1.5 , -2 , 3.25\r", 1.5f, -2, 3.25f},
        {"1,2,3,4,5\r", 2, 3, 4},
        {"1,2,,4\r", 2, 0, 4},
        {"1,,3,4,5\r", 0, 4, 5},  // X opens with the comma, as in a planar line
    };
    for (const auto& c : cases) {
        testing::StageRig rig;
        parseSpatialLine(rig.run, c.line, 7);
        EXPECT_EQ(rig.run.table.get(7, 1), c.x) << c.line;
        EXPECT_EQ(rig.run.table.get(7, 2), c.y) << c.line;
        EXPECT_EQ(rig.run.table.get(7, 3), c.z) << c.line;
    }
}

// "1,2,3" is enough for a planar line but not here: Y has to be closed by a third comma, and
// without it the code is 1890.
TEST(SpatialLine, MalformedLinesFailAtTheirStep) {
    const struct {
        const char* line;
        int number, code;
    } cases[] = {
        {"\r", 6, 1830},           {"1,2\r", 6, 1850},        {"1,2,3\r", 6, 1890},      {"1,2,3,\r", 6, 1920},
        {"1,1E39,2,3\r", 6, 1870}, {"1,2,1E39,3\r", 6, 1900}, {"1,2,3,1E39\r", 6, 1930},
    };
    for (const auto& c : cases) {
        testing::StageRig rig;
        EXPECT_EQ(rig.failure([&] { parseSpatialLine(rig.run, c.line, 1); }), std::make_pair(c.number, c.code)) << c.line;
    }
    testing::StageRig rig;
    EXPECT_EQ(rig.failure([&] { parseSpatialLine(rig.run, "1,2,3,4\r", 1000); }), std::make_pair(9, 1880));
}

// Line i holds i, i, -i and, in a spatial file, 2i: point 3 is "3,3,-3,6". The header names no z
// for either kind.
std::string pointLines(int count, bool spatial) {
    std::string file = "num,x,y\r\n";
    for (int i = 1; i <= count; ++i) {
        file += std::to_string(i) + "," + std::to_string(i) + "," + std::to_string(-i);
        if (spatial) file += "," + std::to_string(2 * i);
        file += "\r\n";
    }
    return file;
}

TEST(Extraction, FillsRowsOneToPointCount) {
    for (const auto kind : {PointSetKind::Bidimensional, PointSetKind::Tridimensional}) {
        const bool spatial = kind == PointSetKind::Tridimensional;
        testing::StageRig rig;
        rig.files.add("p.csv", pointLines(999, spatial));
        rig.run.state = {kind, "p.csv", 0.1f, 999, 1000, "a"};
        // A mark in row 0, which extraction must leave alone because points start at row 1.
        rig.run.table.set(0, 3, 42);
        const PointGroup points = extractPoints(rig.run);
        ASSERT_EQ(points.xs.size(), 999u);
        EXPECT_EQ(points.xs[998], 999);
        EXPECT_EQ(points.ys[998], -999);
        EXPECT_EQ(points.zs.size(), spatial ? 999u : 0u);  // no Z for a planar set
        if (spatial) {
            EXPECT_EQ(points.zs[998], 1998);
        }
        EXPECT_EQ(points.x, std::vector<double>(points.xs.begin(), points.xs.end()));
        EXPECT_EQ(points.y, std::vector<double>(points.ys.begin(), points.ys.end()));
        EXPECT_EQ(points.z, std::vector<double>(points.zs.begin(), points.zs.end()));
        EXPECT_TRUE(points.weight.empty());
        EXPECT_EQ(rig.run.table.get(999, 1), 999);
        EXPECT_EQ(rig.run.table.get(999, 2), -999);
        EXPECT_EQ(rig.run.table.get(999, 3), spatial ? 1998 : 0);
        EXPECT_EQ(rig.run.table.get(0, 3), 42);
        EXPECT_EQ(testing::row(rig.console.screen(), 8), "           lettura del file, estrazione punti, calcolo medie e centro");
    }
}

// One point more than the 999 rows hold. The codes are the ones the line parsers give for storing
// X in row 1000, and row 999 keeps its value: points taken before the failure stay in the table.
TEST(Extraction, ThePoint1000FailsWhenItsXIsStored) {
    for (const auto kind : {PointSetKind::Bidimensional, PointSetKind::Tridimensional}) {
        testing::StageRig rig;
        rig.files.add("p.csv", pointLines(1000, kind == PointSetKind::Tridimensional));
        rig.run.state = {kind, "p.csv", 0.1f, 1000, 1001, "a"};
        const auto failure = rig.failure([&] { extractPoints(rig.run); });
        EXPECT_EQ(failure, std::make_pair(9, kind == PointSetKind::Bidimensional ? 1740 : 1880));
        EXPECT_EQ(rig.run.table.get(999, 1), 999);
    }
    testing::StageRig rig;
    rig.run.state.fileName = "gone.csv";
    rig.run.state.pointCount = 2;
    EXPECT_EQ(rig.failure([&] { extractPoints(rig.run); }), std::make_pair(53, 2880));
}

}  // namespace
}  // namespace centroide
