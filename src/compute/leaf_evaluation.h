#pragma once
// The evaluation of the grid points of a block: every float sum of a leaf exactly as the plain
// search makes it, and a block evaluated whole a leaf at a time, left to be resumed where the
// search has to stop between two leaves.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/single_real.h"
#include "compute/axis_walk.h"
#include "compute/block_bounds.h"
#include "compute/block_judging.h"
#include "compute/distance_kernel.h"
#include "compute/search_tasks.h"
#include "compute/tie_rules.h"

namespace centroide {

/// The points and the grid one search evaluates.
struct EvaluatedSet {
    const KernelPoints& points;
    const BoundPoints& bounding;
    /// The points come in long runs of repeats: a grid point costs a distance a run.
    bool byRuns;
    const AxisWalk& xs;
    const AxisWalk& ys;
};

/// One worker's evaluation, with buffers of its own (made as it first needs them).
class LeafEvaluator {
public:
    /// Reads the best sum from `best` as it goes, and tells `tally` what it settles.
    LeafEvaluator(const EvaluatedSet& set, const SharedBest& best, Tally& tally);

    /// Every grid point of a leaf (or of a part of one), its complete sums to `keeper`. With
    /// `runLowers`, the float bound's terms of this very block kept by its judging.
    void evaluateLeaf(const GridRect& r, SumKeeper& keeper, const SingleReal* runLowers = nullptr);
    /// Every grid point of a block, leaf by leaf (over many points, a part of a leaf at a time),
    /// each settled in the tally. Where `mustStop` says so between two of them, the rest is
    /// pushed onto `pending` (blocks marked whole, the next to go last) and the answer is false.
    bool evaluateWhole(const GridRect& r, SumKeeper& keeper, const SingleReal* runLowers, const std::function<bool()>& mustStop,
                       WorkerVector<GridRect>& pending);

    /// The columns of a leaf evaluated at once: fewer over very many points, so that the calling
    /// thread looks at its clock every millisecond or so.
    std::uint64_t columnsAtOnce() const { return columnsAtOnce_; }
    /// Whether a leaf is evaluated whole at once, so that its judging's float bound terms serve.
    bool takesWholeLeaves() const { return !set_.byRuns && columnsAtOnce_ == kLeafColumns; }
    std::uint64_t evaluated() const { return evaluated_; }

private:
    void evaluateLeafByRuns(const GridRect& r, std::uint64_t width, std::uint64_t height, SumKeeper& keeper);

    EvaluatedSet set_;
    const SharedBest& best_;
    Tally& tally_;
    // Written at every leaf, read by this worker alone: on cache lines of their own (see
    // WorkerAllocator), as the evaluator is in the workers' array.
    WorkerVector<double> dx2_;
    alignas(kCacheLine) std::array<SingleReal, kLeafColumns> columns_{};
    alignas(kCacheLine) std::array<SingleReal, kLeafRows> rows_{};
    WorkerVector<double> tail_;        // tailLowerBounds of the leaf in hand
    WorkerVector<SingleReal> limits_;  // the kernel's exit limits from it
    std::uint64_t columnsAtOnce_ = kLeafColumns;
    std::uint64_t evaluated_ = 0;
};

}  // namespace centroide
