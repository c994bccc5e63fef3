#include "compute/distance_kernel.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>

#include "compute/distance_kernel_paths.h"
#include "compute/rounding.h"
#include "compute/search.h"

namespace centroide {

namespace {

using kernel_paths::kLowBits;
using kernel_paths::kMargin;
using kernel_paths::kMidpoint;
using kernel_paths::kTiny;

}  // namespace

SingleReal storedDistance(SingleReal x, SingleReal y, SingleReal px, SingleReal py) {
    return static_cast<SingleReal>(extendedDistance(x, y, px, py));
}

bool needsExtendedDistance(double d) {
    const std::uint64_t low = std::bit_cast<std::uint64_t>(d) & kLowBits;
    return (low - (kMidpoint - kMargin) <= 2 * kMargin) || (d < kTiny && d != 0);
}

SingleReal repeatedSum(SingleReal t, SingleReal s, int times) {
    // binadeSteps for sums and values of one sign, the value's part taken apart once: the block
    // bounds call this for every run of every block.
    const auto sBits = std::bit_cast<std::uint32_t>(s);
    const std::uint32_t sExponent = sBits >> 23;  // 255 and above: not finite, or negative
    if (std::signbit(t) || sExponent >= 255) return afterAdditions(t, s, times > 0 ? static_cast<std::uint64_t>(times) : 0);
    constexpr std::uint32_t kTop = (1u << 24) - 1;
    const std::uint32_t sScale = sExponent == 0 ? 1 : sExponent;
    const std::uint32_t significand = sBits - ((sScale - 1) << 23);
    int left = times;
    if (t == 0) {  // from 0 the rule takes none of the first two, and a few more are quicker done
        for (const int plain = std::min(left, 8); left > times - plain; --left) t = s + t;
    }
    while (left > 0) {
        const auto tBits = std::bit_cast<std::uint32_t>(t);
        const std::uint32_t tExponent = tBits >> 23;
        const std::uint32_t tScale = tExponent == 0 ? 1 : tExponent;
        if (tExponent == 255) return t;  // infinite (or not a number): every addition leaves it so
        if (left < 4 || tScale < sScale) {
            t = s + t;
            --left;
            continue;
        }
        const std::uint32_t units = tBits - ((tScale - 1) << 23);
        const std::uint32_t shift = tScale - sScale < 25 ? tScale - sScale : 25;
        const std::uint32_t whole = significand >> shift, full = 1u << shift, rest = significand & (full - 1);
        std::uint32_t first = 0, then = 0;
        if (2 * rest == full) {
            first = whole + ((units + whole) & 1);
            then = whole + (whole & 1);
        } else {
            first = then = whole + (2 * rest > full ? 1 : 0);
        }
        if (first == 0) return t;  // no addition moves t, nor ever will
        if (units + first <= kTop) {
            const std::uint32_t space = kTop - units - first;
            std::uint32_t room = 1;
            if (then != 0) {
                room = static_cast<std::uint64_t>(left - 1) * then <= space ? static_cast<std::uint32_t>(left) : 1 + space / then;
            }
            const std::uint32_t taken = std::min(room, static_cast<std::uint32_t>(left));
            t = std::bit_cast<SingleReal>(tBits + first + (taken - 1) * then);
            left -= static_cast<int>(taken);
            if (left == 0) break;
        }
        t = s + t;  // into the next binade
        --left;
    }
    return t;
}

/// While a sum stays at or below `bound`, each later addition rounds its result down by at most
/// half a unit of the binade of `bound` (h), and the distances left add at least the tail T: a
/// sum that ends at or below `bound` is at least t + T - r h after the partial sum t with r
/// additions left. So t > bound + r h - T means it ends above `bound`. The limit is made in
/// double, where r h is exact (h is a power of two), the sum and the difference round once each:
/// raising bound + r h by 2^-50 of itself before the difference covers the three roundings. It
/// is then rounded up to single, so that a single above it is above the limit itself.
SingleReal exitLimit(SingleReal bound, const double* tail, int summed, int count) {
    const double half = rounding::halfUnitOfSingleBinade(static_cast<double>(bound));
    const double limit = (bound + static_cast<double>(count - summed) * half) * (1 + 0x1p-50) - tail[summed];
    if (!(limit < bound)) return bound;  // an infinite bound included
    if (limit < 0) return -1;            // sums are never negative: every one ends above
    const auto single = static_cast<SingleReal>(limit);
    return static_cast<double>(single) < limit ? std::bit_cast<SingleReal>(std::bit_cast<std::uint32_t>(single) + 1) : single;
}

namespace {

int columnSumsPortable(const KernelPoints& points, const double* dx2, SingleReal gx, const SingleReal* gy, int lanes, SingleReal bound,
                       SingleReal* sums, std::uint64_t& evaluated, const SingleReal* limits) {
    double gyd[kKernelLanes];
    for (int l = 0; l < lanes; ++l) {
        gyd[l] = gy[l];
        sums[l] = 0;
    }
    for (int i = 0; i < points.count; ++i) {
        bool allAbove = true;
        for (int l = 0; l < lanes; ++l) {
            const double dy = gyd[l] - points.yd[i];
            const double d = std::sqrt(dx2[i] + dy * dy);
            const SingleReal stored =
                needsExtendedDistance(d) ? storedDistance(gx, gy[l], points.x[i], points.y[i]) : static_cast<SingleReal>(d);
            sums[l] = stored + sums[l];
        }
        evaluated += static_cast<std::uint64_t>(lanes);
        const bool checked = limits != nullptr && (i + 1) % kExitEvery == 0;
        const SingleReal limit = checked ? std::min(bound, limits[(i + 1) / kExitEvery - 1]) : bound;
        for (int l = 0; l < lanes; ++l) allAbove = allAbove && limit < sums[l];
        if (allAbove) return i + 1;
    }
    return points.count;
}

const bool haveAvx2 = __builtin_cpu_supports("avx2");
const bool haveAvx512 = haveAvx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
/// The path in use: 0 portable, 1 AVX2, 2 AVX-512.
std::atomic<int> pathInUse{haveAvx512 ? 2 : (haveAvx2 ? 1 : 0)};

int pathNow() { return pathInUse.load(std::memory_order_relaxed); }

}  // namespace

KernelPath kernelPath() {
    const int path = pathInUse.load(std::memory_order_relaxed);
    return path == 2 ? KernelPath::wide : (path == 1 ? KernelPath::vector : KernelPath::portable);
}

KernelPath useKernelPath(KernelPath path) {
    const KernelPath before = kernelPath();
    const int wanted = path == KernelPath::wide     ? (haveAvx512 ? 2 : (haveAvx2 ? 1 : 0))
                       : path == KernelPath::vector ? (haveAvx2 ? 1 : 0)
                                                    : 0;
    pathInUse.store(wanted, std::memory_order_relaxed);
    return before;
}

void repeatedSums(SingleReal* sums, const SingleReal* values, int times, int groups) {
    switch (pathNow()) {
        case 2:
            return kernel_paths::repeatedSumsAvx512(sums, values, times, groups);
        case 1:
            return kernel_paths::repeatedSumsAvx2(sums, values, times, groups);
        default:
            break;
    }
    for (int l = 0; l < groups * kKernelLanes; ++l) sums[l] = repeatedSum(sums[l], values[l], times);
}

void runSums(std::span<const PointRun> runs, const SingleReal* gx, int columns, const SingleReal* gy, int rows, SingleReal bound,
             SingleReal* sums, std::uint64_t& evaluated) {
    switch (pathNow()) {
        case 2:
            return kernel_paths::runSumsAvx512(runs.data(), runs.size(), gx, columns, gy, rows, bound, sums, evaluated);
        case 1:
            return kernel_paths::runSumsAvx2(runs.data(), runs.size(), gx, columns, gy, rows, bound, sums, evaluated);
        default:
            break;
    }
    for (int c = 0; c < columns; ++c) {
        const double gxd = gx[c];
        for (int r = 0; r < rows; ++r) {
            const double gyd = gy[r];
            SingleReal sum = 0;
            for (const PointRun& run : runs) {
                const double dx = gxd - run.xd, dy = gyd - run.yd;
                const double d = std::sqrt(dx * dx + dy * dy);
                const SingleReal stored =
                    needsExtendedDistance(d) ? storedDistance(gx[c], gy[r], run.x, run.y) : static_cast<SingleReal>(d);
                sum = repeatedSum(sum, stored, run.count);
                ++evaluated;
                if (bound < sum) break;  // sums only grow
            }
            sums[c * kRunRows + r] = sum;
        }
    }
}

int columnSums(const KernelPoints& points, const double* dx2, SingleReal gx, const SingleReal* gy, int lanes, SingleReal bound,
               SingleReal* sums, std::uint64_t& evaluated, const SingleReal* limits) {
    switch (pathNow()) {
        case 2:
            return kernel_paths::columnSumsAvx512(points, dx2, gx, gy, lanes, bound, sums, evaluated, limits);
        case 1:
            return kernel_paths::columnSumsAvx2(points, dx2, gx, gy, lanes, bound, sums, evaluated, limits);
        default:
            break;
    }
    return columnSumsPortable(points, dx2, gx, gy, lanes, bound, sums, evaluated, limits);
}

}  // namespace centroide
