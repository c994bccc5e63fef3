#pragma once
// The coordinates of one grid axis: from the minimum, each the previous one plus the
// increment rounded to single, while not above the bound and while the addition moves it.
// The same for every pass of the search, so it is walked once; only every 64th value is
// kept and the others are walked again from it when needed.

#include <cstdint>
#include <vector>

#include "base/single_real.h"

namespace centroide {

/// Moves an axis walk on: the coordinate plus the increment, rounded to single. False when
/// the addition gives the coordinate back unchanged: the walk ends there instead of running
/// forever, and `cutShort` records whether the bound was still ahead.
inline bool advanceCoordinate(SingleReal& coordinate, SingleReal increment, SingleReal bound, bool& cutShort) {
    const SingleReal next = coordinate + increment;
    if (next == coordinate) {
        cutShort = cutShort || coordinate < bound;
        return false;
    }
    coordinate = next;
    return true;
}

class AxisWalk {
public:
    AxisWalk(SingleReal first, SingleReal bound, SingleReal increment);

    std::uint64_t size() const { return size_; }
    /// The walk stopped where adding the increment left the coordinate unchanged, below its bound.
    bool cutShort() const { return cutShort_; }
    SingleReal at(std::uint64_t index) const;
    /// `count` consecutive coordinates from `from`.
    void fill(std::uint64_t from, std::uint64_t count, SingleReal* out) const;
    /// The index of the coordinate nearest to `coordinate`.
    std::uint64_t nearestIndex(double coordinate) const;

private:
    static constexpr std::uint64_t kStride = 64;
    std::vector<SingleReal> checkpoints_;
    std::uint64_t size_ = 0;
    bool cutShort_ = false;
    SingleReal increment_;
};

}  // namespace centroide
