#pragma once
// The points of an analysis as plain columns, as the computation reads them.

#include <vector>

#include "base/single_real.h"

namespace centroide {

/// The most points a point file holds. The computation takes any number.
inline constexpr int kMaxPoints = 999;

/// X, Y and Z of points 1..count, at indices 0..count-1; each column holds `count` values.
struct PointColumns {
    std::vector<SingleReal> x, y, z;
    int count = 0;
};

}  // namespace centroide
