#pragma once
// The engine's records as the library's plain types: copied member by member, nothing computed.

#include <optional>

#include "centroide/centroide.h"
#include "compute/engine.h"

namespace centroide::lib {

Optimum optimumOf(const ContinuousOptimum& found);
Earth earthOf(const EarthResult& found);
Group groupOf(const GroupResult& found, std::optional<float> step);
/// Error where the columns given differ in length from x, naming each column's length.
void checkLengths(const Points& points);
/// The checks the report's readers make of each cell, made of each value of the columns (none
/// of an empty set): Error naming the first failing point by its index.
void checkColumns(const Points& points, bool forGrid);
/// The report has digits for finite values only, and fails a group whose optimum has none.
bool finiteOptimum(const ContinuousOptimum& found);

}  // namespace centroide::lib
