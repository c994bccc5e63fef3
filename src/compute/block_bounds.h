#pragma once
// The bounds of the float sums over a block of the grid, which let the search skip blocks that
// cannot win. Each is proved where it is computed; the tests hold them against the sums.

#include <vector>

#include "base/single_real.h"
#include "compute/distance_kernel.h"
#include "compute/points.h"

namespace centroide {

/// The points as the bounds read them: runs of repeats in point order, their count, and how
/// much the rounding can grow a sum of largest distances.
struct BoundPoints {
    std::vector<PointRun> runs;
    int count = 0;
    double growth = 1;
};
BoundPoints boundPointsOf(const PointColumns& points);

/// The block [xa, xb] x [ya, yb] of grid coordinates (singles, widened exactly).
struct BlockCorners {
    double xa, xb, ya, yb;
};

/// A lower bound of the exact distance sums over the block, before the allowance for rounding.
double exactLowerBound(const BoundPoints& points, const BlockCorners& block);

/// The same lower bound, and an estimate from above of the exact sums over the block, for
/// choosing how to look into it (a block whose sums all lie within the allowance of the best
/// holds no smaller block that a bound could skip).
struct ExactBounds {
    double lower, ceiling;
};
ExactBounds exactBounds(const BoundPoints& points, const BlockCorners& block);

/// How far below its exact sum a grid point's float sum can be in the block: `exact` less this
/// is at most every float sum of the block.
double roundingAllowance(const BoundPoints& points, const BlockCorners& block, double exact);

/// At most every float sum of the block.
SingleReal floatLowerBound(const BoundPoints& points, const BlockCorners& block);

/// At least every float sum of the block; infinite where one might pass the single range.
SingleReal floatUpperBound(const BoundPoints& points, const BlockCorners& block);

}  // namespace centroide
