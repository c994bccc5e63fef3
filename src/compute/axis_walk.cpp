#include "compute/axis_walk.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace centroide {

AxisWalk::AxisWalk(SingleReal first, SingleReal bound, SingleReal increment) : increment_(increment) {
    // A walk with a positive increment only rises: the values of a run of binade steps up to the
    // bound are found by bisection. Any other increment is walked one addition at a time.
    const bool byBinades = increment > 0 && std::isfinite(increment);
    SingleReal coordinate = first;
    if (!(coordinate <= bound)) return;
    keep(coordinate);
    for (;;) {
        if (byBinades) {
            const BinadeSteps steps = binadeSteps(coordinate, increment);
            if (steps.room == BinadeSteps::kForever) {  // the next addition gives the coordinate back
                cutShort_ = coordinate < bound;
                return;
            }
            if (steps.room > 0) {
                std::uint64_t below = 0, above = steps.room + 1;  // after(below) <= bound < after(above)
                while (above - below > 1) {
                    const std::uint64_t middle = below + (above - below) / 2;
                    if (steps.after(middle) <= bound) below = middle;
                    else above = middle;
                }
                // Values 1..below of the run have the indices size_ .. size_ + below - 1; the bits of
                // the kept ones step by kStride times `then`.
                const std::uint64_t firstKept = (size_ + kStride - 1) / kStride * kStride;
                if (firstKept < size_ + below) {
                    const std::size_t kept = static_cast<std::size_t>((size_ + below - firstKept - 1) / kStride + 1);
                    const std::size_t at = checkpoints_.size();
                    checkpoints_.resize(at + kept);
                    steps_.resize(at + kept);
                    auto bits = std::bit_cast<std::uint32_t>(steps.after(firstKept - size_ + 1));
                    const auto stride = static_cast<std::uint32_t>(kStride * steps.then);
                    // A kept value whose next kStride - 1 values are in the run: each is the one
                    // before it moved by `then`.
                    const auto step = static_cast<std::int32_t>(steps.then) * (steps.grows ? 1 : -1);
                    for (std::size_t k = 0; k < kept; ++k, bits = steps.grows ? bits + stride : bits - stride) {
                        checkpoints_[at + k] = std::bit_cast<SingleReal>(bits);
                        const std::uint64_t inRun = firstKept + k * kStride - size_ + 1;  // 1..below
                        steps_[at + k] = inRun + kStride - 1 <= below ? step : 0;
                    }
                }
                size_ += below;
                coordinate = steps.after(below);
                if (below < steps.room) return;  // the next value moves, and passes the bound
            }
        }
        if (!advanceCoordinate(coordinate, increment, bound, cutShort_) || !(coordinate <= bound)) return;
        keep(coordinate);
    }
}

void AxisWalk::keep(SingleReal coordinate) {
    if (size_ % kStride == 0) {
        checkpoints_.push_back(coordinate);
        steps_.push_back(0);
    }
    ++size_;
}

SingleReal AxisWalk::at(std::uint64_t index) const {
    const std::uint64_t checkpoint = index / kStride, k = index % kStride;
    if (const std::int32_t step = steps_[checkpoint]; step != 0) {
        const auto bits = static_cast<std::int64_t>(std::bit_cast<std::uint32_t>(checkpoints_[checkpoint]));
        return std::bit_cast<SingleReal>(static_cast<std::uint32_t>(bits + static_cast<std::int64_t>(k) * step));
    }
    return afterAdditions(checkpoints_[checkpoint], increment_, k);
}

void AxisWalk::fill(std::uint64_t from, std::uint64_t count, SingleReal* out) const {
    if (count == 0) return;
    SingleReal coordinate = at(from);
    out[0] = coordinate;
    for (std::uint64_t k = 1; k < count; ++k) {
        const std::uint64_t index = from + k;
        coordinate = index % kStride == 0 ? checkpoints_[index / kStride] : coordinate + increment_;
        out[k] = coordinate;
    }
}

std::uint64_t AxisWalk::nearestIndex(double coordinate) const {
    const auto after = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), coordinate,
                                        [](double c, SingleReal v) { return c < static_cast<double>(v); });
    const std::uint64_t block = after == checkpoints_.begin() ? 0 : static_cast<std::uint64_t>(after - checkpoints_.begin()) - 1;
    std::uint64_t best = block * kStride;
    double bestGap = INFINITY;
    const std::uint64_t end = std::min(size_, (block + 2) * kStride);
    SingleReal value = checkpoints_[block];
    for (std::uint64_t index = block * kStride; index < end; ++index) {
        if (index % kStride == 0) value = checkpoints_[index / kStride];
        const double gap = std::fabs(static_cast<double>(value) - coordinate);
        if (gap < bestGap) {
            bestGap = gap;
            best = index;
        }
        value = value + increment_;
    }
    return best;
}

}  // namespace centroide
