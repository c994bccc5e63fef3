#pragma once
// The judging of a block of the grid against the best known, from the bounds of block_bounds:
// whether it is skipped, kept for the ties, evaluated whole or split, and how it is split.

#include <cstdint>
#include <limits>
#include <utility>

#include "base/single_real.h"
#include "compute/axis_walk.h"
#include "compute/block_bounds.h"
#include "compute/tie_rules.h"

namespace centroide {

/// A leaf of the grid is evaluated point by point: 8 columns of 16 rows, two kernel calls a column.
inline constexpr std::uint64_t kLeafColumns = 8;
inline constexpr std::uint64_t kLeafRows = 16;

/// Grid indices, both ends included, and the bound of its exact sums as computed, without the
/// allowance for rounding: the order in which blocks are looked at.
struct GridRect {
    std::uint64_t x0, x1, y0, y1;
    double key;
    double ceiling = std::numeric_limits<double>::infinity();  // the exact sums estimated from above
    // Around the rounding allowance of `key`: where the best lies outside, the allowance is not made.
    double allowanceLow = -std::numeric_limits<double>::infinity(), allowanceHigh = std::numeric_limits<double>::infinity();
    // The rest of a block whose whole evaluation was interrupted: evaluated whole, not judged again.
    bool whole = false;
    // Its float lower bound, where made with the block (small blocks over runs of repeats); -1
    // where not. Then also its first run's term and the sum after it, for its halves.
    SingleReal lowerFloat = -1;
    FirstTerm first{};
};

inline bool isLeaf(const GridRect& r) { return r.x1 - r.x0 < kLeafColumns && r.y1 - r.y0 < kLeafRows; }
inline std::uint64_t gridPointsOf(const GridRect& r) { return (r.x1 - r.x0 + 1) * (r.y1 - r.y0 + 1); }

/// What judging a block made on the way, for the evaluation to use again.
struct Judging {
    SingleReal lowerFloat = 0;                                    // made whenever the verdict is Open
    double allowance = std::numeric_limits<double>::quiet_NaN();  // the key's, where it was made
    SingleReal* runLowers = nullptr;                              // where given: the float bound's terms, a run each
    bool runLowersMade = false;
};

/// The bounds of the blocks of one grid over one set of points.
class BlockJudge {
public:
    /// `byRuns`: the points come in long runs of repeats, a grid point costs a distance a run;
    /// `evaluatedPoints`: the distances a grid point costs otherwise.
    BlockJudge(const BoundPoints& bounding, const AxisWalk& xs, const AxisWalk& ys, bool byRuns, std::uint64_t evaluatedPoints)
        : bounding_(bounding), xs_(xs), ys_(ys), byRuns_(byRuns), evaluatedPoints_(evaluatedPoints) {}

    std::uint64_t rankOf(std::uint64_t column, std::uint64_t row) const { return column * ys_.size() + row + 1; }
    /// The whole grid, without its exact bounds.
    GridRect wholeGrid() const { return {0, xs_.size() - 1, 0, ys_.size() - 1, 0}; }

    /// Whether a grid point of the rectangle can be the winner (see verdictOf). The cheap test
    /// goes first: the exact bound without its rounding allowance cannot prune where the exact
    /// bound with it could not, and the float bound is made only where the exact bound does
    /// not prove every sum above the best.
    Verdict judge(const GridRect& r, const Best& best, Judging* made = nullptr) const;

    /// A small block whose exact sums all lie within the rounding allowance of the best, and
    /// whose float bound is below the best: a bound of a part of it could hardly skip that part,
    /// so it is evaluated whole instead of bounded leaf by leaf (the choice costs time, never
    /// a result: every grid point of the block is evaluated). Where the sums differ from the
    /// best by more than the rounding, or the float bound reaches the best (far points, where
    /// whole blocks share one sum), the block is split.
    bool allWithinTheAllowance(const GridRect& r, const Best& best, const Judging& made) const;

    /// Every float sum of the rectangle is `sum`: its lower and its upper float bound are both.
    bool everyOneIs(const GridRect& r, SingleReal sum) const { return floatBound(r) >= sum && floatUpperBound(r) <= sum; }

    /// A block and its exact bounds. A leaf gets none (its key is -infinity): over so small a
    /// block the float bound, made as it is judged, is as tight, and the exact one a pass more.
    /// Over runs of repeats a block that its float bound alone judges gets that bound instead,
    /// its key too.
    /// `enclosing`: the first run's term of a block that holds this one, where known.
    GridRect rect(std::uint64_t x0, std::uint64_t x1, std::uint64_t y0, std::uint64_t y1, const FirstTerm& enclosing = {}) const;
    /// Two halves along the side with more leaves, cut at a leaf edge; the first half holds the
    /// lower ranks.
    std::pair<GridRect, GridRect> split(const GridRect& r) const;

    SingleReal floatUpperBound(const GridRect& r) const { return centroide::floatUpperBound(bounding_, cornersOf(r)); }

private:
    BlockCorners cornersOf(const GridRect& r) const { return {xs_.at(r.x0), xs_.at(r.x1), ys_.at(r.y0), ys_.at(r.y1)}; }
    SingleReal floatBound(const GridRect& r, SingleReal* runLowers = nullptr) const {
        return floatLowerBound(bounding_, cornersOf(r), runLowers);
    }
    double roundingAllowance(const GridRect& r, double exact) const { return centroide::roundingAllowance(bounding_, cornersOf(r), exact); }
    Verdict exactVerdict(const GridRect& r, const Best& best, Judging* made) const;

    const BoundPoints& bounding_;
    const AxisWalk& xs_;
    const AxisWalk& ys_;
    bool byRuns_;
    std::uint64_t evaluatedPoints_;
};

}  // namespace centroide
