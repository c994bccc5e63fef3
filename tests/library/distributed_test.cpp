// The median over parts: however the points are split, the bracket of the sum at a position and
// the bracket of the least sum hold (they meet the engine's), and a minimiser at a data point is
// proved there.

#include <cmath>
#include <limits>
#include <random>
#include <string>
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
        sums.push_back(
            lib::partialSums({x.subspan(from, to - from), y.subspan(from, to - from), {}, w.subspan(from, to - from), {}}, at, scale));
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

/// The sum of distances from `at` in long double, whose range holds every double's square and
/// whose 64-bit significand leaves it within 1e-15 of the exact sum for these few points.
long double sumAt(const Set& set, const lib::Point& at) {
    long double sum = 0;
    for (std::size_t i = 0; i < set.x.size(); ++i) {
        const long double dx = static_cast<long double>(set.x[i]) - at[0], dy = static_cast<long double>(set.y[i]) - at[1];
        sum += static_cast<long double>(set.w[i]) * std::sqrt(dx * dx + dy * dy);
    }
    return sum;
}

TEST(DistributedMedian, TheBracketHoldsAtTheEndsOfTheRange) {
    // Coordinates of a few units of the least subnormal (the found point rounded on the way back
    // to them), light points whose terms fall below the normal range, and weights whose sum is
    // beyond double (the engine's overflow).
    std::mt19937_64 random(11);
    std::uniform_int_distribution<int> unit(-50, 50);
    Set subnormal;
    for (int i = 0; i < 300; ++i) {
        subnormal.x.push_back(unit(random) * 0x1p-1074);
        subnormal.y.push_back(unit(random) * 0x1p-1074);
        subnormal.w.push_back(1);
    }
    const lib::Optimum found = iterated(subnormal, 3);
    EXPECT_GE(static_cast<long double>(found.upper), sumAt(subnormal, found.point) * (1 - 1e-15L));
    EXPECT_LE(found.lower, found.upper);

    // Light points near a heavy one, each term w d of theirs a tie below the normal range that
    // rounds down: 2^14 roundings of 2^-1075, far more than the relative bounds allow for.
    Set light{{0.25, 1.25, 0.25}, {0.25, 0.25, 1.25}, {1, 0x1p-1021, 0x1p-1021}};
    for (int m = 0; m < (1 << 14); ++m) {
        light.x.push_back(0.25 + (4 * m + 1) * 0x1p-54);
        light.y.push_back(0.25);
        light.w.push_back(0x1p-1021);
    }
    const lib::Optimum lightFound = iterated(light, 3);
    EXPECT_EQ(lightFound.point, (lib::Point{0.25, 0.25, 0}));
    EXPECT_GE(static_cast<long double>(lightFound.upper), sumAt(light, lightFound.point) * (1 - 1e-15L));
    EXPECT_LE(static_cast<long double>(lightFound.lower), sumAt(light, lightFound.point));

    Set heavy{{0, 1, 0, 2}, {0, 0, 1, 3}, {1.7e308, 1.7e308, 1.7e308, 1.7e308}};
    try {
        iterated(heavy, 2);
        ADD_FAILURE() << "a sum beyond double given as a bracket";
    } catch (const lib::Error& e) {
        EXPECT_EQ(e.number(), 6);
        EXPECT_THROW(lib::median({heavy.x, heavy.y, {}, heavy.w, {}}), lib::Error);
    }
}

TEST(DistributedMedian, APositionWhereTheSumsOverflowProvesNothing) {
    const Set set{{0, 1, 0.5}, {0, 0, 1}, {1, 1, 1}};
    const lib::Scale scale = lib::scaleOf(lib::extentOf({set.x, set.y, {}, set.w, {}}), 2);
    for (const double far : {0x1p1010, 1e308, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(far);
        const lib::Site site = siteOver(set, 1, {far, 0, 0}, scale);
        EXPECT_EQ(site.lower, 0);
        EXPECT_EQ(site.highSum, std::numeric_limits<double>::infinity());
        EXPECT_GT(site.pull, 0);
        EXPECT_EQ(site.radius, std::numeric_limits<double>::infinity());
    }
}

TEST(DistributedMedian, PointsInOnePlaceAreThatPlaceAtAnyScale) {
    for (const double at : {0x1p-1070, 3e-310, 1.0, 1e308}) {
        SCOPED_TRACE(at);
        const Set set{{at, at, at}, {-at, -at, -at}, {1, 2, 3}};
        const lib::Optimum found = iterated(set, 2);
        EXPECT_EQ(found.point, (lib::Point{at, -at, 0}));
        EXPECT_EQ(found.lower, 0);
        EXPECT_EQ(found.upper, 0);
        EXPECT_EQ(found.radius, 0);
    }
}

TEST(DistributedMedian, RefusesWhatTheEngineAloneTakes) {
    const std::vector<double> x{1, 2, 3}, y{1e-300, 1, 2e300}, w{1, 1, 1}, light{1, 1e-300, 1e10};
    const auto refusal = [](const lib::Points& points) {
        try {
            lib::scaleOf(lib::extentOf(points), 2);
        } catch (const lib::Error& e) {
            return std::string(e.what());
        }
        return std::string("accepted");
    };
    EXPECT_EQ(refusal({x, y, {}, w, {}}),
              "coordinate non nulle oltre 2^1022 volte più piccole dell'estensione dell'insieme: "
              "la mediana distribuita le arrotonderebbe, usare la mediana su una sola macchina");
    EXPECT_EQ(refusal({x, x, {}, light, {}}),
              "pesi oltre 2^1022 volte più leggeri del più pesante: la mediana distribuita li arrotonderebbe, usare la mediana su una "
              "sola macchina");
    const std::vector<double> none{};
    EXPECT_THROW(lib::scaleOf(lib::extentOf({none, none, {}, {}, {}}), 2), lib::Error);
    // A part's columns of other lengths are read no further than their ends.
    const lib::Scale scale = lib::scaleOf(lib::extentOf({x, w, {}, w, {}}), 2);
    const std::vector<double> two{1, 2};
    for (const lib::Points& part : {lib::Points{x, two, {}, {}, {}}, lib::Points{x, x, {}, two, {}}, lib::Points{x, x, two, {}, {}}}) {
        try {
            lib::partialSums(part, {1, 1, 0}, scale);
            ADD_FAILURE() << "columns of other lengths read";
        } catch (const lib::Error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("le colonne hanno lunghezze diverse: x 3, ", 0), 0u) << e.what();
        }
    }
}

}  // namespace
