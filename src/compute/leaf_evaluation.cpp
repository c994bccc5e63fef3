#include "compute/leaf_evaluation.h"

#include <algorithm>

namespace centroide {

namespace {

// Over many points a leaf costs the calling thread a long look away from the clock: a block
// evaluated whole then goes a few columns at a time, some 2^20 distances (a millisecond).
constexpr std::uint64_t kDistancesAtOnce = std::uint64_t{1} << 20;

GridRect restOf(std::uint64_t x0, std::uint64_t x1, std::uint64_t y0, std::uint64_t y1) {
    GridRect rest{x0, x1, y0, y1, 0};
    rest.whole = true;
    return rest;
}

}  // namespace

LeafEvaluator::LeafEvaluator(const EvaluatedSet& set, const SharedBest& best, Tally& tally) : set_(set), best_(best), tally_(tally) {
    const std::uint64_t perGridPoint = set.byRuns ? set.bounding.runs.size() : static_cast<std::uint64_t>(set.points.count);
    columnsAtOnce_ = std::clamp<std::uint64_t>(kDistancesAtOnce / (kLeafRows * std::max<std::uint64_t>(perGridPoint, 1)), 1, kLeafColumns);
}

bool LeafEvaluator::evaluateWhole(const GridRect& r, SumKeeper& keeper, const SingleReal* runLowers, const std::function<bool()>& mustStop,
                                  WorkerVector<GridRect>& pending) {
    for (std::uint64_t x0 = r.x0; x0 <= r.x1; x0 += columnsAtOnce_) {
        const std::uint64_t x1 = std::min(x0 + columnsAtOnce_ - 1, r.x1);
        for (std::uint64_t y0 = r.y0; y0 <= r.y1; y0 += kLeafRows) {
            const std::uint64_t y1 = std::min(y0 + kLeafRows - 1, r.y1);
            const GridRect leaf{x0, x1, y0, y1, 0};
            const bool theBlockItself = x0 == r.x0 && x1 == r.x1 && y0 == r.y0 && y1 == r.y1;
            evaluateLeaf(leaf, keeper, theBlockItself ? runLowers : nullptr);
            tally_.settle(gridPointsOf(leaf));
            if ((x1 == r.x1 && y1 == r.y1) || !mustStop()) continue;
            // The columns after this strip, then the rest of the strip, which goes first.
            if (x1 < r.x1) pending.push_back(restOf(x1 + 1, r.x1, r.y0, r.y1));
            if (y1 < r.y1) pending.push_back(restOf(x0, x1, y1 + 1, r.y1));
            return false;
        }
    }
    return true;
}

void LeafEvaluator::evaluateLeaf(const GridRect& r, SumKeeper& keeper, const SingleReal* runLowers) {
    const std::uint64_t width = r.x1 - r.x0 + 1, height = r.y1 - r.y0 + 1;
    set_.xs.fill(r.x0, width, columns_.data());
    set_.ys.fill(r.y0, height, rows_.data());
    tally_.inHand.store(r.x0 << 32 | r.y0, std::memory_order_relaxed);
    if (set_.byRuns) {
        evaluateLeafByRuns(r, width, height, keeper);
        return;
    }
    const KernelPoints& points = set_.points;
    if (dx2_.empty()) {
        // Made by the thread that uses them, when it first needs them: over millions of
        // points they are megabytes a worker, and the calling thread would otherwise fill
        // every worker's before the first report.
        const auto count = static_cast<std::size_t>(points.count);
        dx2_.resize(count);
        tail_.resize(count + 1);
        limits_.resize(count / kExitEvery);
    }
    const std::uint64_t rows = set_.ys.size();
    // What the points left add at least, from anywhere in the leaf: a sum stops as soon as
    // it is sure to end above the best, long before it passes it. The limits made for the
    // best now hold for any better best that comes during the leaf. A part of a leaf (over
    // very many points) has too few grid points to pay for them.
    const bool withLimits = width * height >= kLeafColumns * kLeafRows / 2;
    if (withLimits) {
        if (runLowers != nullptr) tailLowerBounds(set_.bounding, runLowers, tail_.data());
        else tailLowerBounds(set_.bounding, {columns_[0], columns_[width - 1], rows_[0], rows_[height - 1]}, tail_.data());
        const SingleReal bestNow = best_.sum();
        for (std::size_t j = 0; j < limits_.size(); ++j) {
            limits_[j] = exitLimit(bestNow, tail_.data(), static_cast<int>(j + 1) * kExitEvery, points.count);
        }
    }
    for (std::uint64_t column = 0; column < width; ++column) {
        const SingleReal gx = columns_[column];
        const double gxd = gx;
        for (int i = 0; i < points.count; ++i) {
            const double dx = gxd - points.xd[i];
            dx2_[static_cast<std::size_t>(i)] = dx * dx;
        }
        for (std::uint64_t row = 0; row < height; row += kKernelLanes) {
            const int lanes = static_cast<int>(std::min<std::uint64_t>(kKernelLanes, height - row));
            SingleReal sums[kKernelLanes];
            const int summed = columnSums(points, dx2_.data(), gx, rows_.data() + row, lanes, best_.sum(), sums, evaluated_,
                                          withLimits ? limits_.data() : nullptr);
            if (summed < points.count) continue;  // every lane passed the best
            for (int l = 0; l < lanes; ++l) {
                keeper.found(sums[l], (r.x0 + column) * rows + r.y0 + row + static_cast<std::uint64_t>(l) + 1);
            }
        }
    }
}

/// The same sums where the points come in runs of repeats: a distance a run, added as often
/// as the run is long.
void LeafEvaluator::evaluateLeafByRuns(const GridRect& r, std::uint64_t width, std::uint64_t height, SumKeeper& keeper) {
    static_assert(kLeafColumns <= kRunColumns && kLeafRows <= kRunRows, "a leaf is one block of the run sums");
    const SingleReal bound = best_.sum();
    const std::uint64_t rows = set_.ys.size();
    SingleReal sums[kRunColumns * kRunRows];
    runSums(set_.bounding.runs, columns_.data(), static_cast<int>(width), rows_.data(), static_cast<int>(height), bound, sums, evaluated_);
    for (std::uint64_t column = 0; column < width; ++column) {
        for (std::uint64_t row = 0; row < height; ++row) {
            const SingleReal sum = sums[column * kRunRows + row];
            if (!(bound < sum)) keeper.found(sum, (r.x0 + column) * rows + r.y0 + row + 1);
        }
    }
}

}  // namespace centroide
