#pragma once
// How the search settles equal sums, the same as the plain loop, which walks the grid X-major
// and keeps a grid point only where its float sum is strictly below the best so far:
//
// 1. A grid point's rank is its X-major index plus one. The centroid has rank 0, before every
//    grid point. Of two equal sums the lower rank wins (Best::beatenBy): an equal sum never
//    replaces the centroid, and of tied grid points the first in grid order is the winner.
// 2. A block whose lower bound is at least the best sum, and whose first rank comes after the
//    best's, cannot win but may hold grid points of the best sum: it is Tied (verdictOf).
// 3. The search keeps its Tied blocks, with the best sum of their moment; at the end those kept
//    for the final best sum are looked into by counting (blocks kept for a sum that is no longer
//    the best hold only sums above it).
// 4. A searching worker counts the grid points of the least sum it has evaluated, starting over
//    when it finds a smaller one. Every grid point of the final best sum is evaluated to its
//    last point where it is evaluated (its sum never passes a best so far), so the workers whose
//    least sum is the final best hold every tie they met.
// 5. A counting worker counts the grid points of one given sum; a block whose two float bounds
//    are both that sum is counted whole. The best then has a rank after every grid point, so
//    that only a block whose bound is above the sum is skipped (no block is Tied).
// 6. The ties reported are the counts added up, and the first kTiesKept ranks of them.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "base/single_real.h"
#include "compute/axis_walk.h"
#include "compute/search.h"

namespace centroide {

/// The best grid point known: its float sum and its rank.
struct Best {
    SingleReal sum;
    std::uint64_t rank;
    /// Rule 1.
    bool beatenBy(SingleReal s, std::uint64_t r) const { return s < sum || (s == sum && r < rank); }
};

/// What the bounds of a block say against the best known: some grid point of it may win; only
/// a tie is possible (rule 2); or every sum is above the best.
enum class Verdict { Open, Tied, Above };

/// Rule 2, for a lower bound of every float sum of a block whose first rank is `firstRank`.
inline Verdict verdictOf(double bound, const Best& best, std::uint64_t firstRank) {
    if (bound > best.sum) return Verdict::Above;
    return bound >= best.sum && firstRank > best.rank ? Verdict::Tied : Verdict::Open;
}

/// The best known, shared by every worker: read at every block, written seldom, on a cache line
/// of its own that no busy counter shares. Sums are never negative, so their bit patterns order
/// as the values do. A writer stores the rank before the sum, a reader loads the sum before the
/// rank: the rank read belongs to the sum read or to a later best, and either is a grid point
/// whose sum is at most the one read and whose rank is the one read.
struct alignas(64) SharedBest {
    std::atomic<std::uint32_t> sumBits{0};
    std::atomic<std::uint64_t> rank{0};
    std::mutex offering;

    Best load() const {
        const auto sum = std::bit_cast<SingleReal>(sumBits.load(std::memory_order_acquire));
        return {sum, rank.load(std::memory_order_acquire)};
    }
    SingleReal sum() const { return std::bit_cast<SingleReal>(sumBits.load(std::memory_order_acquire)); }
    /// Set before the workers start.
    void reset(SingleReal sum, std::uint64_t bestRank) {
        rank = bestRank;
        sumBits = std::bit_cast<std::uint32_t>(sum);
    }
    void offer(SingleReal sum, std::uint64_t r) {
        if (!load().beatenBy(sum, r)) return;
        const std::lock_guard lock(offering);
        if (!load().beatenBy(sum, r)) return;
        rank.store(r, std::memory_order_release);
        sumBits.store(std::bit_cast<std::uint32_t>(sum), std::memory_order_release);
    }
    /// Rule 5: a rank after every grid point, for counting.
    static constexpr std::uint64_t kAfterEveryGridPoint = std::numeric_limits<std::uint64_t>::max();
};
static_assert(sizeof(SharedBest) % 64 == 0, "the best fills its cache lines alone");

/// The grid points of one worker whose sum is the one counted, and the lowest ranks of them.
struct TieCount {
    SingleReal sum;
    std::size_t keep;
    std::uint64_t count = 0;
    std::vector<std::uint64_t> lowestRanks;  // sorted, at most `keep`

    bool wants(std::uint64_t rank) const { return lowestRanks.size() < keep || (!lowestRanks.empty() && rank < lowestRanks.back()); }
    void restart(SingleReal newSum) {
        sum = newSum;
        count = 0;
        lowestRanks.clear();
    }
    void add(std::uint64_t rank) {
        ++count;
        if (!wants(rank)) return;
        lowestRanks.insert(std::upper_bound(lowestRanks.begin(), lowestRanks.end(), rank), rank);
        if (lowestRanks.size() > keep) lowestRanks.pop_back();
    }
    /// Every grid point of columns x0..x1, rows y0..y1 of a grid of `rows` rows (rule 5).
    void addBlock(std::uint64_t x0, std::uint64_t x1, std::uint64_t y0, std::uint64_t y1, std::uint64_t rows);
};

/// What a worker does with a complete float sum: offers it to the best (the first leaf, which is
/// evaluated again later), offers it and counts those of the least sum it has seen (rule 4), or
/// only counts those of a given sum (rule 5).
class SumKeeper {
public:
    static SumKeeper seeding(SharedBest& best) { return {best, Role::Seed, std::numeric_limits<SingleReal>::infinity(), 0}; }
    static SumKeeper searching(SharedBest& best, std::size_t keep) {
        return {best, Role::Search, std::numeric_limits<SingleReal>::infinity(), keep};
    }
    static SumKeeper counting(SharedBest& best, SingleReal counted, std::size_t keep) { return {best, Role::Count, counted, keep}; }

    void found(SingleReal sum, std::uint64_t rank) {
        if (role_ != Role::Count) best_->offer(sum, rank);
        if (role_ == Role::Seed) return;
        if (role_ == Role::Search && sum < ties_.sum) ties_.restart(sum);
        if (sum == ties_.sum) ties_.add(rank);
    }
    /// Rule 5: whether a block whose float bounds are both the counted sum is counted whole.
    bool countsWholeBlocks() const { return role_ == Role::Count; }
    const TieCount& ties() const { return ties_; }
    TieCount& ties() { return ties_; }

private:
    enum class Role { Seed, Search, Count };
    SumKeeper(SharedBest& best, Role role, SingleReal counted, std::size_t keep) : best_(&best), role_(role), ties_{counted, keep, 0, {}} {}
    SharedBest* best_;
    Role role_;
    TieCount ties_;
};

/// Rule 6: the counts added up, and the first `keep` grid points of them in grid order.
TiedGridPoints tiesOf(const std::vector<const TieCount*>& counts, std::size_t keep, const AxisWalk& xs, const AxisWalk& ys);

}  // namespace centroide
