// The median over parts: however the points are split, the bracket of the sum at a position and
// the bracket of the least sum hold (they meet the engine's), and a minimiser at a data point is
// proved there.

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "centroide/centroide.h"

namespace {

namespace lib = centroide::lib;

struct Set {
    std::vector<double> x, y, w;
};

/// The parts' sums at `at`, the set cut into `parts` runs of points.
lib::Site siteOver(const Set& set, std::size_t parts, const lib::Point& at, const lib::Scale& scale) {
    std::vector<lib::PartialSums> sums;
    const std::size_t n = set.x.size();
    for (std::size_t k = 0; k < parts; ++k) {
        const std::size_t from = n * k / parts, to = n * (k + 1) / parts;
        const std::span<const double> x(set.x), y(set.y), w(set.w);
        sums.push_back(lib::partialSums({x.subspan(from, to - from), y.subspan(from, to - from), {}, w.subspan(from, to - from), {}},
                                        at, scale));
    }
    return lib::siteOf(lib::joined(sums), at, scale);
}

/// The iteration as centroide.dask drives it: the data point nearer than the step tried first,
/// then the step, halved until the sum falls.
lib::Optimum iterated(const Set& set, std::size_t parts) {
    const lib::Extent whole = lib::extentOf({set.x, set.y, {}, set.w, {}});
    const lib::Scale scale = lib::scaleOf(whole, 2);
    lib::Site best = siteOver(set, parts, lib::startOf(whole, scale), scale);
    double lower = best.lower;
    const auto better = [&](const lib::Site& trial) {
        lower = std::max(lower, trial.lower);
        return trial.highSum < best.lowSum || (trial.highSum <= best.highSum && trial.pull < best.pull);
    };
    for (int steps = 0; steps < 60;) {
        const bool narrow = best.highSum - std::max(lower, best.lower) <= 1e-12 * best.highSum;
        if (best.pull == 0 || (narrow && best.radius <= best.wantedRadius)) break;
        lib::Point target = best.next;
        const double step = std::hypot(target[0] - best.at[0], target[1] - best.at[1]);
        if (best.nearestSquare <= step * step && best.nearest != best.at) {
            const lib::Site trial = siteOver(set, parts, best.nearest, scale);
            ++steps;
            if (better(trial)) {
                best = trial;
                continue;
            }
        }
        bool moved = false;
        for (; steps < 60 && target != best.at; ++steps) {
            const lib::Site trial = siteOver(set, parts, target, scale);
            if (better(trial)) {
                best = trial;
                moved = true;
                break;
            }
            for (int a = 0; a < 2; ++a) target[a] = 0.5 * best.at[a] + 0.5 * target[a];
        }
        if (!moved) break;
    }
    return lib::optimumOf(best, lower, scale, 0);
}

TEST(DistributedMedian, HoldsHoweverThePointsAreSplit) {
    std::mt19937_64 random(3);
    std::normal_distribution<double> spread(0, 100);
    std::uniform_real_distribution<double> weight(0.5, 3);
    for (const bool heavy : {false, true}) {
        Set set;
        for (int i = 0; i < 20000; ++i) {
            set.x.push_back(spread(random));
            set.y.push_back(1e4 + spread(random));
            set.w.push_back(weight(random));
        }
        if (heavy) set.w[77] = 1e6;
        const lib::Optimum engine = lib::median({set.x, set.y, {}, set.w, {}});
        for (const std::size_t parts : {1, 3, 7}) {
            SCOPED_TRACE(parts);
            const lib::Optimum found = iterated(set, parts);
            EXPECT_LE(found.lower, found.upper);
            EXPECT_LE(std::max(found.lower, engine.lower), std::min(found.upper, engine.upper));
            EXPECT_LT(found.upper - found.lower, 1e-12 * found.upper);
            EXPECT_LE(std::hypot(found.point[0] - engine.point[0], found.point[1] - engine.point[1]), found.radius + engine.radius);
            if (heavy) {
                EXPECT_EQ(found.point, engine.point);
                EXPECT_EQ(found.radius, 0);
            }
        }
    }
}

TEST(DistributedMedian, RefusesWhatTheEngineAloneTakes) {
    const std::vector<double> x{1, 2, 3}, y{1e-300, 1, 2e300}, w{1, 1, 1};
    EXPECT_THROW(lib::scaleOf(lib::extentOf({x, y, {}, w, {}}), 2), lib::Error);
    const std::vector<double> none{};
    EXPECT_THROW(lib::scaleOf(lib::extentOf({none, none, {}, {}, {}}), 2), lib::Error);
}

}  // namespace
