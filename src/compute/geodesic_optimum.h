#pragma once
// The optimum on the Earth: for points given as longitude and latitude on the WGS84 ellipsoid,
// the point of least weighted sum of geodesic distances (the geodesic median), with a proved
// bracket of that least sum in metres and a proved radius in metres; and the centroid and the
// extremes of such points. Distances are GeographicLib's geodesics, accurate to 15 nm each.

#include <span>

namespace centroide {

/// Points on the Earth, in degrees: longitude any finite value, latitude within [-90, 90];
/// weights finite and > 0, or none (every weight 1). Read and never kept.
struct GeographicPoints {
    std::span<const double> longitude, latitude;
    std::span<const double> weight;  // empty: every weight 1
};

/// A position on the ellipsoid, in degrees: longitude in [-180, 180), latitude in [-90, 90].
struct GeographicPosition {
    double longitude = 0, latitude = 0;
};

/// Which proof the bracket of the least sum stands on.
enum class GeodesicBracket {
    /// Geodesic convexity: every point within 9853 km (a little short of a quarter meridian) of
    /// every position the minimiser may have, each distance's curvature bounded by the sphere of
    /// the ellipsoid's largest Gaussian curvature; or, for the closed forms (two positions,
    /// points on one meridian, a point of more than half the weight), the triangle inequality.
    /// A few times the library's 15 nm a point wide once the iteration has converged.
    Narrow,
    /// Where that does not hold (points over more than a hemisphere, a point near another's
    /// antipode): the least sum of chords in space, which no geodesic sum is below. Always true,
    /// and wider (a chord is shorter than its geodesic by about d^3 / (24 R^2)).
    Wide,
};

struct GeodesicOptimum {
    GeographicPosition point;  // the reported point
    /// A proved bracket of the least weighted sum of geodesic distances, in metres times the
    /// weights: lower <= min <= upper, upper being a bound of the sum at `point`.
    double lower = 0, upper = 0;
    GeodesicBracket bracket = GeodesicBracket::Narrow;
    /// Every minimiser lies within this geodesic distance of `point`, in metres (0: it is
    /// `point`). Under the chord bracket it is the plain bound of the triangle inequality,
    /// twice the mean distance from `point`.
    double radius = 0;
    /// Where the points lie on one shortest geodesic (two positions, or one meridian) and the
    /// weights on either side of two neighbouring positions are equal (two points, two equal
    /// groups of coincident points), every point of the geodesic between those two is a
    /// minimiser: `point` is the middle of that geodesic [from, to], and `radius` half its
    /// length and a few 15 nm (twice the mean distance where it is longer than 9853 km).
    bool segment = false;
    GeographicPosition from, to;
    /// Passes over the points with the ellipsoid's geodesics (about a microsecond a point: one
    /// over a large set, two or a few over a smaller one or a set far round the Earth), and on
    /// the sphere or in a plane (a few dozen nanoseconds a point).
    int geodesicPasses = 0, cheapPasses = 0;
};

/// The weighted mean of the points' Earth-centred coordinates, taken back to the surface along
/// the normal through it: the surface point above the mean, and how far below the surface the
/// mean lies (0 for one point; a few kilometres for a set 500 km wide; the semi-minor axis,
/// 6357 km, where the mean is the Earth's centre, whose position is then the north pole).
struct GeodesicCentroid {
    GeographicPosition point;
    double depth = 0;  // metres, >= 0
};

/// The latitude range, and the shortest interval of longitude that holds every point, from its
/// western end eastwards to its eastern end: across the 180th meridian (west > east) where that
/// is shorter. Points at a pole have every longitude and are left out of the interval (if every
/// point is at a pole, the interval is the first one's longitude).
struct GeographicExtremes {
    double south = 0, north = 0;      // degrees
    double west = 0, east = 0;        // degrees: west in [-180, 180), east in [-180, 180]
    double width = 0;                 // degrees eastwards from west to east, in [0, 360)
    bool acrossAntimeridian = false;  // west > east
};

/// The geodesic median of the points, with its bracket, radius or segment. Error 5 for an empty
/// set, columns of different lengths, a latitude outside [-90, 90], a longitude that is not
/// finite or a weight that is not finite and > 0; error 6 where the least sum is beyond double.
GeodesicOptimum geodesicOptimum(const GeographicPoints& points);

/// A proved bracket of the weighted sum of geodesic distances from `at`, in metres (the same
/// errors).
struct GeodesicSumBracket {
    double lower = 0, upper = 0;
};
GeodesicSumBracket geodesicDistanceSum(const GeographicPoints& points, GeographicPosition at);

/// The centroid on the Earth (error 5 as above; the weights, scaled by a power of two, never
/// overflow). The mean is within 1e-7 m of the exact mean of the exact positions; the way back to
/// the surface is GeographicLib's, within a few nanometres.
GeodesicCentroid geodesicCentroid(const GeographicPoints& points);

/// The extremes (error 5 as above). Exact: every end is one of the points' own values, the
/// longitudes reduced to [-180, 180) exactly (east given as 180 rather than -180 where the
/// interval ends there from the west), the gaps compared exactly; the width rounded once.
GeographicExtremes geodesicExtremes(const GeographicPoints& points);

/// The local azimuthal equidistant projection about `centre` (GeographicLib's, on WGS84): every
/// point at its geodesic distance from the centre, in the direction of its azimuth there, in
/// metres east and north. Distances from the centre are true, and a small set round it is drawn
/// as it lies (a round loop of a kilometre is round to a few parts in a million); the antipode
/// has no one place.
struct LocalPlanePoint {
    double east = 0, north = 0;
};
LocalPlanePoint localProjection(GeographicPosition centre, GeographicPosition at);
/// The position the projection puts at `at`.
GeographicPosition localPosition(GeographicPosition centre, LocalPlanePoint at);

/// The distance on the sphere of the Earth's mean radius between unit vectors' positions, for
/// the pictures' contour lines (within half a percent of the geodesic): a few dozen nanoseconds.
struct UnitVector {
    double x = 0, y = 0, z = 0;
};
UnitVector unitVectorOf(GeographicPosition at);
double sphereDistance(const UnitVector& a, const UnitVector& b);

}  // namespace centroide
