#pragma once
// The bounds of the float sums over a block of the grid, which let the search skip blocks that
// cannot win. Each is proved where it is computed; the tests hold them against the sums.

#include <cstdint>
#include <functional>
#include <vector>

#include "base/single_real.h"
#include "compute/distance_kernel.h"
#include "compute/points.h"

namespace centroide {

/// The points as the bounds read them: runs of repeats in point order, their count, and how
/// much the rounding can grow a sum of largest distances.
struct BoundPoints {
    std::vector<PointRun> runs;
    std::int64_t count = 0;  // every copy counted
    double growth = 1;
    /// Each run's weight in the rounding allowance (how many rounded values its distance can
    /// enter), and their sum.
    std::vector<double> weights;
    double weightSum = 0;
    /// The runs' places and lengths as columns, for the passes that go four runs at a time.
    std::vector<double> xs, ys, counts;
};
/// Over millions of points its passes take a while: `passDone`, where given, is called once the
/// runs are made, before their columns (it may end the program).
BoundPoints boundPointsOf(const PointColumns& points, const std::function<void()>& passDone = {});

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
    /// What the allowance's range is made of: the runs' distances to the centre by their weights,
    /// the half diagonal, how far the centre may be off the middle, and whether a point is at it.
    double weighted = 0, halfDiagonal = 0, centreOffset = 0;
    bool pointAtCentre = true;
};
ExactBounds exactBounds(const BoundPoints& points, const BlockCorners& block);

/// How far below its exact sum a grid point's float sum can be in the block: `exact` less this
/// is at most every float sum of the block.
double roundingAllowance(const BoundPoints& points, const BlockCorners& block, double exact);

/// An interval around roundingAllowance(points, block, exact) as computed, from what the exact
/// bounds of the block already hold: where the best lies outside it, the allowance itself is
/// not needed to judge the block.
struct AllowanceRange {
    double low, high;
};
AllowanceRange allowanceRange(const BoundPoints& points, const ExactBounds& bounds, double exact);

/// The first run's term of a float lower bound and the sum after it (-1: none). Over a long first
/// run that sum costs a repeated sum from 0, a binade at a time; half of a split block, the one
/// that keeps the corner nearest the first run, has the same term and takes the sum as it is.
struct FirstTerm {
    SingleReal term = -1;
    SingleReal sum = 0;
};

/// At most every float sum of the block. With `runLowers`, each run's term of it is kept there
/// (a float a run), for the tail bounds of the same block. With `first` (and no `runLowers`), the
/// sum after the first run is taken from there where its term is the one there, and the block's
/// own are left there.
SingleReal floatLowerBound(const BoundPoints& points, const BlockCorners& block, SingleReal* runLowers = nullptr,
                           FirstTerm* first = nullptr);

/// For each k <= count: at most the exact sum of the stored distances of points k, k + 1, ...
/// (in point order, runs taken apart) from any grid point of the block; tail[count] is 0.
void tailLowerBounds(const BoundPoints& points, const BlockCorners& block, double* tail);
/// The same from the run terms floatLowerBound kept for the block: the same bits, a pass less.
void tailLowerBounds(const BoundPoints& points, const SingleReal* runLowers, double* tail);

/// At least every float sum of the block; infinite where one might pass the single range.
SingleReal floatUpperBound(const BoundPoints& points, const BlockCorners& block);

}  // namespace centroide
