#include "compute/eigen_bound.h"

#include <algorithm>
#include <cmath>

#include "compute/rounding.h"

namespace centroide {

namespace {

using rounding::kUnit;

double up(double x, double k) { return rounding::roundedUp(x, k); }
double down(double x, double k) { return rounding::roundedDown(x, k); }

/// The bound proved with the shift sigma, or 0 where the factorisation of Hc - sigma I meets a
/// pivot that is not positive. Written for each size, so that its loops are laid out whole.
template <int N>
double shiftedBound(const double h[3][3], double sigma, double matrixError) {
    double m[3][3], l[3][3] = {}, d[3] = {};
    for (int i = 0; i < N; ++i) {
        for (int j = 0; j < N; ++j) m[i][j] = h[i][j] - (i == j ? sigma : 0);
    }
    for (int j = 0; j < N; ++j) {
        double pivot = m[j][j];
        for (int k = 0; k < j; ++k) pivot -= l[j][k] * l[j][k] * d[k];
        if (!(pivot > 0)) return 0;
        d[j] = pivot;
        l[j][j] = 1;
        for (int i = j + 1; i < N; ++i) {
            double v = m[i][j];
            for (int k = 0; k < j; ++k) v -= l[i][k] * l[j][k] * d[k];
            l[i][j] = v / pivot;
        }
    }
    // The terms of L D L' beyond the smaller index have a factor 0 of L's upper part: where every
    // l d is finite each is a zero, which leaves the sums as they are (a sum begun at +0 is never
    // -0), and they are not made; else they are, for the NaN they may bring.
    bool finite = true;
    for (int i = 0; i < N; ++i) {
        for (int k = 0; k <= i; ++k) finite = finite && std::isfinite(l[i][k] * d[k]);
    }
    // R = (Hc - sigma I) - L D L': the shift's subtraction, the n products of three factors and
    // their sum, and the last subtraction round within (2n + 4) u of the sizes involved.
    double residual = 0;
    for (int i = 0; i < N; ++i) {
        for (int j = 0; j < N; ++j) {
            double product = 0, size = 0;
            const int terms = finite ? std::min(i, j) + 1 : N;
            for (int k = 0; k < terms; ++k) {
                product += l[i][k] * d[k] * l[j][k];
                size += std::fabs(l[i][k] * d[k] * l[j][k]);
            }
            const double r = m[i][j] - product;
            residual += std::fabs(r) + 12 * kUnit * (std::fabs(h[i][j]) + sigma + size);
        }
    }
    residual = up(residual, 2.0 * N * N);
    const double bound = down(sigma - residual - matrixError, 2);
    return bound > 0 ? bound : 0;
}

double shiftedBound(const double h[3][3], int n, double sigma, double matrixError) {
    switch (n) {
        case 1:
            return shiftedBound<1>(h, sigma, matrixError);
        case 2:
            return shiftedBound<2>(h, sigma, matrixError);
        default:
            return shiftedBound<3>(h, sigma, matrixError);
    }
}

}  // namespace

double smallestEigenvalueBound(const double h[3][3], int n, double entryError) {
    double estimate;
    if (n == 2) {
        const double mean = 0.5 * (h[0][0] + h[1][1]), half = 0.5 * (h[0][0] - h[1][1]);
        estimate = mean - std::sqrt(half * half + h[0][1] * h[0][1]);
    } else {
        // The trigonometric closed form (Smith): ill-conditioned where two eigenvalues nearly
        // meet, which is why it only proposes.
        const double q = (h[0][0] + h[1][1] + h[2][2]) / 3;
        const double p1 = h[0][1] * h[0][1] + h[0][2] * h[0][2] + h[1][2] * h[1][2];
        const double p2 = (h[0][0] - q) * (h[0][0] - q) + (h[1][1] - q) * (h[1][1] - q) + (h[2][2] - q) * (h[2][2] - q) + 2 * p1;
        if (p2 == 0) {
            estimate = q;
        } else {
            const double p = std::sqrt(p2 / 6);
            double b[3][3];
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) b[i][j] = (h[i][j] - (i == j ? q : 0)) / p;
            }
            const double det = b[0][0] * (b[1][1] * b[2][2] - b[1][2] * b[1][2]) - b[0][1] * (b[0][1] * b[2][2] - b[1][2] * b[0][2]) +
                               b[0][2] * (b[0][1] * b[1][2] - b[1][1] * b[0][2]);
            const double phi = std::acos(std::clamp(det / 2, -1.0, 1.0)) / 3;
            estimate = q + 2 * p * std::cos(phi + 2 * 3.14159265358979323846 / 3);
        }
    }
    const double matrixError = n * entryError;  // ||H - Hc||_F <= n max |entry error|
    if (!(estimate > matrixError)) return 0;
    // Shifts ever farther from the estimate, below it until one is proved, or above it while
    // they are; then halving the gap between the best proved and the nearest refused.
    double best = 0, proved = -1, refused = -1;
    for (double back = 0x1p-40; back < 1 && proved < 0; back *= 8) {
        const double sigma = estimate * (1 - back);
        const double bound = shiftedBound(h, n, sigma, matrixError);
        if (bound > 0) {
            best = bound;
            proved = sigma;
        } else {
            refused = sigma;
        }
    }
    if (proved < 0) return 0;
    for (double ahead = 0x1p-40; refused < 0; ahead *= 8) {
        const double sigma = estimate * (1 + ahead);
        const double bound = shiftedBound(h, n, sigma, matrixError);
        if (bound > best) {
            best = bound;
            proved = sigma;
        } else {
            refused = sigma;
        }
    }
    for (int step = 0; step < 12; ++step) {
        const double sigma = 0.5 * (proved + refused);
        const double bound = shiftedBound(h, n, sigma, matrixError);
        if (bound > best) {
            best = bound;
            proved = sigma;
        } else {
            refused = sigma;
        }
    }
    return best;
}

}  // namespace centroide
