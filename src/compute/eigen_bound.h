#pragma once
// A proved lower bound of the smallest eigenvalue of a symmetric 2 x 2 or 3 x 3 matrix: the
// curvature the optimum's radius and bracket stand on.

namespace centroide {

/// A lower bound of the smallest eigenvalue of the exact symmetric matrix H (n x n, n = 2 or
/// 3, in the top left of `h`), given a computed one Hc = h with every entry within `entryError` of H's.
///
/// Why it holds: with sigma a trial shift, Hc - sigma I = L D L' + R, where L D L' is the
/// factorisation computed in floating point and R whatever it leaves (computed, with the
/// rounding of that computation bounded). When every pivot of D is >= 0, L D L' is positive
/// semidefinite, so by Weyl's inequality lambda_min(Hc) >= sigma - ||R||_2, and
/// lambda_min(H) >= lambda_min(Hc) - ||H - Hc||_2; both norms are at most the sum of the sizes
/// of the entries (Frobenius). The eigenvalue formulas only choose sigma: a poor choice gives a
/// weaker bound (or 0), never a false one.
double smallestEigenvalueBound(const double h[3][3], int n, double entryError);

}  // namespace centroide
