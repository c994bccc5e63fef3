#include "compute/fast_search.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <queue>
#include <system_error>
#include <thread>
#include <vector>

#include "base/display_rate.h"
#include "compute/axis_walk.h"
#include "compute/block_bounds.h"
#include "compute/distance_kernel.h"
#include "compute/pass_pool.h"

namespace centroide {

namespace {

// A leaf of the grid is evaluated point by point: 8 columns of 16 rows, two kernel calls a column.
constexpr std::uint64_t kLeafColumns = 8;
constexpr std::uint64_t kLeafRows = 16;
// A block whose sums all lie near the best is evaluated whole when it costs at most so many
// distances (a few milliseconds in a release build).
constexpr std::uint64_t kWholeDistances = 64 * kLeafColumns * kLeafRows * 1000;
// The best-first splitting makes so many tasks a worker (each split costs two bounds, made
// before any worker starts); a block above a share of the grid gives halves away as it is split.
constexpr std::uint64_t kTasksPerWorker = 8;
constexpr std::uint64_t kSharesPerWorker = 64;
// Over many points a leaf costs the calling thread a long look away from the clock: a block
// evaluated whole then goes a few columns at a time, some 2^20 distances (a millisecond).
constexpr std::uint64_t kDistancesAtOnce = std::uint64_t{1} << 20;
// Over runs of repeated points the exact bound is looked at only for blocks above so many grid
// points (16 leaves): the float bound decides nearly every smaller block that a bound can skip,
// and costs a tenth.
constexpr std::uint64_t kRunsExactFrom = 16 * kLeafColumns * kLeafRows;
// Work that the calling thread finishes within this needs no other thread: starting them would
// cost more than it saves, and larger work loses no more than this.
constexpr auto kAloneFirst = std::chrono::milliseconds(3);

/// The steady clock, for a search given none.
class SteadyClock final : public SearchClock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
};
SteadyClock steadyClock;

/// Grid indices, both ends included, and the bound of its exact sums as computed, without the
/// allowance for rounding: the order in which blocks are looked at.
struct GridRect {
    std::uint64_t x0, x1, y0, y1;
    double key;
    double ceiling = std::numeric_limits<double>::infinity();  // the exact sums estimated from above
    // Around the rounding allowance of `key`: where the best lies outside, the allowance is not made.
    double allowanceLow = -std::numeric_limits<double>::infinity(), allowanceHigh = std::numeric_limits<double>::infinity();
    // The rest of a block whose whole evaluation was interrupted: evaluated whole, not judged again.
    bool whole = false;
};

bool isLeaf(const GridRect& r) { return r.x1 - r.x0 < kLeafColumns && r.y1 - r.y0 < kLeafRows; }
bool sameBlock(const GridRect& a, const GridRect& b) { return a.x0 == b.x0 && a.x1 == b.x1 && a.y0 == b.y0 && a.y1 == b.y1; }
std::uint64_t gridPointsOf(const GridRect& r) { return (r.x1 - r.x0 + 1) * (r.y1 - r.y0 + 1); }

/// What the bounds of a block say against the best known: some grid point of it may win; every
/// one of its sums is at least the best and its ranks come later, so only a tie is possible; or
/// every sum is above the best.
enum class Verdict { Open, Tied, Above };

/// The best grid point known: its float sum and its rank, the X-major index plus one. Rank 0
/// is the centroid, which every grid point follows: an equal sum never replaces it.
struct Best {
    SingleReal sum;
    std::uint64_t rank;
    bool beatenBy(SingleReal s, std::uint64_t r) const { return s < sum || (s == sum && r < rank); }
};

struct SharedSearch {
    const SearchProblem& problem;
    SearchClock& clock;  // read by the calling thread alone
    KernelPoints points{};
    std::vector<double> xd, yd;
    std::vector<SingleReal> copiesX, copiesY;  // the copies laid out, where they go point by point
    BoundPoints bounding;
    const std::vector<PointRun>& runs = bounding.runs;
    // Where the points come in long runs of repeats, a grid point costs a distance a run.
    bool byRuns = false;
    AxisWalk xs, ys;
    std::mutex offering;
    // The best known. Sums are never negative, so their bit patterns order as the values do.
    // A writer stores the rank before the sum, a reader loads the sum before the rank: the
    // rank read belongs to the sum read or to a later best, and either is a grid point whose
    // sum is at most the one read and whose rank is the one read.
    // Read by every worker at every block and written seldom: on a cache line of their own, which
    // no busy counter shares.
    alignas(64) std::atomic<std::uint32_t> bestSumBits{0};
    std::atomic<std::uint64_t> bestRank{0};
    std::atomic<bool> cancel{false};
    /// For the progress, what each worker settled (grid points pruned or evaluated) and has in
    /// hand (column << 32 | row of a leaf), each worker's on a cache line of its own: one counter
    /// that every worker adds to after every leaf passes from core to core as often as the
    /// leaves are short (over repeated points, a few runs a leaf).
    struct alignas(64) Tally {
        std::atomic<std::uint64_t> settled{0};
        std::atomic<std::uint64_t> inHand{0};
    };
    static constexpr std::size_t kTallies = 64;
    std::array<Tally, kTallies> tallies;
    std::atomic<std::size_t> talliesTaken{0};
    Tally& takeTally() { return tallies[talliesTaken.fetch_add(1, std::memory_order_relaxed) % kTallies]; }
    std::uint64_t settled() const {
        std::uint64_t total = 0;
        for (const Tally& t : tallies) total += t.settled.load(std::memory_order_relaxed);
        return total;
    }
    /// The leaf in hand of the worker that settled most.
    std::uint64_t inHand() const {
        std::uint64_t most = 0, hand = 0;
        for (const Tally& t : tallies) {
            const std::uint64_t done = t.settled.load(std::memory_order_relaxed);
            if (done >= most) {
                most = done;
                hand = t.inHand.load(std::memory_order_relaxed);
            }
        }
        return hand;
    }
    alignas(64) std::vector<GridRect> tasks;
    std::atomic<std::size_t> nextTask{0};
    // Work is given away: a task larger than its share of the grid, or any task while some
    // worker has none, gives one half of each split to the workers that wait. `holding` counts the
    // workers with work in hand; a worker that runs out takes what was given away before it lets
    // go, so when no worker holds work nothing is left to give, and the waiting ones may stop.
    std::uint64_t share = std::numeric_limits<std::uint64_t>::max();
    std::mutex givingAway;
    std::vector<GridRect> givenAway;
    std::atomic<std::size_t> givenAwayCount{0};
    std::atomic<int> holding{0};
    std::atomic<int> running{1};  // the workers that take part, the calling thread included
    // What ended a started worker (memory running out for its buffers): the search stops, and
    // the calling thread throws it on, to the error trap, once every worker has stopped.
    std::mutex failing;
    std::exception_ptr failure;
    void fail(std::exception_ptr what) {
        {
            const std::lock_guard lock(failing);
            if (!failure) failure = std::move(what);
        }
        cancel = true;
    }

    /// Work for an empty hand: the next task, else a half given away. When there is neither, the
    /// hand is let go (no longer counted in `holding`) and the answer is false. A hand that held
    /// work looks at what was given away under the lock before it lets go.
    bool takeWork(GridRect& r, bool& held) {
        if (nextTask.load(std::memory_order_relaxed) < tasks.size()) {
            const std::size_t t = nextTask.fetch_add(1, std::memory_order_relaxed);
            if (t < tasks.size()) {
                r = tasks[t];
                if (!held) holding.fetch_add(1, std::memory_order_acq_rel);
                held = true;
                return true;
            }
        }
        if (!held && givenAwayCount.load(std::memory_order_acquire) == 0) return false;
        const std::lock_guard lock(givingAway);
        if (!givenAway.empty()) {
            r = givenAway.back();
            givenAway.pop_back();
            givenAwayCount.store(givenAway.size(), std::memory_order_release);
            if (!held) holding.fetch_add(1, std::memory_order_acq_rel);
            held = true;
            return true;
        }
        if (held) holding.fetch_sub(1, std::memory_order_acq_rel);
        held = false;
        return false;
    }
    void giveAway(const GridRect& r) {
        const std::lock_guard lock(givingAway);
        givenAway.push_back(r);
        givenAwayCount.store(givenAway.size(), std::memory_order_release);
    }
    bool someoneWaits() const {
        return holding.load(std::memory_order_relaxed) < running.load(std::memory_order_relaxed);
    }
    /// Over millions of points each step here is a pass through hundreds of megabytes: the
    /// observer hears the break between them.
    SharedSearch(const SearchProblem& p, SearchObserver* progress, SearchClock& searchClock)
        : problem(p), clock(searchClock), xs(p.minX, p.maxX, p.increment), ys(p.minY, p.maxY, p.increment) {
        const auto passDone = [progress] {
            if (progress) progress->passDone();
        };
        passDone();
        bounding = boundPointsOf(p.points, passDone);
        const auto n = static_cast<std::size_t>(bounding.count);
        byRuns = runs.size() * 8 <= n;
        // Points given with their copies go point by point only where the runs are short, so
        // that the copies laid out take at most eight times the runs' memory.
        const PointColumns* laid = &p.points;
        if (!p.points.copies.empty() && !byRuns) {
            for (const PointRun& run : runs) {
                copiesX.insert(copiesX.end(), static_cast<std::size_t>(run.count), run.x);
                copiesY.insert(copiesY.end(), static_cast<std::size_t>(run.count), run.y);
            }
        }
        const SingleReal* x = copiesX.empty() ? laid->x.data() : copiesX.data();
        const SingleReal* y = copiesY.empty() ? laid->y.data() : copiesY.data();
        const std::size_t count = copiesX.empty() ? static_cast<std::size_t>(laid->count) : copiesX.size();
        xd.assign(x, x + count);
        yd.assign(y, y + count);
        points = {x, y, xd.data(), yd.data(), static_cast<int>(count)};
    }

    Best best() const {
        const auto sum = std::bit_cast<SingleReal>(bestSumBits.load(std::memory_order_acquire));
        return {sum, bestRank.load(std::memory_order_acquire)};
    }
    void offer(SingleReal sum, std::uint64_t rank) {
        if (!best().beatenBy(sum, rank)) return;
        const std::lock_guard lock(offering);
        if (!best().beatenBy(sum, rank)) return;
        bestRank.store(rank, std::memory_order_release);
        bestSumBits.store(std::bit_cast<std::uint32_t>(sum), std::memory_order_release);
    }
    SingleReal boundSum() const { return best().sum; }

    std::uint64_t rankOf(std::uint64_t column, std::uint64_t row) const { return column * ys.size() + row + 1; }

    BlockCorners cornersOf(const GridRect& r) const { return {xs.at(r.x0), xs.at(r.x1), ys.at(r.y0), ys.at(r.y1)}; }
    double exactBound(const GridRect& r) const { return exactLowerBound(bounding, cornersOf(r)); }
    double roundingAllowance(const GridRect& r, double exact) const {
        return centroide::roundingAllowance(bounding, cornersOf(r), exact);
    }
    SingleReal floatBound(const GridRect& r, SingleReal* runLowers = nullptr) const {
        return floatLowerBound(bounding, cornersOf(r), runLowers);
    }
    SingleReal floatUpperBound(const GridRect& r) const { return centroide::floatUpperBound(bounding, cornersOf(r)); }

    /// What judging a block made on the way, for the caller to use again.
    struct Judging {
        SingleReal lowerFloat = 0;  // made whenever the verdict is Open
        double allowance = std::numeric_limits<double>::quiet_NaN();  // the key's, where it was made
        SingleReal* runLowers = nullptr;  // where given: the float bound's terms, a run each
        bool runLowersMade = false;
    };
    /// Whether a grid point of the rectangle can be the winner: not when every float sum in it
    /// is above the best (Above), or at least the best with every rank after the best's (Tied:
    /// ties keep the first, but the block may hold grid points of the best sum). The cheap test
    /// goes first: the exact bound without its rounding allowance cannot prune where the exact
    /// bound with it could not, and the float bound is made only where the exact bound does
    /// not prove every sum above the best.
    Verdict judge(const GridRect& r, const Best& best, Judging* made = nullptr) const {
        const std::uint64_t firstRank = rankOf(r.x0, r.y0);
        const auto verdict = [&](double bound) {
            if (bound > best.sum) return Verdict::Above;
            return bound >= best.sum && firstRank > best.rank ? Verdict::Tied : Verdict::Open;
        };
        // Over runs of repeats the float bound follows the sums to their last bits and decides
        // nearly every block it can; the exact bound's allowance then prunes only large blocks
        // near the best, and costs more than it saves on the rest. Either bound alone is a bound:
        // leaving one out only leaves a block open.
        if (byRuns) {
            const SingleReal byFloatBound = floatBound(r);
            if (made != nullptr) made->lowerFloat = byFloatBound;
            const Verdict byFloat = verdict(byFloatBound);
            if (byFloat != Verdict::Open || gridPointsOf(r) <= kRunsExactFrom) return byFloat;
            return exactVerdict(r, best, verdict, made);
        }
        const Verdict byExact = exactVerdict(r, best, verdict, made);
        if (byExact == Verdict::Above) return byExact;
        const SingleReal byFloatBound = floatBound(r, made != nullptr ? made->runLowers : nullptr);
        if (made != nullptr) {
            made->lowerFloat = byFloatBound;
            made->runLowersMade = made->runLowers != nullptr;
        }
        const Verdict byFloat = verdict(byFloatBound);
        return byFloat == Verdict::Open ? byExact : byFloat;
    }
    template <typename VerdictOf>
    Verdict exactVerdict(const GridRect& r, const Best& best, const VerdictOf& verdict, Judging* made) const {
        Verdict byExact = verdict(r.key);
        // The allowance's range decides as the allowance would wherever the best is outside it
        // (subtraction rounds monotonically): the allowance is made only inside.
        if (byExact != Verdict::Open) {
            if (r.key - r.allowanceHigh > best.sum) byExact = Verdict::Above;
            else if (r.key - r.allowanceLow < best.sum) byExact = Verdict::Open;
            else {
                const double allowance = roundingAllowance(r, r.key);
                if (made != nullptr) made->allowance = allowance;
                byExact = verdict(r.key - allowance);
            }
        }
        return byExact;
    }

    /// Blocks left open only because their bound equals the best sum then: they are looked
    /// into at the end if that sum is still the best. Those of the first splitting.
    std::vector<std::pair<GridRect, SingleReal>> tiedAtStart;

    /// After the search, its ties: the blocks left open for the best sum become the tasks, and
    /// the best gets a rank after every grid point, so that only a block whose bound is above
    /// the sum is skipped. The workers of the search have all let go of their work by now.
    void settleTies(std::vector<GridRect> open, int workers) {
        std::sort(open.begin(), open.end(), [&](const GridRect& a, const GridRect& b) {
            return rankOf(a.x0, a.y0) < rankOf(b.x0, b.y0);
        });
        std::uint64_t remaining = 0;
        for (const GridRect& r : open) remaining += gridPointsOf(r);
        share = std::max<std::uint64_t>(kLeafColumns * kLeafRows,
                                        remaining / (kSharesPerWorker * static_cast<std::uint64_t>(workers)));
        tasks = std::move(open);
        nextTask = 0;
        givenAway.clear();
        givenAwayCount = 0;
        holding = 0;
        running = 1;
        cancel = false;
        bestRank = std::numeric_limits<std::uint64_t>::max();
    }

    /// A block and its exact bounds. A leaf gets none (its key is -infinity): over so small a
    /// block the float bound, made as it is judged, is as tight, and the exact one a pass more.
    GridRect rect(std::uint64_t x0, std::uint64_t x1, std::uint64_t y0, std::uint64_t y1) const {
        GridRect r{x0, x1, y0, y1, -std::numeric_limits<double>::infinity()};
        if (isLeaf(r)) return r;
        const ExactBounds bounds = exactBounds(bounding, cornersOf(r));
        r.key = bounds.lower;
        r.ceiling = bounds.ceiling;
        const AllowanceRange range = allowanceRange(bounding, bounds, bounds.lower);
        r.allowanceLow = range.low;
        r.allowanceHigh = range.high;
        return r;
    }

    /// Two halves along the side with more leaves, cut at a leaf edge; the first half holds the
    /// lower ranks.
    std::pair<GridRect, GridRect> split(const GridRect& r) const {
        const std::uint64_t leavesX = (r.x1 - r.x0) / kLeafColumns + 1, leavesY = (r.y1 - r.y0) / kLeafRows + 1;
        if (leavesX >= leavesY) {
            const std::uint64_t cut = r.x0 + leavesX / 2 * kLeafColumns;
            return {rect(r.x0, cut - 1, r.y0, r.y1), rect(cut, r.x1, r.y0, r.y1)};
        }
        const std::uint64_t cut = r.y0 + leavesY / 2 * kLeafRows;
        return {rect(r.x0, r.x1, r.y0, cut - 1), rect(r.x0, r.x1, cut, r.y1)};
    }
};

/// The grid points of one worker whose sum is the one counted, and the lowest ranks of them.
struct TieCount {
    SingleReal sum;
    std::size_t keep;
    std::uint64_t count = 0;
    std::vector<std::uint64_t> lowestRanks;  // sorted, at most `keep`

    bool wants(std::uint64_t rank) const {
        return lowestRanks.size() < keep || (!lowestRanks.empty() && rank < lowestRanks.back());
    }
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
};

/// What a worker does with the sums it evaluates: offers them (the first leaf, evaluated again
/// later); offers them and counts those of the least sum it has seen; or only counts those of a
/// given sum.
enum class Role { Seed, Search, Count };

class Worker {
public:
    /// A worker of the search (Search or Seed), or one that counts the grid points of `counted`.
    Worker(SharedSearch& shared, Role role, SingleReal counted = std::numeric_limits<SingleReal>::infinity(),
           std::size_t keep = 0)
        : shared_(shared), tally_(shared.takeTally()), role_(role), ties_{counted, keep, 0, {}}, columns_(kLeafColumns),
          rows_(kLeafRows) {
        pending_.reserve(256);  // two a level of splitting: a worker never allocates as it goes
        const std::uint64_t perGridPoint = shared.byRuns ? shared.runs.size() : static_cast<std::uint64_t>(shared.points.count);
        columnsAtOnce_ = std::clamp<std::uint64_t>(kDistancesAtOnce / (kLeafRows * std::max<std::uint64_t>(perGridPoint, 1)), 1,
                                                   kLeafColumns);
    }

    /// The grid points of the least sum this worker evaluated (Search) or of the counted sum.
    const TieCount& ties() const { return ties_; }
    /// The blocks this worker left open only because their bound equalled the best sum then.
    const std::vector<std::pair<GridRect, SingleReal>>& tiedBlocks() const { return tiedBlocks_; }

    /// Works through the shared tasks, the most promising half of each split first (the lower
    /// ranks among equals), until none is left (true) or the clock passes `until` (false; the
    /// next call goes on from there).
    bool runTasks(std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max()) {
        until_ = until;
        for (;;) {
            if (shared_.cancel.load(std::memory_order_relaxed)) return true;
            if (pending_.empty()) {
                GridRect work{};
                if (!shared_.takeWork(work, held_)) {
                    // Nothing in hand: wait for what the others give away, until none holds work.
                    if (shared_.holding.load(std::memory_order_acquire) == 0) return true;
                    if (timeIsUp()) return false;
                    std::this_thread::yield();
                    continue;
                }
                pending_.push_back(work);
            }
            const GridRect r = pending_.back();
            pending_.pop_back();
            handle(r);
            // Whatever the block cost (a bound, a split, a leaf), the calling thread looks at the
            // clock after it: the display and the break wait for one block at most.
            if (timeIsUp()) return false;
        }
    }

    /// One block: skipped, kept for the ties, counted whole, evaluated, or split.
    void handle(const GridRect& r) {
        if (r.whole) {
            evaluateWhole(r);
            return;
        }
        const Best best = shared_.best();
        SharedSearch::Judging made;
        // A leaf's float bound keeps its terms: the tail bounds of its evaluation are made of
        // the same ones. Over so many points that a leaf is evaluated a part at a time, the
        // parts make their own, and nothing is kept.
        const bool leaf = isLeaf(r);
        if (leaf && !shared_.byRuns && columnsAtOnce_ == kLeafColumns) {
            runLowers_.resize(shared_.bounding.runs.size());
            made.runLowers = runLowers_.data();
        }
        const Verdict verdict = shared_.judge(r, best, &made);
        runLowersOf_ = made.runLowersMade ? r : GridRect{1, 0, 1, 0, 0};
        if (verdict == Verdict::Tied && role_ == Role::Search) {
            tiedBlocks_.emplace_back(r, best.sum);
            return;
        }
        if (verdict != Verdict::Open) {
            tally_.settled.fetch_add(gridPointsOf(r), std::memory_order_relaxed);
            return;
        }
        if (role_ == Role::Count && everyOneTies(r)) {
            countBlock(r);
            return;
        }
        if (leaf || allWithinTheAllowance(r, best, made)) {
            evaluateWhole(r);
            return;
        }
        auto [first, second] = shared_.split(r);
        if (second.key < first.key) std::swap(first, second);
        if (gridPointsOf(r) > shared_.share || shared_.someoneWaits()) shared_.giveAway(second);
        else pending_.push_back(second);
        pending_.push_back(first);
    }

    /// A small block whose exact sums all lie within the rounding allowance of the best, and
    /// whose float bound is below the best: a bound of a part of it could hardly skip that part,
    /// so it is evaluated whole instead of bounded leaf by leaf (the choice costs time, never
    /// a result: every grid point of the block is evaluated). Where the sums differ from the
    /// best by more than the rounding, or the float bound reaches the best (far points, where
    /// whole blocks share one sum), the block is split as before.
    bool allWithinTheAllowance(const GridRect& r, const Best& best, const SharedSearch::Judging& made) const {
        if (gridPointsOf(r) * static_cast<std::uint64_t>(shared_.points.count) > kWholeDistances) return false;
        if (!(made.lowerFloat < best.sum)) return false;
        // Runs of repeated points make the float bound follow the sums so closely that it skips
        // parts of such blocks: there the blocks are split as before.
        if (shared_.byRuns) return false;
        // Three quarters of the allowance: the rounding seldom reaches its worst case, and where
        // the sums pass the best by more, the float bound of a part still skips it now and then.
        // The allowance's range decides where it can, as in judging a block.
        if (r.ceiling - 0.75 * r.allowanceLow <= best.sum) return true;
        if (r.ceiling - 0.75 * r.allowanceHigh > best.sum) return false;
        const double allowance = std::isnan(made.allowance) ? shared_.roundingAllowance(r, r.key) : made.allowance;
        return r.ceiling - 0.75 * allowance <= best.sum;
    }

    /// Every grid point of a block, leaf by leaf (over many points, a part of a leaf at a time).
    /// The end of the search, or the calling thread's clock passing its time, stops it between
    /// two of them: the rest stays in hand, to be evaluated whole when this worker goes on.
    void evaluateWhole(const GridRect& r) {
        for (std::uint64_t x0 = r.x0; x0 <= r.x1; x0 += columnsAtOnce_) {
            const std::uint64_t x1 = std::min(x0 + columnsAtOnce_ - 1, r.x1);
            for (std::uint64_t y0 = r.y0; y0 <= r.y1; y0 += kLeafRows) {
                const std::uint64_t y1 = std::min(y0 + kLeafRows - 1, r.y1);
                const GridRect leaf{x0, x1, y0, y1, 0};
                evaluateLeaf(leaf);
                tally_.settled.fetch_add(gridPointsOf(leaf), std::memory_order_relaxed);
                if ((x1 == r.x1 && y1 == r.y1) || !mustStop()) continue;
                // The columns after this strip, then the rest of the strip, which goes first.
                if (x1 < r.x1) pending_.push_back(restOf(x1 + 1, r.x1, r.y0, r.y1));
                if (y1 < r.y1) pending_.push_back(restOf(x0, x1, y1 + 1, r.y1));
                return;
            }
        }
    }

    /// Every grid point of a leaf, exactly as the plain search sums it.
    void evaluateLeaf(const GridRect& r) {
        const std::uint64_t width = r.x1 - r.x0 + 1, height = r.y1 - r.y0 + 1;
        shared_.xs.fill(r.x0, width, columns_.data());
        shared_.ys.fill(r.y0, height, rows_.data());
        tally_.inHand.store(r.x0 << 32 | r.y0, std::memory_order_relaxed);
        if (shared_.byRuns) {
            evaluateLeafByRuns(r, width, height);
            return;
        }
        const KernelPoints& points = shared_.points;
        if (dx2_.empty()) {
            // Made by the thread that uses them, when it first needs them: over millions of
            // points they are megabytes a worker, and the calling thread would otherwise fill
            // every worker's before the first report.
            const auto count = static_cast<std::size_t>(points.count);
            dx2_.resize(count);
            tail_.resize(count + 1);
            limits_.resize(count / kExitEvery);
        }
        // What the points left add at least, from anywhere in the leaf: a sum stops as soon as
        // it is sure to end above the best, long before it passes it. The limits made for the
        // best now hold for any better best that comes during the leaf. A part of a leaf (over
        // very many points) has too few grid points to pay for them.
        const bool withLimits = width * height >= kLeafColumns * kLeafRows / 2;
        if (withLimits) {
            if (sameBlock(r, runLowersOf_)) tailLowerBounds(shared_.bounding, runLowers_.data(), tail_.data());
            else tailLowerBounds(shared_.bounding, {columns_[0], columns_[width - 1], rows_[0], rows_[height - 1]}, tail_.data());
            const SingleReal bestNow = shared_.boundSum();
            for (std::size_t j = 0; j < limits_.size(); ++j) {
                limits_[j] = exitLimit(bestNow, tail_.data(), static_cast<int>(j + 1) * kExitEvery, points.count);
            }
        }
        for (std::uint64_t column = 0; column < width; ++column) {
            const SingleReal gx = columns_[column];
            const double gxd = gx;
            for (int i = 0; i < points.count; ++i) {
                const double dx = gxd - points.xd[i];
                dx2_[static_cast<std::size_t>(i)] = dx * dx;
            }
            for (std::uint64_t row = 0; row < height; row += kKernelLanes) {
                const int lanes = static_cast<int>(std::min<std::uint64_t>(kKernelLanes, height - row));
                SingleReal sums[kKernelLanes];
                const int summed = columnSums(points, dx2_.data(), gx, rows_.data() + row, lanes, shared_.boundSum(), sums,
                                              evaluated_, withLimits ? limits_.data() : nullptr);
                if (summed < points.count) continue;  // every lane passed the best
                for (int l = 0; l < lanes; ++l) {
                    found(sums[l], shared_.rankOf(r.x0 + column, r.y0 + row + static_cast<std::uint64_t>(l)));
                }
            }
        }
    }

    /// The same sums where the points come in runs of repeats: a distance a run, added as often
    /// as the run is long.
    void evaluateLeafByRuns(const GridRect& r, std::uint64_t width, std::uint64_t height) {
        static_assert(kLeafColumns <= kRunColumns && kLeafRows <= kRunRows, "a leaf is one block of the run sums");
        const SingleReal bound = shared_.boundSum();
        SingleReal sums[kRunColumns * kRunRows];
        runSums(shared_.runs, columns_.data(), static_cast<int>(width), rows_.data(), static_cast<int>(height), bound, sums,
                evaluated_);
        for (std::uint64_t column = 0; column < width; ++column) {
            for (std::uint64_t row = 0; row < height; ++row) {
                const SingleReal sum = sums[column * kRunRows + row];
                if (!(bound < sum)) found(sum, shared_.rankOf(r.x0 + column, r.y0 + row));
            }
        }
    }

    std::uint64_t evaluated() const { return evaluated_; }
    std::uint64_t columnsAtOnce() const { return columnsAtOnce_; }

private:
    static GridRect restOf(std::uint64_t x0, std::uint64_t x1, std::uint64_t y0, std::uint64_t y1) {
        GridRect rest{x0, x1, y0, y1, 0};
        rest.whole = true;
        return rest;
    }

    /// Whether the search has ended, or the calling thread's time has passed. A block evaluated
    /// whole may take seconds where its sums need the extended fallback in a slow build; a leaf
    /// costs far more than reading the clock.
    bool mustStop() const { return shared_.cancel.load(std::memory_order_relaxed) || timeIsUp(); }
    /// Whether the time this call of runTasks was given has passed (a worker's has no end).
    bool timeIsUp() const {
        return until_ != std::chrono::steady_clock::time_point::max() && shared_.clock.now() >= until_;
    }

    /// A complete float sum. Every grid point of the final best sum is evaluated whole where it
    /// is evaluated (its sum never passes a best so far), and the least sum a worker has seen is
    /// at least the final best: the grid points a worker counts are those of the best sum when
    /// its least sum is the best.
    void found(SingleReal sum, std::uint64_t rank) {
        if (role_ != Role::Count) shared_.offer(sum, rank);
        if (role_ == Role::Seed) return;
        if (role_ == Role::Search && sum < ties_.sum) ties_.restart(sum);
        if (sum == ties_.sum) ties_.add(rank);
    }

    /// Every float sum of the rectangle is the one counted: its lower and its upper float
    /// bound are both that sum.
    bool everyOneTies(const GridRect& r) const {
        return shared_.floatBound(r) >= ties_.sum && shared_.floatUpperBound(r) <= ties_.sum;
    }

    void countBlock(const GridRect& r) {
        const std::uint64_t before = ties_.count;
        for (std::uint64_t column = r.x0; column <= r.x1; ++column) {
            if (!ties_.wants(shared_.rankOf(column, r.y0))) break;  // later columns only hold later ranks
            for (std::uint64_t row = r.y0; row <= r.y1 && ties_.wants(shared_.rankOf(column, row)); ++row) {
                ties_.add(shared_.rankOf(column, row));
            }
        }
        ties_.count = before + gridPointsOf(r);
        tally_.settled.fetch_add(gridPointsOf(r), std::memory_order_relaxed);
    }

    SharedSearch& shared_;
    SharedSearch::Tally& tally_;
    Role role_;
    TieCount ties_;
    std::vector<std::pair<GridRect, SingleReal>> tiedBlocks_;
    std::vector<double> dx2_;
    std::vector<SingleReal> columns_, rows_;
    std::vector<double> tail_;         // tailLowerBounds of the leaf in hand
    // The float bound's terms of the leaf last judged, and which leaf that is (none at first).
    std::vector<SingleReal> runLowers_;
    GridRect runLowersOf_{1, 0, 1, 0, 0};
    std::vector<SingleReal> limits_;  // the kernel's exit limits from it
    std::vector<GridRect> pending_;
    bool held_ = false;  // counted in the shared `holding`
    std::uint64_t columnsAtOnce_ = kLeafColumns;
    std::chrono::steady_clock::time_point until_ = std::chrono::steady_clock::time_point::max();
    std::uint64_t evaluated_ = 0;
};

/// Near the geometric median (Weiszfeld's iteration from the centroid), where the winner is: a
/// start, not a result. Over many points an even sample of them does as well, and a million
/// points would cost the calling thread seconds with no break heard.
std::pair<double, double> approximateMedian(const SearchProblem& problem) {
    constexpr std::uint64_t kSampled = 4096;
    const auto count = static_cast<std::uint64_t>(problem.points.count);
    const std::uint64_t sampled = std::min(count, kSampled);
    double x = problem.centroidX, y = problem.centroidY;
    for (int iteration = 0; iteration < 100; ++iteration) {
        double sx = 0, sy = 0, weights = 0;
        for (std::uint64_t s = 0; s < sampled; ++s) {
            const auto i = static_cast<std::size_t>(s * count / sampled);
            const double px = problem.points.x[i], py = problem.points.y[i];
            const double d = std::hypot(px - x, py - y);
            if (d < 1e-30) continue;
            const int copies = problem.points.copiesOf(i);
            if (copies == 1) {
                sx += px / d;
                sy += py / d;
                weights += 1 / d;
                continue;
            }
            const double w = copies / d;
            sx += w * px;
            sy += w * py;
            weights += w;
        }
        if (weights == 0) break;
        x = sx / weights;
        y = sy / weights;
    }
    return {x, y};
}

/// Passes the plain search's reports on at the display's rate: drawing every grid point would
/// cost more than the search.
class ThrottledObserver final : public SearchObserver {
public:
    ThrottledObserver(SearchObserver* target, SearchClock& clock) : target_(target), clock_(clock), last_(clock.now()) {}
    void gridPointDone(SingleReal bestSum, SingleReal gridX, SingleReal gridY) override {
        if (target_ == nullptr || (++calls_ & 255) != 0) return;
        const auto now = clock_.now();
        if (now - last_ < kDisplayInterval) return;
        last_ = now;
        target_->shareSettled(share_);
        target_->gridPointDone(bestSum, gridX, gridY);
    }
    void shareSettled(double share) override { share_ = share; }

private:
    SearchObserver* target_;
    SearchClock& clock_;
    std::uint32_t calls_ = 0;
    double share_ = 0;
    std::chrono::steady_clock::time_point last_;
};

/// Stops and joins the workers on every way out, an exception from the display included.
struct StopWorkers {
    SharedSearch& shared;
    ThreadStarter& starter;
    ~StopWorkers() {
        shared.cancel = true;
        starter.joinAll();
    }
};

/// The share of the grid settled, the best sum and a grid point in hand, for the display; the
/// display may end the program (a break).
void reportProgress(const SharedSearch& shared, SearchObserver* progress, std::uint64_t gridPoints) {
    if (!progress) return;
    const std::uint64_t hand = shared.inHand();
    const double settled = static_cast<double>(shared.settled());
    progress->shareSettled(std::min(1.0, settled / static_cast<double>(gridPoints)));
    progress->gridPointDone(shared.boundSum(), shared.xs.at(hand >> 32), shared.ys.at(hand & 0xFFFFFFFFu));
}

/// The tasks the workers share: best-first splits until there are enough, the most promising
/// first; a worker then gives away halves of any task above its share. Over many points the
/// splits take a while, and the display goes on meanwhile (`nextReport`: when the display is due,
/// carried from one stage of the search to the next).
void makeTasks(SharedSearch& shared, int workers, bool countTies, SearchObserver* progress, std::uint64_t gridPoints,
               std::chrono::steady_clock::time_point& nextReport) {
    const auto byKey = [](const GridRect& a, const GridRect& b) { return a.key > b.key; };
    const std::size_t wanted = kTasksPerWorker * static_cast<std::size_t>(workers);
    std::priority_queue<GridRect, std::vector<GridRect>, decltype(byKey)> open(byKey);
    open.push(shared.rect(0, shared.xs.size() - 1, 0, shared.ys.size() - 1));
    std::vector<GridRect> made;
    // Blocks kept for the ties go to `tiedAtStart` when the search counts them.
    const auto keep = [&](const GridRect& r) {
        const Verdict verdict = shared.judge(r, shared.best());
        if (verdict == Verdict::Tied && countTies) shared.tiedAtStart.emplace_back(r, shared.best().sum);
        return verdict == Verdict::Open;
    };
    // Over many points each bound is a pass over them: the clock is looked at between any two.
    const auto reportIfDue = [&] {
        if (progress == nullptr || shared.clock.now() < nextReport) return;
        reportProgress(shared, progress, gridPoints);
        nextReport = shared.clock.now() + kDisplayInterval;
    };
    while (!open.empty() && open.size() + made.size() < wanted) {
        reportIfDue();
        const GridRect r = open.top();
        open.pop();
        if (!keep(r)) continue;
        if (isLeaf(r)) {
            made.push_back(r);
            continue;
        }
        reportIfDue();
        const auto [first, second] = shared.split(r);
        for (const GridRect& child : {first, second}) {
            reportIfDue();
            if (keep(child)) open.push(child);
        }
    }
    for (; !open.empty(); open.pop()) made.push_back(open.top());

    std::uint64_t remaining = 0;
    for (const GridRect& r : made) remaining += gridPointsOf(r);
    shared.share =
        std::max<std::uint64_t>(kLeafColumns * kLeafRows, remaining / (kSharesPerWorker * static_cast<std::uint64_t>(workers)));
    shared.tasks = std::move(made);
    // The most promising first; among equals the lower ranks, so that ties settle early.
    std::sort(shared.tasks.begin(), shared.tasks.end(), [&](const GridRect& a, const GridRect& b) {
        if (a.key != b.key) return a.key < b.key;
        return shared.rankOf(a.x0, a.y0) < shared.rankOf(b.x0, b.y0);
    });
}

/// Runs the shared tasks on the pool. The calling thread works first, alone for a moment: small
/// work ends there, with no thread started. Larger work is shared with the
/// workers, and the calling thread goes on with its share between two progress reports, so that
/// the display and the break are served however many workers the system gives.
void runPool(SharedSearch& shared, std::vector<Worker>& pool, SearchObserver* progress, ThreadStarter* threadStarter,
             std::uint64_t gridPoints, std::chrono::steady_clock::time_point& nextReport) {
    Worker& own = pool.front();
    bool ownDone = own.runTasks(std::min(shared.clock.now() + kAloneFirst, nextReport));
    if (!ownDone) {
        StandardThreadStarter standardStarter;
        ThreadStarter& starter = threadStarter != nullptr ? *threadStarter : standardStarter;
        std::mutex finishing;
        std::condition_variable finished;
        int unfinished = 0;  // the started threads still at work
        const StopWorkers stop{shared, starter};
        for (std::size_t w = 1; w < pool.size(); ++w) {
            {
                const std::lock_guard lock(finishing);
                ++unfinished;
            }
            Worker* worker = &pool[w];
            shared.running.fetch_add(1, std::memory_order_relaxed);
            const bool started = starter.start([worker, &shared, &finishing, &finished, &unfinished] {
                try {
                    worker->runTasks();
                } catch (...) {
                    shared.fail(std::current_exception());
                }
                const std::lock_guard done(finishing);
                if (--unfinished == 0) finished.notify_one();
            });
            if (!started) {
                shared.running.fetch_sub(1, std::memory_order_relaxed);
                const std::lock_guard lock(finishing);
                --unfinished;
                break;  // no more threads to be had: those that started, and this one, do the work
            }
        }
        for (;;) {
            reportProgress(shared, progress, gridPoints);  // may end the program: the workers are stopped on the way out
            nextReport = shared.clock.now() + kDisplayInterval;
            if (!ownDone) {
                ownDone = own.runTasks(nextReport);
                continue;
            }
            std::unique_lock lock(finishing);
            if (finished.wait_for(lock, kDisplayInterval, [&] { return unfinished == 0; })) break;
        }
        const std::lock_guard lock(shared.failing);
        if (shared.failure) std::rethrow_exception(shared.failure);
    }
}

/// The counts added up, and the first `keep` grid points of them in grid order.
TiedGridPoints tiesOf(const SharedSearch& shared, const std::vector<const TieCount*>& counts, std::size_t keep) {
    TiedGridPoints tied;
    std::vector<std::uint64_t> ranks;
    for (const TieCount* count : counts) {
        tied.count += count->count;
        ranks.insert(ranks.end(), count->lowestRanks.begin(), count->lowestRanks.end());
    }
    std::sort(ranks.begin(), ranks.end());
    ranks.resize(std::min(ranks.size(), keep));
    for (const std::uint64_t rank : ranks) {
        tied.first.emplace_back(shared.xs.at((rank - 1) / shared.ys.size()), shared.ys.at((rank - 1) % shared.ys.size()));
    }
    return tied;
}

}  // namespace

SearchResult fastSearch(const SearchProblem& problem, const SearchCodes& codes, std::uint16_t& locationCode,
                        SearchObserver* progress, int threads, ThreadStarter* threadStarter, SearchClock* clock) {
    SearchClock& searchClock = clock != nullptr ? *clock : steadyClock;
    // With no display nothing is due, and the calling thread's first moment alone stays whole.
    auto nextReport = progress != nullptr ? searchClock.now() + kDisplayInterval : std::chrono::steady_clock::time_point::max();
    SearchResult result = startFromTheCentroid(problem, codes, locationCode);
    locationCode = codes.gridSum;
    if (progress) progress->passDone();

    SharedSearch shared(problem, progress, searchClock);
    if (progress) progress->passDone();
    const GridRect wholeGrid{0, shared.xs.size() - 1, 0, shared.ys.size() - 1, 0};
    if (!std::isfinite(shared.floatUpperBound(wholeGrid))) {
        // Some grid point's distance or sum may pass the single range. Which grid point fails
        // first, and at which step, depends on the plain loop's order and its early stops
        // (a sum stops being added as soon as it passes the best so far), so the plain loop
        // runs as it is: the report is its own by construction. Everywhere else no grid point
        // can fail (its float sum is at most the finite upper bound), and the order of the
        // evaluation is free.
        ThrottledObserver throttled(progress, searchClock);
        return plainSearch(problem, codes, locationCode, &throttled);
    }
    if (progress) progress->passDone();
    result.gridPoints = shared.xs.size() * shared.ys.size();
    result.cutShort = shared.xs.cutShort() || shared.ys.cutShort();
    shared.bestSumBits = std::bit_cast<std::uint32_t>(result.centroidSum);
    shared.bestRank = 0;

    // A good bound first: the leaf around the grid point nearest the geometric median (over
    // many points only its middle columns, which come before the first report).
    Worker seeder(shared, Role::Seed);
    {
        const auto [mx, my] = approximateMedian(problem);
        const std::uint64_t columns = seeder.columnsAtOnce();
        const std::uint64_t ix = shared.xs.nearestIndex(mx), iy = shared.ys.nearestIndex(my);
        const std::uint64_t x0 = ix - std::min<std::uint64_t>(ix, columns / 2);
        const std::uint64_t y0 = iy - std::min<std::uint64_t>(iy, kLeafRows / 2);
        seeder.evaluateLeaf({x0, std::min(x0 + columns, shared.xs.size()) - 1, y0,
                             std::min(y0 + kLeafRows, shared.ys.size()) - 1, 0});
    }

    const int workers = workersFor(threads, threadStarter);
    makeTasks(shared, workers, true, progress, result.gridPoints, nextReport);

    std::vector<Worker> pool;
    pool.reserve(static_cast<std::size_t>(workers));
    for (int w = 0; w < workers; ++w) pool.emplace_back(shared, Role::Search, std::numeric_limits<SingleReal>::infinity(), kTiesKept);
    runPool(shared, pool, progress, threadStarter, result.gridPoints, nextReport);

    result.distanceEvaluations = seeder.evaluated();
    for (const Worker& worker : pool) result.distanceEvaluations += worker.evaluated();
    const Best best = shared.best();
    if (best.rank > 0) {
        const std::uint64_t index = best.rank - 1;
        result.improved = true;
        result.bestSum = best.sum;
        result.bestX = shared.xs.at(index / shared.ys.size());
        result.bestY = shared.ys.at(index % shared.ys.size());
    }

    // The ties: the grid points of the best sum that the workers evaluated, and those of the
    // blocks left open because their bound equalled the best sum, looked into now. Blocks left
    // open for a sum that is no longer the best hold only sums above it.
    std::vector<const TieCount*> counts;
    std::vector<GridRect> open;
    for (const auto& [r, sum] : shared.tiedAtStart) {
        if (sum == best.sum) open.push_back(r);
    }
    for (const Worker& worker : pool) {
        if (worker.ties().sum == best.sum) counts.push_back(&worker.ties());
        for (const auto& [r, sum] : worker.tiedBlocks()) {
            if (sum == best.sum) open.push_back(r);
        }
    }
    std::vector<Worker> settling;
    if (!open.empty()) {
        settling.reserve(static_cast<std::size_t>(workers));
        for (int w = 0; w < workers; ++w) settling.emplace_back(shared, Role::Count, best.sum, kTiesKept);
        shared.settleTies(std::move(open), workers);
        runPool(shared, settling, progress, threadStarter, result.gridPoints, nextReport);
        for (const Worker& worker : settling) {
            counts.push_back(&worker.ties());
            result.distanceEvaluations += worker.evaluated();
        }
    }
    result.ties = tiesOf(shared, counts, kTiesKept);
    return result;
}

TiedGridPoints tiedGridPoints(const SearchProblem& problem, SingleReal sum, std::size_t keep, int threads,
                              ThreadStarter* threadStarter) {
    TiedGridPoints tied;
    SharedSearch shared(problem, nullptr, steadyClock);
    const GridRect wholeGrid{0, shared.xs.size() - 1, 0, shared.ys.size() - 1, 0};
    if (!std::isfinite(shared.floatUpperBound(wholeGrid))) {
        // Where a sum may pass the single range the plain loop is the search; so it is the count.
        for (std::uint64_t column = 0; column < shared.xs.size(); ++column) {
            const SingleReal gx = shared.xs.at(column);
            for (std::uint64_t row = 0; row < shared.ys.size(); ++row) {
                const SingleReal gy = shared.ys.at(row);
                SingleReal total = 0;
                bool overflow = false;
                for (int i = 0; i < problem.points.count && !overflow; ++i) {
                    const auto at = static_cast<std::size_t>(i);
                    const SingleReal d = storedDistance(gx, gy, problem.points.x[at], problem.points.y[at]);
                    const int copies = problem.points.copiesOf(at);
                    total = copies == 1 ? d + total : repeatedSum(total, d, copies);
                    overflow = !std::isfinite(total) || total > sum;
                }
                if (overflow || total != sum) continue;
                ++tied.count;
                if (tied.first.size() < keep) tied.first.emplace_back(gx, gy);
            }
        }
        return tied;
    }
    // The best is the sum counted, with a rank after every grid point: only a block whose bound
    // is above the sum is skipped, one that reaches it is looked into.
    shared.bestSumBits = std::bit_cast<std::uint32_t>(sum);
    shared.bestRank = std::numeric_limits<std::uint64_t>::max();
    const int workers = workersFor(threads, threadStarter);
    auto noReport = std::chrono::steady_clock::time_point::max();
    makeTasks(shared, workers, false, nullptr, shared.xs.size() * shared.ys.size(), noReport);
    std::vector<Worker> pool;
    pool.reserve(static_cast<std::size_t>(workers));
    for (int w = 0; w < workers; ++w) pool.emplace_back(shared, Role::Count, sum, keep);
    runPool(shared, pool, nullptr, threadStarter, shared.xs.size() * shared.ys.size(), noReport);
    std::vector<const TieCount*> counts;
    for (const Worker& worker : pool) counts.push_back(&worker.ties());
    return tiesOf(shared, counts, keep);
}

}  // namespace centroide
