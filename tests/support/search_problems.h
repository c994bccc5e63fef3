#pragma once
// Search problems made from lists of points, with the centroid and the bounds computed by
// single arithmetic in point order, as the statistics of an analysis compute them.

#include <random>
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

/// The benchmarks' sets: `count` points uniform in a square of side `side`, and two clusters of
/// 499 repeated points 1000 apart (the search's hardest case for its bounds).
inline PointList uniformSquare(int count, double side, unsigned seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> coordinate(0, side);
    PointList points;
    for (int i = 0; i < count; ++i) {
        points.emplace_back(static_cast<SingleReal>(coordinate(random)), static_cast<SingleReal>(coordinate(random)));
    }
    return points;
}

inline PointList twoClusters() {
    PointList points(499, {0.0f, 0.0f});
    points.insert(points.end(), 499, {1000.0f, 1000.0f});
    return points;
}

}  // namespace centroide::testing
