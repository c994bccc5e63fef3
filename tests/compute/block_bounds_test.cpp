#include "compute/block_bounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "compute/distance_kernel.h"

namespace centroide {
namespace {

PointColumns columnsOf(const std::vector<std::pair<SingleReal, SingleReal>>& points) {
    PointColumns columns;
    for (const auto& [x, y] : points) {
        columns.x.push_back(x);
        columns.y.push_back(y);
        columns.z.push_back(0);
        ++columns.count;
    }
    return columns;
}

/// The float sum of a grid point as the search's loop adds it.
SingleReal floatSum(const PointColumns& points, SingleReal gx, SingleReal gy) {
    SingleReal sum = 0;
    for (int i = 0; i < points.count; ++i) {
        const auto at = static_cast<std::size_t>(i);
        sum = storedDistance(gx, gy, points.x[at], points.y[at]) + sum;
    }
    return sum;
}

/// A block of grid coordinates: the walks from (x0, y0) by the steps, and its corners.
struct Block {
    std::vector<SingleReal> xs, ys;
    BlockCorners corners() const { return {xs.front(), xs.back(), ys.front(), ys.back()}; }
};

Block blockFrom(SingleReal x0, SingleReal y0, SingleReal stepX, SingleReal stepY, int width, int height) {
    Block block;
    for (SingleReal x = x0; static_cast<int>(block.xs.size()) < width; x = x + stepX) block.xs.push_back(x);
    for (SingleReal y = y0; static_cast<int>(block.ys.size()) < height; y = y + stepY) block.ys.push_back(y);
    return block;
}

/// The bounds of a block as one path computes them.
struct Bounds {
    double exact, allowance, ceiling;
    SingleReal lower, upper;
    AllowanceRange range;
    // The float bound made again keeping its terms, and the tail bounds from the corners and
    // from those terms.
    SingleReal lowerKeeping;
    std::vector<double> tail, tailFromTerms;
};

Bounds boundsOn(KernelPath path, const BoundPoints& points, const BlockCorners& corners) {
    const KernelPath before = useKernelPath(path);
    Bounds bounds{};
    const ExactBounds exact = exactBounds(points, corners);
    bounds.exact = exact.lower;
    bounds.ceiling = exact.ceiling;
    bounds.allowance = roundingAllowance(points, corners, exact.lower);
    bounds.range = allowanceRange(points, exact, exact.lower);
    bounds.lower = floatLowerBound(points, corners);
    bounds.upper = floatUpperBound(points, corners);
    std::vector<SingleReal> terms(points.runs.size());
    bounds.lowerKeeping = floatLowerBound(points, corners, terms.data());
    bounds.tail.resize(static_cast<std::size_t>(points.count) + 1);
    bounds.tailFromTerms.resize(bounds.tail.size());
    tailLowerBounds(points, corners, bounds.tail.data());
    tailLowerBounds(points, terms.data(), bounds.tailFromTerms.data());
    useKernelPath(before);
    return bounds;
}

/// Every bound against every float sum of the block: the float lower bound and the exact bound
/// less its allowance at most the least sum, the float upper bound at least the largest. Every
/// path gives the same bits.
void expectBoundsHold(const PointColumns& columns, const Block& block, const std::string& name) {
    const BoundPoints points = boundPointsOf(columns);
    const BlockCorners corners = block.corners();
    SingleReal least = std::numeric_limits<SingleReal>::infinity(), largest = 0;
    for (const SingleReal x : block.xs) {
        for (const SingleReal y : block.ys) {
            const SingleReal sum = floatSum(columns, x, y);
            least = std::min(least, sum);
            largest = std::max(largest, sum);
        }
    }
    const Bounds bounds = boundsOn(KernelPath::portable, points, corners);
    EXPECT_LE(bounds.lower, least) << name;
    EXPECT_LE(bounds.exact - bounds.allowance, static_cast<double>(least)) << name;
    // The allowance's range holds the allowance as computed, so that judging by it changes nothing.
    EXPECT_LE(bounds.range.low, bounds.allowance) << name;
    EXPECT_GE(bounds.range.high, bounds.allowance) << name;
    EXPECT_GE(bounds.upper, largest) << name;

    const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    for (const KernelPath kernel : {KernelPath::vector, KernelPath::wide}) {
        const Bounds vector = boundsOn(kernel, points, corners);
        EXPECT_EQ(bits(vector.exact), bits(bounds.exact)) << name;
        EXPECT_EQ(bits(vector.ceiling), bits(bounds.ceiling)) << name;
        EXPECT_EQ(bits(vector.allowance), bits(bounds.allowance)) << name;
        EXPECT_EQ(bits(vector.range.low), bits(bounds.range.low)) << name;
        EXPECT_EQ(bits(vector.range.high), bits(bounds.range.high)) << name;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(vector.lower), std::bit_cast<std::uint32_t>(bounds.lower)) << name;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(vector.upper), std::bit_cast<std::uint32_t>(bounds.upper)) << name;
        for (const Bounds* path : {&bounds, &vector}) {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(path->lowerKeeping), std::bit_cast<std::uint32_t>(bounds.lower)) << name;
            for (std::size_t k = 0; k < bounds.tail.size(); ++k) {
                EXPECT_EQ(bits(path->tail[k]), bits(bounds.tail[k])) << name << ", tail " << k;
                EXPECT_EQ(bits(path->tailFromTerms[k]), bits(bounds.tail[k])) << name << ", tail " << k << " from the terms";
            }
        }
    }
}

TEST(BlockBounds, HoldOnRandomBlocks) {
    std::mt19937 random(20261222);
    const double scales[] = {1e-30, 1e-3, 1, 1000, 3e7, 1e20};
    for (int trial = 0; trial < 300; ++trial) {
        const double scale = scales[random() % 6];
        const double offset = (random() % 3 == 0) ? scale * 1000 : 0;
        std::uniform_real_distribution<double> coordinate(offset, offset + scale);
        const int n = 1 + static_cast<int>(random() % 120);
        std::vector<std::pair<SingleReal, SingleReal>> list;
        for (int i = 0; i < n; ++i) {
            const auto point = std::make_pair(static_cast<SingleReal>(coordinate(random)), static_cast<SingleReal>(coordinate(random)));
            // Runs of repeats, as clusters in a file have them.
            const int times = random() % 4 == 0 ? 1 + static_cast<int>(random() % 30) : 1;
            for (int k = 0; k < times; ++k) list.push_back(point);
        }
        const PointColumns columns = columnsOf(list);
        const auto step = static_cast<SingleReal>(scale * std::pow(10.0, -static_cast<double>(random() % 4)) / 7);
        const Block block = blockFrom(static_cast<SingleReal>(coordinate(random)), static_cast<SingleReal>(coordinate(random)), step, step,
                                      1 + static_cast<int>(random() % 12), 1 + static_cast<int>(random() % 12));
        expectBoundsHold(columns, block, "random #" + std::to_string(trial));
    }
}

TEST(BlockBounds, AFirstTermTakenFromAnEnclosingBlockGivesTheBoundItsOwnBits) {
    // Two clusters of repeats and random blocks, each split in two halves: a half whose first
    // run's term is its enclosing block's takes the sum after that run from it, and either
    // half's bound has the bits it has made from nothing, on every path.
    std::mt19937 random(20261225);
    std::uniform_real_distribution<double> unit(0, 1);
    int taken = 0;
    for (int trial = 0; trial < 200; ++trial) {
        const int first = trial % 4 == 0 ? 1 : 1 + static_cast<int>(random() % 600);
        std::vector<std::pair<SingleReal, SingleReal>> list(static_cast<std::size_t>(first), {0.0f, 0.0f});
        list.insert(list.end(), 1 + random() % 600, {100.0f, 100.0f});
        const BoundPoints points = boundPointsOf(columnsOf(list));
        const auto x0 = static_cast<SingleReal>(100 * unit(random)), y0 = static_cast<SingleReal>(100 * unit(random));
        const auto side = static_cast<SingleReal>(10 * unit(random));
        const BlockCorners whole{x0, x0 + side, y0, y0 + side};
        const auto cut = static_cast<SingleReal>(x0 + side * unit(random));
        for (const KernelPath path : {KernelPath::portable, KernelPath::vector, KernelPath::wide}) {
            const KernelPath before = useKernelPath(path);
            FirstTerm enclosing;
            floatLowerBound(points, whole, nullptr, &enclosing);
            for (const BlockCorners& half :
                 {BlockCorners{whole.xa, cut, whole.ya, whole.yb}, BlockCorners{cut, whole.xb, whole.ya, whole.yb}}) {
                FirstTerm known = enclosing;
                const SingleReal bound = floatLowerBound(points, half, nullptr, &known);
                EXPECT_EQ(std::bit_cast<std::uint32_t>(bound), std::bit_cast<std::uint32_t>(floatLowerBound(points, half))) << trial;
                FirstTerm own;
                floatLowerBound(points, half, nullptr, &own);
                EXPECT_EQ(std::bit_cast<std::uint32_t>(known.term), std::bit_cast<std::uint32_t>(own.term)) << trial;
                EXPECT_EQ(std::bit_cast<std::uint32_t>(known.sum), std::bit_cast<std::uint32_t>(own.sum)) << trial;
                taken += own.term == enclosing.term ? 1 : 0;
            }
            useKernelPath(before);
        }
    }
    EXPECT_GT(taken, 100) << "the half by the first cluster keeps its term";
}

/// A point whose distance from the origin lies just below a midpoint between two singles: the
/// square root of m^2 - 1 for the odd m = 2u^2 + 1 in [2^24, 2^25), where singles are the even
/// numbers, from (2u^2, 2u) scaled by a power of two. Its stored distance is m - 1, half a unit
/// below the exact one, and a lower bound only 2^-49 too high would round to m + 1.
std::pair<SingleReal, SingleReal> justBelowAMidpoint(int u, int scale) {
    const double dx = 2.0 * u * u, dy = 2.0 * u;
    return {static_cast<SingleReal>(std::ldexp(dx, scale)), static_cast<SingleReal>(std::ldexp(dy, scale))};
}

TEST(BlockBounds, HoldWhereEveryDistanceRoundsDownByHalfAUnit) {
    std::mt19937 random(5);
    for (int trial = 0; trial < 200; ++trial) {
        const int scale = static_cast<int>(random() % 80) - 60;
        const int n = trial < 20 ? 1 : 1 + static_cast<int>(random() % 60);
        std::vector<std::pair<SingleReal, SingleReal>> list;
        for (int i = 0; i < n; ++i) {
            auto [x, y] = justBelowAMidpoint(2897 + static_cast<int>(random() % 1199), scale);
            // Each point on its own side of the origin: the same distance either way.
            if (random() % 2 == 0) x = -x;
            if (random() % 2 == 0) y = -y;
            if (random() % 2 == 0) std::swap(x, y);
            list.emplace_back(x, y);
        }
        const PointColumns columns = columnsOf(list);
        // The grid point at the origin alone, and blocks around it.
        expectBoundsHold(columns, blockFrom(0, 0, 1, 1, 1, 1), "one grid point #" + std::to_string(trial));
        const auto step = static_cast<SingleReal>(std::ldexp(1.0, scale - 30 + static_cast<int>(random() % 20)));
        expectBoundsHold(columns, blockFrom(0, 0, step, step, 3, 5), "small block #" + std::to_string(trial));
    }
}

TEST(BlockBounds, HoldWherePartialSumsRoundAcrossBinades) {
    // Many equal distances: the partial sums cross binade after binade, and the rounding of
    // each addition is as large as the sum's binade allows.
    std::mt19937 random(9);
    for (int trial = 0; trial < 60; ++trial) {
        const int n = 2 + static_cast<int>(random() % 400);
        const auto [x, y] = justBelowAMidpoint(2897 + static_cast<int>(random() % 1199), static_cast<int>(random() % 20) - 30);
        std::vector<std::pair<SingleReal, SingleReal>> list;
        for (int i = 0; i < n; ++i) list.emplace_back(random() % 3 == 0 ? -x : x, y);
        expectBoundsHold(columnsOf(list), blockFrom(0, 0, 1, 1, 1, 1), "equal distances #" + std::to_string(trial));
    }
}

}  // namespace
}  // namespace centroide
