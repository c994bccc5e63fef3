#pragma once
// What one analysis found, kept after its screen is gone: for the lines written when the
// program ends, and for the report.

#include "compute/search.h"
#include "compute/statistics.h"
#include "run/run_context.h"

namespace centroide {

struct AnalysisResults {
    PointSetKind kind = PointSetKind::Bidimensional;
    Text fileName;
    SingleReal increment = 0;
    SingleReal pointCount = 0;
    SingleReal lineCount = 0;
    Centroid centroid;
    PointStatistics statistics;
    SearchResult search;
};

/// The results as a block of text lines under the labels of the results screen, the numbers in
/// the console number format, so that it reads as the screen does.
Text resultBlock(const AnalysisResults& results);

}  // namespace centroide
