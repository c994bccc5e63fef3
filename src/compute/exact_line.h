#pragma once
// Exact answers for the optimum's closed forms: whether points lie on one line, and on which
// side of half the total weight a prefix of the weights falls. Both are decided on the stored
// doubles themselves: a floating-point filter with a proved error bound answers at once where
// it can, and expansion arithmetic (sums of doubles kept as non-overlapping components, every
// operation exact) answers the rest.

#include <cstddef>

namespace centroide {

/// Points as double columns; `z` is null in the plane.
struct LinePoints {
    const double* x = nullptr;
    const double* y = nullptr;
    const double* z = nullptr;
    std::size_t count = 0;
    /// A power of two every coordinate is multiplied by as it is read; the range below is
    /// that of the products, which the caller keeps to.
    double scale = 1;
};

/// Whether every point lies exactly on the line through points `a` and `b` (which differ).
/// Exact where every coordinate (scaled) is 0 or at least 2^-430 in size and every difference
/// is below 2^500: each part of a difference is then a multiple of 2^-482, so every product of
/// two parts and its error are normal doubles. That is every single-precision set and every set
/// of ordinary doubles; a coordinate below it beside larger ones (a subnormal beside 2^-300)
/// leaves a part whose products fall below the normal range, and the answer may be wrong.
bool exactlyOnLine(const LinePoints& points, std::size_t a, std::size_t b);

/// The exact sign (-1, 0, 1) of the sum of the weights of order[0..split] less the sum of the
/// others' (`weights` indexed by the entries of `order`).
int exactSplitSign(const double* weights, const std::size_t* order, std::size_t count, std::size_t split);

}  // namespace centroide
