#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "compute/axis_walk.h"

namespace centroide {
namespace {

std::uint32_t bits(SingleReal v) { return std::bit_cast<std::uint32_t>(v); }

/// The walk one addition at a time, as the plain search walks it, compared value by value with
/// what the walk built by binades gives back.
void expectSameWalk(SingleReal first, SingleReal bound, SingleReal increment) {
    const std::string name = std::to_string(first) + " to " + std::to_string(bound) + " by " + std::to_string(increment);
    const AxisWalk walk(first, bound, increment);
    std::vector<SingleReal> filled;
    std::uint64_t size = 0;
    bool cutShort = false;
    for (SingleReal coordinate = first; coordinate <= bound;) {
        if (size % 4096 == 0) {
            filled.resize(static_cast<std::size_t>(std::min<std::uint64_t>(4096, walk.size() - std::min(walk.size(), size))));
            walk.fill(size, filled.size(), filled.data());
        }
        ASSERT_LT(size, walk.size()) << name;
        ASSERT_EQ(bits(filled[size % 4096]), bits(coordinate)) << name << " at " << size;
        ASSERT_EQ(bits(walk.at(size)), bits(coordinate)) << name << " at " << size;
        ++size;
        if (!advanceCoordinate(coordinate, increment, bound, cutShort)) break;
    }
    EXPECT_EQ(walk.size(), size) << name;
    EXPECT_EQ(walk.cutShort(), cutShort) << name;
    if (size > 0) {
        EXPECT_EQ(bits(walk.at(size - 1)), bits(filled[(size - 1) % 4096])) << name;
    }
}

TEST(AxisWalk, BuiltByBinadesAsTheLoopWalks) {
    const SingleReal inf = std::numeric_limits<SingleReal>::infinity();
    struct Case {
        SingleReal first, bound, increment;
    };
    const Case cases[] = {
        {0, 1, 0.1f},
        {-1, 3, 0.01f},  // negative, crossing zero
        {-100, 100, 0.001f},
        {-0.0f, 1, 0.25f},
        {-12345.5f, -12000, 0.001f},  // negative all the way
        {16000, 1e20f, 0.001f},       // a far point: the walk stops moving at 2^14
        {2090000, 1e20f, 0.1f},       // and at 2^21
        {-1e20f, 1e20f, 0.1f},        // stuck at once
        {-3e38f, 3e38f, 0.1f},
        {3.3e38f, FLT_MAX, 3e31f},  // the last steps before the single overflow
        {3.3e38f, inf, 3e31f},      // and into it
        {-FLT_MAX, -3.3e38f, 3e31f},
        {0, 1e-39f, 1e-45f},  // subnormal all the way
        {-1e-39f, 1e-39f, 3e-45f},
        {0, 1.5e-38f, 3e-44f},     // from subnormal into the normal binades
        {2097152, 2097153, 0.1f},  // stuck at the first value
        {2097150, 2097160, 0.1f},
        {16777215, 16777300, 1},      // stops moving one value later
        {1, 2, 0x1p-24f},             // half a unit: ties to the even, stays
        {1 + 0x1p-23f, 2, 0x1p-24f},  // ties up once, then stays
        {1, 2, 3 * 0x1p-24f},         // a unit and a half: ties all the way
        {-2, -1, 3 * 0x1p-24f},
        {-2, -1, 0x1p-24f},             // shrinking by half units
        {-1 - 0x1p-23f, 0, 0x1p-25f},   // a quarter unit: stays
        {-1, -0.99f, 0.3f * 0x1p-23f},  // at the bottom of a binade, 0.3 units still move it
        {5, 4, 0.1f},                   // empty
        {0, 1, std::numeric_limits<SingleReal>::quiet_NaN()},
        {0, inf, inf},
        {-2097150, 0, -0.1f},  // a falling walk: one addition at a time, stuck at once
    };
    for (const Case& c : cases) expectSameWalk(c.first, c.bound, c.increment);
}

TEST(AxisWalk, BuiltByBinadesAsTheLoopWalksOnRandomRanges) {
    std::mt19937 random(20261222);
    const SingleReal steps[] = {0.1f, 0.01f, 0.001f};
    for (int k = 0; k < 300; ++k) {
        const SingleReal increment = k % 3 == 0 ? static_cast<SingleReal>(std::ldexp(std::uniform_real_distribution<double>(1, 2)(random),
                                                                                     static_cast<int>(random() % 60) - 40))
                                                : steps[random() % 3];
        const double scale = std::ldexp(1.0, static_cast<int>(random() % 50) - 20);
        const auto first = static_cast<SingleReal>(std::uniform_real_distribution<double>(-1, 1)(random) * scale);
        const double span = std::min(static_cast<double>(increment) * 2e4, scale) * std::uniform_real_distribution<double>(0, 2)(random);
        expectSameWalk(first, static_cast<SingleReal>(first + span), increment);
    }
}

TEST(AxisWalk, AdditionsTakenByBinadesAreThoseOfTheLoop) {
    std::mt19937 random(7);
    std::vector<std::pair<SingleReal, SingleReal>> cases = {
        {0, 0.1f},
        {0, 1000},
        {1, 0x1p-24f},
        {1, 0x1p-23f},
        {1, 3 * 0x1p-24f},
        {1 + 0x1p-23f, 0x1p-24f},
        {16777216, 1},
        {16777216, 3},
        {1e30f, 1},
        {1e-40f, 1e-41f},
        {0, 1e-45f},
        {5e5f, 1414.2136f},
        {3e38f, 1e38f},  // into the overflow
        {-1, 0x1p-25f},
        {-1, 0.3f * 0x1p-23f},
        {-1, 0.3f},
        {-1 - 0x1p-23f, 0x1p-25f},
        {-1000, 0.001f},
        {-1e-40f, 1e-45f},
        {2, -0.1f},
        {-5, -0.7f},
        {0, 0},
        {-0.0f, 0},
        {1, -0.0f},
        {1, 0},
        {std::numeric_limits<SingleReal>::infinity(), 1},
        {1, std::numeric_limits<SingleReal>::quiet_NaN()},
    };
    for (int k = 0; k < 300; ++k) {
        const auto value = static_cast<SingleReal>(
            std::ldexp(std::uniform_real_distribution<double>(-2, 2)(random), static_cast<int>(random() % 60) - 30));
        const auto step = static_cast<SingleReal>(
            std::ldexp(std::uniform_real_distribution<double>(-2, 2)(random), static_cast<int>(random() % 60) - 40));
        cases.emplace_back(value, step);
    }
    for (const auto& [value, step] : cases) {
        SingleReal expected = value;
        std::uint64_t done = 0;
        for (const std::uint64_t times : {0, 1, 2, 3, 5, 17, 64, 499, 999, 5000}) {
            for (; done < times; ++done) expected = step + expected;
            ASSERT_EQ(bits(afterAdditions(value, step, times)), bits(expected)) << value << " + " << times << " x " << step;
        }
    }
}

}  // namespace
}  // namespace centroide
