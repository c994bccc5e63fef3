#pragma once
// The third pass: the data lines of the point file, parsed into the points of the analysis.
// Each point also goes into its row of the table, the screens' record, which holds 999.

#include "compute/point_set.h"
#include "run/run_context.h"

namespace centroide {

/// The values stored for one line: X, Y and (for a spatial set) Z.
struct StoredPoint {
    SingleReal x = 0, y = 0, z = 0;
};

/// The extraction pass: points 1..pointCount in file order, their doubles being their singles.
PointGroup readPoints(RunContext& run);
/// The extraction pass on the screen: the header and the notice, then readPoints.
PointGroup extractPoints(RunContext& run);

/// "num , X , Y": X and Y of point j, also into columns 1 and 2 of row j.
StoredPoint parsePlanarLine(RunContext& run, const Text& text, SingleReal j);
/// "num , X , Y , Z": X, Y and Z of point j, also into columns 1, 2 and 3 of row j.
StoredPoint parseSpatialLine(RunContext& run, const Text& text, SingleReal j);

}  // namespace centroide
