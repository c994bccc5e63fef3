#pragma once
// The continuous optimum: the point that minimises the exact sum of Euclidean distances to the
// stored points (the geometric median), with a proved bracket of that minimum and a proved
// region for the minimiser. Everything in double; the stored points are exact in it.

#include <array>

#include "compute/points.h"

namespace centroide {

using Vector3 = std::array<double, 3>;

struct ContinuousOptimum {
    int dimensions = 2;  // 2: X and Y; 3: X, Y and Z
    Vector3 point{};     // the reported point
    /// A proved bracket of the minimum of the exact sum: lower <= min <= upper, upper being
    /// a bound of the sum at `point`.
    double lower = 0, upper = 0;
    /// The minimiser lies within this distance of `point` (0: it is `point`; infinite: no
    /// bound was proved).
    double radius = 0;
    /// Where the points lie on one line with an even count, every point between the two
    /// middle ones is a minimiser: `point` is the middle of that segment.
    bool segment = false;
    Vector3 from{}, to{};
    int iterations = 0;
};

/// The optimum over X and Y (dimensions 2) or X, Y and Z (dimensions 3) of points 1..count.
ContinuousOptimum continuousOptimum(const PointColumns& points, int dimensions);

/// A proved bracket of the exact distance sum at `at`, the distances summed so that small ones
/// are not lost behind large ones.
struct SumBracket {
    double lower, upper;
};
SumBracket exactDistanceSum(const PointColumns& points, int dimensions, const Vector3& at);

}  // namespace centroide
