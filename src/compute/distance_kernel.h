#pragma once
// Float distance sums of grid points, evaluated in double precision where that gives the
// same float as the extended evaluation, and in extended precision where it might not.

#include <cstdint>
#include <span>

#include "base/single_real.h"

namespace centroide {

/// The points in both forms the kernel reads: as stored, and widened to double (exactly).
struct KernelPoints {
    const SingleReal* x;
    const SingleReal* y;
    const double* xd;
    const double* yd;
    int count;
};

inline constexpr int kKernelLanes = 8;

/// The distance from (x, y) to (px, py) as the program stores it: computed in extended
/// precision and rounded once to single.
SingleReal storedDistance(SingleReal x, SingleReal y, SingleReal px, SingleReal py);

/// A double distance rounds to the same single as the extended one unless it lies within a few
/// double units of a midpoint between two singles, or is so small that singles are subnormal
/// there. Then the extended evaluation decides.
bool needsExtendedDistance(double d);

/// `sum` after `times` single additions of `value` (value + sum, as the search adds), at the cost
/// of a few steps a binade of the sum (see binadeSteps). For exactly repeated points.
SingleReal repeatedSum(SingleReal sum, SingleReal value, int times);

/// repeatedSum on `groups` times kKernelLanes lanes at once: sums[l] after `times`
/// additions of values[l].
void repeatedSums(SingleReal* sums, const SingleReal* values, int times, int groups = 1);

/// Consecutive points at the same place: their distances are one single, added so many times.
struct PointRun {
    SingleReal x, y;
    double xd, yd;
    int count;
};

/// The largest block of grid points runSums takes: columns and rows.
inline constexpr int kRunColumns = 8;
inline constexpr int kRunRows = 16;

/// The float sums over `runs`, in order, of the stored distances from the grid points
/// (gx[c], gy[r]), c < columns <= kRunColumns, r < rows <= kRunRows, each run's distance added
/// as often as the run is long, as the plain loop adds them: sums[c * kRunRows + r]. A sum that
/// passes `bound` may be left partial, above `bound`. Adds the distances evaluated to `evaluated`.
void runSums(std::span<const PointRun> runs, const SingleReal* gx, int columns, const SingleReal* gy, int rows, SingleReal bound,
             SingleReal* sums, std::uint64_t& evaluated);

/// Sums over the points, in point order and as single additions, of the stored distances from
/// the grid points (gx, gy[l]) of one column, for `lanes` (1..8) lanes. dx2[i] is
/// (gx - x[i])^2 in double. The walk over the points may stop once every lane's sum is sure to
/// end above `bound`: the result is the number of points summed, `count` when the sums are
/// complete. Adds the distances evaluated to `evaluated`. The sums are looked at every
/// kExitEvery points: after kExitEvery (j + 1) points a partial sum above limits[j] (exitLimit,
/// where given) ends above `bound` too.
inline constexpr int kExitEvery = 16;
int columnSums(const KernelPoints& points, const double* dx2, SingleReal gx, const SingleReal* gy, int lanes, SingleReal bound,
               SingleReal* sums, std::uint64_t& evaluated, const SingleReal* limits = nullptr);

/// The partial sum after `summed` of `count` points above which a sum is sure to end above
/// `bound`, where tail[summed] is at most the exact sum of the stored distances of points
/// summed, summed + 1, ...: `bound` itself where that is less.
SingleReal exitLimit(SingleReal bound, const double* tail, int summed, int count);

/// The kernel repeatedSums, runSums and columnSums run, and the block bounds with them, chosen
/// at start-up: `wide` (AVX-512: F, DQ, VL and BW) where the processor has it, else `vector`
/// (AVX2), else the portable one (the extended fallback and the scalar repeated sums). Every
/// path gives the same bits: the same operations on each lane in the same order.
enum class KernelPath { vector, portable, wide };
KernelPath kernelPath();
/// For tests, which run every one: `path` from now on (as far as the processor has it); the
/// path before is returned.
KernelPath useKernelPath(KernelPath path);

}  // namespace centroide
