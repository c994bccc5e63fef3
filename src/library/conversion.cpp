#include "library/conversion.h"

#include <algorithm>
#include <cmath>

namespace centroide::lib {

Optimum optimumOf(const ContinuousOptimum& found) {
    Optimum o;
    o.dimensions = found.dimensions;
    o.point = found.point;
    o.lower = found.lower;
    o.upper = found.upper;
    o.radius = found.radius;
    o.segment = found.segment;
    o.from = found.from;
    o.to = found.to;
    o.iterations = found.iterations;
    return o;
}

Group groupOf(const GroupResult& found, std::optional<float> step) {
    Group g;
    g.count = found.count;
    g.totalWeight = found.totalWeight;
    g.centroid = found.centroid;
    g.minimum = found.minimum;
    g.maximum = found.maximum;
    g.plane = optimumOf(found.plane);
    if (found.space) g.space = optimumOf(*found.space);
    if (found.grid) {
        const GridOutcome& outcome = *found.grid;
        const SearchResult& s = outcome.search;
        Grid& grid = g.grid.emplace();
        grid.step = step.value_or(0);
        grid.point = {s.bestX, s.bestY};
        grid.minDist = s.bestSum;
        grid.exactLower = outcome.exactSum.lower;
        grid.exactUpper = outcome.exactSum.upper;
        grid.improvedOnCentroid = s.improved;
        grid.cutShort = s.cutShort;
        grid.gridPoints = s.gridPoints;
        grid.distanceToOptimum = outcome.distanceToOptimum;
        grid.excess = outcome.excess;
        grid.ties = outcome.ties.count;
        for (const auto& [x, y] : outcome.ties.first) grid.firstTies.push_back({x, y});
    }
    return g;
}

bool finiteOptimum(const ContinuousOptimum& found) {
    const auto finite = [](const Vector3& v) { return std::all_of(v.begin(), v.end(), [](double c) { return std::isfinite(c); }); };
    return finite(found.point) && std::isfinite(found.lower) && std::isfinite(found.upper) && std::isfinite(found.radius) &&
           finite(found.from) && finite(found.to);
}

}  // namespace centroide::lib
