/*
 * Carries the engine's results over to the library's types. groupOf builds a whole group and calls
 * optimumOf for the plane and the space and earthOf for the ellipsoid. The conversions copy
 * infinities and NaN as they come, so finiteOptimum is a test a caller makes separately, before
 * converting.
 */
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

Earth earthOf(const EarthResult& found) {
    Earth e;
    e.centroidLongitude = found.centroid.point.longitude;
    e.centroidLatitude = found.centroid.point.latitude;
    e.centroidDepth = found.centroid.depth;
    e.south = found.extremes.south;
    e.north = found.extremes.north;
    e.west = found.extremes.west;
    e.east = found.extremes.east;
    e.width = found.extremes.width;
    e.acrossAntimeridian = found.extremes.acrossAntimeridian;
    const GeodesicOptimum& o = found.optimum;
    // A position on the surface has two coordinates, longitude first, so the third entry of the
    // point and of both segment ends is 0.
    e.optimum.dimensions = 2;
    e.optimum.point = {o.point.longitude, o.point.latitude, 0};
    e.optimum.lower = o.lower;
    e.optimum.upper = o.upper;
    e.optimum.radius = o.radius;
    e.optimum.segment = o.segment;
    e.optimum.from = {o.from.longitude, o.from.latitude, 0};
    e.optimum.to = {o.to.longitude, o.to.latitude, 0};
    // Both kinds of pass count as iterations: 3 geodesic and 40 cheap ones give 43. The two counts
    // are also kept apart below.
    e.optimum.iterations = o.geodesicPasses + o.cheapPasses;
    e.chordBracket = o.bracket == GeodesicBracket::Wide;
    e.geodesicPasses = o.geodesicPasses;
    e.cheapPasses = o.cheapPasses;
    return e;
}

Group groupOf(const GroupResult& found, std::optional<float> step) {
    Group g;
    g.count = found.count;
    g.totalWeight = found.totalWeight;
    g.centroid = found.centroid;
    g.minimum = found.minimum;
    g.maximum = found.maximum;
    g.plane = optimumOf(found.plane);
    // A part the engine did not compute stays empty, so its presence tells a reader whether there
    // is anything to read.
    if (found.earth) g.earth = earthOf(*found.earth);
    if (found.space) g.space = optimumOf(*found.space);
    if (found.grid) {
        const GridOutcome& outcome = *found.grid;
        const SearchResult& s = outcome.search;
        Grid& grid = g.grid.emplace();
        // The step comes from the caller's options, not from the outcome; 0 stands for a grid
        // converted without one.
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

// All three entries of each vector are tested whatever the dimensions, so an unused third one must
// be finite too.
bool finiteOptimum(const ContinuousOptimum& found) {
    const auto finite = [](const Vector3& v) { return std::all_of(v.begin(), v.end(), [](double c) { return std::isfinite(c); }); };
    return finite(found.point) && std::isfinite(found.lower) && std::isfinite(found.upper) && std::isfinite(found.radius) &&
           finite(found.from) && finite(found.to);
}

}  // namespace centroide::lib
