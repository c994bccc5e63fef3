#pragma once
// The search as a stage of the analysis: "min dist =", the progress while it runs, and the
// equidistant point on row 14 with its sum on row 24.

#include "compute/engine.h"
#include "run/run_context.h"

namespace centroide {

/// The engine's grid search with its display: "min dist =", the progress, the result on row
/// 14. `watcher`, when given, hears the progress too.
SearchResult searchEquidistantPoint(RunContext& run, const SearchProblem& problem, SearchObserver* watcher = nullptr);

/// The search's result on rows 14, 20 and 24.
void showSearchResult(Console& console, const SearchResult& result);

}  // namespace centroide
