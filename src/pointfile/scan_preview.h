#pragma once
// The first two passes over the point file: counting its lines, then showing the first three
// and the last data line for the user to accept.

#include "run/run_context.h"

namespace centroide {

/// Sets lineCount: the readLine calls it takes to reach the end, less one.
void scanFile(RunContext& run);
/// True when the user accepts (pointCount is then lineCount - 1), false when not.
/// A file of fewer than 3 counted lines ends the program with a message.
bool previewFile(RunContext& run);

}  // namespace centroide
