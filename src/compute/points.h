#pragma once
// The points of an analysis as plain columns, as the computation reads them.

#include <cstdint>
#include <limits>
#include <vector>

#include "base/single_real.h"

namespace centroide {

/// The most points a point file holds. The computation takes any number.
inline constexpr int kMaxPoints = 999;

/// The most copies one listed point may stand for: the additions of a run are counted in an int.
inline constexpr std::int64_t kMostCopies = std::numeric_limits<int>::max();

/// X, Y and Z of points 1..count, at indices 0..count-1; each column holds `count` values.
struct PointColumns {
    std::vector<SingleReal> x, y, z;
    int count = 0;
    /// Where given (one a point, each 1 to kMostCopies), point i stands for so many copies of
    /// itself in place, as a whole weight does: every sum is that of the listing with each copy,
    /// in the memory of one point. Empty: each point once.
    std::vector<int> copies{};
    int copiesOf(std::size_t i) const { return copies.empty() ? 1 : copies[i]; }
};

/// The points with every copy counted.
inline std::int64_t totalCount(const PointColumns& points) {
    if (points.copies.empty()) return points.count;
    std::int64_t total = 0;
    for (const int c : points.copies) total += c;
    return total;
}

}  // namespace centroide
