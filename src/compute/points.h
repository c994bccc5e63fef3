#pragma once
// The points of an analysis as plain columns, as the computation reads them.

#include <array>

#include "base/single_real.h"

namespace centroide {

/// The most points an analysis holds.
inline constexpr int kMaxPoints = 999;

/// X, Y and Z of points 1..count, at indices 0..count-1.
struct PointColumns {
    std::array<SingleReal, kMaxPoints> x{};
    std::array<SingleReal, kMaxPoints> y{};
    std::array<SingleReal, kMaxPoints> z{};
    int count = 0;
};

}  // namespace centroide
