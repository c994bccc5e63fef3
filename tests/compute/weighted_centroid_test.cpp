// The weighted centroid against exact arithmetic, on sets whose products w x need their
// rounding errors: weights and coordinates of full 53-bit significands, and a last point that
// cancels nearly all of the others' sum, so that the centroid is small beside the coordinates.
//
// What the compensated sums give: sum w x and sum w, each within a rounding of its exact value
// (and far less than that beside it: the sets keep the second-order terms below 2^-60 of the
// sum), then a rounded quotient. With whole weights the total is exact, so the quotient is
// within two roundings of the centroid: one unit of the correctly rounded centroid at most.
// With any weights, within three roundings: three units.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "compute/engine.h"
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

}  // namespace
}  // namespace centroide
