#pragma once
// Stored numbers are IEEE single; expressions are evaluated in x87 extended precision and
// rounded once, when they are stored.

#include <cfloat>
#include <cmath>
#include <limits>

#include "base/program_error.h"

namespace centroide {

using SingleReal = float;
using Extended = long double;

static_assert(std::numeric_limits<Extended>::digits == 64, "centroide needs long double with a 64-bit significand (x87 extended, x86-64)");
static_assert(std::numeric_limits<SingleReal>::is_iec559, "SingleReal must be IEEE single");
static_assert(FLT_EVAL_METHOD == 0, "float operations must round to single at every step (SSE, x86-64), not in extended registers");

/// Rounds an extended value to single as a store does; error 6 when it leaves the range.
inline SingleReal storeSingle(Extended value) {
    const auto stored = static_cast<SingleReal>(value);
    if (!std::isfinite(stored)) raiseError(error::kOverflow);
    return stored;
}

/// a + b of two stored singles, stored. Adding in extended and rounding to single gives the
/// single-precision sum exactly (64 >= 2 * 24 + 2 bits, so the double rounding is harmless),
/// so the plain float addition is the same operation.
inline SingleReal addSingle(SingleReal a, SingleReal b) {
    const SingleReal sum = a + b;
    if (!std::isfinite(sum)) raiseError(error::kOverflow);
    return sum;
}

}  // namespace centroide
