#include "compute/optimum.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "compute/eigen_bound.h"
#include "compute/exact_line.h"
#include "compute/optimum_pass.h"

namespace centroide {

namespace {

constexpr double kUnit = 0x1p-53;        // the unit roundoff of double
constexpr int kMaxIterations = 100;      // passes over the points, the trial steps included
constexpr double kWantedWidth = 1e-12;   // of the sum: where the bracket is narrow enough
constexpr double kWantedRadius = 1e-9;   // of the largest distance: where the point is close enough
constexpr double kLargest = 0x1p500;     // distances up to this are squared without overflow
constexpr double kSmallest = 0x1p-450;   // a set this small is scaled up first
constexpr std::size_t kSampleSize = 128;  // points the first start is the median of

/// x >= 0 made larger (up) or smaller (down) than k roundings of its size could have moved it,
/// the multiplication's own rounding included: (1 + u)^k < 1 + (k + 1) u for the k used here,
/// and the factors are exact doubles (even multiples of u above 1, any below).
double up(double x, double k) { return x * (1 + 2 * std::ceil((k + 2) / 2) * kUnit); }
double down(double x, double k) { return x * (1 - (k + 2) * kUnit); }

double norm(const Vector3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
Vector3 minus(const Vector3& a, const Vector3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

/// The points as the passes read them, with what holds for all of them.
struct Problem {
    PassInput input;
    int dimensions = 2;
    std::size_t count = 0;
    double totalWeight = 0;  // rounded up
    PassKernel kernel = PassKernel::Portable;
    double scale = 1;        // the coordinates were multiplied by this power of two
    bool scaledExactly = true;
    std::vector<double> scaled[3];

    Vector3 point(std::size_t i) const {
        return {input.x[i], input.y[i], dimensions == 3 ? input.z[i] : 0.0};
    }
    double weight(std::size_t i) const { return input.weight != nullptr ? input.weight[i] : 1.0; }
};

/// The total weight, rounded up: the weights are positive, so the naive sum is within
/// (n - 1) u of the total.
double totalWeightOf(const OptimumPoints& points) {
    if (points.weight == nullptr) return static_cast<double>(points.count);
    double total = 0;
    for (std::size_t i = 0; i < points.count; ++i) total += points.weight[i];
    return total * (1 + static_cast<double>(points.count + 2) * 2 * kUnit);
}

Problem problemOf(const OptimumPoints& points, PassKernel kernel) {
    Problem problem;
    problem.input.x = points.x;
    problem.input.y = points.y;
    problem.input.z = points.dimensions == 3 ? points.z : nullptr;
    problem.input.weight = points.weight;
    problem.input.count = points.count;
    problem.dimensions = points.dimensions == 3 && points.z != nullptr ? 3 : 2;
    problem.count = points.count;
    problem.totalWeight = totalWeightOf(points);
    problem.kernel = kernel;
    return problem;
}

/// Copies of the coordinates multiplied by a power of two that brings the largest to [1, 2):
/// for sets so large that squared distances would overflow, or so small that they would
/// underflow. Exact unless a coordinate falls below the normal range on the way down.
void scaleProblem(Problem& problem) {
    double largest = 0;
    const double* columns[3] = {problem.input.x, problem.input.y, problem.input.z};
    for (int k = 0; k < problem.dimensions; ++k) {
        for (std::size_t i = 0; i < problem.count; ++i) largest = std::max(largest, std::fabs(columns[k][i]));
    }
    if (largest == 0 || !std::isfinite(largest)) return;
    const double scale = std::ldexp(1.0, -std::ilogb(largest));
    problem.scale = scale;
    for (int k = 0; k < problem.dimensions; ++k) {
        problem.scaled[k].resize(problem.count);
        for (std::size_t i = 0; i < problem.count; ++i) {
            const double v = columns[k][i] * scale;
            problem.scaled[k][i] = v;
            if (v / scale != columns[k][i]) problem.scaledExactly = false;
        }
    }
    problem.input.x = problem.scaled[0].data();
    problem.input.y = problem.scaled[1].data();
    if (problem.dimensions == 3) problem.input.z = problem.scaled[2].data();
}

/// Everything the iteration and the proofs know at one position.
struct Site {
    Vector3 at{};
    PassSums sums{};
    double lowSum = 0, highSum = 0;  // a bracket of the exact sum at `at`
    double pull = 0;       // an upper bound of the norm of the smallest subgradient there
    double curvature = 0;  // a lower bound of the smallest eigenvalue of the away points' Hessian
    double radius = 0;     // the minimiser is within it
    double lower = 0;      // a lower bound of the minimum
    double hessian[3][3] = {};
};

/// The bounds at a position from one pass. A lane adds at most m = min(32, n / 4 rounded up)
/// terms plainly before they join the two-sum, so each sum is within (m + 3) u of its terms'
/// sizes (the pass's 36u is m = 32 and the lanes' combination): the sum within 5u + that of
/// itself; each gradient component within 8u + that of the away weight; each Hessian entry
/// Q - S within (6u + that) + (22u + that) + u of Q. Points nearer than 2^-500 but not at the
/// position are not trusted for direction: their pull is counted whole.
Site siteAt(const Problem& problem, const Vector3& at) {
    Site site;
    site.at = at;
    PassInput input = problem.input;
    for (int k = 0; k < 3; ++k) input.at[k] = at[static_cast<std::size_t>(k)];
    site.sums = optimumPass(input, problem.kernel);
    const PassSums& s = site.sums;
    const double lanes = static_cast<double>(problem.count / 4 + 8);  // the plain weight sums' length
    const double near = up(s.near, lanes), coincident = down(s.coincident, lanes);
    const double block = static_cast<double>(std::min<std::size_t>(32, (problem.count + 3) / 4));
    const double summing = block + 3;
    site.lowSum = down(s.sum, 5 + summing);
    site.highSum = up(s.sum, 5 + summing) + up(near * 0x1p-499, 2);

    const double g = up(std::sqrt(s.gradient[0] * s.gradient[0] + s.gradient[1] * s.gradient[1] + s.gradient[2] * s.gradient[2]), 3);
    const double gradientError = up(2 * (8 + summing) * kUnit * problem.totalWeight, 2);  // sqrt(3) < 2
    const double pull = up(g + gradientError + near, 2) - coincident;
    site.pull = pull > 0 ? up(pull, 1) : 0;

    const int n = problem.dimensions;
    const int index[3][3] = {{0, 3, 4}, {3, 1, 5}, {4, 5, 2}};
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) site.hessian[i][j] = (i == j ? s.q : 0) - s.s[index[i][j]];
    }
    site.curvature = s.q > 0 ? smallestEigenvalueBound(site.hessian, n, up((29 + 2 * summing) * kUnit * s.q, 6 + summing)) : 0;

    // The radius: the smallest r at which the sum on the sphere of radius r is proved above
    // the sum here (then the minimiser is inside, the sum being convex along every ray).
    // Along a ray, for each point away from x, |x + r v - p| >= d + r (v . u) +
    // r^2 (1 - (v . u)^2) / (2 (d + r)), so T(x + r v) >= T(x) - r g + r^2 c(r) / 2 with c(r) the
    // smallest eigenvalue of sum w (I - u u') / (d + r), at least c(0) dmin / (dmin + r), dmin
    // the least away distance: T rises once r (c(0) dmin - 2g) > 2g dmin.
    const double reach = up(s.farthest, 8);  // the minimiser is in the points' hull
    if (site.pull == 0) {
        site.radius = 0;
    } else {
        site.radius = reach;
        const double dmin = down(s.closest, 8);
        const double a = down(site.curvature * dmin, 1), b = 2 * site.pull;
        if (a > b && std::isfinite(dmin)) site.radius = std::min(reach, up(up(b * dmin, 1) / down(a - b, 1), 2));
    }
    // By the subgradient inequality, T(x*) >= T(x) - g |x* - x|.
    const double lower = down(site.lowSum - up(site.pull * site.radius, 1), 1);
    site.lower = lower > 0 ? lower : 0;
    return site;
}

/// The coordinate-wise weighted median of at most kSampleSize points spread over the set: a
/// start that a far point does not pull away.
Vector3 sampleMedian(const Problem& problem) {
    const std::size_t stride = std::max<std::size_t>(1, problem.count / kSampleSize);
    Vector3 median{};
    std::vector<std::pair<double, double>> values;
    for (int k = 0; k < problem.dimensions; ++k) {
        values.clear();
        for (std::size_t i = 0; i < problem.count; i += stride) {
            values.emplace_back(problem.point(i)[static_cast<std::size_t>(k)], problem.weight(i));
        }
        // The first value, in order, at which the weight reaches half: by repeated partitions,
        // in time linear in the sample.
        double total = 0;
        for (const auto& [v, w] : values) total += w;
        double before = 0;
        auto low = values.begin(), high = values.end();
        while (high - low > 1) {
            const auto middle = low + (high - low) / 2;
            std::nth_element(low, middle, high);
            double left = 0;
            for (auto it = low; it != middle; ++it) left += it->second;
            if (2 * (before + left) >= total) {
                high = middle;
            } else {
                before += left;
                low = middle;
            }
        }
        median[static_cast<std::size_t>(k)] = low->first;
    }
    return median;
}

/// The optimum of points on one line, in closed form: the weighted median along it.
void lineOptimum(const Problem& problem, std::size_t a, std::size_t b, ContinuousOptimum& result) {
    const Vector3 pa = problem.point(a), pb = problem.point(b);
    std::size_t axis = 0;
    while (pa[axis] == pb[axis]) ++axis;  // along the line this coordinate is strictly monotonic
    std::vector<std::size_t> order(problem.count);
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return problem.point(i)[axis] < problem.point(j)[axis]; });
    // The first split where the weight up to it is at least half; with whole weights (a count
    // among them) below 2^53 every partial sum is exact, else the sign is taken exactly. Only
    // the order is kept: a point costs one index more, however many there are.
    const std::size_t n = order.size();
    bool whole = true;
    double total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = problem.weight(i);
        whole = whole && w == std::nearbyint(w);
        total += w;
    }
    const bool exactSums = whole && total < 0x1p53;
    std::size_t split = 0;
    double prefix = problem.weight(order[0]);
    while (split + 1 < n && 2 * prefix < total) prefix += problem.weight(order[++split]);
    const auto sign = [&](std::size_t at) {
        if (exactSums) {
            double upTo = 0;
            for (std::size_t i = 0; i <= at; ++i) upTo += problem.weight(order[i]);
            const double e = 2 * upTo - total;
            return e > 0 ? 1 : (e < 0 ? -1 : 0);
        }
        return exactSplitSign(problem.input.weight, order.data(), n, at);
    };
    int here = sign(split);
    while (split + 1 < n && here < 0) here = sign(++split);
    while (split > 0 && sign(split - 1) >= 0) here = sign(--split);
    const Vector3 from = problem.point(order[split]);
    const Vector3 to = here == 0 && split + 1 < n ? problem.point(order[split + 1]) : from;

    const Site atFrom = siteAt(problem, from);
    result.lower = atFrom.lowSum;  // the sum at a minimiser
    if (from == to) {
        result.point = from;
        result.upper = atFrom.highSum;
        result.radius = 0;
        return;
    }
    result.segment = true;
    result.from = from;
    result.to = to;
    for (std::size_t k = 0; k < 3; ++k) result.point[k] = 0.5 * (from[k] + to[k]);
    const Site atPoint = siteAt(problem, result.point);
    result.upper = atPoint.highSum;
    result.lower = std::max(result.lower, atPoint.lower);
    result.radius = up(std::max(norm(minus(from, result.point)), norm(minus(to, result.point))), 4);
}

/// The step to try from a site: Newton's where the Hessian factors, Weiszfeld's where it does
/// not (or where `newton` is false). At a data point only a step that the point's own weight
/// does not hold back: Newton's method along -g, or the Vardi-Zhang step.
Vector3 stepFrom(const Problem& problem, const Site& site, bool newton) {
    const PassSums& s = site.sums;
    Vector3 g = {s.gradient[0], s.gradient[1], s.gradient[2]};
    double keep = 1;
    if (s.coincident > 0) {
        const double pull = norm(g);
        if (pull <= s.coincident) return {0, 0, 0};
        keep = 1 - s.coincident / pull;
        if (newton) {
            // Only directions close to -g lower the sum from a data point: Newton's method
            // along that ray, the curvature of the others being the Hessian's along it.
            const int n = problem.dimensions;
            double curvature = 0;
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j) curvature += g[static_cast<std::size_t>(i)] * site.hessian[i][j] * g[static_cast<std::size_t>(j)];
            }
            curvature /= pull * pull;
            if (curvature > 0) {
                const double length = (pull - s.coincident) / curvature / pull;
                return {-length * g[0], -length * g[1], -length * g[2]};
            }
        }
    }
    if (newton && s.coincident == 0) {
        const int n = problem.dimensions;
        double a[3][4] = {};
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) a[i][j] = site.hessian[i][j];
            a[i][3] = -keep * g[static_cast<std::size_t>(i)];
        }
        bool positive = true;
        for (int j = 0; j < n && positive; ++j) {  // Cholesky-free elimination: the matrix is symmetric positive definite or refused
            if (!(a[j][j] > 1e-14 * s.q)) positive = false;
            for (int i = j + 1; i < n && positive; ++i) {
                const double f = a[i][j] / a[j][j];
                for (int k = j; k < 4; ++k) a[i][k] -= f * a[j][k];
            }
        }
        if (positive) {
            Vector3 step{};
            for (int i = n - 1; i >= 0; --i) {
                double v = a[i][3];
                for (int k = i + 1; k < n; ++k) v -= a[i][k] * step[static_cast<std::size_t>(k)];
                step[static_cast<std::size_t>(i)] = v / a[i][i];
            }
            return step;
        }
    }
    if (!(s.q > 0)) return {0, 0, 0};
    return {-keep * g[0] / s.q, -keep * g[1] / s.q, -keep * g[2] / s.q};
}

Vector3 plus(const Vector3& a, const Vector3& b, double f) { return {a[0] + f * b[0], a[1] + f * b[1], a[2] + f * b[2]}; }

/// What the iteration ends with: its best site and the best lower bound it proved on the way.
struct Outcome {
    Site best;
    double lower = 0;
    int passes = 0;
};

/// Newton's method with a line search from a site, until the bracket is narrow and the
/// point close (a radius of `wantedRadius` of the largest distance), or until double cannot
/// show a better point. A trial point is taken where its sum is lower, or where it is no higher
/// than the sums' rounding and its pull is less than half: near the minimiser the decrease is
/// far below the rounding of the sum, while the gradient still shrinks.
Outcome iterate(const Problem& problem, Site current, double wantedRadius, int maxPasses) {
    Outcome out{current, current.lower, 1};
    std::vector<std::size_t> tested;
    const auto accepted = [](const Site& trial, const Site& from) {
        return trial.sums.sum < from.sums.sum ||
               (trial.sums.sum <= from.sums.sum * (1 + 32 * kUnit) && trial.pull < 0.5 * from.pull);
    };
    const auto done = [&] {
        const Site& b = out.best;
        return b.pull == 0 || (b.highSum - out.lower <= kWantedWidth * out.lower && b.radius <= wantedRadius * b.sums.farthest);
    };
    while (out.passes < maxPasses && !done()) {
        Vector3 step = stepFrom(problem, current, true);
        const double length = norm(step);
        if (length == 0) break;

        // A data point nearer than the step may be the minimiser, which the iteration only
        // creeps towards: try it once.
        const std::size_t j = current.sums.nearest;
        if (j < problem.count && current.sums.coincident == 0 &&
            std::find(tested.begin(), tested.end(), j) == tested.end() &&
            norm(minus(problem.point(j), current.at)) <= 2 * length) {
            tested.push_back(j);
            const Site vertex = siteAt(problem, problem.point(j));
            ++out.passes;
            out.lower = std::max(out.lower, vertex.lower);
            if (vertex.sums.sum < current.sums.sum || vertex.pull == 0) {
                current = vertex;
                out.best = current;
                continue;
            }
        }

        // Newton's step, shortened while it is not taken; then Weiszfeld's. The sum along the
        // step is convex: where its slope at the trial point is already rising, the root of the
        // slope between the two ends (regula falsi) is the next try, else half the step.
        bool moved = false;
        for (const bool newton : {true, false}) {
            step = stepFrom(problem, current, newton);
            const double size = norm(step);
            const double slope = step[0] * current.sums.gradient[0] + step[1] * current.sums.gradient[1] +
                                 step[2] * current.sums.gradient[2] + current.sums.coincident * size;
            double fraction = 1;
            for (int trials = 0; trials < (newton ? 30 : 2) && out.passes < maxPasses; ++trials) {
                const Vector3 candidate = plus(current.at, step, fraction);
                if (candidate == current.at) break;
                const Site trial = siteAt(problem, candidate);
                ++out.passes;
                out.lower = std::max(out.lower, trial.lower);
                if (accepted(trial, current)) {
                    current = trial;
                    moved = true;
                    break;
                }
                if (!(slope < 0)) break;
                const double there = step[0] * trial.sums.gradient[0] + step[1] * trial.sums.gradient[1] +
                                     step[2] * trial.sums.gradient[2] + trial.sums.coincident * size;
                fraction *= there > 0 ? std::clamp(slope / (slope - there), 1.0 / 64, 0.5) : 0.5;
                // The decrease to be had from a shorter step is below the sums' rounding.
                if (-slope * fraction < 16 * kUnit * current.sums.sum) break;
            }
            if (moved) break;
        }
        if (!moved) break;  // double shows no better point: the bracket cannot narrow
        out.best = current;
    }
    return out;
}

/// A start close to the minimiser: for a large set the optimum of every 32nd point (found the
/// same way, from every 32nd of those, and so on), else the coordinate-wise median.
Vector3 startOf(const Problem& problem) {
    constexpr std::size_t kStride = 32;
    if (problem.count < 4 * kSampleSize) return sampleMedian(problem);
    Problem sample = problem;
    const std::size_t m = problem.count / kStride;
    std::vector<double> columns[4];
    const double* sources[4] = {problem.input.x, problem.input.y, problem.input.z, problem.input.weight};
    for (int k = 0; k < 4; ++k) {
        if (sources[k] == nullptr) continue;
        columns[k].resize(m);
        for (std::size_t i = 0; i < m; ++i) columns[k][i] = sources[k][i * kStride];
    }
    sample.input.x = columns[0].data();
    sample.input.y = columns[1].data();
    sample.input.z = sources[2] != nullptr ? columns[2].data() : nullptr;
    sample.input.weight = sources[3] != nullptr ? columns[3].data() : nullptr;
    sample.input.count = sample.count = m;
    sample.totalWeight = problem.totalWeight;  // at least the sample's: the bounds only widen
    // The sample's own minimiser is about 1 / sqrt(m) of the set's size from the set's.
    return iterate(sample, siteAt(sample, startOf(sample)), 1e-4, 30).best.at;
}

ContinuousOptimum solve(const OptimumPoints& points, PassKernel kernel) {
    Problem problem = problemOf(points, kernel);
    ContinuousOptimum result;
    result.dimensions = problem.dimensions;
    if (problem.count == 0) return result;

    Vector3 start = startOf(problem);
    Site site = siteAt(problem, start);
    const bool finite = std::isfinite(start[0]) && std::isfinite(start[1]) && std::isfinite(start[2]) && std::isfinite(site.sums.sum);
    // Distances so small that their squares underflow mark points "near" (or vanish): scaled too.
    const bool small = site.sums.near > 0 || (site.sums.farthest > 0 && site.sums.farthest < kSmallest);
    if (!finite || site.sums.farthest > kLargest || small) {
        scaleProblem(problem);
        if (problem.scale != 1) {
            start = startOf(problem);
            site = siteAt(problem, start);
        }
    }

    std::size_t other = 0;
    const Vector3 first = problem.point(0);
    while (other < problem.count && problem.point(other) == first) ++other;
    const LinePoints line{problem.input.x, problem.input.y, problem.input.z, problem.count};
    if (other == problem.count) {
        result.point = first;  // every point the same: the sum there is 0
    } else if (exactlyOnLine(line, 0, other)) {
        lineOptimum(problem, 0, other, result);
    } else {
        const Outcome outcome = iterate(problem, site, kWantedRadius, kMaxIterations);
        result.iterations = outcome.passes;
        result.point = outcome.best.at;
        result.upper = outcome.best.highSum;
        result.lower = std::max(outcome.lower, outcome.best.lower);
        result.radius = outcome.best.radius;
    }

    if (problem.scale != 1) {
        const double back = 1 / problem.scale;
        for (Vector3* v : {&result.point, &result.from, &result.to}) {
            for (double& c : *v) c *= back;
        }
        result.lower *= back;
        result.upper *= back;
        result.radius *= back;
        if (!problem.scaledExactly) {
            // Points below the normal range were rounded on the way down: the sum moved by at
            // most the total weight times 2^-1074 a point, and the minimiser is not proved.
            const double moved = problem.totalWeight * 0x1p-1074 * back;
            result.lower = std::max(0.0, result.lower - moved);
            result.upper += moved;
            result.radius = std::numeric_limits<double>::infinity();
        }
    }
    return result;
}

struct ColumnCopy {
    std::vector<double> x, y, z;
};

OptimumPoints pointsOf(const ColumnCopy& copy, int dimensions) {
    return {dimensions, copy.x.data(), copy.y.data(), dimensions == 3 ? copy.z.data() : nullptr, nullptr, copy.x.size()};
}

ColumnCopy copyOf(const PointColumns& columns) {
    ColumnCopy copy;
    const auto n = static_cast<std::size_t>(columns.count);
    copy.x.assign(columns.x.begin(), columns.x.begin() + static_cast<long>(n));
    copy.y.assign(columns.y.begin(), columns.y.begin() + static_cast<long>(n));
    copy.z.assign(columns.z.begin(), columns.z.begin() + static_cast<long>(n));
    return copy;
}

}  // namespace

ContinuousOptimum continuousOptimum(const OptimumPoints& points, PassKernel kernel) { return solve(points, kernel); }

ContinuousOptimum continuousOptimum(const OptimumPoints& points) { return solve(points, bestPassKernel()); }

SumBracket exactDistanceSum(const OptimumPoints& points, const Vector3& at) {
    Problem problem = problemOf(points, bestPassKernel());
    if (problem.count == 0) return {0, 0};
    Site site = siteAt(problem, at);
    const bool small = site.sums.near > 0 || (site.sums.farthest > 0 && site.sums.farthest < kSmallest);
    if (!std::isfinite(site.sums.sum) || site.sums.farthest > kLargest || small) {
        scaleProblem(problem);
        const Vector3 scaled = {at[0] * problem.scale, at[1] * problem.scale, at[2] * problem.scale};
        site = siteAt(problem, scaled);
        const double moved = problem.scaledExactly ? 0 : problem.totalWeight * 0x1p-1074;
        return {std::max(0.0, site.lowSum - moved) / problem.scale, (site.highSum + moved) / problem.scale};
    }
    return {site.lowSum, site.highSum};
}

ContinuousOptimum continuousOptimum(const PointColumns& points, int dimensions) {
    const ColumnCopy copy = copyOf(points);
    return continuousOptimum(pointsOf(copy, dimensions));
}

SumBracket exactDistanceSum(const PointColumns& points, int dimensions, const Vector3& at) {
    const ColumnCopy copy = copyOf(points);
    return exactDistanceSum(pointsOf(copy, dimensions), at);
}

}  // namespace centroide
