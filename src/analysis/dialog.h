#pragma once
// The four questions of an analysis: kind of set, file name, grid step, confirmation.

#include "run/run_context.h"

namespace centroide {

StageOutcome runParameterDialog(RunContext& run);

StageOutcome askKind(RunContext& run);
StageOutcome askFileName(RunContext& run);
StageOutcome askIncrement(RunContext& run);
StageOutcome confirmParameters(RunContext& run);

/// The three grid steps, as the singles nearest to 0.1, 0.01 and 0.001.
bool isAcceptedIncrement(SingleReal increment);

}  // namespace centroide
