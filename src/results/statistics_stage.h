#pragma once
// The statistics as a stage of the analysis: the engine's single arithmetic, then the results
// block of rows 10 to 14.

#include "compute/engine.h"
#include "run/run_context.h"

namespace centroide {

/// "X", "Y" (and "Z") on row 10.
void showColumnHeadings(Console& console, PointSetKind kind);
/// Sums in point order and the extremes; the centroid also into row 0 of the table, the
/// screens' record; rows 11 to 14.
SingleStatistics computeStatistics(RunContext& run, const PointColumns& points);
/// Rows 11 to 14: the centroid, the extremes, and the minima where the equidistant point goes.
void showStatistics(Console& console, PointSetKind kind, const SingleStatistics& statistics);

}  // namespace centroide
