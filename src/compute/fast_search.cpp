#include "compute/fast_search.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "base/display_rate.h"
#include "compute/axis_walk.h"
#include "compute/block_bounds.h"
#include "compute/block_judging.h"
#include "compute/distance_kernel.h"
#include "compute/leaf_evaluation.h"
#include "compute/pass_pool.h"
#include "compute/search_tasks.h"
#include "compute/tie_rules.h"

namespace centroide {

namespace {

// The best-first splitting makes so many tasks a worker (each split costs two bounds, made
// before any worker starts); a block above a share of the grid gives halves away as it is split.
constexpr std::uint64_t kTasksPerWorker = 8;
constexpr std::uint64_t kSharesPerWorker = 64;
// Work that the calling thread finishes within this needs no other thread: starting them would
// cost more than it saves, and larger work loses no more than this.
constexpr auto kAloneFirst = std::chrono::milliseconds(3);

/// The steady clock, for a search given none.
class SteadyClock final : public SearchClock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
};
SteadyClock steadyClock;

/// The points as the kernel reads them (the copies laid out where they go point by point), their
/// bounds, and the grid.
struct SearchSet {
    KernelPoints points{};
    std::vector<double> xd, yd;
    std::vector<SingleReal> copiesX, copiesY;
    BoundPoints bounding;
    bool byRuns = false;
    AxisWalk xs, ys;

    /// Over millions of points each step here is a pass through hundreds of megabytes: the
    /// observer hears the break between them.
    SearchSet(const SearchProblem& p, SearchObserver* progress) : xs(p.minX, p.maxX, p.increment), ys(p.minY, p.maxY, p.increment) {
        const auto passDone = [progress] {
            if (progress) progress->passDone();
        };
        passDone();
        bounding = boundPointsOf(p.points, passDone);
        const auto n = static_cast<std::size_t>(bounding.count);
        byRuns = bounding.runs.size() * 8 <= n;
        // Points given with their copies go point by point only where the runs are short, so
        // that the copies laid out take at most eight times the runs' memory.
        if (!p.points.copies.empty() && !byRuns) {
            for (const PointRun& run : bounding.runs) {
                copiesX.insert(copiesX.end(), static_cast<std::size_t>(run.count), run.x);
                copiesY.insert(copiesY.end(), static_cast<std::size_t>(run.count), run.y);
            }
        }
        const SingleReal* x = copiesX.empty() ? p.points.x.data() : copiesX.data();
        const SingleReal* y = copiesY.empty() ? p.points.y.data() : copiesY.data();
        const std::size_t count = copiesX.empty() ? static_cast<std::size_t>(p.points.count) : copiesX.size();
        xd.assign(x, x + count);
        yd.assign(y, y + count);
        points = {x, y, xd.data(), yd.data(), static_cast<int>(count)};
    }
    EvaluatedSet evaluated() const { return {points, bounding, byRuns, xs, ys}; }
};

/// What the workers of one search share: the set, the best, the tasks and the tallies, each
/// written by every worker on cache lines of its own.
struct SharedSearch {
    SearchClock& clock;  // read by the calling thread alone
    SearchSet set;
    BlockJudge judge;
    SharedBest best;
    alignas(64) std::atomic<bool> cancel{false};
    alignas(64) TaskPool pool;
    Tallies tallies;
    // What ended a started worker (memory running out for its buffers): the search stops, and
    // the calling thread throws it on, to the error trap, once every worker has stopped.
    std::mutex failing;
    std::exception_ptr failure;
    /// Blocks left open only because their bound equals the best sum then (rule 3), those of the
    /// first splitting.
    std::vector<std::pair<GridRect, SingleReal>> tiedAtStart;

    SharedSearch(const SearchProblem& p, SearchObserver* progress, SearchClock& searchClock)
        : clock(searchClock),
          set(p, progress),
          judge(set.bounding, set.xs, set.ys, set.byRuns, static_cast<std::uint64_t>(set.points.count)) {}

    void fail(std::exception_ptr what) {
        {
            const std::lock_guard lock(failing);
            if (!failure) failure = std::move(what);
        }
        cancel = true;
    }
    std::uint64_t gridPoints() const { return set.xs.size() * set.ys.size(); }

    /// A stage of the search over `tasks`, in the order given, each worker's share of them the
    /// grid points a task keeps whole.
    void stage(std::vector<GridRect> tasks, int workers) {
        std::uint64_t remaining = 0;
        for (const GridRect& r : tasks) remaining += gridPointsOf(r);
        const std::uint64_t share =
            std::max<std::uint64_t>(kLeafColumns * kLeafRows, remaining / (kSharesPerWorker * static_cast<std::uint64_t>(workers)));
        pool.reset(std::move(tasks), share);
        cancel = false;
    }
};

/// A worker's state, written at every block: the workers lie side by side, each on cache lines
/// of its own.
class alignas(kCacheLine) Worker {
public:
    Worker(SharedSearch& shared, SumKeeper keeper)
        : shared_(shared), tally_(shared.tallies.take()), evaluator_(shared.set.evaluated(), shared.best, tally_), keeper_(keeper) {
        pending_.reserve(256);  // two a level of splitting: a worker never allocates as it goes
    }

    /// The grid points of the least sum this worker evaluated, or of the counted sum.
    const TieCount& ties() const { return keeper_.ties(); }
    /// The blocks this worker left open only because their bound equalled the best sum then.
    const WorkerVector<std::pair<GridRect, SingleReal>>& tiedBlocks() const { return tiedBlocks_; }
    std::uint64_t evaluated() const { return evaluator_.evaluated(); }

    /// Works through the shared tasks, the most promising half of each split first (the lower
    /// ranks among equals), until none is left (true) or the clock passes `until` (false; the
    /// next call goes on from there).
    bool runTasks(std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max()) {
        until_ = until;
        for (;;) {
            if (shared_.cancel.load(std::memory_order_relaxed)) return true;
            if (pending_.empty()) {
                GridRect work{};
                if (!shared_.pool.take(work, held_)) {
                    // Nothing in hand: wait for what the others give away, until none holds work.
                    if (shared_.pool.nobodyHolds()) return true;
                    if (timeIsUp()) return false;
                    std::this_thread::yield();
                    continue;
                }
                pending_.push_back(work);
            }
            const GridRect r = pending_.back();
            pending_.pop_back();
            const std::uint64_t evaluatedBefore = evaluator_.evaluated();
            handle(r);
            // The calling thread looks at the clock after every block that cost an evaluation or
            // a bound over many runs: the display and the break wait for one such block at most.
            // Over few runs a block is judged in less time than the clock takes to read, and the
            // clock is looked at once the blocks judged since the last look have passed so many
            // runs (a millisecond or two).
            if (evaluator_.evaluated() == evaluatedBefore) {
                runsSinceLook_ += runsJudged_;
                if (runsSinceLook_ < kRunsBetweenLooks) continue;
            }
            runsSinceLook_ = 0;
            if (timeIsUp()) return false;
        }
    }

private:
    /// One block: skipped, kept for the ties, counted whole, evaluated, or split.
    void handle(const GridRect& r) {
        if (r.whole) {
            evaluateWhole(r, nullptr);
            return;
        }
        const Best best = shared_.best.load();
        Judging made;
        // A leaf's float bound keeps its terms: the tail bounds of its evaluation are made of
        // the same ones. Over so many points that a leaf is evaluated a part at a time, the
        // parts make their own, and nothing is kept.
        const bool leaf = isLeaf(r);
        if (leaf && evaluator_.takesWholeLeaves()) {
            runLowers_.resize(shared_.set.bounding.runs.size());
            made.runLowers = runLowers_.data();
        }
        const Verdict verdict = shared_.judge.judge(r, best, &made);
        if (verdict == Verdict::Tied) {  // only where the search offers sums: counting has none (rule 5)
            tiedBlocks_.emplace_back(r, best.sum);
            return;
        }
        if (verdict != Verdict::Open) {
            tally_.settle(gridPointsOf(r));
            return;
        }
        if (keeper_.countsWholeBlocks() && shared_.judge.everyOneIs(r, keeper_.ties().sum)) {
            keeper_.ties().addBlock(r.x0, r.x1, r.y0, r.y1, shared_.set.ys.size());
            tally_.settle(gridPointsOf(r));
            return;
        }
        if (leaf || shared_.judge.allWithinTheAllowance(r, best, made)) {
            evaluateWhole(r, made.runLowersMade ? runLowers_.data() : nullptr);
            return;
        }
        auto [first, second] = shared_.judge.split(r);
        if (second.key < first.key) std::swap(first, second);
        if (shared_.pool.givesAway(r)) shared_.pool.giveAway(second);
        else pending_.push_back(second);
        pending_.push_back(first);
    }

    /// The end of the search, or the calling thread's clock passing its time, stops a block
    /// evaluated whole between two leaves: the rest stays in hand, to be evaluated whole when
    /// this worker goes on. A worker waiting for work stops it too, and takes half the columns
    /// left: the last blocks of the search, evaluated whole in milliseconds each, otherwise
    /// kept the other workers waiting (2 % of two threads' time over uniform points).
    void evaluateWhole(const GridRect& r, const SingleReal* runLowers) {
        const std::size_t before = pending_.size();
        const std::uint64_t half = gridPointsOf(r) / 2;
        bool forOthers = false;
        const bool done = evaluator_.evaluateWhole(
            r, keeper_, runLowers,
            [this, half, &forOthers] {
                if (mustStop()) return true;
                forOthers = shared_.pool.waitedFor(half);
                return forOthers;
            },
            pending_);
        if (!done && forOthers) giveColumnsLeft(r, before);
    }

    /// Of the rest of `r` pushed from `pending_[at]` on, the columns after the strip stopped in
    /// (they span all of r's rows; the rest of the strip does not): the later half of them, or
    /// all where they are too few to halve, to the waiting workers.
    void giveColumnsLeft(const GridRect& r, std::size_t at) {
        if (pending_.size() <= at || pending_[at].y0 != r.y0) return;
        GridRect& left = pending_[at];
        if (!shared_.pool.waitedFor(gridPointsOf(left))) return;
        const std::uint64_t step = evaluator_.columnsAtOnce(), columns = left.x1 - left.x0 + 1;
        const std::uint64_t kept = columns / 2 / step * step;
        if (kept == 0 || !shared_.pool.waitedFor(gridPointsOf(left) / 2)) {
            shared_.pool.giveAway(left);
            pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(at));
            return;
        }
        GridRect given = left;
        given.x0 = left.x0 + kept;
        left.x1 = given.x0 - 1;
        shared_.pool.giveAway(given);
    }

    /// Whether the search has ended, or the calling thread's time has passed. A block evaluated
    /// whole may take seconds where its sums need the extended fallback in a slow build; a leaf
    /// costs far more than reading the clock.
    bool mustStop() const { return shared_.cancel.load(std::memory_order_relaxed) || timeIsUp(); }
    /// Whether the time this call of runTasks was given has passed (a worker's has no end).
    bool timeIsUp() const { return until_ != std::chrono::steady_clock::time_point::max() && shared_.clock.now() >= until_; }

    static constexpr std::uint64_t kRunsBetweenLooks = std::uint64_t{1} << 14;

    SharedSearch& shared_;
    Tally& tally_;
    LeafEvaluator evaluator_;
    std::uint64_t runsJudged_ = shared_.set.bounding.runs.size();  // what a bound costs
    std::uint64_t runsSinceLook_ = 0;
    SumKeeper keeper_;
    WorkerVector<std::pair<GridRect, SingleReal>> tiedBlocks_;
    // The float bound's terms of the leaf in hand, from its judging to its evaluation.
    WorkerVector<SingleReal> runLowers_;
    WorkerVector<GridRect> pending_;
    bool held_ = false;  // counted in the pool's `holding`
    std::chrono::steady_clock::time_point until_ = std::chrono::steady_clock::time_point::max();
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
    const std::uint64_t hand = shared.tallies.inHand();
    const double settled = static_cast<double>(shared.tallies.settled());
    progress->shareSettled(std::min(1.0, settled / static_cast<double>(gridPoints)));
    progress->gridPointDone(shared.best.sum(), shared.set.xs.at(hand >> 32), shared.set.ys.at(hand & 0xFFFFFFFFu));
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
    open.push(shared.judge.rect(0, shared.set.xs.size() - 1, 0, shared.set.ys.size() - 1));
    std::vector<GridRect> made;
    // Blocks kept for the ties go to `tiedAtStart` when the search counts them.
    const auto keep = [&](const GridRect& r) {
        const Best best = shared.best.load();
        const Verdict verdict = shared.judge.judge(r, best);
        if (verdict == Verdict::Tied && countTies) shared.tiedAtStart.emplace_back(r, best.sum);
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
        const auto [first, second] = shared.judge.split(r);
        for (const GridRect& child : {first, second}) {
            reportIfDue();
            if (keep(child)) open.push(child);
        }
    }
    for (; !open.empty(); open.pop()) made.push_back(open.top());

    // The most promising first; among equals the lower ranks, so that ties settle early.
    std::sort(made.begin(), made.end(), [&](const GridRect& a, const GridRect& b) {
        if (a.key != b.key) return a.key < b.key;
        return shared.judge.rankOf(a.x0, a.y0) < shared.judge.rankOf(b.x0, b.y0);
    });
    shared.stage(std::move(made), workers);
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
            shared.pool.join();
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
                shared.pool.leave();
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

}  // namespace

SearchResult fastSearch(const SearchProblem& problem, const SearchCodes& codes, std::uint16_t& locationCode, SearchObserver* progress,
                        int threads, ThreadStarter* threadStarter, SearchClock* clock) {
    SearchClock& searchClock = clock != nullptr ? *clock : steadyClock;
    // With no display nothing is due, and the calling thread's first moment alone stays whole.
    auto nextReport = progress != nullptr ? searchClock.now() + kDisplayInterval : std::chrono::steady_clock::time_point::max();
    SearchResult result = startFromTheCentroid(problem, codes, locationCode);
    locationCode = codes.gridSum;
    if (progress) progress->passDone();

    SharedSearch shared(problem, progress, searchClock);
    const AxisWalk& xs = shared.set.xs;
    const AxisWalk& ys = shared.set.ys;
    if (progress) progress->passDone();
    if (!std::isfinite(shared.judge.floatUpperBound(shared.judge.wholeGrid()))) {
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
    result.gridPoints = shared.gridPoints();
    result.cutShort = xs.cutShort() || ys.cutShort();
    shared.best.reset(result.centroidSum, 0);

    // A good bound first: the leaf around the grid point nearest the geometric median (over
    // many points only its middle columns, which come before the first report).
    LeafEvaluator seeder(shared.set.evaluated(), shared.best, shared.tallies.take());
    {
        SumKeeper offering = SumKeeper::seeding(shared.best);
        const auto [mx, my] = approximateMedian(problem);
        const std::uint64_t columns = seeder.columnsAtOnce();
        const std::uint64_t ix = xs.nearestIndex(mx), iy = ys.nearestIndex(my);
        const std::uint64_t x0 = ix - std::min<std::uint64_t>(ix, columns / 2);
        const std::uint64_t y0 = iy - std::min<std::uint64_t>(iy, kLeafRows / 2);
        seeder.evaluateLeaf({x0, std::min(x0 + columns, xs.size()) - 1, y0, std::min(y0 + kLeafRows, ys.size()) - 1, 0}, offering);
    }

    const int workers = workersFor(threads, threadStarter);
    makeTasks(shared, workers, true, progress, result.gridPoints, nextReport);

    std::vector<Worker> pool;
    pool.reserve(static_cast<std::size_t>(workers));
    for (int w = 0; w < workers; ++w) pool.emplace_back(shared, SumKeeper::searching(shared.best, kTiesKept));
    runPool(shared, pool, progress, threadStarter, result.gridPoints, nextReport);

    result.distanceEvaluations = seeder.evaluated();
    for (const Worker& worker : pool) result.distanceEvaluations += worker.evaluated();
    const Best best = shared.best.load();
    if (best.rank > 0) {
        const std::uint64_t index = best.rank - 1;
        result.improved = true;
        result.bestSum = best.sum;
        result.bestX = xs.at(index / ys.size());
        result.bestY = ys.at(index % ys.size());
    }

    // The ties (rules 3 and 4): the grid points of the best sum that the workers evaluated, and
    // those of the blocks left open because their bound equalled the best sum, counted now.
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
        // The workers of the search have all let go of their work by now.
        std::sort(open.begin(), open.end(),
                  [&](const GridRect& a, const GridRect& b) { return shared.judge.rankOf(a.x0, a.y0) < shared.judge.rankOf(b.x0, b.y0); });
        shared.stage(std::move(open), workers);
        shared.best.reset(best.sum, SharedBest::kAfterEveryGridPoint);
        settling.reserve(static_cast<std::size_t>(workers));
        for (int w = 0; w < workers; ++w) settling.emplace_back(shared, SumKeeper::counting(shared.best, best.sum, kTiesKept));
        runPool(shared, settling, progress, threadStarter, result.gridPoints, nextReport);
        for (const Worker& worker : settling) {
            counts.push_back(&worker.ties());
            result.distanceEvaluations += worker.evaluated();
        }
    }
    result.ties = tiesOf(counts, kTiesKept, xs, ys);
    return result;
}

TiedGridPoints tiedGridPoints(const SearchProblem& problem, SingleReal sum, std::size_t keep, int threads, ThreadStarter* threadStarter) {
    TiedGridPoints tied;
    SharedSearch shared(problem, nullptr, steadyClock);
    const AxisWalk& xs = shared.set.xs;
    const AxisWalk& ys = shared.set.ys;
    if (!std::isfinite(shared.judge.floatUpperBound(shared.judge.wholeGrid()))) {
        // Where a sum may pass the single range the plain loop is the search; so it is the count.
        for (std::uint64_t column = 0; column < xs.size(); ++column) {
            const SingleReal gx = xs.at(column);
            for (std::uint64_t row = 0; row < ys.size(); ++row) {
                const SingleReal gy = ys.at(row);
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
    // Rule 5: the best is the sum counted, with a rank after every grid point.
    shared.best.reset(sum, SharedBest::kAfterEveryGridPoint);
    const int workers = workersFor(threads, threadStarter);
    auto noReport = std::chrono::steady_clock::time_point::max();
    makeTasks(shared, workers, false, nullptr, shared.gridPoints(), noReport);
    std::vector<Worker> pool;
    pool.reserve(static_cast<std::size_t>(workers));
    for (int w = 0; w < workers; ++w) pool.emplace_back(shared, SumKeeper::counting(shared.best, sum, keep));
    runPool(shared, pool, nullptr, threadStarter, shared.gridPoints(), noReport);
    std::vector<const TieCount*> counts;
    for (const Worker& worker : pool) counts.push_back(&worker.ties());
    return tiesOf(counts, keep, xs, ys);
}

}  // namespace centroide
