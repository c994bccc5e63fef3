#pragma once
// The rounding facts the proofs of the computation stand on, stated once. The free functions
// have internal linkage (`static`), so that a file built for another instruction set may use
// them without its copy becoming the one the linker keeps for the rest of the program; the
// compensated sum's members are inline, and such a file must not use it.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace centroide::rounding {

/// The unit roundoff of double: every correctly rounded operation, in the normal range, gives
/// its exact result times (1 + e) with |e| <= kUnit.
inline constexpr double kUnit = 0x1p-53;

/// x >= 0 made larger than k roundings of its size could have moved it, the multiplication's own
/// rounding included: (1 + u)^k < 1 + (k + 1) u for k u < 2^-20, and the factor is an exact
/// double (an even multiple of u above 1, so that it has no bit below 2^-52).
static inline double roundedUp(double x, double k) { return x * (1 + 2 * std::ceil((k + 2) / 2) * kUnit); }
/// x >= 0 made smaller than k roundings of its size could have moved it: (1 - u)^(k + 1) >
/// 1 - (k + 2) u, and 1 - (k + 2) u is exact (any multiple of u below 1 is).
static inline double roundedDown(double x, double k) { return x * (1 - (k + 2) * kUnit); }

/// Half a unit in the last place of a single in the binade of x > 0 (a double), never below the
/// subnormal half unit 2^-150: the largest error of rounding to single a value up to x. The
/// exponent bits alone are the power of two at the start of the binade (0 for a subnormal
/// double, far below the subnormal singles): three operations, no branch.
static inline double halfUnitOfSingleBinade(double x) {
    const double binade = std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) & 0x7FF0000000000000);
    return std::max(binade * 0x1p-24, 0x1p-150);
}

/// x * 2^e as std::ldexp gives it, without the call where 2^e is a double (e from -1074 to
/// 1023): one multiplication by that power, which rounds the exact product once, to nearest, as
/// ldexp does, below the normal range too (ldexp moves the exponent and, for a subnormal result,
/// multiplies by 2^-54: one rounding of the same product).
static inline double scaledByPowerOfTwo(double x, int e) {
    if (e >= -1022 && e <= 1023) return x * std::bit_cast<double>(static_cast<std::uint64_t>(e + 1023) << 52);
    if (e >= -1074 && e < -1022) return x * std::bit_cast<double>(std::uint64_t{1} << (e + 1074));
    return std::ldexp(x, e);
}

/// x * 2^e rounded down (up): a bound scaled by a power of two keeps its side where the result
/// falls below the normal range. Beyond the largest double the upper end is infinite and the
/// lower the largest.
static inline double scaledDown(double x, int e) {
    const double r = scaledByPowerOfTwo(x, e);
    return scaledByPowerOfTwo(r, -e) > x ? std::nextafter(r, 0.0) : r;
}
static inline double scaledUp(double x, int e) {
    const double r = scaledByPowerOfTwo(x, e);
    return std::isfinite(r) && scaledByPowerOfTwo(r, -e) < x ? std::nextafter(r, HUGE_VAL) : r;
}

/// a + b = sum + error exactly, whatever the order of the sizes (Knuth's two-sum; no overflow).
static inline void twoSum(double a, double b, double& sum, double& error) {
    sum = a + b;
    const double bVirtual = sum - a, aVirtual = sum - bVirtual;
    error = (a - aVirtual) + (b - bVirtual);
}

/// a - b = difference + error exactly.
static inline void twoDifference(double a, double b, double& difference, double& error) {
    difference = a - b;
    const double bVirtual = a - difference, aVirtual = difference + bVirtual;
    error = (a - aVirtual) + (bVirtual - b);
}

/// One step of Neumaier's compensated sum: sum + value rounded, its rounding error (exact, by
/// Fast2Sum with the larger operand first) added to the correction.
static inline void compensatedAdd(double& sum, double& correction, double value) {
    const double t = sum + value;
    correction += std::fabs(sum) >= std::fabs(value) ? (sum - t) + value : (value - t) + sum;
    sum = t;
}

/// Neumaier's compensated sum, with the rounding error of each product a b carried too (exact by
/// fma while the product stays normal): the result is within 2u of the sum of the terms plus
/// n^2 u^2 of the sum of their sizes, whatever their order.
struct CompensatedSum {
    double sum = 0, correction = 0;
    void add(double value) { compensatedAdd(sum, correction, value); }
    void addProduct(double a, double b) {
        const double product = a * b;
        add(product);
        correction += std::fma(a, b, -product);
    }
    double value() const { return sum + correction; }
};

}  // namespace centroide::rounding
