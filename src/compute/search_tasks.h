#pragma once
// The blocks the search's workers share, and what each of them has settled, for the progress.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include "compute/block_judging.h"

namespace centroide {

inline constexpr std::size_t kCacheLine = 64;

/// Memory that one worker writes as it goes (its pending blocks, its buffers), in whole cache
/// lines of its own. Made by the calling thread from the heap where the runs and the points
/// lie, a buffer of a few bytes would otherwise share a line with them: every write of it then
/// takes the line from the other cores, which read the runs at every block (over two runs of
/// repeats, two threads spent twice one thread's time in the loads of the runs).
template <typename T>
struct WorkerAllocator {
    using value_type = T;
    WorkerAllocator() = default;
    template <typename U>
    WorkerAllocator(const WorkerAllocator<U>&) {}  // implicit: the containers rebind it
    T* allocate(std::size_t n) {
        if (n > (std::numeric_limits<std::size_t>::max() - kCacheLine) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(::operator new (linesFor(n), std::align_val_t{kCacheLine}));
    }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete (p, std::align_val_t{kCacheLine}); }
    friend bool operator==(const WorkerAllocator&, const WorkerAllocator&) { return true; }

private:
    static std::size_t linesFor(std::size_t n) { return (n * sizeof(T) + kCacheLine - 1) / kCacheLine * kCacheLine; }
};
/// A vector of one worker's, on cache lines of its own.
template <typename T>
using WorkerVector = std::vector<T, WorkerAllocator<T>>;

/// The tasks of one stage of the search and the halves given away as they are split. Work is
/// given away: a task larger than its share of the grid, or any task while some worker has none,
/// gives one half of each split to the workers that wait. `holding` counts the workers with work
/// in hand; a worker that runs out takes what was given away before it lets go, so when no
/// worker holds work nothing is left to give, and the waiting ones may stop.
class TaskPool {
public:
    /// A new stage: its tasks, in the order they are taken, the largest task a worker keeps
    /// whole, and the calling thread alone taking part.
    void reset(std::vector<GridRect> tasks, std::uint64_t share);

    /// Work for an empty hand: the next task, else a half given away. When there is neither, the
    /// hand is let go (no longer counted in `holding`) and the answer is false. A hand that held
    /// work looks at what was given away under the lock before it lets go.
    bool take(GridRect& r, bool& held);
    void giveAway(const GridRect& r);
    /// Whether `r`, split, gives a half away. While a worker waits, any block but the smallest
    /// does: a half of a few leaves costs its taker more in the lock and the cache misses than it
    /// holds, and the giver soon splits a larger one again.
    bool givesAway(const GridRect& r) const { return gridPointsOf(r) > share_ || (gridPointsOf(r) >= kLeastGiven && someoneWaits()); }
    /// Whether some worker waits for work, and this many grid points are worth giving it: the
    /// columns left of a block evaluated whole.
    bool waitedFor(std::uint64_t gridPoints) const { return gridPoints >= kLeastGiven && someoneWaits(); }
    /// No worker holds work: none is left to give.
    bool nobodyHolds() const { return holding_.load(std::memory_order_acquire) == 0; }
    /// A started worker joins, or (it could not be started) leaves.
    void join() { running_.fetch_add(1, std::memory_order_relaxed); }
    void leave() { running_.fetch_sub(1, std::memory_order_relaxed); }

private:
    static constexpr std::uint64_t kLeastGiven = 8 * kLeafColumns * kLeafRows;
    bool someoneWaits() const { return holding_.load(std::memory_order_relaxed) < running_.load(std::memory_order_relaxed); }

    std::vector<GridRect> tasks_;
    std::uint64_t share_ = std::numeric_limits<std::uint64_t>::max();
    // Taken by every worker as it runs out: on lines of their own, apart from the tasks' vector.
    alignas(64) std::atomic<std::size_t> nextTask_{0};
    std::atomic<std::size_t> givenAwayCount_{0};
    std::atomic<int> holding_{0};
    std::atomic<int> running_{1};  // the workers that take part, the calling thread included
    alignas(64) std::mutex givingAway_;
    std::vector<GridRect> givenAway_;
};

/// What a worker settled (grid points pruned or evaluated) and has in hand (column << 32 | row
/// of a leaf), each worker's on a cache line of its own: one counter that every worker adds to
/// after every leaf passes from core to core as often as the leaves are short (over repeated
/// points, a few runs a leaf).
struct alignas(64) Tally {
    std::atomic<std::uint64_t> settled{0};
    std::atomic<std::uint64_t> inHand{0};
    void settle(std::uint64_t gridPoints) { settled.fetch_add(gridPoints, std::memory_order_relaxed); }
};

/// Every worker's tally, read by the calling thread for the display.
class Tallies {
public:
    Tally& take() { return tallies_[taken_.fetch_add(1, std::memory_order_relaxed) % kTallies]; }
    std::uint64_t settled() const;
    /// The leaf in hand of the worker that settled most.
    std::uint64_t inHand() const;

private:
    static constexpr std::size_t kTallies = 64;
    std::array<Tally, kTallies> tallies_;
    alignas(64) std::atomic<std::size_t> taken_{0};
};

}  // namespace centroide
