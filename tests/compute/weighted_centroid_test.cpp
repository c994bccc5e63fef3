// The weighted centroid against exact arithmetic, on sets whose products w x need their
// rounding errors: weights and coordinates of full 53-bit significands, and a last point that
// cancels nearly all of the others' sum, so that the centroid is small beside the coordinates.
//
// What the compensated sums give: sum w x and sum w, each within a rounding of its exact value
// (and far less than that beside it: the sets keep the second-order terms below 2^-60 of the
// sum), then a rounded quotient. With whole weights the total is exact, so the quotient is
// within two roundings of the centroid: one unit of the correctly rounded centroid at most.
// With any weights, within three roundings: three units.
//
// A set of one piece (kPassPiece points or fewer) has the bits of those sums made in point order,
// with the weights and the coordinates scaled as std::ldexp scales them, below the normal range
// too; a larger one is summed a piece at a time, the pieces joined in order: the same bits on any
// number of threads, and as close to the centroid.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "compute/engine.h"
#include "compute/optimum_pass.h"
#include "compute/pass_pool.h"
#include "compute/rounding.h"
#include "support/rationals.h"

namespace centroide {
namespace {

using testing::exactOf;
using testing::nearestDouble;

using Random = std::mt19937_64;

enum class Weights { none, whole, any };

/// The centroid of one coordinate on rationals, rounded to the nearest double.
double exactCentroid(const std::vector<double>& values, const std::vector<double>& weights) {
    mpq_class sum = 0, total = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const mpq_class w = weights.empty() ? mpq_class(1) : exactOf(weights[i]);
        sum += w * exactOf(values[i]);
        total += w;
    }
    return nearestDouble(sum / total);
}

/// Coordinates of full significands over a few binades, the last one set so that the weighted
/// sum is `share` of what it would be without it.
std::vector<double> cancellingValues(Random& random, const std::vector<double>& weights, std::size_t count, double share) {
    std::uniform_real_distribution<double> size(1, 2);
    std::vector<double> values;
    mpq_class sum = 0;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        const double v = std::ldexp(random() % 2 ? size(random) : -size(random), static_cast<int>(random() % 12));
        values.push_back(v);
        sum += (weights.empty() ? mpq_class(1) : exactOf(weights[i])) * exactOf(v);
    }
    const mpq_class last = weights.empty() ? mpq_class(1) : exactOf(weights.back());
    values.push_back(nearestDouble(-sum * (1 - exactOf(share)) / last));
    return values;
}

double unitOf(double v) {
    const double size = std::fabs(v);
    return std::nextafter(size, std::numeric_limits<double>::infinity()) - size;
}

TEST(WeightedCentroid, WithinTheRoundingsOfItsSums) {
    Random random(314159);
    const std::size_t counts[] = {2, 3, 17, 400};
    const double shares[] = {1, 0x1p-8, 0x1p-14, -0x1p-20};  // 1: no cancelling
    std::uniform_real_distribution<double> real(0.5, 20);
    for (int trial = 0; trial < 600; ++trial) {
        const auto kind = static_cast<Weights>(trial % 3);
        const std::size_t count = counts[trial / 3 % 4];
        const double share = shares[trial / 12 % 4];
        PointGroup group;
        for (std::size_t i = 0; i < count && kind != Weights::none; ++i) {
            group.weight.push_back(kind == Weights::whole ? static_cast<double>(1 + (random() >> 44)) : real(random));
        }
        const int dimensions = 2 + trial % 2;
        group.x = cancellingValues(random, group.weight, count, share);
        group.y = cancellingValues(random, group.weight, count, share);
        if (dimensions == 3) group.z = cancellingValues(random, group.weight, count, share);
        std::uint16_t code = 0;
        const GroupResult result = analyseGroup(group, dimensions, EngineOptions{}, code);
        const std::vector<double>* columns[] = {&group.x, &group.y, &group.z};
        for (int k = 0; k < dimensions; ++k) {
            const double expected = exactCentroid(*columns[k], group.weight);
            const double units = std::fabs(result.centroid[static_cast<std::size_t>(k)] - expected) / unitOf(expected);
            ASSERT_LE(units, kind == Weights::any ? 3 : 1)
                << "trial " << trial << ", coordinate " << k << ": " << result.centroid[static_cast<std::size_t>(k)] << " for " << expected;
        }
    }
}

/// The weight and the centroid summed in point order on one thread, every weight times
/// 2^-ilogb(largest) and every coordinate of an axis whose sum could overflow shifted down, both
/// by std::ldexp; the extremes by the loop over the points in order.
struct Sequential {
    double totalWeight = 0;
    Vector3 centroid{}, minimum{}, maximum{};
};

Sequential sequentialOf(const PointGroup& group, int dimensions) {
    Sequential out;
    const std::size_t n = group.x.size();
    const std::vector<double>* columns[] = {&group.x, &group.y, &group.z};
    double largestWeight = 0;
    for (std::size_t i = 0; i < n; ++i) {
        largestWeight = std::max(largestWeight, weightOf(group, i));
        for (std::size_t k = 0; k < static_cast<std::size_t>(dimensions); ++k) {
            const double v = (*columns[k])[i];
            if (i == 0 || v < out.minimum[k]) out.minimum[k] = v;
            if (i == 0 || v > out.maximum[k]) out.maximum[k] = v;
        }
    }
    const int exponent = std::ilogb(largestWeight);
    rounding::CompensatedSum total;
    for (std::size_t i = 0; i < n; ++i) total.add(std::ldexp(weightOf(group, i), -exponent));
    out.totalWeight = std::ldexp(total.value(), exponent);
    for (std::size_t k = 0; k < static_cast<std::size_t>(dimensions); ++k) {
        double largest = 0;
        for (const double v : *columns[k]) largest = std::max(largest, std::fabs(v));
        const int headroom = 3 + static_cast<int>(std::bit_width(n));
        const int shift = largest > 0 ? std::max(0, std::ilogb(largest) + headroom - 1023) : 0;
        rounding::CompensatedSum sum;
        for (std::size_t i = 0; i < n; ++i) sum.addProduct(std::ldexp(weightOf(group, i), -exponent), std::ldexp((*columns[k])[i], -shift));
        out.centroid[k] = std::ldexp(sum.value() / total.value(), shift);
    }
    return out;
}

GroupMeasures measuredOn(const PointGroup& group, int dimensions, int threads) {
    PassPool pool(threads, nullptr);
    return groupMeasures(group, dimensions, threads > 1 ? &pool : nullptr);
}

GroupResult analysedOn(const PointGroup& group, int dimensions, int threads) {
    EngineOptions options;
    options.threads = threads;
    std::uint16_t code = 0;
    return analyseGroup(group, dimensions, options, code);
}

/// Doubles of random significands, each 2^lowest to 2^(lowest + span) times a random sign when
/// `signs`; a few of them exact powers of two, which the scaling never rounds.
std::vector<double> spread(Random& random, std::size_t count, int lowest, int span, bool signs) {
    std::uniform_real_distribution<double> size(1, 2);
    std::vector<double> values;
    for (std::size_t i = 0; i < count; ++i) {
        const double v = std::ldexp(i % 7 == 0 ? 1.0 : size(random), lowest + static_cast<int>(random() % static_cast<unsigned>(span + 1)));
        values.push_back(signs && random() % 2 ? -v : v);
    }
    return values;
}

/// Sets whose weights or coordinates the scaling moves to the edges of double: for each, the
/// group over its X (and Y and Z) and weights.
std::vector<PointGroup> edgeSets(std::size_t count) {
    Random random(2718 + count);
    std::vector<PointGroup> sets;
    const auto add = [&](std::vector<double> x, std::vector<double> weight) {
        PointGroup group;
        group.y = spread(random, x.size(), -3, 6, true);
        group.z = spread(random, x.size(), 990, 30, true);  // shifted in space
        group.x = std::move(x);
        group.weight = std::move(weight);
        sets.push_back(std::move(group));
    };
    // Values near the largest double, unweighted and weighted: shifted down.
    add(spread(random, count, 1000, 23, true), {});
    add(spread(random, count, 1000, 23, false), spread(random, count, -1, 5, false));
    // Two heavy points cancelling near the top of the range, the rest of subnormal and tiny
    // normal values that the shift rounds below the normal range, halfway cases among them:
    // the centroid is made of those roundings alone.
    {
        std::vector<double> x = {0x1.8p1020, -0x1.8p1020};
        for (std::size_t i = 2; i < count; ++i) {
            const auto m = static_cast<double>(i % 5 == 0 ? 64 + 128 * (random() % 4096) : random() % (1u << 20));
            x.push_back((random() % 2 ? -1 : 1) * std::ldexp(m == 0 ? 1 : m, -1074));
        }
        add(x, {});
    }
    // Weights near the top of the range cancelling, beside light ones whose scaled weights fall below the
    // normal range and are rounded there: the centroid is made of the light ones.
    {
        std::vector<double> x = {0x1p1000, -0x1p1000}, weight = {0x1.8p1021, 0x1.8p1021};
        const std::vector<double> light = spread(random, count - 2, -60, 59, false);
        const std::vector<double> far = spread(random, count - 2, 990, 10, true);
        x.insert(x.end(), far.begin(), far.end());
        weight.insert(weight.end(), light.begin(), light.end());
        add(x, weight);
    }
    // Every weight subnormal (scaled up by more than 2^1023), and weights over the whole range.
    add(spread(random, count, -3, 6, true), spread(random, count, -1074, 50, false));
    add(spread(random, count, -40, 80, true), spread(random, count, -1000, 2000, false));
    // Ordinary sets; a mixed sign zero among them for the extremes.
    add(spread(random, count, -3, 6, true), {});
    std::vector<double> zeros = spread(random, count, -3, 6, true);
    zeros[count / 3] = -0.0;
    zeros[count / 2] = 0.0;
    add(zeros, spread(random, count, -1, 5, false));
    return sets;
}

TEST(WeightedCentroid, OnePieceHasTheBitsOfItsSumsInPointOrder) {
    for (const std::size_t count : {std::size_t{9}, std::size_t{300}, kPassPiece}) {
        int index = 0;
        for (const PointGroup& group : edgeSets(count)) {
            for (const int dimensions : {2, 3}) {
                const Sequential expected = sequentialOf(group, dimensions);
                const GroupMeasures result = measuredOn(group, dimensions, 4);
                SCOPED_TRACE(::testing::Message() << count << " points, set " << index << ", dimensions " << dimensions);
                EXPECT_EQ(std::bit_cast<std::uint64_t>(result.totalWeight), std::bit_cast<std::uint64_t>(expected.totalWeight));
                for (std::size_t k = 0; k < 3; ++k) {
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(result.centroid[k]), std::bit_cast<std::uint64_t>(expected.centroid[k])) << k;
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(result.minimum[k]), std::bit_cast<std::uint64_t>(expected.minimum[k])) << k;
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(result.maximum[k]), std::bit_cast<std::uint64_t>(expected.maximum[k])) << k;
                }
            }
            ++index;
        }
    }
}

TEST(WeightedCentroid, ManyPiecesGiveTheSameBitsOnAnyNumberOfThreads) {
    const std::size_t count = 3 * kPassPiece + 1234;
    int index = 0;
    for (const PointGroup& group : edgeSets(count)) {
        const Sequential sequential = sequentialOf(group, 3);
        const GroupMeasures one = measuredOn(group, 3, 1);
        SCOPED_TRACE(::testing::Message() << "set " << index++);
        for (const int threads : {2, 7}) {
            const GroupMeasures many = measuredOn(group, 3, threads);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(many.totalWeight), std::bit_cast<std::uint64_t>(one.totalWeight)) << threads;
            for (std::size_t k = 0; k < 3; ++k) {
                EXPECT_EQ(std::bit_cast<std::uint64_t>(many.centroid[k]), std::bit_cast<std::uint64_t>(one.centroid[k])) << threads;
                EXPECT_EQ(std::bit_cast<std::uint64_t>(many.minimum[k]), std::bit_cast<std::uint64_t>(one.minimum[k])) << threads;
                EXPECT_EQ(std::bit_cast<std::uint64_t>(many.maximum[k]), std::bit_cast<std::uint64_t>(one.maximum[k])) << threads;
            }
        }
        // The extremes are the loop's; the sums, joined a piece at a time, within a unit or so of
        // the sums in point order (both within a few roundings of the exact ones).
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(one.minimum[k]), std::bit_cast<std::uint64_t>(sequential.minimum[k])) << k;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(one.maximum[k]), std::bit_cast<std::uint64_t>(sequential.maximum[k])) << k;
            EXPECT_LE(std::fabs(one.centroid[k] - sequential.centroid[k]), 2 * unitOf(sequential.centroid[k])) << k;
        }
        EXPECT_LE(std::fabs(one.totalWeight - sequential.totalWeight), unitOf(sequential.totalWeight));
    }
}

TEST(WeightedCentroid, TheEngineOnManyPiecesGivesTheSameBitsOnAnyNumberOfThreads) {
    // The whole group, its optimum included, over an ordinary weighted set in space.
    Random random(1414);
    const std::size_t count = 2 * kPassPiece + 999;
    PointGroup group;
    group.x = spread(random, count, -3, 12, true);
    group.y = spread(random, count, 0, 3, true);
    group.z = spread(random, count, -8, 4, true);
    group.weight = spread(random, count, -1, 5, false);
    const GroupResult one = analysedOn(group, 3, 1);
    for (const int threads : {2, 7}) {
        const GroupResult many = analysedOn(group, 3, threads);
        EXPECT_EQ(many.totalWeight, one.totalWeight) << threads;
        EXPECT_EQ(many.centroid, one.centroid) << threads;
        EXPECT_EQ(many.minimum, one.minimum) << threads;
        EXPECT_EQ(many.maximum, one.maximum) << threads;
        for (const auto& [a, b] : {std::pair{&many.plane, &one.plane}, std::pair{&*many.space, &*one.space}}) {
            EXPECT_EQ(a->point, b->point) << threads;
            EXPECT_EQ(a->lower, b->lower) << threads;
            EXPECT_EQ(a->upper, b->upper) << threads;
            EXPECT_EQ(a->radius, b->radius) << threads;
        }
    }
}

TEST(WeightedCentroid, ManyPiecesWithinTheRoundingsOfTheirSums) {
    // Whole weights, whose total is exact: one unit of the correctly rounded centroid, as for one
    // piece; and for the weight itself the exact total.
    Random random(1618);
    const std::size_t count = 2 * kPassPiece + 77;
    PointGroup group;
    for (std::size_t i = 0; i < count; ++i) group.weight.push_back(static_cast<double>(1 + (random() >> 44)));
    group.x = cancellingValues(random, group.weight, count, 0x1p-14);
    group.y = cancellingValues(random, group.weight, count, 1);
    const GroupMeasures result = measuredOn(group, 2, 3);
    mpq_class total = 0;
    for (const double w : group.weight) total += exactOf(w);
    EXPECT_EQ(result.totalWeight, nearestDouble(total));
    for (std::size_t k = 0; k < 2; ++k) {
        const double expected = exactCentroid(k == 0 ? group.x : group.y, group.weight);
        EXPECT_LE(std::fabs(result.centroid[k] - expected), unitOf(expected)) << k;
    }
}

}  // namespace
}  // namespace centroide
