#include "compute/exact_line.h"

#include <cmath>
#include <vector>

#include "compute/rounding.h"

namespace centroide {

namespace {

using rounding::kUnit;
using rounding::twoDifference;
using rounding::twoSum;

/// a = high + low with each half 26 bits at most (Dekker; exact below 2^996 in size).
inline void split(double a, double& high, double& low) {
    const double c = 134217729.0 * a;  // 2^27 + 1
    high = c - (c - a);
    low = a - high;
}

/// a b = product + error exactly, while the product and its error stay normal.
inline void twoProduct(double a, double b, double& product, double& error) {
    product = a * b;
    double aHigh, aLow, bHigh, bLow;
    split(a, aHigh, aLow);
    split(b, bHigh, bLow);
    const double e1 = product - aHigh * bHigh, e2 = e1 - aLow * bHigh, e3 = e2 - aHigh * bLow;
    error = aLow * bLow - e3;
}

/// A sum of doubles held exactly as non-overlapping components, smallest first, zeros dropped
/// (Shewchuk's grow-expansion): its sign is the sign of its largest component.
struct Expansion {
    std::vector<double> parts;
    void add(double value) {
        double carry = value;
        std::size_t kept = 0;
        for (const double part : parts) {
            double sum, error;
            twoSum(carry, part, sum, error);
            if (error != 0) parts[kept++] = error;
            carry = sum;
        }
        parts.resize(kept);
        if (carry != 0) parts.push_back(carry);
    }
    int sign() const { return parts.empty() ? 0 : (parts.back() > 0 ? 1 : -1); }
};

/// Whether (b - a) (q - p) - (d - c) (s - r) is exactly zero: the 2 x 2 determinant of the
/// differences of one coordinate pair. The filter's bound is that of Shewchuk's orientation
/// test: with rounded differences the computed determinant is within (3u + 16u^2) of the sum of
/// its two products' sizes.
bool determinantIsZero(double a, double b, double p, double q, double c, double d, double r, double s) {
    // A difference of doubles rounds to zero only when they are equal: a zero factor in each
    // product (a line parallel to an axis, a point equal to a) decides at once.
    if ((b == a || q == p) && (d == c || s == r)) return true;
    const double left = (b - a) * (q - p), right = (d - c) * (s - r);
    const double bound = (3 * kUnit + 16 * kUnit * kUnit) * (std::fabs(left) + std::fabs(right));
    if (std::fabs(left - right) > bound) return false;
    double h[4], l[4];
    twoDifference(b, a, h[0], l[0]);
    twoDifference(q, p, h[1], l[1]);
    twoDifference(d, c, h[2], l[2]);
    twoDifference(s, r, h[3], l[3]);
    Expansion e;
    const auto addProduct = [&e](double x, double y, bool negative) {
        double product, error;
        twoProduct(x, y, product, error);
        e.add(negative ? -error : error);
        e.add(negative ? -product : product);
    };
    for (const bool negative : {false, true}) {
        const int f = negative ? 2 : 0;
        addProduct(h[f], h[f + 1], negative);
        addProduct(h[f], l[f + 1], negative);
        addProduct(l[f], h[f + 1], negative);
        addProduct(l[f], l[f + 1], negative);
    }
    return e.sign() == 0;
}

}  // namespace

bool exactlyOnLine(const LinePoints& points, std::size_t a, std::size_t b) {
    // Scaled as read (exact: the caller keeps the products in range), point by point, so a set
    // that leaves the line within a few points costs a few points.
    const double scale = points.scale;
    const auto x = [&](std::size_t i) { return points.x[i] * scale; };
    const auto y = [&](std::size_t i) { return points.y[i] * scale; };
    const auto z = [&](std::size_t i) { return points.z[i] * scale; };
    // p is on the line through a and b when (p - a) x (b - a) = 0: in the plane its one
    // component, in space all three.
    for (std::size_t i = 0; i < points.count; ++i) {
        if (!determinantIsZero(x(a), x(b), y(a), y(i), y(a), y(b), x(a), x(i))) return false;
        if (points.z == nullptr) continue;
        if (!determinantIsZero(x(a), x(b), z(a), z(i), z(a), z(b), x(a), x(i))) return false;
        if (!determinantIsZero(y(a), y(b), z(a), z(i), z(a), z(b), y(a), y(i))) return false;
    }
    return true;
}

int exactSplitSign(const double* weights, const std::size_t* order, std::size_t count, std::size_t split) {
    Expansion e;
    for (std::size_t i = 0; i < count; ++i) e.add(i <= split ? weights[order[i]] : -weights[order[i]]);
    return e.sign();
}

}  // namespace centroide
