#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <thread>

#include <time.h>

#include "compute/axis_walk.h"
#include "compute/distance_kernel.h"
#include "compute/fast_search.h"
#include "support/failing_allocations.h"
#include "support/search_problems.h"

namespace centroide {
namespace {

using testing::problemOf;

/// Every field of the fast search's result is the plain one's, bit for bit (the distances
/// evaluated aside, which are what the fast search saves).
void expectSameFields(const SearchResult& fast, const SearchResult& plain, const std::string& name) {
    const auto bits = [](SingleReal v) { return std::bit_cast<std::uint32_t>(v); };
    EXPECT_EQ(bits(fast.bestX), bits(plain.bestX)) << name;
    EXPECT_EQ(bits(fast.bestY), bits(plain.bestY)) << name;
    EXPECT_EQ(bits(fast.bestSum), bits(plain.bestSum)) << name;
    EXPECT_EQ(bits(fast.centroidSum), bits(plain.centroidSum)) << name;
    EXPECT_EQ(fast.improved, plain.improved) << name;
    EXPECT_EQ(fast.cutShort, plain.cutShort) << name;
    EXPECT_EQ(fast.gridPoints, plain.gridPoints) << name;
    EXPECT_EQ(fast.ties.count, plain.ties.count) << name;
    EXPECT_EQ(fast.ties.first, plain.ties.first) << name;
}

void expectSameResult(const SearchProblem& problem, const std::string& name) {
    std::uint16_t code = 0;
    const SearchResult plain = plainSearch(problem, kPlanarSearchCodes, code, nullptr);
    for (const int threads : {1, 3}) {
        const SearchResult fast = fastSearch(problem, kPlanarSearchCodes, code, nullptr, threads);
        expectSameFields(fast, plain, name + " threads " + std::to_string(threads));
    }
}

const SingleReal kSteps[] = {0.1f, 0.01f, 0.001f};

TEST(FastSearch, SameAsThePlainSearchOnRandomSets) {
    std::mt19937 random(20261222);
    std::vector<int> sizes = {2, 3, 4, 7, 10, 31, 100, 250, 500, 999};
    for (int extra = 0; extra < 10; ++extra) sizes.push_back(2 + static_cast<int>(random() % 998));
    int made = 0;
    for (const int n : sizes) {
        for (int repeat = 0; repeat < 6; ++repeat) {
            const SingleReal step = kSteps[random() % 3];
            // The plain search is the cost here: keep its grid small for large sets.
            const double gridSide = std::sqrt(std::min(40000.0, 6e6 / n));
            const double width = gridSide * step * std::uniform_real_distribution<double>(0.3, 1.0)(random);
            const double offsets[] = {0, -width / 2, 1000.25, -12345.5, 7.3};
            const double offset = offsets[random() % 5];
            std::uniform_real_distribution<double> coordinate(offset, offset + width);
            std::vector<std::pair<SingleReal, SingleReal>> points;
            for (int i = 0; i < n; ++i) {
                points.emplace_back(static_cast<SingleReal>(coordinate(random)), static_cast<SingleReal>(coordinate(random)));
            }
            expectSameResult(problemOf(points, step), "random n=" + std::to_string(n) + " #" + std::to_string(made++));
        }
    }
}

TEST(FastSearch, SameAsThePlainSearchOnHardSets) {
    using Points = std::vector<std::pair<SingleReal, SingleReal>>;
    struct Case {
        const char* name;
        Points points;
        SingleReal step;
    };
    std::vector<Case> cases = {
        {"unit square corners", {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, 0.1f},
        {"unit square corners fine", {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, 0.01f},
        {"diamond", {{1, 0}, {-1, 0}, {0, 1}, {0, -1}}, 0.01f},
        {"triangle", {{0, 0}, {1, 0}, {0, 1}}, 0.1f},
        {"three points", {{1, 5}, {2, -1}, {4, 2}}, 0.1f},
        {"two points", {{0.5f, -3}, {2.25f, 4}}, 0.01f},
        {"two points on one X", {{3, -1}, {3, 2}}, 0.001f},
        {"all on one Y", {{-2, 7}, {0, 7}, {1.5f, 7}, {4, 7}}, 0.01f},
        {"all on one X", {{-2, 1}, {-2, 2}, {-2, 3}, {-2, 5}, {-2, 9}}, 0.01f},
        {"repeated point", {{1.1f, 2.2f}, {1.1f, 2.2f}, {1.1f, 2.2f}}, 0.1f},
        {"two repeated points", {{0, 0}, {0, 0}, {1, 1}, {1, 1}}, 0.01f},
        {"narrower than a step", {{0.01f, 0.02f}, {0.03f, 0.05f}, {0.02f, 0.01f}}, 0.1f},
        {"negative and mixed", {{-5.5f, -2}, {-1, 3.25f}, {2, -4}, {0, 0}, {-3, 1}}, 0.01f},
        {"rectangle corners", {{0, 0}, {2, 0}, {0, 1}, {2, 1}}, 0.01f},
        {"cut short at 2^21", {{2097150, 0}, {2097160, 1}, {2097155, 0.5f}}, 0.1f},
        {"cut short at 2^18", {{262143, 0}, {262150, 0.2f}}, 0.01f},
        {"cut short at 2^15", {{32767.5f, 0}, {32770, 0.05f}, {32768, 0.01f}}, 0.001f},
        {"stuck at the bound", {{2097151, 0}, {2097152, 0.5f}}, 0.1f},
        {"coarse walk", {{1048576, 0}, {1048577, 1}, {1048576.5f, 0.2f}}, 0.1f},
        {"a huge point far from a short walk", {{2097000, 0}, {1.2e38f, 0}, {2097000, 1}}, 0.1f},
        {"sums a hair below the largest single", {{2097100, 2097100}, {1.7014115e38f, 2097100}, {2097100, 1.7014115e38f}}, 0.1f},
    };
    Points collinear, hexagon, ring;
    for (int i = 0; i < 15; ++i) collinear.emplace_back(0.1f * static_cast<SingleReal>(i), 0.2f * static_cast<SingleReal>(i) + 1);
    for (int i = 0; i < 6; ++i) {
        const double angle = i * 3.14159265358979 / 3;
        hexagon.emplace_back(static_cast<SingleReal>(std::cos(angle)), static_cast<SingleReal>(std::sin(angle)));
    }
    for (int i = 0; i < 40; ++i) {
        const double angle = i * 3.14159265358979 / 20;
        ring.emplace_back(static_cast<SingleReal>(2 * std::cos(angle)), static_cast<SingleReal>(2 * std::sin(angle)));
    }
    cases.push_back({"collinear", collinear, 0.01f});
    cases.push_back({"hexagon", hexagon, 0.01f});
    cases.push_back({"ring", ring, 0.01f});
    Points symmetric;  // mirrored grid of points: many grid points tie
    for (int i = -3; i <= 3; ++i) {
        for (int j = -3; j <= 3; ++j) symmetric.emplace_back(static_cast<SingleReal>(i), static_cast<SingleReal>(j));
    }
    cases.push_back({"symmetric lattice", symmetric, 0.1f});
    for (const auto& c : cases) expectSameResult(problemOf(c.points, c.step), c.name);
}

TEST(FastSearch, SameAsThePlainSearchWhereRoundingCoversTheGrid) {
    // Far points make every distance to them one single over the grid: all sums tie, or nearly.
    // A walk that starts at a huge negative coordinate stops at once, so the plain loop can finish.
    using Points = std::vector<std::pair<SingleReal, SingleReal>>;
    std::mt19937 random(20261223);
    std::uniform_real_distribution<double> unit(0, 1);
    Points square;
    for (int i = 0; i < 40; ++i) square.emplace_back(static_cast<SingleReal>(unit(random)), static_cast<SingleReal>(unit(random)));
    const auto with = [&](Points points, std::pair<SingleReal, SingleReal> far, bool first) {
        if (first) points.insert(points.begin(), far);
        else points.push_back(far);
        return points;
    };
    struct Case {
        const char* name;
        Points points;
        SingleReal step;
    };
    const std::vector<Case> cases = {
        {"far point below, first", with(square, {0.5f, -1e20f}, true), 0.001f},
        {"far point below, last", with(square, {0.5f, -1e20f}, false), 0.001f},
        {"far point to the left", with(square, {-1e20f, 0.5f}, true), 0.001f},
        {"near the end of the range", with(square, {-1.2e38f, -1.2e38f}, false), 0.1f},
        {"three points, one at -1.2E38", {{0, 0}, {0.5f, 0.5f}, {0.25f, -1.2e38f}}, 0.001f},
        {"far point, far grid", with(square, {3e30f, -3e30f}, true), 0.1f},
    };
    for (const auto& c : cases) expectSameResult(problemOf(c.points, c.step), c.name);
}

TEST(FastSearch, SameAsThePlainSearchOnRepeatedPoints) {
    using Points = std::vector<std::pair<SingleReal, SingleReal>>;
    const auto repeated = [](std::initializer_list<std::pair<std::pair<SingleReal, SingleReal>, int>> runs) {
        Points points;
        for (const auto& [point, count] : runs) points.insert(points.end(), static_cast<std::size_t>(count), point);
        return points;
    };
    Points interleaved;
    for (int i = 0; i < 40; ++i) interleaved.emplace_back(i % 2 ? 3.0f : 0.0f, i % 2 ? 3.0f : 0.0f);
    Points noisy = repeated({{{0.1f, 0.2f}, 70}, {{2.3f, 1.7f}, 50}, {{0.4f, 2.9f}, 3}});
    struct Case {
        const char* name;
        Points points;
        SingleReal step;
    };
    const std::vector<Case> cases = {
        {"two clusters", repeated({{{0, 0}, 60}, {{3, 3}, 60}}), 0.01f},
        {"two clusters, uneven", repeated({{{0, 0}, 61}, {{3, 3}, 60}}), 0.01f},
        {"collinear ties", repeated({{{0, 0}, 8}, {{1, 0}, 8}}), 0.001f},
        {"one place", repeated({{{1.5f, -2.5f}, 200}}), 0.1f},
        {"three clusters with a stray", noisy, 0.01f},
        {"clusters far apart", repeated({{{0, 0}, 100}, {{40, 30}, 100}}), 0.1f},
        {"interleaved, no runs", interleaved, 0.01f},
    };
    for (const auto& c : cases) expectSameResult(problemOf(c.points, c.step), c.name);
}

TEST(FastSearch, SameAsThePlainSearchWhereRoundingPicksTheWinner) {
    // Two jittered clusters: along the segment between them the exact sums differ by less than
    // the rounding of a sum of hundreds of distances, so the float sums' noise picks the winner
    // and a block whose exact bound is above the best may still hold a smaller float sum.
    using Points = std::vector<std::pair<SingleReal, SingleReal>>;
    std::mt19937 random(20261224);
    const auto clusters = [&](int count, double side, double jitter) {
        std::uniform_real_distribution<double> off(0, jitter);
        Points points;
        for (int i = 0; i < count; ++i) {
            const double at = i % 2 ? side : 0;
            points.emplace_back(static_cast<SingleReal>(at + off(random)), static_cast<SingleReal>(at + off(random)));
        }
        return points;
    };
    const struct {
        const char* name;
        Points points;
        SingleReal step;
    } cases[] = {
        {"998 points in two clusters", clusters(998, 3, 1e-3), 0.01f},
        {"500 points in two wide clusters", clusters(500, 20, 0.05), 0.1f},
        {"300 points in two clusters, fine", clusters(300, 0.3, 1e-4), 0.001f},
    };
    for (const auto& c : cases) expectSameResult(problemOf(c.points, c.step), c.name);
}

/// A clock on which every look finds the time up: the calling thread's work ends after every
/// block, and a block evaluated whole stops after every leaf (every part of a leaf, over so
/// many points that a leaf goes a few columns at a time), to be resumed where it stopped.
class AlwaysLate final : public SearchClock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::time_point(std::chrono::hours(++looks_)); }

private:
    int looks_ = 0;
};

TEST(FastSearch, WorkStoppedAfterEveryLeafGoesOnWhereItStopped) {
    // Over so many points a leaf is evaluated three columns at a time. Most of them crowd
    // around (0.3, 0.3), the rest spread over the grid and draw the centroid away: the winner
    // lies in the fourth column, the first of its leaf's second part.
    std::mt19937 random(20261225);
    std::uniform_real_distribution<double> crowd(0.299, 0.301), spread(0, 3);
    testing::PointList many;
    for (int i = 0; i < 20000; ++i) {
        auto& from = i % 4 == 0 ? spread : crowd;
        many.emplace_back(static_cast<SingleReal>(from(random)), static_cast<SingleReal>(from(random)));
    }
    const struct {
        const char* name;
        testing::PointList points;
        SingleReal step;
    } cases[] = {
        // Every sum near the segment lies within the rounding of the best, most of them tie,
        // and blocks of many leaves are evaluated whole.
        {"two points far apart", {{0, 0}, {0.01f, 200}}, 0.001f},
        {"many points", many, 0.1f},
    };
    for (const auto& c : cases) {
        const SearchProblem problem = problemOf(c.points, c.step);
        std::uint16_t code = 0;
        const SearchResult plain = plainSearch(problem, kPlanarSearchCodes, code, nullptr);
        for (const int threads : {1, 3}) {
            AlwaysLate clock;
            const SearchResult fast = fastSearch(problem, kPlanarSearchCodes, code, nullptr, threads, nullptr, &clock);
            expectSameFields(fast, plain, std::string(c.name) + " threads " + std::to_string(threads));
        }
    }
}

TEST(FastSearch, AnEndFromTheDisplayStopsTheWorkers) {
    struct Stopper final : SearchObserver {
        int calls = 0;
        void gridPointDone(SingleReal, SingleReal, SingleReal) override {
            ++calls;
            throw ProgramEnd{130};
        }
    } stopper;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(0, 1000);
    testing::PointList points;
    for (int i = 0; i < 999; ++i) {
        points.emplace_back(static_cast<SingleReal>(coordinate(random)), static_cast<SingleReal>(coordinate(random)));
    }
    std::uint16_t code = 0;
    EXPECT_THROW(fastSearch(problemOf(points, 0.01f), kPlanarSearchCodes, code, &stopper, 2), ProgramEnd);
    EXPECT_EQ(stopper.calls, 1);
}

/// Gives the search only so many threads, as a small address space or a process limit does.
class ScarceThreads final : public ThreadStarter {
public:
    explicit ScarceThreads(int allowed, int processors = 0) : allowed_(allowed), processors_(processors) {}
    ~ScarceThreads() override { joinAll(); }
    bool start(std::function<void()> work) override {
        if (allowed_ == 0) return false;
        --allowed_;
        threads_.emplace_back(std::move(work));
        return true;
    }
    void joinAll() override {
        for (auto& thread : threads_) thread.join();
        threads_.clear();
    }
    int processors() const override { return processors_; }
    int allowed_;
    int processors_;
    std::vector<std::thread> threads_;
};

/// Threads on which memory has run out: every allocation fails there.
class StarvedThreads final : public ThreadStarter {
public:
    ~StarvedThreads() override { joinAll(); }
    bool start(std::function<void()> work) override {
        threads_.emplace_back([work = std::move(work)] {
            testing::failAllocationsOnThisThread(true);
            work();
        });
        return true;
    }
    void joinAll() override {
        for (auto& thread : threads_) thread.join();
        threads_.clear();
    }
    std::vector<std::thread> threads_;
};

TEST(FastSearch, MemoryRunningOutOnAWorkerIsThrownOnByTheCallingThread) {
    // A worker makes its buffers on its own thread; where they cannot be had, the search stops
    // and the failure reaches the error trap from the calling thread (an exception left on a
    // worker's thread would end the process with no report).
    // Two jittered clusters 300 apart: nothing along the segment between them prunes, and
    // the search would take seconds alone, so every worker gets leaves to evaluate however
    // late the system runs it.
    std::mt19937 random(3);
    std::uniform_real_distribution<double> jitter(0, 1e-3);
    testing::PointList points;
    for (int i = 0; i < 998; ++i) {
        const double at = i < 499 ? 0 : 300;
        points.emplace_back(static_cast<SingleReal>(at + jitter(random)), static_cast<SingleReal>(at + jitter(random)));
    }
    const SearchProblem problem = problemOf(points, 0.01f);
    StarvedThreads starter;
    std::uint16_t code = 0;
    EXPECT_THROW(fastSearch(problem, kPlanarSearchCodes, code, nullptr, 4, &starter), std::bad_alloc);
    EXPECT_EQ(starter.threads_.size(), 0u) << "every worker was joined";
}

TEST(FastSearch, AsManyWorkersAsTheStarterHasProcessors) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> coordinate(0, 100);
    testing::PointList points;
    for (int i = 0; i < 999; ++i) {
        points.emplace_back(static_cast<SingleReal>(coordinate(random)), static_cast<SingleReal>(coordinate(random)));
    }
    const SearchProblem problem = problemOf(points, 0.01f);  // work enough to share
    for (const int processors : {1, 2, 3}) {
        ScarceThreads starter(64, processors);
        std::uint16_t code = 0;
        // The calling thread finds its time up at once, so the workers start however fast the
        // search would be alone.
        AlwaysLate clock;
        fastSearch(problem, kPlanarSearchCodes, code, nullptr, 0, &starter, &clock);
        EXPECT_EQ(64 - starter.allowed_, processors - 1) << "the calling thread is one of them";
    }
}

/// Threads that the system runs only a while after they are started: meanwhile the calling
/// thread works with a worker waiting for work.
class LateThreads final : public ThreadStarter {
public:
    ~LateThreads() override { joinAll(); }
    bool start(std::function<void()> work) override {
        threads_.emplace_back([work = std::move(work)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            work();
        });
        return true;
    }
    void joinAll() override {
        for (auto& thread : threads_) thread.join();
        threads_.clear();
    }
    std::vector<std::thread> threads_;
};

/// The steady clock, an hour late from its second look on: the calling thread's first moment
/// alone ends after its first block, and the threads start however small the work.
class NoMomentAlone final : public SearchClock {
public:
    std::chrono::steady_clock::time_point now() override {
        return std::chrono::steady_clock::now() + (looks_++ == 0 ? std::chrono::hours(0) : std::chrono::hours(1));
    }

private:
    int looks_ = 0;
};

TEST(FastSearch, WorkGivenToAWaitingWorkerIsEvaluatedOnce) {
    // Every sum near the segment lies within the rounding of the best: blocks of thousands of
    // columns (or of a few) are evaluated whole, and while a worker waits their columns left
    // go to it, halved or whole, a strip at a time. Each grid point is evaluated once, by one
    // worker or another, and the ties are counted as the plain loop counts them.
    const struct {
        const char* name;
        testing::PointList points;
    } cases[] = {
        {"a long row", {{0, 0}, {1000, 0.01f}}},
        {"a long column", {{0, 0}, {0.02f, 1000}}},
    };
    for (const auto& c : cases) {
        const SearchProblem problem = problemOf(c.points, 0.001f);
        std::uint16_t code = 0;
        const SearchResult plain = plainSearch(problem, kPlanarSearchCodes, code, nullptr);
        LateThreads starter;
        NoMomentAlone clock;
        expectSameFields(fastSearch(problem, kPlanarSearchCodes, code, nullptr, 2, &starter, &clock), plain, c.name);
    }
}

TEST(FastSearch, TheDisplayIsServedHoweverFewThreadsStart) {
    struct Counter final : SearchObserver {
        int calls = 0;
        int stopAt = 0;
        void gridPointDone(SingleReal, SingleReal, SingleReal) override {
            if (++calls == stopAt) throw ProgramEnd{130};
        }
    };
    std::mt19937 random(11);
    std::uniform_real_distribution<double> coordinate(0, 1000);
    testing::PointList points;
    for (int i = 0; i < 999; ++i) {
        points.emplace_back(static_cast<SingleReal>(coordinate(random)), static_cast<SingleReal>(coordinate(random)));
    }
    const SearchProblem problem = problemOf(points, 0.01f);  // 1E10 grid points: a second or so
    std::uint16_t code = 0;
    const SearchResult reference = fastSearch(problem, kPlanarSearchCodes, code, nullptr, 4);
    for (const int allowed : {0, 1}) {
        ScarceThreads starter(allowed);
        Counter counter;
        const SearchResult result = fastSearch(problem, kPlanarSearchCodes, code, &counter, 4, &starter);
        EXPECT_GE(counter.calls, 3) << allowed << " threads: the progress was not drawn while it searched";
        EXPECT_EQ(result.bestSum, reference.bestSum);
        EXPECT_EQ(result.bestX, reference.bestX);
        EXPECT_EQ(result.bestY, reference.bestY);

        ScarceThreads again(allowed);
        Counter stopper;
        stopper.stopAt = 2;
        EXPECT_THROW(fastSearch(problem, kPlanarSearchCodes, code, &stopper, 4, &again), ProgramEnd);
        EXPECT_EQ(stopper.calls, 2);
    }
}

TEST(FastSearch, TheDisplayIsServedWhateverTheCallingThreadDoes) {
    // The display (and with it the break) must come at its rate: the bound here is well inside
    // the half second a break may take, and many display intervals. It is the calling thread's
    // own time, the work it does between two looks: on a loaded machine the wall time between
    // them stretches with the load, not with the work.
    struct Clock {
        using duration = std::chrono::nanoseconds;
        using time_point = std::chrono::time_point<Clock, duration>;
        static time_point now() {
            timespec spent{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
            return time_point(std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec));
        }
    };
    struct Watch final : SearchObserver {
        Clock::time_point start = Clock::now(), last = start;
        Clock::duration longest{};
        int calls = 0;
        void gridPointDone(SingleReal, SingleReal, SingleReal) override {
            const Clock::time_point now = Clock::now();
            longest = std::max(longest, now - last);
            last = now;
            ++calls;
            if (now - start > std::chrono::milliseconds(600)) throw ProgramEnd{130};
        }
        // Between the passes over all the points before the first report the break is heard
        // (the report's observer ends the program there), and no display is due yet.
        void passDone() override {
            const Clock::time_point now = Clock::now();
            longest = std::max(longest, now - last);
            last = now;
        }
    };
    // 5000 points scattered over 10^4 x 10^4 at step 0.01: 10^12 grid points, and after the few
    // leaves around the winner the calling thread only bounds, splits and skips blocks for many
    // seconds.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(0, 10000);
    testing::PointList scattered;
    for (int i = 0; i < 5000; ++i) {
        scattered.emplace_back(static_cast<SingleReal>(coordinate(random)), static_cast<SingleReal>(coordinate(random)));
    }
    // Two points 10^7 apart at step 0.001: every grid point near the segment sums within the
    // rounding of the best, and the calling thread evaluates blocks of millions of them whole.
    const testing::PointList segment{{0, 0}, {2, 9999991}};
    // The points of a field file: a leaf costs millions of distances, and the first splits,
    // made before any worker starts, cost many passes over them.
    testing::PointList field;
    for (int i = 0; i < 100000; ++i) {
        field.emplace_back(static_cast<SingleReal>(coordinate(random) / 10), static_cast<SingleReal>(coordinate(random) / 10));
    }
    const struct {
        const char* name;
        const testing::PointList& points;
        SingleReal step;
        int workers;
    } cases[] = {{"skipping blocks", scattered, 0.01f, 1},
                 {"blocks evaluated whole", segment, 0.001f, 1},
                 {"many points, tasks for many workers", field, 0.1f, 32}};
    for (const auto& c : cases) {
        const SearchProblem problem = problemOf(c.points, c.step);
        ScarceThreads alone(0);  // the calling thread does all the work
        Watch watch;
        std::uint16_t code = 0;
        EXPECT_THROW(fastSearch(problem, kPlanarSearchCodes, code, &watch, c.workers, &alone), ProgramEnd) << c.name;
        EXPECT_GE(watch.calls, 3) << c.name;
        EXPECT_LT(watch.longest, std::chrono::milliseconds(300)) << c.name;
    }
}

TEST(FastSearch, SmallWorkStartsNoThread) {
    ScarceThreads starter(8);
    std::uint16_t code = 0;
    fastSearch(problemOf({{1, 5}, {2, -1}, {4, 2}}, 0.1f), kPlanarSearchCodes, code, nullptr, 8, &starter);
    EXPECT_EQ(starter.allowed_, 8);
}

TEST(FastSearch, KeepsTheOverflowReportsOfThePlainSearch) {
    std::uint16_t code = 0;
    const SearchProblem huge = problemOf({{2e38f, 0}, {-2e38f, 0}}, 0.1f);
    try {
        fastSearch(huge, kPlanarSearchCodes, code, nullptr);
        FAIL() << "no overflow";
    } catch (const ProgramError& e) {
        EXPECT_EQ(e.number, 6);
        EXPECT_EQ(code, 650);
    }
    const SearchProblem runningSum = problemOf({{0, 0}, {1.7e38f, 0}, {-1.7e38f, 0}}, 0.1f);
    EXPECT_THROW(fastSearch(runningSum, kPlanarSearchCodes, code, nullptr), ProgramError);
    EXPECT_EQ(code, 720);
}

/// Every grid point whose float sum is `sum`, by the plain walk.
TiedGridPoints tiesByThePlainWalk(const SearchProblem& problem, SingleReal sum) {
    TiedGridPoints tied;
    const AxisWalk xs(problem.minX, problem.maxX, problem.increment), ys(problem.minY, problem.maxY, problem.increment);
    for (std::uint64_t i = 0; i < xs.size(); ++i) {
        for (std::uint64_t j = 0; j < ys.size(); ++j) {
            SingleReal total = 0;
            for (int k = 0; k < problem.points.count; ++k) {
                const auto at = static_cast<std::size_t>(k);
                total = storedDistance(xs.at(i), ys.at(j), problem.points.x[at], problem.points.y[at]) + total;
            }
            if (total != sum) continue;
            ++tied.count;
            if (tied.first.size() < 100) tied.first.emplace_back(xs.at(i), ys.at(j));
        }
    }
    return tied;
}

TEST(FastSearch, TiesAreCountedAsThePlainWalkFindsThem) {
    using Points = std::vector<std::pair<SingleReal, SingleReal>>;
    Points lattice, square, clusters;
    for (int i = -3; i <= 3; ++i) {
        for (int j = -3; j <= 3; ++j) lattice.emplace_back(static_cast<SingleReal>(i), static_cast<SingleReal>(j));
    }
    std::mt19937 random(12);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int i = 0; i < 30; ++i) square.emplace_back(static_cast<SingleReal>(unit(random)), static_cast<SingleReal>(unit(random)));
    Points farBelow = square;
    farBelow.emplace_back(0.5f, -1e20f);
    clusters.insert(clusters.end(), 20, {0.0f, 0.0f});
    clusters.insert(clusters.end(), 20, {2.0f, 2.0f});
    struct Case {
        const char* name;
        Points points;
        SingleReal step;
    };
    const std::vector<Case> cases = {
        {"symmetric lattice", lattice, 0.1f},
        {"random square", square, 0.01f},
        {"far point: every grid point ties", farBelow, 0.001f},
        {"two clusters", clusters, 0.01f},
        {"collinear pair", {{0, 0}, {0, 0}, {1, 0}, {1, 0}}, 0.01f},
        // The row stands at 2^25, where no step moves it; the sums are 2^26 up to X = 0.5 and the
        // next single, 2^26 + 8, after it: a block's lower bound reaches the winner's sum, and
        // only half of it ties.
        {"a rounding step across the grid",
         {{0, 33554432},
          {0, 33554432},
          {0, 33554432},
          {0, 33554432},
          {0, 33554432},
          {0, 33554432},
          {0, 33554432},
          {0, 33554432},
          {1, 100663296}},
         0.001f},
        // Every sum is 2^30, the distance of the point above the row: the first grid point wins,
        // the first leaf finds it, and the blocks after it are left for the ties from the start.
        {"every sum one single after the winner",
         {{1, 33554432},
          {1, 33554432},
          {1, 33554432},
          {1, 33554432},
          {1, 33554432},
          {1, 33554432},
          {1, 33554432},
          {1, 33554432},
          {0, 1107296256}},
         0.001f},
    };
    for (const Case& c : cases) {
        const SearchProblem problem = problemOf(c.points, c.step);
        std::uint16_t code = 0;
        const SearchResult best = plainSearch(problem, kPlanarSearchCodes, code, nullptr);
        const TiedGridPoints expected = tiesByThePlainWalk(problem, best.bestSum);
        EXPECT_EQ(best.ties.count, expected.count) << c.name << " plain";
        EXPECT_EQ(best.ties.first, expected.first) << c.name << " plain";
        for (const int threads : {1, 3}) {
            const TiedGridPoints tied = tiedGridPoints(problem, best.bestSum, 100, threads);
            EXPECT_EQ(tied.count, expected.count) << c.name << " threads " << threads;
            EXPECT_EQ(tied.first, expected.first) << c.name << " threads " << threads;
            // The search counts them in the same pass.
            const SearchResult fast = fastSearch(problem, kPlanarSearchCodes, code, nullptr, threads);
            EXPECT_EQ(fast.ties.count, expected.count) << c.name << " in the search, threads " << threads;
            EXPECT_EQ(fast.ties.first, expected.first) << c.name << " in the search, threads " << threads;
        }
        if (best.improved) {
            EXPECT_GE(expected.count, 1u) << c.name;
        }
    }
}

TEST(DistanceKernel, DoubleDistancesRoundLikeExtendedOnes) {
    EXPECT_FALSE(needsExtendedDistance(1.0));
    EXPECT_FALSE(needsExtendedDistance(0.0));
    EXPECT_TRUE(needsExtendedDistance(1 + 0x1p-24));            // halfway between two singles
    EXPECT_TRUE(needsExtendedDistance(1 + 0x1p-24 + 0x1p-50));  // a few units off it
    EXPECT_FALSE(needsExtendedDistance(1 + 0x1p-24 + 0x1p-45));
    EXPECT_TRUE(needsExtendedDistance(0x1p-120));

    // Grid points whose distances land on midpoints, next to ordinary ones: the kernel's sums
    // are those of the stored distances added in order.
    const std::vector<SingleReal> px = {0x1p-24f, 0.3f, -2.5f, 1e-30f, 1 + 0x1p-23f};
    const std::vector<SingleReal> py = {0, 0.7f, 1e-30f, 0, 0};
    const std::vector<double> pxd(px.begin(), px.end()), pyd(py.begin(), py.end());
    const KernelPoints points{px.data(), py.data(), pxd.data(), pyd.data(), static_cast<int>(px.size())};
    const SingleReal gx = 1 + 0x1p-23f;
    std::vector<double> dx2;
    for (const double x : pxd) dx2.push_back((gx - x) * (gx - x));
    const SingleReal gy[kKernelLanes] = {0, 1e-30f, 0.5f, -3, 1e-38f, 2, 0.1f, 0};
    for (const int lanes : {1, 5, 8}) {
        SingleReal sums[kKernelLanes];
        std::uint64_t evaluated = 0;
        EXPECT_EQ(columnSums(points, dx2.data(), gx, gy, lanes, 1e30f, sums, evaluated), points.count);
        EXPECT_EQ(evaluated, static_cast<std::uint64_t>(lanes * points.count));
        for (int l = 0; l < lanes; ++l) {
            SingleReal expected = 0;
            for (int i = 0; i < points.count; ++i) {
                expected = storedDistance(gx, gy[l], px[static_cast<std::size_t>(i)], py[static_cast<std::size_t>(i)]) + expected;
            }
            EXPECT_EQ(std::bit_cast<std::uint32_t>(sums[l]), std::bit_cast<std::uint32_t>(expected)) << lanes << " " << l;
        }
    }
}

TEST(DistanceKernel, RepeatedSumsAreThoseOfTheLoop) {
    std::mt19937 random(5);
    std::vector<std::pair<SingleReal, SingleReal>> cases = {
        {0, 0.1f},          {0, 1000},      {1, 0x1p-24f}, {1, 0x1p-23f},    {1, 3 * 0x1p-24f},  // ties at the first binade
        {16777216, 1},      {16777216, 3},  {1e30f, 1},    {1e-40f, 1e-41f}, {0, 1e-45f},
        {5e5f, 1414.2136f}, {3e38f, 1e38f},  // the sum leaves the range
    };
    for (int k = 0; k < 200; ++k) {
        const auto start =
            static_cast<SingleReal>(std::ldexp(std::uniform_real_distribution<double>(1, 2)(random), static_cast<int>(random() % 40) - 10));
        const auto value =
            static_cast<SingleReal>(std::ldexp(std::uniform_real_distribution<double>(1, 2)(random), static_cast<int>(random() % 40) - 20));
        cases.emplace_back(start, value);
    }
    for (const auto& [start, value] : cases) {
        for (const int times : {1, 3, 4, 5, 17, 499, 999}) {
            SingleReal expected = start;
            for (int k = 0; k < times; ++k) expected = value + expected;
            const SingleReal got = repeatedSum(start, value, times);
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(expected))
                << start << " + " << times << " x " << value;
        }
    }
}

TEST(DistanceKernel, RepeatedSumsOnEightLanesAreThoseOfOneLane) {
    std::mt19937 random(6);
    std::vector<SingleReal> starts = {0, 1, 16777216, 1e30f, 1e-40f, 5e5f, 3e38f, 0x1p-126f};
    std::vector<SingleReal> values = {0.1f, 0x1p-24f, 3 * 0x1p-24f, 1, 3, 1e-41f, 1414.2136f, 1e38f, 0, 1e-45f};
    for (int k = 0; k < 400; ++k) {
        starts.push_back(static_cast<SingleReal>(
            std::ldexp(std::uniform_real_distribution<double>(1, 2)(random), static_cast<int>(random() % 60) - 30)));
        values.push_back(static_cast<SingleReal>(
            std::ldexp(std::uniform_real_distribution<double>(1, 2)(random), static_cast<int>(random() % 60) - 40)));
    }
    for (const int times : {1, 2, 3, 4, 5, 9, 17, 499, 999}) {
        for (std::size_t k = 0; k + kKernelLanes <= values.size(); k += 3) {
            SingleReal sums[kKernelLanes], lanes[kKernelLanes];
            for (int l = 0; l < kKernelLanes; ++l) {
                sums[l] = starts[(k + static_cast<std::size_t>(l) * 7) % starts.size()];
                lanes[l] = values[k + static_cast<std::size_t>(l)];
            }
            SingleReal expected[kKernelLanes];
            for (int l = 0; l < kKernelLanes; ++l) expected[l] = repeatedSum(sums[l], lanes[l], times);
            SingleReal twice[2 * kKernelLanes], twiceLanes[2 * kKernelLanes];
            for (int l = 0; l < 2 * kKernelLanes; ++l) {
                twice[l] = sums[(l * 5) % kKernelLanes];
                twiceLanes[l] = lanes[(l * 5) % kKernelLanes];
            }
            repeatedSums(sums, lanes, times);
            repeatedSums(twice, twiceLanes, times, 2);
            for (int l = 0; l < kKernelLanes; ++l) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(sums[l]), std::bit_cast<std::uint32_t>(expected[l]))
                    << times << " x " << lanes[l] << " lane " << l;
            }
            for (int l = 0; l < 2 * kKernelLanes; ++l) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(twice[l]), std::bit_cast<std::uint32_t>(expected[(l * 5) % kKernelLanes]))
                    << times << " two groups, lane " << l;
            }
        }
    }
}

TEST(AxisWalk, SameCoordinatesAsTheLoop) {
    const AxisWalk walk(-1, 3, 0.01f);
    SingleReal coordinate = -1;
    for (std::uint64_t i = 0; i < walk.size(); ++i) {
        ASSERT_EQ(walk.at(i), coordinate) << i;
        coordinate = coordinate + 0.01f;
    }
    EXPECT_GT(coordinate, 3);
    std::vector<SingleReal> some(100);
    walk.fill(37, 100, some.data());
    for (std::uint64_t i = 0; i < 100; ++i) EXPECT_EQ(some[i], walk.at(37 + i));
    EXPECT_EQ(walk.at(walk.nearestIndex(1.234)), walk.at(223));
    EXPECT_FALSE(walk.cutShort());
    EXPECT_TRUE(AxisWalk(2097152, 2097153, 0.1f).cutShort());
    EXPECT_EQ(AxisWalk(2097152, 2097153, 0.1f).size(), 1u);
}

}  // namespace
}  // namespace centroide
