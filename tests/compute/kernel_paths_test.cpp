// Both kernels against the plain loop: the vector one the processor chooses at start-up, and the
// portable one (extended fallback, scalar repeated sums) that other processors run.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/kernel_paths.h"
#include "compute/block_bounds.h"
#include "compute/distance_kernel.h"
#include "compute/fast_search.h"
#include "support/search_problems.h"

namespace centroide {
namespace {

using testing::PointList;
using testing::problemOf;

// Compares results by bit pattern, so +0 and -0 count as different and a NaN equals another with
// the same bits, neither of which holds for == on singles.
std::uint32_t bits(SingleReal v) { return std::bit_cast<std::uint32_t>(v); }

// Each TEST_P on this fixture runs once per entry of kEveryKernelPath, so an expectation written
// here has to hold on every path and cannot lean on details of one kernel.
class KernelPaths : public testing::OnEveryKernelPath {};

INSTANTIATE_TEST_SUITE_P(, KernelPaths, testing::kEveryKernelPath, testing::kernelPathName);

/// The loop's sum at one grid point: the stored distances added in point order.
SingleReal loopSum(SingleReal gx, SingleReal gy, const std::vector<SingleReal>& x, const std::vector<SingleReal>& y) {
    SingleReal sum = 0;
    // Storing into sum rounds to single after each addition, so the result depends on the order of
    // the points. A kernel that regroups the additions would end on other bits. An empty list
    // gives 0.
    for (std::size_t i = 0; i < x.size(); ++i) sum = storedDistance(gx, gy, x[i], y[i]) + sum;
    return sum;
}

TEST_P(KernelPaths, ColumnSumsAreThoseOfTheLoop) {
    std::mt19937 random(31);
    // Distances on midpoints between singles and below 2^-100 beside ordinary ones.
    std::vector<SingleReal> x = {0x1p-24f, 0.3f, -2.5f, 1e-30f, 1 + 0x1p-23f, 1 + 0x1p-23f}, y = {0, 0.7f, 1e-30f, 0, 0, 1e-38f};
    std::uniform_real_distribution<double> coordinate(-3, 3);
    // Tops up the six hand-picked points with 34 random ones. The fixed seed keeps a failure
    // repeatable.
    while (x.size() < 40) {
        x.push_back(static_cast<SingleReal>(coordinate(random)));
        y.push_back(static_cast<SingleReal>(coordinate(random)));
    }
    // The doubles hold the same values exactly. KernelPoints takes raw pointers into all four
    // vectors, so it is built only after x and y have stopped growing; a later push_back could
    // leave it dangling.
    const std::vector<double> xd(x.begin(), x.end()), yd(y.begin(), y.end());
    const KernelPoints points{x.data(), y.data(), xd.data(), yd.data(), static_cast<int>(x.size())};
    const SingleReal columns[] = {1 + 0x1p-23f, 0, -1.25f};
    for (const SingleReal gx : columns) {
        std::vector<double> dx2;
        // px is a double, so the difference and its square are computed in double. One array
        // serves all lanes because they share gx and differ only in gy.
        for (const double px : xd) dx2.push_back((gx - px) * (gx - px));
        // Lanes 0 and 7 both hold 0, so at least two of the sums are equal, and bounds taken from
        // the sorted sums also meet that case.
        SingleReal gy[kKernelLanes] = {0, 1e-30f, 0.5f, -3, 1e-38f, 2, 0.1f, 0};
        SingleReal expected[kKernelLanes];
        for (int l = 0; l < kKernelLanes; ++l) expected[l] = loopSum(gx, gy[l], x, y);
        // An infinite bound, one between the lanes' sums (some pass it, others never do) and one
        // below every sum.
        SingleReal sorted[kKernelLanes];
        std::copy(expected, expected + kKernelLanes, sorted);
        std::sort(sorted, sorted + kKernelLanes);
        // With all eight lanes, sorted[3] leaves at least four sums at or below the bound, so the
        // kernel has to go through all points. Half the least sum leaves none, so stopping is
        // allowed, though not demanded.
        const SingleReal bounds[] = {std::numeric_limits<SingleReal>::infinity(), sorted[3], sorted[6], 0.5f * sorted[0]};
        for (const SingleReal bound : bounds) {
            // Widths of 1 and 3 leave part of a vector unused. Only the first lanes entries count
            // below, both for deciding whether a stop was allowed and for checking the sums.
            for (const int lanes : {1, 3, 8}) {
                SingleReal sums[kKernelLanes];
                std::uint64_t evaluated = 0;
                const int summed = columnSums(points, dx2.data(), gx, gy, lanes, bound, sums, evaluated);
                bool someNotAbove = false;
                // A sum equal to the bound counts as not above it, so it must be finished: a tie
                // with the bound is still a result the caller needs exactly.
                for (int l = 0; l < lanes; ++l) someNotAbove = someNotAbove || !(bound < expected[l]);
                if (someNotAbove) {
                    ASSERT_EQ(summed, points.count) << "stopped while a lane was not above " << bound;
                }
                // The counter starts at 0 and must grow by one per lane and point gone through: 3
                // lanes stopped after 16 points give 48.
                EXPECT_EQ(evaluated, static_cast<std::uint64_t>(lanes) * static_cast<std::uint64_t>(summed));
                for (int l = 0; l < lanes; ++l) {
                    // A full pass must be exact in all requested lanes, even those above the
                    // bound. After a stop the values are only partial sums, and each one must
                    // already exceed the bound.
                    if (summed == points.count) {
                        ASSERT_EQ(bits(sums[l]), bits(expected[l])) << gx << ", " << gy[l] << " lanes " << lanes;
                    } else {
                        ASSERT_GT(sums[l], bound) << "a partial sum must have passed the bound";
                    }
                }
            }
        }
    }
}

TEST_P(KernelPaths, ColumnSumsStopEarlyOnlyForSumsThatEndAbove) {
    // The exit limits from the tail of a column's points: a sum stops as soon as the rest cannot
    // keep it at or below the bound. Sets where every addition rounds by as much as it can
    // (equal distances just below a midpoint between singles) and ordinary ones, with bounds at
    // the least sum, a unit below it and among the sums.
    std::mt19937 random(47);
    // One column of grid points to test: all lanes sit at gx, the first at gy0 and each next one
    // step further up.
    struct Set {
        const char* name;
        std::vector<SingleReal> x, y;
        SingleReal gx, gy0, step;
    };
    std::vector<Set> sets;
    {
        Set equal{"equal distances below a midpoint", {}, {}, 0, 0, 0x1p-20f};
        for (int i = 0; i < 300; ++i) {
            // u runs from 2897 to 4095, so 2u² lies between 2^24 and 2^25, where singles are 2
            // apart. In units of 2^-20 the point is (±2u², 2u), and its distance from the origin
            // is 2u·sqrt(u² + 1), a hair below 2u² + 1. That is the midpoint between two singles,
            // so it rounds down by nearly the most possible.
            const double u = 2897 + static_cast<int>(random() % 1199);
            equal.x.push_back(static_cast<SingleReal>(std::ldexp(2 * u * u, -20) * (i % 2 ? 1 : -1)));
            equal.y.push_back(static_cast<SingleReal>(std::ldexp(2 * u, -20)));
        }
        sets.push_back(equal);
        // One far point, then distances just under half a unit of the sum: every later addition
        // rounds to nothing, the rest adds 300 of them to the exact sum and nothing to the float.
        Set nothing{"additions that round to nothing", {0}, {1024}, 0, 0.5f, 1e-7f};
        // From (0, 0.5) the far point is 1023.5 away, where singles are 2^-14 apart. Half of that
        // is about 3.05e-5, just more than the 3.0e-5 of each later point.
        for (int i = 0; i < 300; ++i) {
            nothing.x.push_back(3.0e-5f);
            nothing.y.push_back(0.5f);
        }
        sets.push_back(nothing);
        Set scattered{"scattered", {}, {}, 3.5f, 2.25f, 0.001f};
        std::uniform_real_distribution<double> coordinate(0, 10);
        for (int i = 0; i < 500; ++i) {
            scattered.x.push_back(static_cast<SingleReal>(coordinate(random)));
            scattered.y.push_back(static_cast<SingleReal>(coordinate(random)));
        }
        sets.push_back(scattered);
        Set wide{"wide, near the median", {}, {}, 5, 5, 0.01f};
        for (int i = 0; i < 999; ++i) {
            wide.x.push_back(static_cast<SingleReal>(coordinate(random)));
            wide.y.push_back(static_cast<SingleReal>(coordinate(random)));
        }
        sets.push_back(wide);
    }
    for (const Set& set : sets) {
        PointColumns columns;
        columns.x = set.x;
        columns.y = set.y;
        columns.z.assign(set.x.size(), 0);
        columns.count = static_cast<int>(set.x.size());
        const BoundPoints bounding = boundPointsOf(columns);
        const std::vector<double> xd(set.x.begin(), set.x.end()), yd(set.y.begin(), set.y.end());
        const KernelPoints points{set.x.data(), set.y.data(), xd.data(), yd.data(), columns.count};
        std::vector<double> dx2;
        for (const double px : xd) dx2.push_back((set.gx - px) * (set.gx - px));
        SingleReal gy[kKernelLanes];
        gy[0] = set.gy0;
        // The steps are positive, so the lanes ascend and the first and last gy bound them all.
        // The box given to tailLowerBounds relies on this; a lane outside it would not be covered
        // by the bounds.
        for (int l = 1; l < kKernelLanes; ++l) gy[l] = gy[l - 1] + set.step;
        std::vector<double> tail(set.x.size() + 1);
        tailLowerBounds(bounding, {set.gx, set.gx, gy[0], gy[kKernelLanes - 1]}, tail.data());
        SingleReal expected[kKernelLanes];
        for (int l = 0; l < kKernelLanes; ++l) expected[l] = loopSum(set.gx, gy[l], set.x, set.y);
        const SingleReal least = *std::min_element(expected, expected + kKernelLanes);
        const SingleReal largest = *std::max_element(expected, expected + kKernelLanes);
        const SingleReal below = std::nextafter(least, 0.0f);
        // At the least sum and at the middle value some lane is not above the bound, so no stop is
        // allowed. The other three lie below every sum; the one a single unit under the least
        // shows whether a limit is too eager or just right.
        const SingleReal bounds[] = {least, below, std::nextafter(below, 0.0f), 0.5f * (least + largest), 0.999f * least};
        bool stoppedEarly = false;
        for (const SingleReal bound : bounds) {
            // Entry j belongs to the moment when (j + 1) * kExitEvery points have been added. The
            // division rounds down, so a last, shorter stretch of points has no limit of its own.
            std::vector<SingleReal> limits(set.x.size() / kExitEvery);
            for (std::size_t j = 0; j < limits.size(); ++j) {
                limits[j] = exitLimit(bound, tail.data(), static_cast<int>(j + 1) * kExitEvery, columns.count);
            }
            SingleReal sums[kKernelLanes];
            std::uint64_t evaluated = 0;
            const int summed = columnSums(points, dx2.data(), set.gx, gy, kKernelLanes, bound, sums, evaluated, limits.data());
            bool someNotAbove = false;
            for (const SingleReal sum : expected) someNotAbove = someNotAbove || !(bound < sum);
            if (someNotAbove) {
                ASSERT_EQ(summed, columns.count) << set.name << ": stopped below " << bound;
            }
            // Sums are compared only after a full pass. A limit may end the work while a partial
            // sum is still at or below the bound, so the check on partial sums from the previous
            // test does not apply here.
            if (summed == columns.count) {
                for (int l = 0; l < kKernelLanes; ++l) ASSERT_EQ(bits(sums[l]), bits(expected[l])) << set.name;
            }
            stoppedEarly = stoppedEarly || summed < columns.count;
        }
        // This set is excused from having to stop; for it only the correctness checks above count.
        // The excuse hangs on the text of the name, so the two strings must change together. The
        // std::string makes this a comparison of contents, not of pointers.
        if (set.name != std::string("additions that round to nothing")) {
            EXPECT_TRUE(stoppedEarly) << set.name << ": the limits never stopped a sum";
        }
    }
}

/// Sums to start from and values to add: ties at every binade, subnormals, zeros, the top of
/// the range, and random ones over many binades.
void repeatedCases(std::vector<SingleReal>& starts, std::vector<SingleReal>& values) {
    std::mt19937 random(6);
    // Assigning replaces whatever the caller's vectors held. With the 300 random entries there are
    // 312 starts and 316 values; the different lengths do no harm because starts are indexed
    // modulo their size.
    starts = {0, 1, 16777216, 1e30f, 1e-40f, 5e5f, 3e38f, 0x1p-126f, 1 + 0x1p-23f, FLT_MAX, 0, -3.5f};
    values = {0.1f,
              0x1p-24f,
              3 * 0x1p-24f,
              1,
              3,
              1e-41f,
              1414.2136f,
              1e38f,
              0,
              1e-45f,
              0x1.000002p0f,
              0x1.fffffep-1f,
              std::numeric_limits<SingleReal>::infinity(),
              0.7f,
              1e-30f,
              2.5f};
    for (int k = 0; k < 300; ++k) {
        starts.push_back(static_cast<SingleReal>(
            std::ldexp(std::uniform_real_distribution<double>(1, 2)(random), static_cast<int>(random() % 60) - 30)));
        values.push_back(static_cast<SingleReal>(
            std::ldexp(std::uniform_real_distribution<double>(1, 2)(random), static_cast<int>(random() % 60) - 40)));
    }
}

TEST_P(KernelPaths, RepeatedSumsAreThoseOfTheLoop) {
    std::vector<SingleReal> starts, values;
    repeatedCases(starts, values);
    // Zero times must leave the starting sums untouched, bit for bit.
    for (const int times : {0, 1, 2, 3, 4, 5, 9, 17, 64, 499, 999}) {
        for (const int groups : {1, 2, 17}) {
            const int lanes = groups * kKernelLanes;
            // Takes the values in whole blocks of lanes; a remainder too short for a block is left
            // out, since repeatedSums works on full groups only.
            for (std::size_t k = 0; k + static_cast<std::size_t>(lanes) <= values.size(); k += static_cast<std::size_t>(lanes)) {
                std::vector<SingleReal> sums(static_cast<std::size_t>(lanes)), lane(static_cast<std::size_t>(lanes)),
                    expected(static_cast<std::size_t>(lanes));
                for (std::size_t l = 0; l < sums.size(); ++l) {
                    // The factor 7 spreads the starts over the lanes: in the first block lane 1
                    // adds value 1 to start 7, and lane 2 adds value 2 to start 14.
                    sums[l] = starts[(k + l * 7) % starts.size()];
                    lane[l] = values[k + l];
                    expected[l] = sums[l];
                    // Adds one at a time on purpose: each addition rounds, so sums[l] + times *
                    // lane[l] would often give other bits. It is done before the call because
                    // repeatedSums overwrites sums in place.
                    for (int j = 0; j < times; ++j) expected[l] = lane[l] + expected[l];
                }
                repeatedSums(sums.data(), lane.data(), times, groups);
                for (std::size_t l = 0; l < sums.size(); ++l) {
                    ASSERT_EQ(bits(sums[l]), bits(expected[l]))
                        << starts[(k + l * 7) % starts.size()] << " + " << times << " x " << lane[l] << " groups " << groups;
                }
            }
        }
    }
}

TEST_P(KernelPaths, RunSumsAreThoseOfTheLoop) {
    std::mt19937 random(41);
    std::uniform_real_distribution<double> coordinate(-2, 2);
    const int counts[] = {1, 2, 3, 7, 64, 499};
    for (int set = 0; set < 24; ++set) {
        std::vector<PointRun> runs;
        std::vector<SingleReal> x, y;  // every point, as the loop sees them
        const int runCount = 1 + static_cast<int>(random() % 4);
        for (int k = 0; k < runCount; ++k) {
            // Some runs on a grid point: distances of 0, and of exact small values.
            const bool onGrid = random() % 3 == 0;
            const auto px = onGrid ? 0.25f : static_cast<SingleReal>(coordinate(random));
            const auto py = onGrid ? 0.5f : static_cast<SingleReal>(coordinate(random));
            const int count = counts[random() % 6];
            runs.push_back({px, py, px, py, count});
            // The loop's points are laid out run after run in the same order as runs, as the order
            // of additions decides the rounding.
            x.insert(x.end(), static_cast<std::size_t>(count), px);
            y.insert(y.end(), static_cast<std::size_t>(count), py);
        }
        const int columns = 1 + static_cast<int>(random() % kRunColumns), rows = 1 + static_cast<int>(random() % kRunRows);
        std::vector<SingleReal> gx, gy;
        for (int c = 0; c < columns; ++c) gx.push_back(0.25f + 0.01f * static_cast<SingleReal>(c));
        for (int r = 0; r < rows; ++r) gy.push_back(0.5f - 0.001f * static_cast<SingleReal>(r));
        std::vector<SingleReal> expected;
        for (int c = 0; c < columns; ++c) {
            for (int r = 0; r < rows; ++r)
                expected.push_back(loopSum(gx[static_cast<std::size_t>(c)], gy[static_cast<std::size_t>(r)], x, y));
        }
        std::vector<SingleReal> sorted = expected;
        std::sort(sorted.begin(), sorted.end());
        // If every run lies on the first grid point, the least sum is 0 and so is its half. That
        // sum is then not above the bound and must still come out exactly.
        for (const SingleReal bound : {std::numeric_limits<SingleReal>::infinity(), sorted[sorted.size() / 2], 0.5f * sorted[0]}) {
            SingleReal sums[kRunColumns * kRunRows];
            std::uint64_t evaluated = 0;
            runSums(runs, gx.data(), columns, gy.data(), rows, bound, sums, evaluated);
            // A run costs one distance however many copies it has. With 2 columns, 3 rows and 4
            // runs the count lies between 6, everything given up after the first run, and 24,
            // nothing given up.
            EXPECT_GE(evaluated, static_cast<std::uint64_t>(columns * rows));
            EXPECT_LE(evaluated, static_cast<std::uint64_t>(columns * rows * runCount));
            for (int c = 0; c < columns; ++c) {
                for (int r = 0; r < rows; ++r) {
                    // The two arrays are laid out differently: expected is packed by the rows in
                    // use, while runSums keeps a fixed stride of kRunRows. With 3 rows, column 2,
                    // row 1 is expected[7] but sums[2 * kRunRows + 1].
                    const SingleReal want = expected[static_cast<std::size_t>(c * rows + r)], got = sums[c * kRunRows + r];
                    if (!(bound < want)) {
                        ASSERT_EQ(bits(got), bits(want)) << "set " << set << " column " << c << " row " << r;
                    } else {
                        ASSERT_GT(got, bound) << "set " << set << " column " << c << " row " << r;
                    }
                }
            }
        }
    }
}

PointList repeated(std::initializer_list<std::pair<std::pair<SingleReal, SingleReal>, int>> runs) {
    PointList points;
    // Copies of a point stay next to each other, which is what makes them runs in the point order.
    for (const auto& [point, count] : runs) points.insert(points.end(), static_cast<std::size_t>(count), point);
    return points;
}

struct SearchCase {
    const char* name;
    PointList points;
    SingleReal step;
};

// The generator is seeded anew on each call, so both tests below search the same problems.
std::vector<SearchCase> searchCases() {
    std::mt19937 random(20261222);
    std::uniform_real_distribution<double> unit(0, 1);
    PointList scattered, farBelow;
    for (int i = 0; i < 60; ++i) scattered.emplace_back(static_cast<SingleReal>(unit(random)), static_cast<SingleReal>(unit(random)));
    farBelow = scattered;
    // The square of 1e20 is beyond the largest single, about 3.4e38, though well within a double.
    farBelow.emplace_back(0.5f, -1e20f);
    PointList lattice;
    for (int i = -2; i <= 2; ++i) {
        // 25 lattice places with 8 copies each, 200 points in all.
        for (int j = -2; j <= 2; ++j) lattice.insert(lattice.end(), 8, {static_cast<SingleReal>(i), static_cast<SingleReal>(j)});
    }
    // With 60 and 60 copies every place on the segment between the clusters has the same exact
    // sum, so rounding alone picks the winner and the ties; 61 against 59 tips the minimum to the
    // heavier end.
    return {
        {"scattered", scattered, 0.01f},
        {"a far point below", farBelow, 0.001f},
        {"two clusters", repeated({{{0, 0}, 60}, {{2, 2}, 60}}), 0.01f},
        {"two clusters, uneven", repeated({{{0, 0}, 61}, {{2, 2}, 59}}), 0.01f},
        {"two clusters far apart, long runs", repeated({{{0, 0}, 499}, {{10, 10}, 499}}), 0.1f},
        {"collinear ties", repeated({{{0, 0}, 8}, {{1, 0}, 8}}), 0.001f},
        {"one place", repeated({{{1.5f, -2.5f}, 200}}), 0.1f},
        {"runs with strays", repeated({{{0.1f, 0.2f}, 70}, {{1.3f, 0.9f}, 50}, {{0.4f, 1.1f}, 1}, {{1, 1}, 2}}), 0.01f},
        {"a lattice of runs of eight", lattice, 0.1f},
        {"runs near 2^21, the walk cut short", repeated({{{2097150, 0}, 20}, {{2097160, 1}, 20}}), 0.1f},
        {"a far run", repeated({{{0, 0}, 30}, {{1, 1}, 30}, {{0.5f, -1e20f}, 10}}), 0.01f},
    };
}

TEST_P(KernelPaths, FastSearchAsThePlainSearch) {
    for (const SearchCase& c : searchCases()) {
        const SearchProblem problem = problemOf(c.points, c.step);
        std::uint16_t code = 0;
        const SearchResult plain = plainSearch(problem, kPlanarSearchCodes, code, nullptr);
        // The result may not depend on how the work is split, so one thread and three must both
        // give the plain search's answer, including the order of the listed ties.
        for (const int threads : {1, 3}) {
            const SearchResult fast = fastSearch(problem, kPlanarSearchCodes, code, nullptr, threads);
            EXPECT_EQ(bits(fast.bestX), bits(plain.bestX)) << c.name << " threads " << threads;
            EXPECT_EQ(bits(fast.bestY), bits(plain.bestY)) << c.name << " threads " << threads;
            EXPECT_EQ(bits(fast.bestSum), bits(plain.bestSum)) << c.name << " threads " << threads;
            EXPECT_EQ(fast.improved, plain.improved) << c.name;
            EXPECT_EQ(fast.cutShort, plain.cutShort) << c.name;
            EXPECT_EQ(fast.gridPoints, plain.gridPoints) << c.name;
            EXPECT_EQ(fast.ties.count, plain.ties.count) << c.name << " threads " << threads;
            EXPECT_EQ(fast.ties.first, plain.ties.first) << c.name << " threads " << threads;
        }
    }
}

TEST_P(KernelPaths, TiesAsThePlainWalkCountsThem) {
    for (const SearchCase& c : searchCases()) {
        const SearchProblem problem = problemOf(c.points, c.step);
        std::uint16_t code = 0;
        const SearchResult plain = plainSearch(problem, kPlanarSearchCodes, code, nullptr);
        std::uint64_t count = 0;
        std::vector<std::pair<SingleReal, SingleReal>> first;
        std::vector<SingleReal> x, y;
        for (const auto& [px, py] : c.points) {
            x.push_back(px);
            y.push_back(py);
        }
        // Walks x outside and y inside, both ascending. The listed ties are compared element by
        // element, so this order is part of what is checked.
        for (SingleReal gx = problem.minX; gx <= problem.maxX;) {
            for (SingleReal gy = problem.minY; gy <= problem.maxY;) {
                if (loopSum(gx, gy, x, y) == plain.bestSum) {
                    ++count;
                    // Only the list stops at 100, the limit also passed to tiedGridPoints; the
                    // count goes on.
                    if (first.size() < 100) first.emplace_back(gx, gy);
                }
                // Grid coordinates come from repeated rounded addition. Computing minY + i *
                // increment instead would land on slightly different points and miss exact ties.
                const SingleReal next = gy + problem.increment;
                if (next == gy) break;
                gy = next;
            }
            const SingleReal next = gx + problem.increment;
            // Without this the loop could run forever: at 2097152 singles are 0.25 apart, so
            // adding 0.1 rounds back to 2097152 and gx would never pass maxX.
            if (next == gx) break;
            gx = next;
        }
        const TiedGridPoints tied = tiedGridPoints(problem, plain.bestSum, 100, 2);
        EXPECT_EQ(tied.count, count) << c.name;
        EXPECT_EQ(tied.first, first) << c.name;
        EXPECT_EQ(plain.ties.count, count) << c.name << " in the plain search";
        EXPECT_EQ(plain.ties.first, first) << c.name << " in the plain search";
    }
}

}  // namespace
}  // namespace centroide
