#pragma once
// The top of the program: start-up, one analysis after another, the error trap.

#include "console/console_face.h"
#include "console/file_system.h"
#include "run/run_context.h"

namespace centroide {

/// How a run ended: its exit status and the lines to repeat on the standard error.
struct RunOutcome {
    int exitStatus = 0;
    Text stderrLines;
};

/// Runs the program on a face, a clock and a file system until it ends.
/// `threadStarter` starts the search's workers (std::thread when null).
RunOutcome analysisDriver(ConsoleFace& face, Clock& clock, FileSystem& fileSystem,
                          ThreadStarter* threadStarter = nullptr);

void startUp(RunContext& run);
void resetAnalysis(AnalysisState& state);
void runComputation(RunContext& run);
bool askNewFile(RunContext& run);
/// The error report at the cursor, then the end. Only the error trap calls it.
[[noreturn]] void reportError(RunContext& run, std::uint16_t code, int number);

}  // namespace centroide
