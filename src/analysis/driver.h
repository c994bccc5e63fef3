#pragma once
// The top of the program: start-up, one analysis after another, the error trap.

#include <vector>

#include "compute/point_set.h"
#include "console/console_face.h"
#include "console/file_system.h"
#include "pointfile/file_hints.h"
#include "results/analysis_results.h"
#include "run/run_context.h"

namespace centroide {

/// How a run ended: its exit status, the lines to repeat on the standard error, the results of
/// every analysis that reached its results screen, and the files it read with their hints.
struct RunOutcome {
    int exitStatus = 0;
    Text stderrLines;
    std::vector<AnalysisResults> results;
    std::vector<FileRead> filesRead;
};

/// Runs the program on a face, a clock and a file system until it ends.
/// `threadStarter` starts the search's workers (std::thread when null).
RunOutcome analysisDriver(ConsoleFace& face, Clock& clock, FileSystem& fileSystem, ThreadStarter* threadStarter = nullptr);

void startUp(RunContext& run);
void resetAnalysis(AnalysisState& state);
/// The statistics and the search of the extracted points on the extraction screen, framed by
/// two clock times.
AnalysisResults runComputation(RunContext& run, const PointGroup& points);
bool askNewFile(RunContext& run);
/// The error report at the cursor, then the end. Only the error trap calls it.
[[noreturn]] void reportError(RunContext& run, std::uint16_t code, int number);

}  // namespace centroide
