// The optimum on the Earth held against independent computations: the planar median of small
// clusters in GeographicLib's azimuthal equidistant projection, the axes of symmetric sets, the
// Earth's symmetry about its axis, the geodesic between two points, and everywhere the geodesic
// sum summed again with GeodesicExact (elliptic integrals, not the series the engine uses) on a
// fine grid around the point.

#include <gtest/gtest.h>

#include <GeographicLib/AzimuthalEquidistant.hpp>
#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/GeodesicExact.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "base/program_error.h"
#include "compute/geodesic_optimum.h"
#include "compute/optimum.h"

namespace centroide {
namespace {

using GeographicLib::GeodesicExact;

/// The library's documented accuracy of a distance, 15 nm: the reference's sums carry it too.
constexpr double kLibraryError = 15e-9;

struct Geo {
    std::vector<double> longitude, latitude, weight;

    void add(double lon, double lat, double w = 0) {
        longitude.push_back(lon);
        latitude.push_back(lat);
        if (w > 0) weight.push_back(w);
    }
    GeographicPoints points() const { return {longitude, latitude, weight}; }
    double w(std::size_t i) const { return weight.empty() ? 1.0 : weight[i]; }
    double total() const {
        double t = 0;
        for (std::size_t i = 0; i < longitude.size(); ++i) t += w(i);
        return t;
    }
};

/// Points scattered about a centre: `spread` metres (a Gaussian's deviation, or the half side of
/// a uniform square), at random azimuths, placed by GeodesicExact's direct problem.
Geo scatter(double lon, double lat, double spread, int count, unsigned seed, bool weighted, bool uniform = false) {
    std::mt19937_64 random(seed);
    std::normal_distribution<double> gauss(0, spread);
    std::uniform_real_distribution<double> square(-spread, spread), weight(0.5, 20);
    Geo set;
    for (int i = 0; i < count; ++i) {
        const double x = uniform ? square(random) : gauss(random), y = uniform ? square(random) : gauss(random);
        double la, lo;
        GeodesicExact::WGS84().Direct(lat, lon, std::atan2(x, y) * 180 / M_PI, std::hypot(x, y), la, lo);
        set.add(lo, la, weighted ? weight(random) : 0);
    }
    return set;
}

/// The weighted sum at a position, with GeodesicExact, in extended precision.
long double exactSum(const Geo& set, double lon, double lat) {
    long double sum = 0;
    for (std::size_t i = 0; i < set.longitude.size(); ++i) {
        double s;
        GeodesicExact::WGS84().Inverse(lat, lon, set.latitude[i], set.longitude[i], s);
        sum += static_cast<long double>(set.w(i)) * s;
    }
    return sum;
}

/// The least reference sum over a grid of 11 x 11 points around `at`, `step` metres apart.
long double gridMinimum(const Geo& set, const GeographicPosition& at, double step) {
    long double least = exactSum(set, at.longitude, at.latitude);
    for (int i = -5; i <= 5; ++i) {
        for (int j = -5; j <= 5; ++j) {
            if (i == 0 && j == 0) continue;
            double la, lo;
            GeodesicExact::WGS84().Direct(at.latitude, at.longitude, std::atan2(i, j) * 180 / M_PI, step * std::hypot(i, j), la, lo);
            least = std::min(least, exactSum(set, lo, la));
        }
    }
    return least;
}

double geodesicDistance(const GeographicPosition& a, const GeographicPosition& b) {
    double s;
    GeodesicExact::WGS84().Inverse(a.latitude, a.longitude, b.latitude, b.longitude, s);
    return s;
}

/// The bracket against the reference: the lower end below every sum near the point (grids at
/// the radius's scale and at a metre), the upper above the sum at the point; narrow where said.
void expectBracket(const Geo& set, const GeodesicOptimum& o, const std::string& name) {
    const long double slack = 2 * kLibraryError * set.total();  // the reference's own error
    const long double atPoint = exactSum(set, o.point.longitude, o.point.latitude);
    EXPECT_GE(o.upper, atPoint - slack) << name;
    EXPECT_LE(o.lower, o.upper) << name;
    for (const double step : {std::max(o.radius, 1e-6) / 3, 1.0}) {
        EXPECT_LE(o.lower, gridMinimum(set, o.point, step) + slack) << name << ", grid " << step;
    }
    if (o.bracket == GeodesicBracket::Narrow) {
        // A few times the library's 15 nm a distance, or 1e-12 of the sum.
        EXPECT_LE(o.upper - o.lower, std::max(1e-12 * o.upper, 8 * kLibraryError * set.total())) << name;
    }
}

TEST(GeodesicOptimum, BracketHoldsOnSetsOfEverySize) {
    struct Case {
        const char* name;
        Geo set;
        GeodesicBracket bracket;
        double radius;  // the most the radius may be, in metres
    };
    // Eight fixes within two metres whose median is a tenth of a millimetre from one of them (the
    // others pull 1.0004 there): the direction to it is known to 15 nm / 0.1 mm, which the
    // radius cannot beat, but that point's large curvature must not hide the others'.
    Geo fixes;
    const double fixLongitude[8] = {120.9860903194927,  120.98610709769797, 120.98610108676949, 120.98609533296514,
                                    120.98611873034123, 120.98607621071227, 120.98613426811355, 120.98608768858696};
    const double fixLatitude[8] = {2.3238460288021225, 2.3238556224843245, 2.3238223215829366, 2.3238464433324135,
                                   2.323861076673889,  2.3238591562113493, 2.32387165935776,   2.3238450044667429};
    for (int k = 0; k < 8; ++k) fixes.add(fixLongitude[k], fixLatitude[k]);
    const std::vector<Case> cases = {
        {"a loop of a GPS track, 10 m", scatter(9.19, 45.46, 10, 60, 1, false), GeodesicBracket::Narrow, 1e-6},
        {"eight fixes within two metres", fixes, GeodesicBracket::Narrow, 1e-3},
        {"a town, 2 km, weighted", scatter(9.19, 45.46, 2000, 80, 2, true), GeodesicBracket::Narrow, 1e-6},
        {"a region, 150 km", scatter(-3.7, 40.4, 150e3, 80, 3, true, true), GeodesicBracket::Narrow, 1e-5},
        {"a continent, 1500 km", scatter(10, 50, 1500e3, 80, 4, false, true), GeodesicBracket::Narrow, 1e-3},
        {"southern ocean, weighted", scatter(140, -60, 400e3, 60, 5, true), GeodesicBracket::Narrow, 1e-4},
        {"the equator", scatter(-60, 0, 800e3, 60, 6, true, true), GeodesicBracket::Narrow, 1e-3},
        {"a hemisphere", scatter(20, 10, 8000e3, 60, 7, false, true), GeodesicBracket::Wide, HUGE_VAL},
    };
    for (const Case& c : cases) {
        const GeodesicOptimum o = geodesicOptimum(c.set.points());
        EXPECT_EQ(o.bracket, c.bracket) << c.name;
        EXPECT_FALSE(o.segment) << c.name;
        EXPECT_LE(o.radius, c.radius) << c.name;
        expectBracket(c.set, o, c.name);
        // The plain sum at the point brackets the same value.
        const GeodesicSumBracket at = geodesicDistanceSum(c.set.points(), o.point);
        const long double reference = exactSum(c.set, o.point.longitude, o.point.latitude);
        EXPECT_LE(at.lower, reference + 2 * kLibraryError * c.set.total()) << c.name;
        EXPECT_GE(at.upper, reference - 2 * kLibraryError * c.set.total()) << c.name;
    }
}

/// Within a few kilometres the azimuthal equidistant projection about the geodesic median keeps
/// every distance from it (it is the projection's definition) and the directions there, so the
/// planar median of the projected points is the centre, within both radii; the planar sums of
/// far-off centres differ by the projection's distortion, below (d / R)^2 of the distance moved.
TEST(GeodesicOptimum, SmallClustersAgreeWithThePlaneMedianOfTheirProjection) {
    struct Case {
        const char* name;
        Geo set;
    };
    const std::vector<Case> cases = {
        {"Milan, 3 km", scatter(9.19, 45.46, 3000, 120, 11, true)},
        {"Quito, on the equator, 1 km", scatter(-78.5, -0.2, 1000, 100, 12, false)},
        {"McMurdo, 5 km", scatter(166.7, -77.8, 5000, 100, 13, true)},
        {"Fiji, across the 180th meridian, 4 km", scatter(179.99, -16.5, 4000, 100, 14, true)},
        {"a loop of 200 m", scatter(2.35, 48.85, 200, 80, 15, false, true)},
    };
    for (const Case& c : cases) {
        const GeodesicOptimum o = geodesicOptimum(c.set.points());
        ASSERT_EQ(o.bracket, GeodesicBracket::Narrow) << c.name;
        const GeographicLib::AzimuthalEquidistant projection(GeographicLib::Geodesic::WGS84());
        std::vector<double> x, y;
        double farthest = 0;
        for (std::size_t i = 0; i < c.set.longitude.size(); ++i) {
            double px, py, azimuth, scale;
            projection.Forward(o.point.latitude, o.point.longitude, c.set.latitude[i], c.set.longitude[i], px, py, azimuth, scale);
            x.push_back(px);
            y.push_back(py);
            farthest = std::max(farthest, std::hypot(px, py));
        }
        const OptimumPoints planar{2, x.data(), y.data(), nullptr, c.set.weight.empty() ? nullptr : c.set.weight.data(), x.size()};
        const ContinuousOptimum plane = continuousOptimum(planar);
        const double distortion = std::pow(farthest / 6.3e6, 2);
        const double moved = std::hypot(plane.point[0], plane.point[1]);
        // The projected points within the library's 15 nm each: the plane's median within about
        // as much more.
        EXPECT_LE(moved, (o.radius + plane.radius) * (1 + distortion) + 1e-7) << c.name;
        // The least sums agree within both brackets and the projection's distortion.
        const double tolerance = 4 * kLibraryError * c.set.total() + distortion * moved * c.set.total();
        EXPECT_LE(plane.lower, o.upper + tolerance) << c.name;
        EXPECT_LE(o.lower, plane.upper + tolerance) << c.name;
        expectBracket(c.set, o, c.name);
    }
}

/// A set mirrored about a meridian, the equator, or both has its (unique) median on the axis:
/// the point is within the radius of its own mirror image's half distance.
TEST(GeodesicOptimum, SymmetricSetsHaveTheMedianOnTheAxis) {
    struct Case {
        const char* name;
        double meridian;  // NaN: no mirror in longitude
        bool equator;
        Geo half;
    };
    const double none = std::nan("");
    const std::vector<Case> cases = {
        {"mirrored about 10 E", 10, false, scatter(11, 47, 200e3, 40, 21, true)},
        {"mirrored about the 180th meridian", 180, false, scatter(179.4, 65, 80e3, 40, 22, true)},
        {"mirrored about the equator", none, true, scatter(-45, 3, 300e3, 40, 23, false)},
        {"mirrored about both", 30, true, scatter(31, 2, 150e3, 30, 24, true)},
    };
    for (const Case& c : cases) {
        Geo set = c.half;
        const std::size_t n = c.half.longitude.size();
        const auto mirror = [&](double lon, double lat, bool inLongitude, bool inLatitude) {
            return GeographicPosition{inLongitude ? 2 * c.meridian - lon : lon, inLatitude ? -lat : lat};
        };
        for (const bool inLongitude : {false, true}) {
            for (const bool inLatitude : {false, true}) {
                if ((!inLongitude && !inLatitude) || (inLongitude && std::isnan(c.meridian)) || (inLatitude && !c.equator)) continue;
                for (std::size_t i = 0; i < n; ++i) {
                    const GeographicPosition p = mirror(c.half.longitude[i], c.half.latitude[i], inLongitude, inLatitude);
                    set.add(p.longitude, p.latitude, c.half.weight.empty() ? 0 : c.half.weight[i]);
                }
            }
        }
        const GeodesicOptimum o = geodesicOptimum(set.points());
        if (!std::isnan(c.meridian)) {
            const GeographicPosition image = mirror(o.point.longitude, o.point.latitude, true, false);
            EXPECT_LE(geodesicDistance(o.point, image) / 2, o.radius + 1e-9) << c.name;
        }
        if (c.equator) {
            EXPECT_LE(geodesicDistance(o.point, {o.point.longitude, 0}), o.radius + 1e-9) << c.name;
        }
        expectBracket(set, o, c.name);
    }
}

/// A point that holds more than half the weight is the median (T(y) >= T(p) + (2 w - W) d):
/// exactly that position, radius 0; and one that holds less but is still where the pull of the
/// others is below its weight.
TEST(GeodesicOptimum, ADominantWeightIsTheMedianExactly) {
    struct Case {
        const char* name;
        Geo set;
        std::size_t heavy;
    };
    Geo dominant = scatter(-0.13, 51.5, 20e3, 30, 31, true);
    dominant.add(-0.1, 51.52, 400);
    // Three points at the median of forty others, where the others' pull is below their weight.
    Geo held = scatter(151.2, -33.9, 20e3, 40, 32, false);
    const GeographicPosition centre = geodesicOptimum(held.points()).point;
    for (int k = 0; k < 3; ++k) held.add(centre.longitude, centre.latitude);
    Geo pole;
    for (int k = 0; k < 12; ++k) pole.add(30 * k, 88.5, 1);
    pole.add(0, 90, 8);  // the north pole, with a weight the ring cannot move
    const std::vector<Case> cases = {
        {"more than half the weight", dominant, dominant.longitude.size() - 1},
        {"held by three coincident points", held, held.longitude.size() - 1},
        {"the north pole", pole, pole.longitude.size() - 1},
    };
    for (const Case& c : cases) {
        const GeodesicOptimum o = geodesicOptimum(c.set.points());
        EXPECT_EQ(o.point.latitude, c.set.latitude[c.heavy]) << c.name;
        if (std::fabs(o.point.latitude) != 90) {
            EXPECT_EQ(o.point.longitude, c.set.longitude[c.heavy]) << c.name;
        }
        EXPECT_EQ(o.radius, 0) << c.name;
        EXPECT_FALSE(o.segment) << c.name;
        expectBracket(c.set, o, c.name);
    }
}

/// The ellipsoid is symmetric about its axis: a set turned in longitude has its median turned
/// by the same angle and the same least sum. Across the 180th meridian, and about a pole.
TEST(GeodesicOptimum, TurningTheSetAboutTheAxisTurnsTheMedian) {
    struct Case {
        const char* name;
        Geo set;
        double turn;
    };
    Geo polar = scatter(45, 89.7, 25e3, 50, 41, true);
    polar.add(0, 90, 1);  // the pole itself, whose longitude is anything
    const std::vector<Case> cases = {
        {"straddling the 180th meridian", scatter(180, -20, 60e3, 60, 42, true), -123.25},
        {"straddling it at high latitude", scatter(-179.9, 71, 30e3, 60, 43, false), 200},
        {"around the north pole", polar, 37},
        {"around the south pole, not on it", scatter(10, -89.9, 40e3, 60, 44, true), -90},
    };
    for (const Case& c : cases) {
        Geo turned = c.set;
        for (double& lon : turned.longitude) lon += c.turn;
        const GeodesicOptimum a = geodesicOptimum(c.set.points()), b = geodesicOptimum(turned.points());
        const GeographicPosition back{b.point.longitude - c.turn, b.point.latitude};
        EXPECT_LE(geodesicDistance(a.point, back), a.radius + b.radius + 1e-9) << c.name;
        EXPECT_LE(a.lower, b.upper) << c.name;
        EXPECT_LE(b.lower, a.upper) << c.name;
        EXPECT_GE(a.point.longitude, -180) << c.name;
        EXPECT_LT(a.point.longitude, 180) << c.name;
        expectBracket(c.set, a, c.name);
    }
}

/// Two positions of equal weight: every point of the geodesic between them is a minimiser, the
/// point its middle, the radius half its length. Unequal: the heavier one.
TEST(GeodesicOptimum, TwoPointsGiveTheGeodesicBetweenThem) {
    struct Case {
        const char* name;
        Geo set;
        bool segment;
    };
    const auto pair = [](double lon1, double lat1, double lon2, double lat2, int copies1 = 1, int copies2 = 1) {
        Geo set;
        for (int k = 0; k < copies1; ++k) set.add(lon1, lat1);
        for (int k = 0; k < copies2; ++k) set.add(lon2, lat2);
        return set;
    };
    Geo weighted;
    weighted.add(12.5, 41.9, 3);
    weighted.add(-74, 40.7, 1.5);
    weighted.add(12.5, 41.9, 0.5);
    weighted.add(-74, 40.7, 2);
    Geo lighter;
    lighter.add(12.5, 41.9, 3);
    lighter.add(-74, 40.7, 2.75);
    const std::vector<Case> cases = {
        {"two metres apart", pair(9.19, 45.46, 9.19002, 45.46001), true},
        {"Rome and New York", pair(12.5, 41.9, -74, 40.7), true},
        {"across the 180th meridian", pair(179.7, -17, -179.8, -18.1), true},
        {"over the pole", pair(20, 80, -160, 81), true},
        {"two groups of equal weight", weighted, true},
        {"three against two", pair(12.5, 41.9, -74, 40.7, 3, 2), false},
        {"unequal weights", lighter, false},
    };
    for (const Case& c : cases) {
        const GeodesicOptimum o = geodesicOptimum(c.set.points());
        const GeographicPosition a{c.set.longitude[0], c.set.latitude[0]}, b{c.set.longitude.back(), c.set.latitude.back()};
        const double d = geodesicDistance(a, b);
        EXPECT_EQ(o.segment, c.segment) << c.name;
        expectBracket(c.set, o, c.name);
        if (!c.segment) {
            EXPECT_EQ(o.point.longitude, a.longitude) << c.name;
            EXPECT_EQ(o.point.latitude, a.latitude) << c.name;
            EXPECT_EQ(o.radius, 0) << c.name;
            continue;
        }
        EXPECT_EQ(o.from.longitude, a.longitude) << c.name;
        EXPECT_EQ(o.to.latitude, b.latitude) << c.name;
        // On the geodesic, at its middle; the radius reaches both ends and barely further.
        const double da = geodesicDistance(a, o.point), db = geodesicDistance(o.point, b);
        EXPECT_LE(da + db - d, 1e-7) << c.name;
        EXPECT_LE(std::fabs(da - db), 1e-7) << c.name;
        EXPECT_GE(o.radius, std::max(da, db)) << c.name;
        EXPECT_LE(o.radius, d / 2 + 1e-7) << c.name;
        // The least sum is the weight on one side times the distance.
        const long double least = 0.5L * c.set.total() * d;
        EXPECT_LE(o.lower, least + 2 * kLibraryError * c.set.total()) << c.name;
        EXPECT_GE(o.upper, least - 2 * kLibraryError * c.set.total()) << c.name;
    }
}

/// Points on one half meridian, a shortest path between any two: the weighted median along it,
/// or the arc between the two middle points where the weights on either side are equal.
TEST(GeodesicOptimum, PointsOnOneMeridian) {
    struct Case {
        const char* name;
        Geo set;
        double from, to;  // latitudes of the minimisers' ends
    };
    Geo even, odd, weighted, pole;
    for (const double lat : {40.0, 44.0, 41.0, 42.0}) even.add(10, lat);
    for (const double lat : {40.0, 44.0, 41.0, 42.0, -3.0}) odd.add(370, lat);
    weighted.add(-70, -10, 1);
    weighted.add(-70, 20, 1.5);
    weighted.add(-70, 50, 2.5);
    for (const double lat : {80.0, 85.0, 89.0}) pole.add(100, lat);
    pole.add(-33, 90);  // the pole lies on every meridian
    const std::vector<Case> cases = {
        {"an even count", even, 41, 42},
        {"an odd count, the longitude beyond 360", odd, 41, 41},
        {"weighted: the middle holds half exactly", weighted, 20, 50},
        {"with the pole", pole, 85, 89},
    };
    for (const Case& c : cases) {
        const GeodesicOptimum o = geodesicOptimum(c.set.points());
        expectBracket(c.set, o, c.name);
        if (c.from == c.to) {
            EXPECT_FALSE(o.segment) << c.name;
            EXPECT_EQ(o.point.latitude, c.from) << c.name;
            EXPECT_EQ(o.radius, 0) << c.name;
            continue;
        }
        ASSERT_TRUE(o.segment) << c.name;
        EXPECT_EQ(o.from.latitude, c.from) << c.name;
        EXPECT_EQ(o.to.latitude, c.to) << c.name;
        EXPECT_NEAR(o.point.longitude, o.from.longitude, 1e-12) << c.name;
        const double half = geodesicDistance(o.from, o.to) / 2;
        EXPECT_NEAR(geodesicDistance(o.from, o.point), half, 1e-7) << c.name;
        EXPECT_GE(o.radius, half) << c.name;
    }
}

/// The least sum of chords, by Weiszfeld's iteration in extended precision on GeographicLib's
/// Earth-centred coordinates (from their centroid; the minimiser lies inside the Earth, far from
/// every point): an upper end of the chords' minimum, which the chord bound is just below.
long double chordMinimum(const Geo& set, int iterations = 3000) {
    std::vector<long double> x, y, z;
    long double c[3] = {0, 0, 0};
    const long double total = set.total();
    for (std::size_t i = 0; i < set.longitude.size(); ++i) {
        double px, py, pz;
        GeographicLib::Geocentric::WGS84().Forward(set.latitude[i], set.longitude[i], 0, px, py, pz);
        x.push_back(px);
        y.push_back(py);
        z.push_back(pz);
        c[0] += set.w(i) * x.back() / total;
        c[1] += set.w(i) * y.back() / total;
        c[2] += set.w(i) * z.back() / total;
    }
    const auto distance = [&](const long double at[3], std::size_t i) {
        const long double dx = at[0] - x[i], dy = at[1] - y[i], dz = at[2] - z[i];
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    };
    const auto sumAt = [&](const long double at[3]) {
        long double sum = 0;
        for (std::size_t i = 0; i < x.size(); ++i) sum += set.w(i) * distance(at, i);
        return sum;
    };
    for (int iteration = 0; iteration < iterations; ++iteration) {
        long double next[3] = {0, 0, 0}, total = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const long double d = distance(c, i);
            next[0] += set.w(i) * x[i] / d;
            next[1] += set.w(i) * y[i] / d;
            next[2] += set.w(i) * z[i] / d;
            total += set.w(i) / d;
        }
        for (int k = 0; k < 3; ++k) c[k] = next[k] / total;
    }
    return sumAt(c);
}

/// Beyond the reach of convexity the chord bound is the lower end, and is said: points over a
/// hemisphere, two clusters at each other's antipodes, points all round the equator.
TEST(GeodesicOptimum, WideSetsGetTheChordBracket) {
    Geo antipodes = scatter(10, 30, 500e3, 30, 51, true);
    const Geo other = scatter(-170, -30, 500e3, 20, 52, true);
    for (std::size_t i = 0; i < other.longitude.size(); ++i) antipodes.add(other.longitude[i], other.latitude[i], other.weight[i]);
    Geo ring;
    for (int k = 0; k < 24; ++k) ring.add(15 * k + 1, k % 2 == 0 ? 5 : -5);
    struct Case {
        const char* name;
        Geo set;
    };
    const std::vector<Case> cases = {
        {"a hemisphere", scatter(-100, 40, 9000e3, 50, 53, false, true)},
        {"two clusters at each other's antipodes", antipodes},
        {"all round the equator", ring},
    };
    for (const Case& c : cases) {
        const GeodesicOptimum o = geodesicOptimum(c.set.points());
        EXPECT_EQ(o.bracket, GeodesicBracket::Wide) << c.name;
        expectBracket(c.set, o, c.name);
        // Just below the least sum of chords, found here independently.
        const long double chords = chordMinimum(c.set);
        EXPECT_LE(o.lower, chords) << c.name;
        EXPECT_GE(o.lower, chords * (1 - 1e-9L)) << c.name;
        // The chord bound holds anywhere: below the sum at each point of the set, and at its
        // antipode's.
        for (std::size_t i = 0; i < c.set.longitude.size(); i += 7) {
            EXPECT_LE(o.lower, exactSum(c.set, c.set.longitude[i], c.set.latitude[i])) << c.name;
            EXPECT_LE(o.lower, exactSum(c.set, c.set.longitude[i] + 180, -c.set.latitude[i])) << c.name;
        }
        // The radius is twice the mean distance from the point (the triangle inequality's).
        EXPECT_GE(o.radius, 2 * exactSum(c.set, o.point.longitude, o.point.latitude) / c.set.total() * (1 - 1e-9)) << c.name;
    }
}

/// Sets of more than 2^12 points iterate on the sphere's plane corrected to the ellipsoid's by a
/// fitted polynomial, and spend one pass of geodesics, the proving one; where no polynomial
/// passes its check (a hemisphere), two passes as a smaller set would.
TEST(GeodesicOptimum, LargeSetsIterateOnTheCorrectedSphere) {
    constexpr int kCount = 40000;
    // A town: the median against the plane's in the azimuthal equidistant projection about it,
    // and the bracket against the reference sums at the point and four neighbours.
    const Geo town = scatter(9.19, 45.46, 3000, kCount, 71, true);
    const GeodesicOptimum o = geodesicOptimum(town.points());
    EXPECT_EQ(o.geodesicPasses, 1);
    EXPECT_EQ(o.bracket, GeodesicBracket::Narrow);
    EXPECT_LE(o.radius, 1e-6);
    const GeographicLib::AzimuthalEquidistant projection(GeographicLib::Geodesic::WGS84());
    std::vector<double> x, y;
    for (std::size_t i = 0; i < town.longitude.size(); ++i) {
        double px, py, azimuth, scale;
        projection.Forward(o.point.latitude, o.point.longitude, town.latitude[i], town.longitude[i], px, py, azimuth, scale);
        x.push_back(px);
        y.push_back(py);
    }
    const ContinuousOptimum plane = continuousOptimum({2, x.data(), y.data(), nullptr, town.weight.data(), x.size()});
    EXPECT_LE(std::hypot(plane.point[0], plane.point[1]), o.radius + plane.radius + 1e-7);
    const long double slack = 2 * kLibraryError * town.total();
    EXPECT_GE(o.upper, exactSum(town, o.point.longitude, o.point.latitude) - slack);
    for (int k = 0; k < 4; ++k) {
        double la, lo;
        GeodesicExact::WGS84().Direct(o.point.latitude, o.point.longitude, 90.0 * k, 1e-6, la, lo);
        EXPECT_LE(o.lower, exactSum(town, lo, la) + slack) << "neighbour " << k;
    }

    // A continent turned about the axis: the median turned, the same least sum.
    const Geo continent = scatter(15, 48, 1500e3, kCount, 72, false, true);
    Geo turned = continent;
    for (double& lon : turned.longitude) lon -= 100;
    const GeodesicOptimum a = geodesicOptimum(continent.points()), b = geodesicOptimum(turned.points());
    EXPECT_EQ(a.geodesicPasses, 1);
    EXPECT_LE(a.radius, 1e-4);
    EXPECT_LE(geodesicDistance(a.point, {b.point.longitude + 100, b.point.latitude}), a.radius + b.radius + 1e-9);
    EXPECT_LE(a.lower, b.upper);
    EXPECT_LE(b.lower, a.upper);
    EXPECT_LE(a.upper - a.lower, 1e-12 * a.upper);

    // A hemisphere: no polynomial holds; the chord bracket all the same.
    const Geo hemisphere = scatter(-100, 40, 9000e3, kCount, 73, true, true);
    const GeodesicOptimum h = geodesicOptimum(hemisphere.points());
    EXPECT_EQ(h.geodesicPasses, 2);
    EXPECT_EQ(h.bracket, GeodesicBracket::Wide);
    EXPECT_LE(h.lower, chordMinimum(hemisphere, 200));
    EXPECT_GE(h.upper, exactSum(hemisphere, h.point.longitude, h.point.latitude) - 2 * kLibraryError * hemisphere.total());
}

/// What the proof takes from the library, held against its other algorithm: each distance
/// within 15 nm, each azimuth within the angle that moves the far end 15 nm (twice that between
/// two algorithms, each within it), on short, long, polar and nearly antipodal lines.
TEST(GeodesicOptimum, TheLibraryKeepsTheAccuracyTheProofCounts) {
    struct Case {
        double lat1, lon1, lat2, lon2;
    };
    const std::vector<Case> cases = {
        {45.46, 9.19, 45.46000001, 9.19000001},
        {45.46, 9.19, 45.4601, 9.1901},
        {45.46, 9.19, 45.5, 9.3},
        {0, 0, 0.5, 179.9},
        {-33.9, 151.2, 51.5, -0.1},
        {89.999, 10, 89.9, -170},
        {10, 20, -10.001, -159.99},
        {-89.5, 0, 89.5, 179},
        {0, 0, 0, 90},
    };
    const GeographicLib::Geodesic& series = GeographicLib::Geodesic::WGS84();
    const GeodesicExact& exact = GeodesicExact::WGS84();
    for (const Case& c : cases) {
        double s1, a1, b1, m1, s2, a2, b2;
        series.Inverse(c.lat1, c.lon1, c.lat2, c.lon2, s1, a1, b1, m1);
        exact.Inverse(c.lat1, c.lon1, c.lat2, c.lon2, s2, a2, b2);
        EXPECT_LE(std::fabs(s1 - s2), 2 * kLibraryError) << c.lat1 << " " << c.lon1 << " " << c.lat2 << " " << c.lon2;
        const double turn = std::remainder(a1 - a2, 360.0) * M_PI / 180;
        EXPECT_LE(std::fabs(turn * m1), 2 * kLibraryError) << c.lat1 << " " << c.lon1 << " " << c.lat2 << " " << c.lon2;
    }
}

TEST(GeodesicOptimum, RefusesWhatIsNoSetOfPositions) {
    struct Case {
        const char* name;
        std::vector<double> longitude, latitude, weight;
        int error;
    };
    const double nan = std::nan("");
    const std::vector<Case> cases = {
        {"no point", {}, {}, {}, 5},
        {"a latitude beyond the pole", {0, 1}, {45, 90.000001}, {}, 5},
        {"a latitude not a number", {0, 1}, {45, nan}, {}, 5},
        {"an infinite longitude", {0, HUGE_VAL}, {45, 46}, {}, 5},
        {"columns of two lengths", {0, 1}, {45}, {}, 5},
        {"weights of another length", {0, 1}, {45, 46}, {1}, 5},
        {"a weight of 0", {0, 1}, {45, 46}, {1, 0}, 5},
        {"a negative weight", {0, 1}, {45, 46}, {1, -2}, 5},
        {"an infinite weight", {0, 1}, {45, 46}, {1, HUGE_VAL}, 5},
        {"a sum beyond double", {0, 100, 50}, {0, 0, 60}, {1e308, 1e308, 1e308}, 6},
    };
    for (const Case& c : cases) {
        const GeographicPoints points{c.longitude, c.latitude, c.weight};
        try {
            geodesicOptimum(points);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ProgramError& e) {
            EXPECT_EQ(e.number, c.error) << c.name;
        }
        if (c.error == 5) {
            EXPECT_THROW(geodesicCentroid(points), ProgramError) << c.name;
            EXPECT_THROW(geodesicExtremes(points), ProgramError) << c.name;
        }
    }
}

/// The centroid against the mean computed here in extended precision from GeographicLib's own
/// Earth-centred coordinates; its depth against the closed form where the mean lies on the
/// equatorial plane (points mirrored about the equator): a - N cos(latitude).
TEST(GeodesicCentroid, IsTheMeanOfTheEarthCentredPositions) {
    struct Case {
        const char* name;
        Geo set;
        double depth;  // NaN: not known in closed form
    };
    const double a = 6378137, e2 = GeographicLib::Geodesic::WGS84().Flattening() * (2 - GeographicLib::Geodesic::WGS84().Flattening());
    const auto mirrored = [&](double lon, double lat) {
        Geo set;
        set.add(lon, lat);
        set.add(lon, -lat);
        const double n = a / std::sqrt(1 - e2 * std::pow(std::sin(lat * M_PI / 180), 2));
        return Case{"mirrored about the equator", set, a - n * std::cos(lat * M_PI / 180)};
    };
    Geo one;
    one.add(-122.4, 37.8);
    Geo pair;
    pair.add(179.5, 10, 3);
    pair.add(-179.5, 12, 1);
    const std::vector<Case> cases = {
        {"one point", one, 0},
        mirrored(15, 30),
        mirrored(-100, 1e-3),
        {"a weighted pair across the 180th meridian", pair, std::nan("")},
        {"a town", scatter(9.19, 45.46, 2000, 50, 61, true), std::nan("")},
        {"a continent", scatter(10, 50, 1500e3, 50, 62, true, true), std::nan("")},
    };
    for (const Case& c : cases) {
        const GeodesicCentroid centroid = geodesicCentroid(c.set.points());
        long double x = 0, y = 0, z = 0, total = 0;
        for (std::size_t i = 0; i < c.set.longitude.size(); ++i) {
            double px, py, pz;
            GeographicLib::Geocentric::WGS84().Forward(c.set.latitude[i], c.set.longitude[i], 0, px, py, pz);
            x += c.set.w(i) * static_cast<long double>(px);
            y += c.set.w(i) * static_cast<long double>(py);
            z += c.set.w(i) * static_cast<long double>(pz);
            total += c.set.w(i);
        }
        // The mean is at the depth below the point along the normal there.
        double nx, ny, nz;
        GeographicLib::Geocentric::WGS84().Forward(centroid.point.latitude, centroid.point.longitude, -centroid.depth, nx, ny, nz);
        EXPECT_LE(std::hypot(std::hypot(nx - static_cast<double>(x / total), ny - static_cast<double>(y / total)),
                             nz - static_cast<double>(z / total)),
                  1e-7)
            << c.name;
        if (!std::isnan(c.depth)) {
            EXPECT_NEAR(centroid.depth, c.depth, 1e-7) << c.name;
        }
        EXPECT_GE(centroid.depth, 0) << c.name;
    }
}

TEST(GeodesicExtremes, LatitudesAndTheShortestIntervalOfLongitudes) {
    struct Case {
        const char* name;
        std::vector<double> longitude, latitude;
        double south, north, west, east, width;
        bool across;
    };
    const std::vector<Case> cases = {
        {"one point", {9.19}, {45.46}, 45.46, 45.46, 9.19, 9.19, 0, false},
        {"a plain interval", {10, 20, 12.5}, {1, -2, 3}, -2, 3, 10, 20, 10, false},
        {"across the 180th meridian", {179, -179, 178.5}, {1, 2, 3}, 1, 3, 178.5, -179, 2.5, true},
        {"given beyond 180 and below -180", {190, -190, 540}, {0, 0, 0}, 0, 0, 170, -170, 20, true},
        {"ending at the 180th meridian", {-180, 170}, {5, 6}, 5, 6, 170, 180, 10, false},
        {"equal gaps keep the interval off the 180th meridian", {0, 120, 240}, {0, 0, 0}, 0, 0, -120, 120, 240, false},
        {"a point at the pole has every longitude", {10, 20, -150}, {0, 0, 90}, 0, 90, 10, 20, 10, false},
        {"only poles", {25, -40}, {90, -90}, -90, 90, 25, 25, 0, false},
    };
    for (const Case& c : cases) {
        const GeographicExtremes e = geodesicExtremes({c.longitude, c.latitude, {}});
        EXPECT_EQ(e.south, c.south) << c.name;
        EXPECT_EQ(e.north, c.north) << c.name;
        EXPECT_EQ(e.west, c.west) << c.name;
        EXPECT_EQ(e.east, c.east) << c.name;
        EXPECT_DOUBLE_EQ(e.width, c.width) << c.name;
        EXPECT_EQ(e.acrossAntimeridian, c.across) << c.name;
    }
}

}  // namespace
}  // namespace centroide
