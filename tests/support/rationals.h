#pragma once
// Exact rational arithmetic (GMP) for the tests that hold floating-point proofs against the
// exact value: a double is a rational exactly, and so is every sum and product of them.

#include <gmpxx.h>

#include <bit>
#include <cmath>
#include <limits>

namespace centroide::testing {

inline mpq_class exactOf(double v) { return mpq_class(v); }

inline int signOf(const mpq_class& q) { return sgn(q); }

/// The double nearest to q (ties to even), for q within the normal range.
inline double nearestDouble(const mpq_class& q) {
    const double toward = q.get_d();  // toward zero
    const double away = std::nextafter(toward, q > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity());
    const mpq_class below = abs(q - exactOf(toward)), above = abs(exactOf(away) - q);
    if (below != above) return below < above ? toward : away;
    return (std::bit_cast<unsigned long long>(toward) & 1) == 0 ? toward : away;
}

/// The largest double at or below q, for q within the normal range.
inline double doubleBelow(const mpq_class& q) {
    const double toward = q.get_d();
    return exactOf(toward) <= q ? toward : std::nextafter(toward, -std::numeric_limits<double>::infinity());
}

}  // namespace centroide::testing
