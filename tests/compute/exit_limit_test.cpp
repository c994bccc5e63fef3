// The kernel's early stop against the plain sum: column sums built so that every addition
// after a check rounds down by as much as the proof allows (half a unit of the best's binade),
// with the partial sum at the check in a binade well below the best's, and exact tails of the
// points left (the exact limit then falls on a single or between two). A sum whose plain
// completion ends at or below the best must never be stopped.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "support/kernel_paths.h"
#include "compute/distance_kernel.h"
#include "support/rationals.h"

namespace centroide {
namespace {

using testing::doubleBelow;
using testing::exactOf;

class ExitLimits : public testing::OnEveryKernelPath {};

INSTANTIATE_TEST_SUITE_P(, ExitLimits, testing::kEveryKernelPath, testing::kernelPathName);

using Random = std::mt19937_64;

/// The largest single d with s + d (as a single) equal to `target` (>= s): the addition that
/// rounds down by as much as it can and still lands there.
SingleReal largestLandingOn(SingleReal s, SingleReal target) {
    const SingleReal above = std::nextafter(target, std::numeric_limits<SingleReal>::infinity());
    const double midpoint = 0.5 * (static_cast<double>(target) + above);  // exact, as is what follows
    auto d = static_cast<SingleReal>(midpoint - s);
    if (static_cast<double>(d) > midpoint - s) d = std::nextafter(d, 0.0f);
    while (s + d > target) d = std::nextafter(d, 0.0f);
    return d;
}

struct Column {
    std::vector<SingleReal> distances;
    int checked = 0;  // the points summed at the check the case is made for
};

/// The distances of one column: 16 k points summing exactly to t0 in a binade `below` binades
/// under 2^e, then additions that land on singles of [2^e, 2^(e+1)), mostly of even significand
/// (where the midpoint above rounds down to them: a loss of half a unit each).
Column lossyColumn(Random& random, int e, int below, int checks, int left) {
    const double h = std::ldexp(1.0, e - 24);  // half a unit of the best's binade
    Column c;
    c.checked = checks * kExitEvery;
    // t0 = m h in [2^(e - below), 2^(e - below + 1)), cut at random into c.checked multiples of h.
    const auto m = static_cast<std::int64_t>((1 + (random() >> 12) * 0x1p-52) * std::ldexp(1.0, 24 - below));
    std::vector<std::int64_t> cuts = {0, m};
    for (int k = 1; k < c.checked; ++k) cuts.push_back(static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(m + 1)));
    std::sort(cuts.begin(), cuts.end());
    for (std::size_t k = 1; k < cuts.size(); ++k) c.distances.push_back(static_cast<SingleReal>((cuts[k] - cuts[k - 1]) * h));
    std::shuffle(c.distances.begin(), c.distances.end(), random);
    SingleReal s = 0;
    for (const SingleReal d : c.distances) s = d + s;
    // The first landing a little above 2^e, closer to it than t0 is, so the addition exists.
    const auto room = static_cast<std::uint64_t>(static_cast<double>(s) / (2 * h));
    const bool even = random() % 4 != 0;
    auto target = static_cast<SingleReal>(
        std::ldexp(1.0, e) + 2 * h * static_cast<double>(random() % std::max<std::uint64_t>(room / 2, 1) * 2 + (even ? 0 : 1)));
    for (int k = 0; k < left; ++k) {
        const SingleReal d = largestLandingOn(s, target);
        c.distances.push_back(d);
        s = d + s;
        if (random() % 2) target = s + static_cast<SingleReal>(2 * h * static_cast<double>(2 * (random() % 4) + (random() % 5 == 0)));
    }
    return c;
}

TEST_P(ExitLimits, NoSumEndingAtOrBelowTheBestIsStopped) {
    Random random(1618);
    const int binadesBelow[] = {1, 2, 3, 6, 20};
    int stopped = 0;
    for (int trial = 0; trial < 600; ++trial) {
        const int e = static_cast<int>(random() % 200) - 100;
        const Column c =
            lossyColumn(random, e, binadesBelow[trial % 5], 1 + static_cast<int>(random() % 3), 1 + static_cast<int>(random() % 60));
        const int count = static_cast<int>(c.distances.size());
        // The points on the column's line below the grid point (0, 0): their distances are the
        // values themselves. The other lanes lie far off, so that this lane alone keeps a sum going.
        std::vector<SingleReal> x(c.distances.size(), 0), y;
        for (const SingleReal d : c.distances) y.push_back(-d);
        const std::vector<double> xd(x.begin(), x.end()), yd(y.begin(), y.end()), dx2(x.size(), 0);
        const KernelPoints points{x.data(), y.data(), xd.data(), yd.data(), count};
        const int lane = static_cast<int>(random() % kKernelLanes);
        SingleReal gy[kKernelLanes];
        for (int l = 0; l < kKernelLanes; ++l) gy[l] = l == lane ? 0 : static_cast<SingleReal>(std::ldexp(1.0 + l, e + 2));
        SingleReal plain = 0;
        for (const SingleReal py : y) plain = storedDistance(0, 0, 0, py) + plain;
        // Tails exact, or less by up to half a unit: the exact limit on a single, or between two.
        std::vector<double> tail(c.distances.size() + 1, 0);
        mpq_class rest = 0;
        const double h = std::ldexp(1.0, e - 24);
        for (int k = count - 1; k >= 0; --k) {
            rest += exactOf(c.distances[static_cast<std::size_t>(k)]);
            const mpq_class slack = trial % 3 == 0 ? exactOf(h * std::uniform_real_distribution<double>(0, 1)(random)) : 0;
            tail[static_cast<std::size_t>(k)] = rest > slack ? doubleBelow(rest - slack) : 0;
        }
        for (const SingleReal best : {plain, std::nextafter(plain, 0.0f)}) {
            std::vector<SingleReal> limits(c.distances.size() / kExitEvery);
            for (std::size_t j = 0; j < limits.size(); ++j) {
                limits[j] = exitLimit(best, tail.data(), static_cast<int>(j + 1) * kExitEvery, count);
            }
            for (const int lanes : {lane + 1, kKernelLanes}) {
                SingleReal sums[kKernelLanes];
                std::uint64_t evaluated = 0;
                const int summed = columnSums(points, dx2.data(), 0, gy, lanes, best, sums, evaluated, limits.data());
                if (best == plain) {
                    ASSERT_EQ(summed, count) << "trial " << trial << ": stopped after " << summed << " points, at " << sums[lane]
                                             << ", a sum that ends at the best " << plain;
                }
                if (summed == count) {
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(sums[lane]), std::bit_cast<std::uint32_t>(plain)) << "trial " << trial;
                } else {
                    ++stopped;
                }
            }
        }
    }
    // Below the best by one unit the limits do stop sums early (else they would prove nothing).
    EXPECT_GT(stopped, 100);
}

}  // namespace
}  // namespace centroide
