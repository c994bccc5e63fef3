#pragma once
// Centroid, minimum and maximum of each coordinate, and the results block of rows 10 to 14.

#include "console/run_context.h"

namespace centroide {

struct PointStatistics {
    SingleReal minX = 0, maxX = 0, minY = 0, maxY = 0, minZ = 0, maxZ = 0;
};

/// "X", "Y" (and "Z") on row 10.
void showColumnHeadings(Console& console, PointSetKind kind);
/// Sums in point order, the centroid into row 0, the extremes, rows 11 to 14.
PointStatistics computeStatistics(RunContext& run);

}  // namespace centroide
