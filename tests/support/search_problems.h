#pragma once
// Search problems made from lists of points, with the centroid and the bounds computed by
// single arithmetic in point order, as the statistics of an analysis compute them.

#include <utility>
#include <vector>

#include "compute/search.h"

namespace centroide::testing {

using PointList = std::vector<std::pair<SingleReal, SingleReal>>;

inline SearchProblem problemOf(const PointList& points, SingleReal increment) {
    SearchProblem problem;
    SingleReal sumX = 0, sumY = 0;
    problem.minX = problem.maxX = points.front().first;
    problem.minY = problem.maxY = points.front().second;
    for (const auto& [x, y] : points) {
        ++problem.points.count;
        problem.points.x.push_back(x);
        problem.points.y.push_back(y);
        problem.points.z.push_back(0);
        sumX = x + sumX;
        sumY = y + sumY;
        if (problem.minX > x) problem.minX = x;
        if (problem.maxX < x) problem.maxX = x;
        if (problem.minY > y) problem.minY = y;
        if (problem.maxY < y) problem.maxY = y;
    }
    const auto n = static_cast<SingleReal>(points.size());
    problem.centroidX = sumX / n;
    problem.centroidY = sumY / n;
    problem.increment = increment;
    return problem;
}

}  // namespace centroide::testing
