#pragma once
// The engine's records as the library's plain types: copied member by member, nothing computed.

#include <optional>

#include "centroide/centroide.h"
#include "compute/engine.h"

namespace centroide::lib {

Optimum optimumOf(const ContinuousOptimum& found);
Group groupOf(const GroupResult& found, std::optional<float> step);
/// The report has digits for finite values only, and fails a group whose optimum has none.
bool finiteOptimum(const ContinuousOptimum& found);

}  // namespace centroide::lib
