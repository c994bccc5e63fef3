#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "base/location_codes.h"
#include "base/program_error.h"
#include "compute/engine.h"
#include "compute/optimum_pass.h"
#include "compute/pass_pool.h"
#include "compute/search.h"

namespace centroide {
namespace {

/// A group as a point file gives it: the doubles are the singles.
PointGroup pointFileGroup(std::initializer_list<std::array<SingleReal, 2>> points, std::vector<double> weight = {}) {
    PointGroup group;
    for (const auto& [x, y] : points) {
        group.x.push_back(x);
        group.y.push_back(y);
        group.xs.push_back(x);
        group.ys.push_back(y);
    }
    group.weight = std::move(weight);
    return group;
}

GroupResult analysed(const PointGroup& group, std::optional<SingleReal> step = 0.1f, int dimensions = 2) {
    EngineOptions options;
    options.step = step;
    options.threads = 1;
    std::uint16_t code = 0;
    return analyseGroup(group, dimensions, options, code);
}

TEST(Engine, APointFileGivesTheScreensDigits) {
    // examples/tre_punti.csv: the digits of the results screen.
    const GroupResult r = analysed(pointFileGroup({{1, 5}, {2, -1}, {4, 2}}));
    ASSERT_TRUE(r.singles && r.grid);
    EXPECT_EQ(r.count, 3u);
    EXPECT_EQ(r.totalWeight, 3);
    EXPECT_EQ(r.singles->centroid.x, 7.0f / 3);
    EXPECT_EQ(r.singles->centroid.y, 2);
    EXPECT_EQ(r.singles->extremes.minY, -1);
    EXPECT_EQ(r.singles->extremes.maxX, 4);
    std::uint16_t code = 0;
    const SearchResult plain = plainSearch(searchProblemOf(repeatedSingles(pointFileGroup({{1, 5}, {2, -1}, {4, 2}})), *r.singles, 0.1f),
                                           kPlanarSearchCodes, code, nullptr);
    EXPECT_EQ(r.grid->search.bestX, plain.bestX);
    EXPECT_EQ(r.grid->search.bestY, plain.bestY);
    EXPECT_EQ(r.grid->search.bestSum, 7.745208f);
    EXPECT_EQ(plain.bestSum, 7.745208f);
    // Beside the float sum, the grid point's exact sum, bracketed.
    long double exact = 0;
    for (const auto& [px, py] : {std::pair{1.0L, 5.0L}, {2.0L, -1.0L}, {4.0L, 2.0L}}) {
        exact += std::hypot(px - r.grid->search.bestX, py - r.grid->search.bestY);
    }
    EXPECT_LE(r.grid->exactSum.lower, exact);
    EXPECT_GE(r.grid->exactSum.upper, exact);
    EXPECT_LT(r.grid->exactSum.upper - r.grid->exactSum.lower, 1e-13);
    // The optimum of the point file's own columns, as the report has always given it.
    const ContinuousOptimum columns = continuousOptimum(repeatedSingles(pointFileGroup({{1, 5}, {2, -1}, {4, 2}})), 2);
    EXPECT_EQ(r.plane.point, columns.point);
    EXPECT_EQ(r.plane.lower, columns.lower);
    EXPECT_EQ(r.plane.upper, columns.upper);
    EXPECT_EQ(r.plane.radius, columns.radius);
    EXPECT_DOUBLE_EQ(r.centroid[0], 7.0 / 3);
    EXPECT_EQ(r.minimum[1], -1);
    EXPECT_EQ(r.maximum[0], 4);
}

TEST(Engine, WholeWeightsAreThePointsRepeatedInPlace) {
    const GroupResult weighted = analysed(pointFileGroup({{1, 5}, {2, -1}, {4, 2}}, {2, 1, 3}));
    const GroupResult repeated = analysed(pointFileGroup({{1, 5}, {1, 5}, {2, -1}, {4, 2}, {4, 2}, {4, 2}}));
    ASSERT_TRUE(weighted.grid && repeated.grid);
    EXPECT_EQ(weighted.count, 3u);
    EXPECT_EQ(weighted.totalWeight, 6);
    EXPECT_EQ(weighted.singles->centroid.x, repeated.singles->centroid.x);
    EXPECT_EQ(weighted.singles->centroid.y, repeated.singles->centroid.y);
    EXPECT_EQ(weighted.grid->search.bestX, repeated.grid->search.bestX);
    EXPECT_EQ(weighted.grid->search.bestY, repeated.grid->search.bestY);
    EXPECT_EQ(weighted.grid->search.bestSum, repeated.grid->search.bestSum);
    EXPECT_DOUBLE_EQ(weighted.centroid[0], 16.0 / 6);
    EXPECT_DOUBLE_EQ(weighted.centroid[1], 15.0 / 6);
    EXPECT_EQ(weighted.plane.point, repeated.plane.point);
}

/// The listing with every copy written out: what the weights stand for.
PointColumns listedWithEveryCopy(const PointColumns& points) {
    PointColumns listed;
    for (std::size_t i = 0; i < static_cast<std::size_t>(points.count); ++i) {
        for (int k = 0; k < points.copiesOf(i); ++k) {
            listed.x.push_back(points.x[i]);
            listed.y.push_back(points.y[i]);
            listed.z.push_back(points.z[i]);
        }
    }
    listed.count = static_cast<int>(listed.x.size());
    return listed;
}

/// The statistics and the grid search of a point set given with copies are those of the
/// listing with every copy, bit for bit, or fail at the same step: random sets (signs mixed,
/// runs long and short, one place twice in a row) and sets whose sums overflow.
TEST(Engine, CopiesGiveTheSumsOfTheirListing) {
    std::mt19937 random(31);
    std::uniform_real_distribution<float> coordinate(-50, 50);
    std::uniform_int_distribution<int> few(1, 9), many(1, 3000);
    std::vector<PointColumns> sets;
    for (const bool longRuns : {false, true}) {
        for (int trial = 0; trial < 3; ++trial) {
            PointColumns p;
            for (int i = 0; i < 12; ++i) {
                const bool again = i > 0 && i % 5 == 0;  // the same place as the point before
                p.x.push_back(again ? p.x.back() : coordinate(random));
                p.y.push_back(again ? p.y.back() : coordinate(random));
                p.z.push_back(coordinate(random));
                p.copies.push_back(longRuns ? many(random) : few(random));
            }
            p.count = 12;
            sets.push_back(p);
        }
    }
    PointColumns overflowing;  // the sums of X pass the single range within the copies
    overflowing.x = {1e38f, 2e38f};
    overflowing.y = {0, 1e37f};
    overflowing.z = {0, 0};
    overflowing.copies = {1, 5};
    overflowing.count = 2;
    sets.push_back(overflowing);
    for (std::size_t s = 0; s < sets.size(); ++s) {
        const PointColumns& withCopies = sets[s];
        const PointColumns listed = listedWithEveryCopy(withCopies);
        for (const int dimensions : {2, 3}) {
            std::uint16_t codeA = 0, codeB = 0;
            int failedA = 0, failedB = 0;
            SingleStatistics a{}, b{};
            try {
                a = singleStatisticsOf(withCopies, dimensions, codeA);
            } catch (const ProgramError& e) {
                failedA = e.number;
            }
            try {
                b = singleStatisticsOf(listed, dimensions, codeB);
            } catch (const ProgramError& e) {
                failedB = e.number;
            }
            ASSERT_EQ(failedA, failedB) << s;
            EXPECT_EQ(codeA, codeB) << s;
            if (failedA != 0) continue;
            EXPECT_EQ(a.centroid.x, b.centroid.x) << s;
            EXPECT_EQ(a.centroid.y, b.centroid.y) << s;
            EXPECT_EQ(a.centroid.z, b.centroid.z) << s;
            EXPECT_EQ(a.extremes.minX, b.extremes.minX) << s;
            EXPECT_EQ(a.extremes.maxY, b.extremes.maxY) << s;
            if (dimensions == 3) continue;
            const SingleReal step = totalCount(withCopies) > 1000 ? 2.5f : 0.5f;
            const SearchProblem pa = searchProblemOf(withCopies, a, step), pb = searchProblemOf(listed, b, step);
            const SearchResult plain = plainSearch(pb, kPlanarSearchCodes, codeB, nullptr);
            const SearchResult plainWithCopies = plainSearch(pa, kPlanarSearchCodes, codeA, nullptr);
            for (const SearchResult* r : {&plainWithCopies}) {
                EXPECT_EQ(r->bestX, plain.bestX) << s;
                EXPECT_EQ(r->bestY, plain.bestY) << s;
                EXPECT_EQ(r->bestSum, plain.bestSum) << s;
                EXPECT_EQ(r->ties.count, plain.ties.count) << s;
            }
            for (const int threads : {1, 3}) {
                const SearchResult fast = fastSearch(pa, kPlanarSearchCodes, codeA, nullptr, threads);
                EXPECT_EQ(fast.bestX, plain.bestX) << s;
                EXPECT_EQ(fast.bestY, plain.bestY) << s;
                EXPECT_EQ(fast.bestSum, plain.bestSum) << s;
                EXPECT_EQ(fast.centroidSum, plain.centroidSum) << s;
                EXPECT_EQ(fast.ties.count, plain.ties.count) << s;
                EXPECT_EQ(fast.ties.first, plain.ties.first) << s;
            }
        }
    }
}

/// Weights of a billion cost the memory of one point and a few steps a binade.
TEST(Engine, AWeightOfABillionIsARunNotCopies) {
    const GroupResult r = analysed(pointFileGroup({{0, 0}, {10, 0}, {0, 10}}, {1e9, 1e9, 1e9}), 0.5f);
    ASSERT_TRUE(r.grid && r.singles);
    EXPECT_EQ(r.totalWeight, 3e9);
    // A single sum of a billion equal values stops growing at 2^24 of them: the centroid is
    // what the float additions give, far from 10 / 3.
    std::uint16_t code = 0;
    PointColumns three;
    three.x = {0, 10, 0};
    three.y = {0, 0, 10};
    three.z = {0, 0, 0};
    three.copies = {1000000000, 1000000000, 1000000000};
    three.count = 3;
    EXPECT_EQ(r.singles->centroid.x, singleStatisticsOf(three, 2, code).centroid.x);
    EXPECT_GE(r.grid->search.gridPoints, 400u);
}

TEST(Engine, TheCentroidIsSummedWithCompensation) {
    PointGroup group;
    group.x = {1e16, 1, -1e16, 2};
    group.y = {0, 0, 0, 0};
    group.weight = {1, 3, 1, 0.5};
    const GroupResult r = analysed(group, std::nullopt);
    EXPECT_FALSE(r.singles);
    EXPECT_FALSE(r.grid);
    EXPECT_EQ(r.totalWeight, 5.5);
    EXPECT_EQ(r.centroid[0], 4 / 5.5);  // a plain double sum gives 1 / 5.5
}

TEST(Engine, WeightsTooManyToRepeatFailBeforeTheirTotalWraps) {
    // 2048 times 2^53 - 1 and 2053 more make 2^64 + 5: a wrapped total of 5 singles.
    PointGroup group = pointFileGroup({});
    for (int i = 0; i <= 2048; ++i) {
        group.x.push_back(i);
        group.y.push_back(0);
        group.xs.push_back(static_cast<SingleReal>(i));
        group.ys.push_back(0);
        group.weight.push_back(i < 2048 ? 0x1p53 - 1 : 2053);
    }
    try {
        repeatedSingles(group);
        ADD_FAILURE() << "no failure";
    } catch (const ProgramError& e) {
        EXPECT_EQ(e.number, error::kSubscript);
    }
}

TEST(Engine, TheCentroidIsFiniteWhereverTheTrueOneIs) {
    const struct {
        std::vector<double> x, weight;
        double centroid;
    } cases[] = {
        {{1e308, 1.5e308}, {}, 1.25e308},
        {{1, 4}, {1e308, 5e307}, 2},
        {{1.7e308, 1e308}, {2, 1}, 1.7e308 / 3 * 2 + 1e308 / 3},
    };
    for (const auto& c : cases) {
        PointGroup group;
        group.x = c.x;
        group.y = std::vector<double>(c.x.size(), 0);
        group.weight = c.weight;
        EXPECT_DOUBLE_EQ(analysed(group, std::nullopt).centroid[0], c.centroid) << c.x[0] << ", " << c.x[1];
    }
}

TEST(Engine, AResultBeyondDoubleFailsTheGroup) {
    // The total weight is 2e308: no digits to give, and an error instead of an infinity.
    PointGroup group;
    group.x = {1, 3};
    group.y = {0, 0};
    group.weight = {1e308, 1e308};
    std::uint16_t code = 0;
    try {
        analyseGroup(group, 2, {}, code);
        ADD_FAILURE() << "no failure";
    } catch (const ProgramError& e) {
        EXPECT_EQ(e.number, error::kOverflow);
    }
}

TEST(Engine, ABreakIsHeardBetweenThePassesBeforeTheSearch) {
    // Over millions of points each pass before the search's first report takes a while: the
    // observer hears the break after each, the first one included.
    struct Breaking final : SearchObserver {
        int passes = 0, breakAt = 0, reports = 0;
        void passDone() override {
            if (++passes == breakAt) throw ProgramEnd{143};
        }
        void gridPointDone(SingleReal, SingleReal, SingleReal) override { ++reports; }
    };
    const PointGroup group = pointFileGroup({{1, 5}, {2, -1}, {4, 2}});
    Breaking counting;
    EngineOptions options;
    options.step = 0.1f;
    options.threads = 1;
    options.progress = &counting;
    std::uint16_t code = 0;
    analyseGroup(group, 2, options, code);
    ASSERT_GE(counting.passes, 5);
    for (int at = 1; at <= counting.passes; ++at) {
        Breaking breaking;
        breaking.breakAt = at;
        options.progress = &breaking;
        EXPECT_THROW(analyseGroup(group, 2, options, code), ProgramEnd) << at;
        EXPECT_EQ(breaking.reports, 0) << "the search reported before pass " << at;
    }
}

TEST(Engine, FractionalWeightsHaveNoRepetition) {
    const PointGroup group = pointFileGroup({{1, 5}, {2, -1}}, {1, 1.5});
    EXPECT_FALSE(hasWholeWeights(group));
    EXPECT_TRUE(hasWholeWeights(pointFileGroup({{1, 5}}, {4})));
    try {
        repeatedSingles(group);
        ADD_FAILURE() << "a weight of 1.5 repeated";
    } catch (const ProgramError& e) {
        EXPECT_EQ(e.number, error::kIllegalCall);
    }
}

TEST(Engine, FailuresNameTheirStep) {
    const struct {
        PointGroup group;
        std::uint16_t code;
    } cases[] = {
        {pointFileGroup({{3e38f, 0}, {3e38f, 0}}), 340},
        {pointFileGroup({{0, 0}, {0, 1}, {3e38f, 3e38f}}), 650},
    };
    for (const auto& c : cases) {
        std::uint16_t code = 0;
        EngineOptions options;
        options.step = 0.1f;
        try {
            analyseGroup(c.group, 2, options, code);
            ADD_FAILURE() << "no failure at " << c.code;
        } catch (const ProgramError& e) {
            EXPECT_EQ(e.number, error::kOverflow);
            EXPECT_EQ(code, c.code);
        }
    }
}

TEST(Engine, AGroupOfManyPiecesWithAGridSharesItsThreadsAroundTheSearch) {
    // The passes' threads are let go before the search, which joins every thread of the starter,
    // and started again for the optimum: the same results as on one thread, and no wait for ever.
    std::mt19937_64 random(77);
    std::uniform_real_distribution<float> coordinate(0, 100);
    PointGroup group;
    for (std::size_t i = 0; i < kPassPiece + 4464; ++i) {
        const SingleReal x = coordinate(random), y = coordinate(random);
        group.x.push_back(x);
        group.y.push_back(y);
        group.xs.push_back(x);
        group.ys.push_back(y);
        group.weight.push_back(static_cast<double>(1 + random() % 5));
    }
    StandardThreadStarter starter;  // one starter for the passes and the search, as the program's
    EngineOptions options;
    options.step = 10.0f;
    options.threadStarter = &starter;
    std::uint16_t code = 0;
    options.threads = 1;
    const GroupResult one = analyseGroup(group, 2, options, code);
    options.threads = 4;
    const GroupResult many = analyseGroup(group, 2, options, code);
    ASSERT_TRUE(one.grid && many.grid);
    EXPECT_EQ(many.grid->search.bestX, one.grid->search.bestX);
    EXPECT_EQ(many.grid->search.bestY, one.grid->search.bestY);
    EXPECT_EQ(many.centroid, one.centroid);
    EXPECT_EQ(many.plane.point, one.plane.point);
    EXPECT_EQ(many.plane.lower, one.plane.lower);
    EXPECT_EQ(many.plane.upper, one.plane.upper);
    EXPECT_EQ(many.grid->exactSum.lower, one.grid->exactSum.lower);
    EXPECT_EQ(many.grid->exactSum.upper, one.grid->exactSum.upper);
}

TEST(Engine, GroupsComeOutInTheirOrder) {
    PointSet set;
    set.groups = {pointFileGroup({{0, 0}, {2, 0}, {1, 3}}), pointFileGroup({{5, 5}})};
    set.groups[0].name = "nord";
    set.groups[1].name = "sud";
    std::uint16_t code = 0;
    const EngineResult result = analysePointSet(set, {}, code);
    ASSERT_EQ(result.groups.size(), 2u);
    EXPECT_EQ(result.groups[0].name, "nord");
    EXPECT_EQ(result.groups[1].name, "sud");
    EXPECT_EQ(result.groups[1].plane.point, (Vector3{5, 5, 0}));
    EXPECT_FALSE(result.groups[0].grid);
}

// A geographic group is analysed on the Earth: its centroid and extremes are those of the
// Earth-centred positions and of the longitude interval, its optimum the geodesic median; the
// same numbers read as planar ones get the plane's results and nothing of the Earth.
TEST(Engine, AGeographicGroupIsAnalysedOnTheEarth) {
    PointGroup group;
    group.x = {179.5, -179.0, 178.75, -179.75};  // across the 180th meridian
    group.y = {10.0, 10.5, 9.75, 10.25};
    group.weight = {1, 2, 1.5, 0.5};
    group.geographic = true;
    std::uint16_t code = 0;
    const GroupResult earth = analyseGroup(group, 2, {}, code);
    ASSERT_TRUE(earth.earth);
    const GeographicPoints points{group.x, group.y, group.weight};
    const GeodesicOptimum expected = geodesicOptimum(points);
    EXPECT_EQ(earth.earth->optimum.point.longitude, expected.point.longitude);
    EXPECT_EQ(earth.earth->optimum.point.latitude, expected.point.latitude);
    EXPECT_EQ(earth.earth->optimum.lower, expected.lower);
    EXPECT_EQ(earth.earth->optimum.upper, expected.upper);
    const GeodesicCentroid centroid = geodesicCentroid(points);
    EXPECT_EQ(earth.centroid, (Vector3{centroid.point.longitude, centroid.point.latitude, 0}));
    EXPECT_GT(earth.earth->centroid.depth, 0);
    // The shortest interval holding the longitudes runs from 178.75 east across 180 to -179.
    EXPECT_EQ(earth.minimum, (Vector3{178.75, 9.75, 0}));
    EXPECT_EQ(earth.maximum, (Vector3{-179.0, 10.5, 0}));
    EXPECT_TRUE(earth.earth->extremes.acrossAntimeridian);
    EXPECT_EQ(earth.count, 4u);
    EXPECT_EQ(earth.totalWeight, 5);
    EXPECT_FALSE(earth.grid);
    // The median lies within the cluster, near the meridian, not at the plane's mean longitude.
    EXPECT_GT(std::fabs(earth.earth->optimum.point.longitude), 178.5);

    group.geographic = false;
    const GroupResult plane = analyseGroup(group, 2, {}, code);
    EXPECT_FALSE(plane.earth);
    EXPECT_EQ(plane.minimum, (Vector3{-179.75, 9.75, 0}));
    EXPECT_LT(std::fabs(plane.plane.point[0]), 90);

    // A latitude beyond the pole fails the group with the report's own line.
    group.geographic = true;
    group.y[2] = 90.5;
    code = 0;
    try {
        analyseGroup(group, 2, {}, code);
        ADD_FAILURE() << "no failure";
    } catch (const ProgramError& e) {
        EXPECT_EQ(e.number, error::kIllegalCall);
        EXPECT_EQ(code, location::kReportResults);
    }
}

}  // namespace
}  // namespace centroide
