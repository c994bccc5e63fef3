#pragma once
// The third pass: the data lines of the point file into rows 1..pointCount of the table.

#include "run/run_context.h"

namespace centroide {

void extractPoints(RunContext& run);

/// "num , X , Y": X and Y of point j into columns 1 and 2.
void parsePlanarLine(RunContext& run, const Text& text, SingleReal j);
/// "num , X , Y , Z": X, Y and Z of point j into columns 1, 2 and 3.
void parseSpatialLine(RunContext& run, const Text& text, SingleReal j);

}  // namespace centroide
