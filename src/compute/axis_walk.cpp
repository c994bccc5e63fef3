#include "compute/axis_walk.h"

#include <algorithm>
#include <cmath>

namespace centroide {

AxisWalk::AxisWalk(SingleReal first, SingleReal bound, SingleReal increment) : increment_(increment) {
    for (SingleReal coordinate = first; coordinate <= bound;) {
        if (size_ % kStride == 0) checkpoints_.push_back(coordinate);
        ++size_;
        if (!advanceCoordinate(coordinate, increment, bound, cutShort_)) break;
    }
}

SingleReal AxisWalk::at(std::uint64_t index) const {
    SingleReal coordinate = checkpoints_[index / kStride];
    for (std::uint64_t k = index % kStride; k > 0; --k) coordinate = coordinate + increment_;
    return coordinate;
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
