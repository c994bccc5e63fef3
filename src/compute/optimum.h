#pragma once
// The continuous optimum: the point that minimises the exact weighted sum of Euclidean
// distances to the points (the geometric median), with a proved bracket of that minimum and a
// proved region for the minimiser. Everything in double; the stored points are exact in it.

#include <array>
#include <cstddef>

#include "base/thread_starter.h"
#include "compute/optimum_pass.h"
#include "compute/points.h"

namespace centroide {

class PassPool;

using Vector3 = std::array<double, 3>;

/// Any number of points as columns of doubles, read and never kept.
struct OptimumPoints {
    int dimensions = 2;  // 2: X and Y; 3: X, Y and Z
    const double* x = nullptr;
    const double* y = nullptr;
    const double* z = nullptr;       // null when 2-D
    const double* weight = nullptr;  // null: every weight 1; else finite and > 0
    std::size_t count = 0;
    /// Threads for the passes over many points (0: every processor the starter gives); the
    /// result is the same on any number.
    int threads = 1;
    ThreadStarter* threadStarter = nullptr;
    /// Threads already started for the passes (the engine's for the whole group); when given,
    /// `threads` and `threadStarter` are not read.
    PassPool* pool = nullptr;
};

struct ContinuousOptimum {
    int dimensions = 2;  // 2: X and Y; 3: X, Y and Z
    Vector3 point{};     // the reported point
    /// A proved bracket of the minimum of the exact sum: lower <= min <= upper, upper being
    /// a bound of the sum at `point`.
    double lower = 0, upper = 0;
    /// The minimiser lies within this distance of `point` (0: it is `point`; infinite: no
    /// bound was proved).
    double radius = 0;
    /// Where the points lie exactly on one line and the weights on either side of two
    /// neighbouring points are equal, every point between them is a minimiser: `point` is the
    /// middle of that segment [from, to], and `radius` its half length.
    bool segment = false;
    Vector3 from{}, to{};
    int iterations = 0;  // passes over the points the iteration made (0: a closed form)
};

/// A proved bracket of the exact weighted distance sum at one point.
struct SumBracket {
    double lower, upper;
};

/// The optimum of any number of weighted points, in the plane or in space.
ContinuousOptimum continuousOptimum(const OptimumPoints& points);
/// The same with the pass kernel given: tests run both.
ContinuousOptimum continuousOptimum(const OptimumPoints& points, PassKernel kernel);
/// A proved bracket of the exact weighted sum of the distances from `at`.
SumBracket exactDistanceSum(const OptimumPoints& points, const Vector3& at);

/// The radius a position proves, within which every minimiser lies: the smallest r at which the
/// sum on the sphere of radius r is proved above the sum here by more than the slack `e` (then the
/// minimiser is inside, the sum being convex along every ray). Along a ray, for each point away
/// from x, |x + r v - p| >= d + r (v . u) + r^2 (1 - (v . u)^2) / (2 (d + r)), so
/// T(x + r v) >= T(x) - r g + r^2 c(r) / 2 - e with c(r) the smallest eigenvalue of
/// sum w (I - u u') / (d + r), at least c(0) dmin / (dmin + r), dmin the least away distance
/// (`closest`, computed): with a = c(0) dmin and b = 2g, T rises by more than e once
/// r^2 (a - b) - r (b dmin + 2e) - 2 e dmin > 0. Where the pull is held (`pull` 0, `hold` the
/// weight that holds it beyond the pull), once r |g| > e. Never beyond `reach`.
double provedRadius(double pull, double hold, double curvature, double closest, double reach, double e);

/// The same for points 1..count of the columns, every weight 1, over X and Y (dimensions 2) or
/// X, Y and Z (dimensions 3).
ContinuousOptimum continuousOptimum(const PointColumns& points, int dimensions);
SumBracket exactDistanceSum(const PointColumns& points, int dimensions, const Vector3& at);

}  // namespace centroide
