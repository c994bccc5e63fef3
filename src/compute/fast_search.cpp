#include "compute/fast_search.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <queue>
#include <system_error>
#include <thread>
#include <vector>

#include "base/display_rate.h"
#include "compute/axis_walk.h"
#include "compute/distance_kernel.h"

namespace centroide {

namespace {

// A leaf of the grid is evaluated point by point: 8 columns of 16 rows, two kernel calls a column.
constexpr std::uint64_t kLeafColumns = 8;
constexpr std::uint64_t kLeafRows = 16;

/// Grid indices, both ends included, and a lower bound of the float sum of every point in it.
struct GridRect {
    std::uint64_t x0, x1, y0, y1;
    double lowerBound;
};

bool isLeaf(const GridRect& r) { return r.x1 - r.x0 < kLeafColumns && r.y1 - r.y0 < kLeafRows; }

/// The first grid point with the smallest sum: smaller sum, or the same sum earlier in X-major order.
struct Candidate {
    SingleReal sum = std::numeric_limits<SingleReal>::infinity();
    std::uint64_t index = std::numeric_limits<std::uint64_t>::max();
    bool beatenBy(SingleReal s, std::uint64_t i) const { return s < sum || (s == sum && i < index); }
};

/// Half a unit in the last place of a single in the binade of x (x > 0), never below the
/// subnormal half unit 2^-150: the largest error of rounding a value up to x to single.
double halfUlpAbove(double x) {
    const auto exponent = static_cast<int>((std::bit_cast<std::uint64_t>(x) >> 52) & 0x7FF) - 1023;
    return std::ldexp(1.0, std::max(exponent - 24, -150));
}

/// The distance from (px, py) to the farthest corner of the rectangle [xa, xb] x [ya, yb].
double farthestDistance(double px, double py, double xa, double xb, double ya, double yb) {
    const double fx = std::max(std::fabs(px - xa), std::fabs(px - xb));
    const double fy = std::max(std::fabs(py - ya), std::fabs(py - yb));
    return std::sqrt(fx * fx + fy * fy);
}

struct SharedSearch {
    const SearchProblem& problem;
    KernelPoints points{};
    std::vector<double> xd, yd;
    AxisWalk xs, ys;
    // The smallest sum known to be reached (a grid point's, or the centroid's). Sums are never
    // negative, so their bit patterns order as the values do.
    std::atomic<std::uint32_t> boundBits{0};
    std::atomic<bool> cancel{false};
    std::atomic<std::uint64_t> inHand{0};  // column << 32 | row of a leaf being evaluated
    std::vector<GridRect> tasks;
    std::atomic<std::size_t> nextTask{0};
    // Rounding: each single distance is within half a unit of the exact one (plus 2^-62 of it
    // for the extended evaluation), and each of the n - 1 additions adds at most half a unit of
    // its result, which is at most the sum of the points' largest distances grown by this factor.
    double growth = 1;

    SharedSearch(const SearchProblem& p)
        : problem(p), xs(p.minX, p.maxX, p.increment), ys(p.minY, p.maxY, p.increment) {
        const int n = p.points.count;
        xd.assign(p.points.x.begin(), p.points.x.begin() + n);
        yd.assign(p.points.y.begin(), p.points.y.begin() + n);
        points = {p.points.x.data(), p.points.y.data(), xd.data(), yd.data(), n};
        growth = 1 + (n + 4) * 0x1p-24 + 0x1p-40;
    }

    SingleReal bound() const { return std::bit_cast<SingleReal>(boundBits.load(std::memory_order_relaxed)); }
    void lowerBoundTo(SingleReal sum) {
        const auto bits = std::bit_cast<std::uint32_t>(sum);
        std::uint32_t held = boundBits.load(std::memory_order_relaxed);
        while (bits < held && !boundBits.compare_exchange_weak(held, bits, std::memory_order_relaxed)) {
        }
    }

    /// A lower bound of the float sum of every grid point in the rectangle, the greater of two:
    /// - the exact distance sum to the rectangle itself (each point to its nearest point of it);
    /// - convexity: the exact sum T is convex, so T(g) >= T(c) + s . (g - c) for the centre c and
    ///   a subgradient s (the sum of unit vectors from the points to c, 0 for a point at c), which
    ///   is at least T(c) - |sx| hx - |sy| hy over the rectangle; tight near the optimum.
    /// Either is computed in double, whose own rounding (under n * 2^-52 relative) is taken off.
    /// The float sum is then at least that, less the rounding of the distances and the sums.
    double lowerBound(std::uint64_t x0, std::uint64_t x1, std::uint64_t y0, std::uint64_t y1) const {
        const double xa = xs.at(x0), xb = xs.at(x1), ya = ys.at(y0), yb = ys.at(y1);
        // The centre as computed may be off the middle by a rounding: the half sides cover
        // the rectangle from wherever it is.
        const double cx = 0.5 * (xa + xb), cy = 0.5 * (ya + yb);
        const double hx = std::max(cx - xa, xb - cx) * (1 + 0x1p-50), hy = std::max(cy - ya, yb - cy) * (1 + 0x1p-50);
        double toRect = 0, toCentre = 0, slopeX = 0, slopeY = 0, farthest = 0, rounding = 0;
        for (int i = 0; i < points.count; ++i) {
            const double px = xd[static_cast<std::size_t>(i)], py = yd[static_cast<std::size_t>(i)];
            const double ex = std::max({xa - px, px - xb, 0.0}), ey = std::max({ya - py, py - yb, 0.0});
            toRect += std::sqrt(ex * ex + ey * ey);
            const double largest = farthestDistance(px, py, xa, xb, ya, yb) * (1 + 0x1p-50);
            farthest += largest;
            if (largest > 0) rounding += halfUlpAbove(largest);
            if (i > 0 && farthest > 0) rounding += halfUlpAbove(farthest * growth);
            const double dx = cx - px, dy = cy - py;
            const double d = std::sqrt(dx * dx + dy * dy);
            toCentre += d;
            if (d > 0) {
                slopeX += dx / d;
                slopeY += dy / d;
            }
        }
        const double n = points.count;
        const double relative = 1 - (n + 8) * 0x1p-52;
        const double byRect = toRect * relative;
        // Each unit vector is off by at most 3 * 2^-53 in each component, the subgradient by n times that.
        const double byConvexity = toCentre * relative - (std::fabs(slopeX) * hx + std::fabs(slopeY) * hy) * (1 + 0x1p-40) -
                                   (3 * n + 8) * 0x1p-52 * (hx + hy);
        return std::max(byRect, byConvexity) * (1 - 0x1p-61) - rounding - n * 0x1p-149;
    }

    /// Above every float sum, and so every distance and partial sum, of any grid point.
    double largestSum() const {
        const double xa = xs.at(0), xb = xs.at(xs.size() - 1), ya = ys.at(0), yb = ys.at(ys.size() - 1);
        double total = 0;
        for (int i = 0; i < points.count; ++i) {
            const double px = xd[static_cast<std::size_t>(i)], py = yd[static_cast<std::size_t>(i)];
            total += farthestDistance(px, py, xa, xb, ya, yb);
        }
        return total * growth * (1 + 0x1p-20);
    }

    GridRect rect(std::uint64_t x0, std::uint64_t x1, std::uint64_t y0, std::uint64_t y1) const {
        return {x0, x1, y0, y1, lowerBound(x0, x1, y0, y1)};
    }

    /// Two halves along the side with more leaves, cut at a leaf edge.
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

class Worker {
public:
    explicit Worker(SharedSearch& shared)
        : shared_(shared), dx2_(static_cast<std::size_t>(shared.points.count)), columns_(kLeafColumns), rows_(kLeafRows) {
        pending_.reserve(256);  // two a level of splitting: a worker never allocates as it goes
    }

    /// Works through the shared tasks, the most promising half of each split first, until
    /// none is left (true) or the clock passes `until` (false; the next call goes on from there).
    bool runTasks(std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max()) {
        const bool timed = until != std::chrono::steady_clock::time_point::max();
        for (;;) {
            if (shared_.cancel.load(std::memory_order_relaxed)) return true;
            if (pending_.empty()) {
                const std::size_t t = shared_.nextTask.fetch_add(1, std::memory_order_relaxed);
                if (t >= shared_.tasks.size()) return true;
                pending_.push_back(shared_.tasks[t]);
            }
            const GridRect r = pending_.back();
            pending_.pop_back();
            if (r.lowerBound > shared_.bound()) continue;
            if (isLeaf(r)) {
                evaluateLeaf(r);
                if (timed && std::chrono::steady_clock::now() >= until) return false;
                continue;
            }
            auto [first, second] = shared_.split(r);
            if (second.lowerBound < first.lowerBound) std::swap(first, second);
            pending_.push_back(second);
            pending_.push_back(first);
        }
    }

    /// Every grid point of a leaf, exactly as the plain search sums it.
    void evaluateLeaf(const GridRect& r) {
        const std::uint64_t width = r.x1 - r.x0 + 1, height = r.y1 - r.y0 + 1;
        shared_.xs.fill(r.x0, width, columns_.data());
        shared_.ys.fill(r.y0, height, rows_.data());
        shared_.inHand.store(r.x0 << 32 | r.y0, std::memory_order_relaxed);
        const KernelPoints& points = shared_.points;
        const std::uint64_t gridRows = shared_.ys.size();
        for (std::uint64_t column = 0; column < width; ++column) {
            const SingleReal gx = columns_[column];
            const double gxd = gx;
            for (int i = 0; i < points.count; ++i) {
                const double dx = gxd - points.xd[i];
                dx2_[static_cast<std::size_t>(i)] = dx * dx;
            }
            for (std::uint64_t row = 0; row < height; row += kKernelLanes) {
                const int lanes = static_cast<int>(std::min<std::uint64_t>(kKernelLanes, height - row));
                const SingleReal bound = shared_.bound();
                SingleReal sums[kKernelLanes];
                const int summed = columnSums(points, dx2_.data(), gx, rows_.data() + row, lanes, bound, sums, evaluated_);
                if (summed < points.count) continue;  // every lane passed the bound
                for (int l = 0; l < lanes; ++l) {
                    const std::uint64_t index = (r.x0 + column) * gridRows + r.y0 + row + static_cast<std::uint64_t>(l);
                    if (sums[l] <= shared_.bound() && best_.beatenBy(sums[l], index)) {
                        best_ = {sums[l], index};
                        shared_.lowerBoundTo(sums[l]);
                    }
                }
            }
        }
    }

    const Candidate& best() const { return best_; }
    std::uint64_t evaluated() const { return evaluated_; }

private:
    SharedSearch& shared_;
    std::vector<double> dx2_;
    std::vector<SingleReal> columns_, rows_;
    std::vector<GridRect> pending_;
    Candidate best_;
    std::uint64_t evaluated_ = 0;
};

/// Near the geometric median (Weiszfeld's iteration from the centroid), where the winner is.
std::pair<double, double> approximateMedian(const SearchProblem& problem) {
    double x = problem.centroidX, y = problem.centroidY;
    for (int iteration = 0; iteration < 100; ++iteration) {
        double sx = 0, sy = 0, weights = 0;
        for (int i = 0; i < problem.points.count; ++i) {
            const double px = problem.points.x[static_cast<std::size_t>(i)], py = problem.points.y[static_cast<std::size_t>(i)];
            const double d = std::hypot(px - x, py - y);
            if (d < 1e-30) continue;
            sx += px / d;
            sy += py / d;
            weights += 1 / d;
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
    explicit ThrottledObserver(SearchObserver* target) : target_(target) {}
    void gridPointDone(SingleReal bestSum, SingleReal gridX, SingleReal gridY) override {
        if (target_ == nullptr || (++calls_ & 255) != 0) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < kDisplayInterval) return;
        last_ = now;
        target_->gridPointDone(bestSum, gridX, gridY);
    }

private:
    SearchObserver* target_;
    std::uint32_t calls_ = 0;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

/// The std::thread starter, for a search given none.
class StandardThreadStarter final : public ThreadStarter {
public:
    ~StandardThreadStarter() override { joinAll(); }
    bool start(std::function<void()> work) override {
        try {
            threads_.emplace_back(std::move(work));
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }
    void joinAll() override {
        for (auto& thread : threads_) thread.join();
        threads_.clear();
    }

private:
    std::vector<std::thread> threads_;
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

}  // namespace

SearchResult fastSearch(const SearchProblem& problem, const SearchCodes& codes, std::uint16_t& locationCode,
                             SearchObserver* progress, int threads, ThreadStarter* threadStarter) {
    SearchResult result = startFromTheCentroid(problem, codes, locationCode);
    locationCode = codes.gridSum;

    SharedSearch shared(problem);
    if (!(shared.largestSum() < static_cast<double>(std::numeric_limits<SingleReal>::max()))) {
        // Sums near the end of the single range: where the plain loop would fail, and with
        // which code, depends on its order and its early stops, so it runs as it is.
        ThrottledObserver throttled(progress);
        return plainSearch(problem, codes, locationCode, &throttled);
    }
    result.gridPoints = shared.xs.size() * shared.ys.size();
    result.cutShort = shared.xs.cutShort() || shared.ys.cutShort();
    shared.boundBits = std::bit_cast<std::uint32_t>(result.centroidSum);

    // A good bound first: the leaf around the grid point nearest the geometric median.
    Worker seeder(shared);
    {
        const auto [mx, my] = approximateMedian(problem);
        const std::uint64_t ix = shared.xs.nearestIndex(mx), iy = shared.ys.nearestIndex(my);
        const std::uint64_t x0 = ix - std::min<std::uint64_t>(ix, kLeafColumns / 2);
        const std::uint64_t y0 = iy - std::min<std::uint64_t>(iy, kLeafRows / 2);
        seeder.evaluateLeaf({x0, std::min(x0 + kLeafColumns, shared.xs.size()) - 1, y0,
                             std::min(y0 + kLeafRows, shared.ys.size()) - 1, 0});
    }

    // Enough pieces, the most promising first, to keep every core busy to the end.
    const int workers = threads > 0 ? threads : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const std::size_t wanted = 64 * static_cast<std::size_t>(workers);
    {
        const auto byBound = [](const GridRect& a, const GridRect& b) { return a.lowerBound > b.lowerBound; };
        std::priority_queue<GridRect, std::vector<GridRect>, decltype(byBound)> open(byBound);
        open.push(shared.rect(0, shared.xs.size() - 1, 0, shared.ys.size() - 1));
        while (!open.empty() && open.size() + shared.tasks.size() < wanted) {
            const GridRect r = open.top();
            open.pop();
            if (r.lowerBound > shared.bound()) continue;
            if (isLeaf(r)) {
                shared.tasks.push_back(r);
                continue;
            }
            const auto [first, second] = shared.split(r);
            for (const GridRect& child : {first, second}) {
                if (child.lowerBound <= shared.bound()) open.push(child);
            }
        }
        for (; !open.empty(); open.pop()) shared.tasks.push_back(open.top());
        std::sort(shared.tasks.begin(), shared.tasks.end(),
                  [](const GridRect& a, const GridRect& b) { return a.lowerBound < b.lowerBound; });
    }

    // The calling thread works first, for one display interval: small work ends there, with no
    // thread started. Larger work is shared with the workers, and the calling thread goes on with
    // its share between two progress reports, so that the display and the break are served
    // however many workers the system gives.
    std::vector<Worker> pool;
    pool.reserve(static_cast<std::size_t>(workers));
    for (int w = 0; w < workers; ++w) pool.emplace_back(shared);
    Worker& own = pool.front();
    bool ownDone = own.runTasks(std::chrono::steady_clock::now() + kDisplayInterval);
    if (!ownDone) {
        StandardThreadStarter standardStarter;
        ThreadStarter& starter = threadStarter != nullptr ? *threadStarter : standardStarter;
        std::mutex finishing;
        std::condition_variable finished;
        int running = 0;
        const StopWorkers stop{shared, starter};
        for (std::size_t w = 1; w < pool.size(); ++w) {
            {
                const std::lock_guard lock(finishing);
                ++running;
            }
            Worker* worker = &pool[w];
            const bool started = starter.start([worker, &finishing, &finished, &running] {
                worker->runTasks();
                const std::lock_guard done(finishing);
                if (--running == 0) finished.notify_one();
            });
            if (!started) {
                const std::lock_guard lock(finishing);
                --running;
                break;  // no more threads to be had: those that started, and this one, do the work
            }
        }
        const auto report = [&] {
            if (!progress) return;
            const std::uint64_t hand = shared.inHand.load(std::memory_order_relaxed);
            progress->gridPointDone(shared.bound(), shared.xs.at(hand >> 32), shared.ys.at(hand & 0xFFFFFFFFu));
        };
        for (;;) {
            report();  // may end the program: the workers are stopped on the way out
            if (!ownDone) {
                ownDone = own.runTasks(std::chrono::steady_clock::now() + kDisplayInterval);
                continue;
            }
            std::unique_lock lock(finishing);
            if (finished.wait_for(lock, kDisplayInterval, [&] { return running == 0; })) break;
        }
    }

    Candidate best = seeder.best();
    result.distanceEvaluations = seeder.evaluated();
    for (const Worker& worker : pool) {
        if (best.beatenBy(worker.best().sum, worker.best().index)) best = worker.best();
        result.distanceEvaluations += worker.evaluated();
    }
    if (best.sum < result.centroidSum) {
        result.improved = true;
        result.bestSum = best.sum;
        result.bestX = shared.xs.at(best.index / shared.ys.size());
        result.bestY = shared.ys.at(best.index % shared.ys.size());
    }
    return result;
}

}  // namespace centroide
