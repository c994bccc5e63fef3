#include "compute/optimum.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace centroide {

namespace {

constexpr double kUnit = 0x1p-53;  // the unit roundoff of double
constexpr int kMaxIterations = 200;
constexpr double kWantedWidth = 1e-12;  // of the sum: where the bracket is narrow enough

/// Neumaier's compensated sum: small terms are not lost behind large ones, and the error is
/// within 2u of the sum's magnitude plus a term of order n^2 u^2 (negligible for n <= 999).
struct CompensatedSum {
    double sum = 0, correction = 0;
    void add(double value) {
        const double t = sum + value;
        correction += std::fabs(sum) >= std::fabs(value) ? (sum - t) + value : (value - t) + sum;
        sum = t;
    }
    double value() const { return sum + correction; }
};

struct Problem {
    std::vector<Vector3> points;
    std::vector<double> weights;
    double total = 0;  // the sum of the weights, rounded up
    int dimensions;
};

Problem problemOf(const OptimumPoints& given) {
    Problem problem{{}, {}, 0, given.dimensions};
    problem.points.reserve(given.count);
    problem.weights.reserve(given.count);
    for (std::size_t i = 0; i < given.count; ++i) {
        problem.points.push_back({given.x[i], given.y[i], given.dimensions == 3 && given.z != nullptr ? given.z[i] : 0.0});
        problem.weights.push_back(given.weight != nullptr ? given.weight[i] : 1.0);
        problem.total += problem.weights.back();
    }
    problem.total *= 1 + 2 * static_cast<double>(given.count + 1) * kUnit;
    return problem;
}

Vector3 minus(const Vector3& a, const Vector3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double norm(const Vector3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

/// Everything the iteration and the bounds need at one point, in one pass over the points.
/// Each distance as computed is within 8u of the exact one (the differences, squares, sums and
/// the root each round once, relative to their own size: no cancellation with a far origin).
struct Evaluation {
    double sum = 0;                 // the distances, summed with compensation
    Vector3 gradient{};             // the unit vectors (x - p) / d of the points away from x
    double coincident = 0;          // the weight of the points exactly at x
    double farthest = 0;            // the largest distance
    double weights = 0;             // the sum of 1 / d, for Weiszfeld's step
    std::array<double, 6> hessian{};  // sum of (I - u u') / d: xx, yy, zz, xy, xz, yz
};

Evaluation evaluate(const Problem& problem, const Vector3& x) {
    Evaluation e;
    CompensatedSum sum, gx, gy, gz;
    for (std::size_t i = 0; i < problem.points.size(); ++i) {
        const double weight = problem.weights[i];
        const Vector3 v = minus(x, problem.points[i]);
        const double d = norm(v);
        sum.add(weight * d);
        e.farthest = std::max(e.farthest, d);
        if (d == 0) {
            e.coincident += weight;
            continue;
        }
        const double ux = v[0] / d, uy = v[1] / d, uz = v[2] / d, w = weight / d;
        gx.add(weight * ux);
        gy.add(weight * uy);
        gz.add(weight * uz);
        e.weights += w;
        e.hessian[0] += w * (1 - ux * ux);
        e.hessian[1] += w * (1 - uy * uy);
        e.hessian[2] += w * (1 - uz * uz);
        e.hessian[3] -= w * ux * uy;
        e.hessian[4] -= w * ux * uz;
        e.hessian[5] -= w * uy * uz;
    }
    e.sum = sum.value();
    e.gradient = {gx.value(), gy.value(), gz.value()};
    return e;
}

/// T(y) - T(x), each point's share as (|a|^2 - |b|^2) / (|a| + |b|) with a = y - p, b = x - p:
/// exact to a few roundings of itself, where the two sums would agree in every digit (a far
/// point's distance rounds away every change of position near the others).
double sumChange(const Problem& problem, const Vector3& x, const Vector3& y) {
    const Vector3 step = minus(y, x);
    CompensatedSum change;
    for (std::size_t i = 0; i < problem.points.size(); ++i) {
        const Vector3& p = problem.points[i];
        const Vector3 a = minus(y, p), b = minus(x, p);
        const double both = norm(a) + norm(b);
        if (both == 0) continue;
        const double dot = step[0] * (a[0] + b[0]) + step[1] * (a[1] + b[1]) + step[2] * (a[2] + b[2]);
        change.add(problem.weights[i] * dot / both);
    }
    return change.value();
}

/// The smallest eigenvalue of the symmetric matrix, in the plane (dimensions 2) or in space.
double smallestEigenvalue(const std::array<double, 6>& h, int dimensions) {
    if (dimensions == 2) {
        const double mean = 0.5 * (h[0] + h[1]), half = 0.5 * (h[0] - h[1]);
        return mean - std::sqrt(half * half + h[3] * h[3]);
    }
    // The closed form of a symmetric 3 x 3 eigenproblem (trigonometric, after Smith).
    const double q = (h[0] + h[1] + h[2]) / 3;
    const double p1 = h[3] * h[3] + h[4] * h[4] + h[5] * h[5];
    const double p2 = (h[0] - q) * (h[0] - q) + (h[1] - q) * (h[1] - q) + (h[2] - q) * (h[2] - q) + 2 * p1;
    if (p2 == 0) return q;
    const double p = std::sqrt(p2 / 6);
    const double b0 = (h[0] - q) / p, b1 = (h[1] - q) / p, b2 = (h[2] - q) / p;
    const double b3 = h[3] / p, b4 = h[4] / p, b5 = h[5] / p;
    const double det = b0 * (b1 * b2 - b5 * b5) - b3 * (b3 * b2 - b5 * b4) + b4 * (b3 * b5 - b1 * b4);
    const double phi = std::acos(std::clamp(det / 2, -1.0, 1.0)) / 3;
    return q + 2 * p * std::cos(phi + 2 * 3.14159265358979323846 / 3);
}

/// A lower bound of the smallest eigenvalue of sum (I - u u') / (d + r) over the points away
/// from x, the rounding of the sums, the quotients and the eigenvalue taken off (each entry is
/// within (n + 16) u of its trace-sized exact value, and the eigenvalue's own formula within
/// a few u of the trace more).
double curvatureBound(const Problem& problem, const Vector3& x, double r) {
    std::array<double, 6> h{};
    double trace = 0;
    for (std::size_t i = 0; i < problem.points.size(); ++i) {
        const Vector3 v = minus(x, problem.points[i]);
        const double d = norm(v);
        if (d == 0) continue;
        const double ux = v[0] / d, uy = v[1] / d, uz = v[2] / d, w = problem.weights[i] / (d + r);
        h[0] += w * (1 - ux * ux);
        h[1] += w * (1 - uy * uy);
        h[2] += w * (1 - uz * uz);
        h[3] -= w * ux * uy;
        h[4] -= w * ux * uz;
        h[5] -= w * uy * uz;
        trace += w * 2;
    }
    const double n = static_cast<double>(problem.points.size());
    return smallestEigenvalue(h, problem.dimensions) - (4 * n + 64) * kUnit * trace;
}

/// An upper bound of the norm of the smallest subgradient at x. The exact gradient's components
/// are within 17 W u of the computed ones, W the total weight (each weighted unit vector
/// component within 13u of its weight, the compensated sum within 4u of the total more).
/// Points at x add a ball of their weight.
double subgradientBound(const Problem& problem, const Evaluation& e) {
    const double error = 17 * problem.total * kUnit * std::sqrt(static_cast<double>(problem.dimensions));
    const double upper = norm(e.gradient) * (1 + 4 * kUnit) + error;
    return std::max(0.0, upper - e.coincident);
}

struct Bracket {
    double lower, upper;
};

/// Why the lower bound holds: the exact sum T is convex, the minimiser x* lies in the points'
/// convex hull, so within R (the largest distance) of x, and along any ray from x
/// T(x + r v) >= T(x) - r g + r^2 c / 2, with g the smallest subgradient's norm and c the
/// curvature bound over distances up to R: for each point,
/// |x + r v - p| >= d + r (v . u) + r^2 (1 - (v . u)^2) / (2 (d + r)). So
/// T* >= T(x) - min(g R, g^2 / (2 c)). Every computed quantity is taken at its safe end.
Bracket bracketAt(const Problem& problem, const Vector3& x, const Evaluation& e) {
    const double atX = e.sum * (1 + 13 * kUnit);
    const double atXLow = e.sum * (1 - 13 * kUnit);
    const double g = subgradientBound(problem, e);
    const double reach = e.farthest * (1 + 12 * kUnit);
    double drop = g * reach;
    if (g > 0) {
        const double c = curvatureBound(problem, x, reach);
        if (c > 0) drop = std::min(drop, g * g / (2 * c));
    }
    return {std::max(0.0, (atXLow - drop * (1 + 4 * kUnit)) * (1 - 4 * kUnit)), atX * (1 + 2 * kUnit)};
}

/// The smallest r for which the bound of T on the sphere of radius r around x is above T(x):
/// the minimiser is then inside (T is convex along every ray, and T(x*) <= T(x)).
/// r c(r) grows with r, so a doubling and a bisection find it.
double radiusAround(const Problem& problem, const Vector3& x, const Evaluation& e) {
    const double g = subgradientBound(problem, e);
    const double reach = e.farthest * (1 + 12 * kUnit);
    if (g == 0) return 0;
    const auto encloses = [&](double r) { return r * curvatureBound(problem, x, r) > 2 * g; };
    double high = 2 * g / std::max(curvatureBound(problem, x, 0), std::numeric_limits<double>::min());
    if (!(high < reach)) return reach;
    while (!encloses(high)) {
        high *= 2;
        if (!(high < reach)) return reach;
    }
    double low = high / 2;
    for (int step = 0; step < 10 && !encloses(low); ++step) {  // within a thousandth of the least
        const double middle = 0.5 * (low + high);
        if (encloses(middle)) high = middle;
        else low = middle;
    }
    return encloses(low) ? low : high;
}

Vector3 coordinateMedian(const std::vector<Vector3>& points);

/// Points on one line (each within a few roundings of its own distance from a middle point):
/// the line's direction, else nothing.
bool collinear(const Problem& problem, Vector3& origin, Vector3& direction) {
    origin = coordinateMedian(problem.points);
    double longest = 0;
    for (const Vector3& p : problem.points) {
        const Vector3 v = minus(p, origin);
        if (norm(v) > longest) {
            longest = norm(v);
            direction = v;
        }
    }
    if (longest == 0) return true;
    for (double& c : direction) c /= longest;
    for (const Vector3& p : problem.points) {
        const Vector3 v = minus(p, origin);
        const double along = v[0] * direction[0] + v[1] * direction[1] + v[2] * direction[2];
        const Vector3 off = {v[0] - along * direction[0], v[1] - along * direction[1], v[2] - along * direction[2]};
        if (norm(off) > 16 * kUnit * norm(v)) return false;
    }
    return true;
}

Vector3 coordinateMedian(const std::vector<Vector3>& points) {
    Vector3 median{};
    std::vector<double> values(points.size());
    for (int k = 0; k < 3; ++k) {
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = points[i][static_cast<std::size_t>(k)];
        const auto middle = values.begin() + static_cast<long>(values.size() / 2);
        std::nth_element(values.begin(), middle, values.end());
        median[static_cast<std::size_t>(k)] = *middle;
    }
    return median;
}

/// Newton's step where the sum is smooth and curved, else Weiszfeld's; at a data point the
/// Vardi-Zhang step, which leaves it unless it is the minimiser.
Vector3 nextPoint(const Problem& problem, const Vector3& x, const Evaluation& e, bool newton) {
    const Vector3& g = e.gradient;
    if (e.coincident > 0) {
        const double pull = norm(g);
        if (pull <= e.coincident || e.weights == 0) return x;
        const double keep = std::min(1.0, e.coincident / pull);
        Vector3 next{};
        for (std::size_t k = 0; k < 3; ++k) next[k] = x[k] - (1 - keep) * g[k] / e.weights;
        return next;
    }
    if (newton) {
        const auto& h = e.hessian;
        if (problem.dimensions == 2) {
            const double det = h[0] * h[1] - h[3] * h[3];
            if (det > 1e-12 * (h[0] + h[1]) * (h[0] + h[1])) {
                return {x[0] - (h[1] * g[0] - h[3] * g[1]) / det, x[1] - (h[0] * g[1] - h[3] * g[0]) / det, 0};
            }
        } else {
            const double a = h[0], b = h[1], c = h[2], d = h[3], f = h[4], k = h[5];  // d = xy, f = xz, k = yz
            const double c00 = b * c - k * k, c01 = f * k - d * c, c02 = d * k - b * f;
            const double det = a * c00 + d * c01 + f * c02;
            const double trace = a + b + c;
            if (det > 1e-12 * trace * trace * trace) {
                const double c11 = a * c - f * f, c12 = d * f - a * k, c22 = a * b - d * d;
                return {x[0] - (c00 * g[0] + c01 * g[1] + c02 * g[2]) / det,
                        x[1] - (c01 * g[0] + c11 * g[1] + c12 * g[2]) / det,
                        x[2] - (c02 * g[0] + c12 * g[1] + c22 * g[2]) / det};
            }
        }
    }
    if (e.weights == 0) return x;
    return {x[0] - g[0] / e.weights, x[1] - g[1] / e.weights, x[2] - g[2] / e.weights};
}

}  // namespace

SumBracket exactDistanceSum(const OptimumPoints& points, const Vector3& at) {
    const Problem problem = problemOf(points);
    const double sum = evaluate(problem, at).sum;
    return {sum * (1 - 13 * kUnit), sum * (1 + 13 * kUnit) * (1 + 2 * kUnit)};
}

ContinuousOptimum continuousOptimum(const OptimumPoints& points) {
    const Problem problem = problemOf(points);
    ContinuousOptimum result;
    result.dimensions = points.dimensions;
    if (problem.points.empty()) return result;

    // On a line the sum is that of a line: minimal at the middle point, or all along the
    // segment between the two middle ones.
    Vector3 origin{}, direction{};
    if (collinear(problem, origin, direction)) {
        std::vector<std::pair<double, std::size_t>> along;
        for (std::size_t i = 0; i < problem.points.size(); ++i) {
            const Vector3 v = minus(problem.points[i], origin);
            along.emplace_back(v[0] * direction[0] + v[1] * direction[1] + v[2] * direction[2], i);
        }
        std::sort(along.begin(), along.end());
        // The weighted median: the first point where the weight up to it reaches half the
        // total, and the next one when the weight up to it is exactly half.
        double total = 0;
        for (const double w : problem.weights) total += w;
        double before = 0;
        std::size_t k = 0;
        while (k + 1 < along.size() && 2 * (before + problem.weights[along[k].second]) < total) {
            before += problem.weights[along[k].second];
            ++k;
        }
        const bool half = k + 1 < along.size() && 2 * (before + problem.weights[along[k].second]) == total;
        Vector3 low = problem.points[along[k].second];
        Vector3 high = problem.points[along[half ? k + 1 : k].second];
        if (high < low) std::swap(low, high);
        if (low == high) {
            result.point = low;
        } else {
            result.segment = true;
            result.from = low;
            result.to = high;
            for (std::size_t k = 0; k < 3; ++k) result.point[k] = 0.5 * (low[k] + high[k]);
        }
        const Evaluation e = evaluate(problem, result.point);
        const Bracket bracket = bracketAt(problem, result.point, e);
        result.lower = bracket.lower;
        result.upper = bracket.upper;
        result.radius = result.segment ? 0.5 * norm(minus(high, low)) * (1 + 8 * kUnit) : radiusAround(problem, result.point, e);
        return result;
    }

    Vector3 x = coordinateMedian(problem.points);
    Evaluation e = evaluate(problem, x);
    double lower = 0;
    for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
        result.iterations = iteration + 1;
        const Bracket bracket = bracketAt(problem, x, e);
        lower = std::max(lower, bracket.lower);  // every point's bound holds for the minimum
        if (bracket.upper - lower <= kWantedWidth * lower) break;
        if (e.coincident > 0 && subgradientBound(problem, e) == 0) break;  // a data point is the minimiser

        // A data point close by may be the minimiser: the iteration only creeps towards one.
        std::size_t nearest = 0;
        double nearestDistance = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < problem.points.size(); ++i) {
            const double d = norm(minus(x, problem.points[i]));
            if (d < nearestDistance) nearestDistance = d, nearest = i;
        }
        if (nearestDistance > 0 && nearestDistance < 1e-3 * e.farthest) {
            const Vector3 vertex = problem.points[nearest];
            const Evaluation atVertex = evaluate(problem, vertex);
            if (subgradientBound(problem, atVertex) == 0) {
                x = vertex;
                e = atVertex;
                lower = std::max(lower, bracketAt(problem, x, e).lower);
                break;
            }
        }

        // The Newton step, halved while it does not lower the sum; else Weiszfeld's, which does.
        bool moved = false;
        for (const bool newton : {true, false}) {
            Vector3 step = minus(nextPoint(problem, x, e, newton), x);
            for (int halving = 0; halving < (newton ? 30 : 1); ++halving) {
                const Vector3 candidate = {x[0] + step[0], x[1] + step[1], x[2] + step[2]};
                if (candidate == x) break;
                if (sumChange(problem, x, candidate) < 0) {
                    x = candidate;
                    e = evaluate(problem, x);
                    moved = true;
                    break;
                }
                for (double& c : step) c *= 0.5;
            }
            if (moved) break;
        }
        if (!moved) break;  // the sum cannot be lowered in double: the bracket cannot narrow
    }
    const Bracket bracket = bracketAt(problem, x, e);
    result.point = x;
    result.lower = std::max(lower, bracket.lower);
    result.upper = bracket.upper;
    result.radius = radiusAround(problem, x, e);
    return result;
}

namespace {

struct ColumnCopy {
    std::vector<double> x, y, z;
    OptimumPoints points;
};

ColumnCopy copyOf(const PointColumns& columns, int dimensions) {
    ColumnCopy copy;
    const auto n = static_cast<std::size_t>(columns.count);
    for (std::size_t i = 0; i < n; ++i) {
        copy.x.push_back(columns.x[i]);
        copy.y.push_back(columns.y[i]);
        copy.z.push_back(columns.z[i]);
    }
    copy.points = {dimensions, copy.x.data(), copy.y.data(), dimensions == 3 ? copy.z.data() : nullptr, nullptr, n};
    return copy;
}

}  // namespace

ContinuousOptimum continuousOptimum(const PointColumns& points, int dimensions) {
    return continuousOptimum(copyOf(points, dimensions).points);
}

SumBracket exactDistanceSum(const PointColumns& points, int dimensions, const Vector3& at) {
    return exactDistanceSum(copyOf(points, dimensions).points, at);
}

}  // namespace centroide
