/*
 * Checks the parts of the search one at a time, with ranks, sums and rectangles small enough to
 * follow by hand. Ranks number the grid points from 1, column by column, and 0 stands for the
 * centroid; Best, SharedBest, SumKeeper and TieCount use them to choose among equal sums, whatever
 * order the sums arrive in. TaskPool hands rectangles of the grid to workers, Tallies adds up what
 * they settled, and BlockJudge decides whether a rectangle can be skipped or where to split it.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "compute/block_judging.h"
#include "compute/search.h"
#include "compute/search_tasks.h"
#include "compute/tie_rules.h"
#include "support/search_problems.h"

namespace centroide {
namespace {

TEST(TieRules, AnEqualSumWinsOnlyWithALowerRank) {
    const Best best{2.0f, 10};
    struct Case {
        SingleReal sum;
        std::uint64_t rank;
        bool beats;
    } const cases[] = {{1.0f, 99, true}, {2.0f, 9, true}, {2.0f, 10, false}, {2.0f, 11, false}, {3.0f, 1, false}};
    for (const Case& c : cases) EXPECT_EQ(best.beatenBy(c.sum, c.rank), c.beats) << c.sum << " " << c.rank;
    // Rank 0 is the centroid's: no grid point of its sum replaces it.
    EXPECT_FALSE((Best{2.0f, 0}).beatenBy(2.0f, 1));
}

// A bound equal to the best sum settles a block only if its first rank is past the best's: 11
// against 10 is Tied, while a block starting at 3 stays Open, as an earlier rank in it could still
// win the tie.
TEST(TieRules, ABlockIsTiedOnlyWhereItsRanksComeAfterTheBest) {
    const Best best{2.0f, 10};
    struct Case {
        double bound;
        std::uint64_t firstRank;
        Verdict verdict;
    } const cases[] = {
        {2.5, 1, Verdict::Above}, {2.0, 11, Verdict::Tied}, {2.0, 10, Verdict::Open}, {2.0, 3, Verdict::Open}, {1.5, 99, Verdict::Open}};
    for (const Case& c : cases) EXPECT_EQ(verdictOf(c.bound, best, c.firstRank), c.verdict) << c.bound << " " << c.firstRank;
    // Counting: a rank after every grid point, so no block is ever Tied.
    EXPECT_EQ(verdictOf(2.0, Best{2.0f, SharedBest::kAfterEveryGridPoint}, 1u << 30), Verdict::Open);
}

TEST(TieRules, TheSharedBestKeepsTheLeastSumAndItsFirstRank) {
    SharedBest best;
    best.reset(5.0f, 0);
    best.offer(5.0f, 3);  // the centroid's sum: kept by the centroid
    EXPECT_EQ(best.load().rank, 0u);
    best.offer(4.0f, 8);
    best.offer(4.0f, 6);
    best.offer(4.0f, 7);
    // Rank 1 does not help here: ranks are compared only between equal sums, and 4.5 is above 4.
    best.offer(4.5f, 1);
    EXPECT_EQ(best.load().sum, 4.0f);
    EXPECT_EQ(best.load().rank, 6u);
}

TEST(TieRules, ASearchingKeeperCountsTheLeastSumItSawAndACountingOneItsOwn) {
    SharedBest best;
    best.reset(10.0f, 0);
    SumKeeper searching = SumKeeper::searching(best, 2);
    // The first 2 discards the count gathered for 3, and the later (3, 1) is ignored. Ranks 7, 5
    // and 8 are all counted, but with room for two only 5 and 7 are kept.
    for (const auto& [sum, rank] : std::vector<std::pair<SingleReal, std::uint64_t>>{{3, 9}, {2, 7}, {2, 5}, {3, 1}, {2, 8}}) {
        searching.found(sum, rank);
    }
    EXPECT_EQ(searching.ties().sum, 2.0f);
    EXPECT_EQ(searching.ties().count, 3u);
    EXPECT_EQ(searching.ties().lowestRanks, (std::vector<std::uint64_t>{5, 7}));
    EXPECT_EQ(best.load().rank, 5u);
    EXPECT_FALSE(searching.countsWholeBlocks());

    // The counting keeper has its sum fixed at 3, so 3 is counted although the shared best is
    // already 2, and the lower sum 1 neither restarts the count nor reaches the shared best.
    SumKeeper counting = SumKeeper::counting(best, 3.0f, 5);
    counting.found(3.0f, 4);
    counting.found(1.0f, 2);  // counting offers nothing
    EXPECT_EQ(counting.ties().count, 1u);
    EXPECT_EQ(best.load().sum, 2.0f);
    EXPECT_TRUE(counting.countsWholeBlocks());
}

TEST(TieRules, ABlockCountedWholeCountsEveryGridPointAndKeepsTheFirstRanks) {
    TieCount ties{1.0f, 5, 0, {}};
    ties.add(100);
    // A rank is column * rows + row + 1, so column 2, row 1 gives 2 * 10 + 1 + 1 = 22. The block
    // adds nine to the count, and its lower ranks push 100 out of the five that are kept.
    ties.addBlock(2, 4, 1, 3, 10);  // columns 2..4, rows 1..3 of 10: ranks 22..24, 32..34, 42..44
    EXPECT_EQ(ties.count, 10u);
    EXPECT_EQ(ties.lowestRanks, (std::vector<std::uint64_t>{22, 23, 24, 32, 33}));
    // ys has ten values, matching the ten rows used for the ranks above; otherwise rank 22 would
    // not turn back into (2, 1).
    const AxisWalk xs(0.0f, 10.0f, 1.0f), ys(0.0f, 9.0f, 1.0f);
    TieCount other{1.0f, 5, 0, {}};
    other.add(1);
    const TiedGridPoints tied = tiesOf({&ties, &other}, 3, xs, ys);
    EXPECT_EQ(tied.count, 11u);
    using P = std::pair<SingleReal, SingleReal>;
    EXPECT_EQ(tied.first, (std::vector<P>{{0.0f, 0.0f}, {2.0f, 1.0f}, {2.0f, 2.0f}}));
}

TEST(TaskPool, EveryTaskAndEveryHalfGivenAwayIsTakenOnceThenTheHandsLetGo) {
    TaskPool pool;
    std::vector<GridRect> tasks;
    for (std::uint64_t t = 0; t < 40; ++t) tasks.push_back({t, t, 0, 0, 0});
    pool.reset(tasks, 1);
    constexpr int kThreads = 4;
    // One list per worker, so the threads record what they took without a lock; the lists are
    // merged after the joins.
    std::vector<std::vector<std::uint64_t>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int w = 1; w < kThreads; ++w) pool.join();
    for (int w = 0; w < kThreads; ++w) {
        threads.emplace_back([&, w] {
            bool held = false;
            for (;;) {
                GridRect r{};
                if (!pool.take(r, held)) {
                    // An empty pool is not the end while another worker still holds a task, since
                    // that worker may yet give a half away. Here each half is given away before
                    // its giver calls take again, so 40 tasks and 40 halves make 80.
                    if (pool.nobodyHolds()) return;
                    std::this_thread::yield();
                    continue;
                }
                taken[static_cast<std::size_t>(w)].push_back(r.x0);
                // Every original task gives a half away, which is taken like the others.
                if (r.x0 < 40) pool.giveAway({r.x0 + 1000, r.x0 + 1000, 0, 0, 0});
            }
        });
    }
    for (std::thread& t : threads) t.join();
    std::multiset<std::uint64_t> all;
    for (const auto& list : taken) all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), 80u);
    for (std::uint64_t t = 0; t < 40; ++t) {
        EXPECT_EQ(all.count(t), 1u) << t;
        EXPECT_EQ(all.count(t + 1000), 1u) << t;
    }
    EXPECT_TRUE(pool.nobodyHolds());
}

TEST(TaskPool, AHalfIsGivenAwayAboveTheShareOrWhileAWorkerWaitsForAnyButTheSmallest) {
    TaskPool pool;
    pool.reset({{0, 0, 0, 0, 0}}, 4096);
    bool held = false;
    GridRect r{};
    ASSERT_TRUE(pool.take(r, held));
    // Against a share of 4096 grid points, the last rectangle has 64 * 65 = 4160 and is above it.
    // The first has 32 * 32 = 1024, eight times the 8 * 16 = 128 of a leaf.
    const GridRect eightLeaves{0, 31, 0, 31, 0}, oneLeaf{0, 7, 0, 15, 0}, aboveTheShare{0, 63, 0, 64, 0};
    // The calling thread alone: only above the share.
    EXPECT_FALSE(pool.givesAway(eightLeaves));
    EXPECT_TRUE(pool.givesAway(aboveTheShare));
    pool.join();  // a second worker, with nothing in hand
    EXPECT_TRUE(pool.givesAway(eightLeaves));
    EXPECT_FALSE(pool.givesAway(oneLeaf));
    EXPECT_TRUE(pool.givesAway(aboveTheShare));
}

TEST(Tallies, EachWorkersOnALineOfItsOwnAndTheHandOfTheOneThatSettledMost) {
    static_assert(sizeof(Tally) == 64 && alignof(Tally) == 64);
    Tallies tallies;
    Tally& a = tallies.take();
    Tally& b = tallies.take();
    EXPECT_NE(&a, &b);
    a.settle(5);
    // The two values in hand differ so that inHand() shows whose it returns: b's, as 7 settled
    // beats 5.
    a.inHand = 11;
    b.settle(7);
    b.inHand = 22;
    EXPECT_EQ(tallies.settled(), 12u);
    EXPECT_EQ(tallies.inHand(), 22u);
}

TEST(BlockJudge, SplitsAtLeafEdgesAndSkipsOnlyBlocksWhoseEverySumIsAbove) {
    const SearchProblem problem = testing::problemOf({{0.0f, 0.0f}, {1.0f, 0.2f}, {0.3f, 1.0f}, {0.9f, 0.8f}}, 0.01f);
    const BoundPoints bounding = boundPointsOf(problem.points);
    const AxisWalk xs(problem.minX, problem.maxX, problem.increment), ys(problem.minY, problem.maxY, problem.increment);
    const BlockJudge judge(bounding, xs, ys, false, 4);
    const GridRect whole = judge.rect(0, xs.size() - 1, 0, ys.size() - 1);
    const auto [first, second] = judge.split(whole);
    EXPECT_EQ(first.x0, whole.x0);
    EXPECT_EQ(second.x1, whole.x1);
    EXPECT_EQ(first.x1 + 1, second.x0);
    // The cut falls a whole number of leaves from the left edge, so the first half has no partly
    // filled leaf column.
    EXPECT_EQ((second.x0 - whole.x0) % kLeafColumns, 0u);
    EXPECT_EQ(first.y0, whole.y0);
    EXPECT_EQ(first.y1, whole.y1);
    // Against the least float sum of a block as the best, the block is never skipped; against a
    // best below its every sum, a far corner block is.
    const GridRect corner = judge.rect(0, 15, 0, 31);
    SingleReal least = std::numeric_limits<SingleReal>::infinity();
    std::uint16_t code = 0;
    // The corners of a rectangle are inclusive, so this visits 16 * 32 grid points.
    for (std::uint64_t c = corner.x0; c <= corner.x1; ++c) {
        for (std::uint64_t r = corner.y0; r <= corner.y1; ++r) {
            least = std::min(least, distanceSum(problem, xs.at(c), ys.at(r), kPlanarSearchCodes, code));
        }
    }
    // Only Above is ruled out: a bound equal to least gives Tied, since rank 0 precedes every grid
    // point, and a lower bound gives Open.
    EXPECT_NE(judge.judge(corner, Best{least, 0}), Verdict::Above);
    // The best is a tenth below the least sum because the judge's bound may itself lie somewhat
    // under that sum.
    EXPECT_EQ(judge.judge(corner, Best{std::nextafter(least, 0.0f) * 0.9f, 0}), Verdict::Above);
}

}  // namespace
}  // namespace centroide
