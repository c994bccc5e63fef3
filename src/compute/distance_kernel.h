#pragma once
// Float distance sums of grid points, evaluated in double precision where that gives the
// same float as the extended evaluation, and in extended precision where it might not.

#include <cstdint>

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
/// of one step a binade of the sum: within a binade, and away from a tie, each addition adds the
/// same rounded amount. For exactly repeated points.
SingleReal repeatedSum(SingleReal sum, SingleReal value, int times);

/// repeatedSum on `groups` (1 or 2) times kKernelLanes lanes at once: sums[l] after `times`
/// additions of values[l].
void repeatedSums(SingleReal* sums, const SingleReal* values, int times, int groups = 1);

/// Sums over the points, in point order and as single additions, of the stored distances from
/// the grid points (gx, gy[l]) of one column, for `lanes` (1..8) lanes. dx2[i] is
/// (gx - x[i])^2 in double. The walk over the points may stop once every lane's partial sum
/// exceeds `bound`: the result is the number of points summed, `count` when the sums are
/// complete. Adds the distances evaluated to `evaluated`.
int columnSums(const KernelPoints& points, const double* dx2, SingleReal gx, const SingleReal* gy, int lanes,
               SingleReal bound, SingleReal* sums, std::uint64_t& evaluated);

}  // namespace centroide
