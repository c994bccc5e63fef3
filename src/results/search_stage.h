#pragma once
// The search as a stage of the analysis: "min dist =", the progress while it runs, and the
// equidistant point on row 14 with its sum on row 24.

#include "compute/search.h"
#include "results/statistics_stage.h"
#include "run/run_context.h"

namespace centroide {

/// The problem of the current analysis, read from the table.
SearchProblem searchProblemOf(const RunContext& run, const PointStatistics& statistics);

/// The search with its display: "min dist =", the progress, the result on row 14. `watcher`,
/// when given, hears the progress too.
SearchResult searchEquidistantPoint(RunContext& run, const PointStatistics& statistics,
                                    SearchObserver* watcher = nullptr);

}  // namespace centroide
