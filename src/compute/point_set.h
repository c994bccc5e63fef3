#pragma once
// The points that go into the engine, whatever file they came from: coordinates in double,
// weights, and the groups they belong to.

#include <string>
#include <vector>

#include "base/single_real.h"

namespace centroide {

/// The points of one group, in the order they were read.
struct PointGroup {
    std::string name;             // empty when the points are not grouped
    std::vector<double> x, y, z;  // z empty for a planar set
    /// One weight a point, each finite and > 0; empty: every weight 1.
    std::vector<double> weight;
    /// The singles the point-file reader stores for the same decimal text as x, y and z.
    /// Filled when the grid search runs (a point file always fills them: there x == xs).
    std::vector<SingleReal> xs, ys, zs;
    /// x is the longitude and y the latitude, in degrees on WGS84: the engine measures
    /// geodesic distances on the ellipsoid.
    bool geographic = false;
};

/// What a reader hands the engine.
struct PointSet {
    int dimensions = 2;  // 2: X and Y; 3: X, Y and Z
    /// In order of first appearance; one group when there is no grouping.
    std::vector<PointGroup> groups;
};

/// The weight of point i of a group.
inline double weightOf(const PointGroup& group, std::size_t i) { return group.weight.empty() ? 1.0 : group.weight[i]; }

}  // namespace centroide
