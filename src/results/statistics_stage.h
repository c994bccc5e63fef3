#pragma once
// The statistics as a stage of the analysis: the centroid into row 0 of the table, and the
// results block of rows 10 to 14.

#include "compute/statistics.h"
#include "run/run_context.h"

namespace centroide {

/// "X", "Y" (and "Z") on row 10.
void showColumnHeadings(Console& console, PointSetKind kind);
/// Points 1..pointCount of the table as columns.
PointColumns pointColumnsOf(const RunContext& run);
/// Sums in point order, the centroid into row 0, the extremes, rows 11 to 14.
PointStatistics computeStatistics(RunContext& run);

}  // namespace centroide
