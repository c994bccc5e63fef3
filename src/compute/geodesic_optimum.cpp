#include "compute/geodesic_optimum.h"

#include <GeographicLib/AzimuthalEquidistant.hpp>
#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/Math.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/program_error.h"
#include "compute/eigen_bound.h"
#include "compute/exact_line.h"
#include "compute/optimum.h"
#include "compute/optimum_pass.h"
#include "compute/rounding.h"

// The proof of the narrow bracket and of the radius: geodesic convexity.
//
// The WGS84 ellipsoid's Gaussian curvature K lies between K_min = b^2 / a^4 (at the poles) and
// K_max = 1 / b^2 (on the equator), b = a (1 - f) the semi-minor axis; write k = 1 / b (the
// proofs use a k a little larger, which only weakens each bound). Three facts carry the proof.
// (a) Klingenberg: a closed orientable surface with 0 < K <= K_max has injectivity radius at
//     least pi / k (19970 km). Two points closer than that have one shortest geodesic, and the
//     distance from a point is smooth away from it within that distance.
// (b) Rauch, for the Hessian: along a geodesic from p the reduced length m (m(0) = 0, m'(0) = 1,
//     m'' + K m = 0) has m'/m >= k cot(k s) for s < pi / k. The distance from p has Hessian
//     (m'/m)(I - u u') at distance s (u the direction of the geodesic), so it is >= 0 within
//     pi / (2k) of p: the distance from p is convex along every geodesic that stays within
//     pi / (2k) of it (through p itself it is |t - t0|). GeographicLib gives m'/m as M12 / m12.
// (c) Rauch, for hinges: from x, let a shortest geodesic of length L leave in direction v and
//     the shortest one to p (length d) leave at the angle theta from v, with d + L < pi / (2k).
//     Its end y is at least as far from p as on the sphere of curvature K_max: d(y, p) >=
//     l(d, L, theta), cos(k l) = cos(k d) cos(k L) + sin(k d) sin(k L) cos(theta). (The
//     shortest path from y to p stays within d + L of x; lifted to the tangent plane at x and
//     laid on that sphere by its own exponential map, it is no longer, by Rauch, and it joins
//     the two ends of the sphere's hinge, so it is at least their distance.)
// On that sphere, along the great circle, sin(k l) sin(beta) = sin(k d) sin(theta) (beta the
// angle at the moving end: both are the sine of the distance from p to the circle), so
// l'' = k cot(k l) sin^2(beta) = k sin^2(k d) sin^2(theta) cos(k l) / sin^3(k l), which falls as
// l grows on (0, pi / (2k)); with l <= d + L, for every L' <= L:
//     l(d, L', theta) >= d - L' cos(theta) + (L'^2 / 2) sin^2(theta) h(d, L),
//     h(d, L) = k sin^2(k d) cos(k (d + L)) / sin^3(k (d + L)),   h(d, 0) = k cot(k d);
// and h(d, L) / h(d, 0) = [sin(k d) / sin(k (d + L))]^3 cos(k (d + L)) / cos(k d) is at least
// rho(L) = [sin(k dmin) / sin(k (dmin + L))]^3 cos(k (dmax + L)) / cos(k dmax) for every d in
// [dmin, dmax] (the first factor rises with d, the second falls).
//
// At the position x: T the weighted sum of the distances, W the total weight, g the weighted
// sum of the unit vectors towards the away points (from the azimuths), C = sum w k cot(k d)
// (I - u u') over them, c0 <= its smallest eigenvalue, P >= |g| less the weight held at x.
// 1. Where the minimiser is: T(y) >= sum w |d(x, y) - d_i| >= W d(x, y) - T(x) (the triangle
//    inequality), so every minimiser is within L0 = 2 T(x) / W of x. This holds everywhere;
//    it is the radius where nothing better is proved.
// 2. When every point is within D of x and D + L0 < pi / (2k), along every shortest geodesic
//    from x of length up to L0 every distance, so T, is convex (b), and (c) holds along it.
// 3. There, at distance L <= r: T(y) >= T(x) - L P + (L^2 / 2) rho(r) c0 - e. The away points
//    add (c) summed; points at x add exactly L each; near points (within a micrometre) at least
//    L less twice their distance: they hold the position as if at it, with that slack e.
// 4. Radius: at the least r with (r^2 / 2) rho(r) c0 - r P - e > 0, T(y) > T(x) all round the
//    geodesic circle of radius r; by convexity along each geodesic T stays above T(x) beyond it,
//    out to L0, and 1 leaves nothing further: every minimiser is within r.
// 5. Bracket: T(x*) >= T(x) - max over L <= r of [L P - (L^2 / 2) rho(r) c0] - e.
// The library's accuracy is counted in: each distance within 15 nm (its documented accuracy),
// each azimuth within the angle that moves the far end by 15 nm, 15 nm / m12, with m12 >=
// sin(k d) / k >= (2 / pi) d by (b); a direction thus within (pi / 2) 15 nm / d of its true one.
//
// Where 2 fails (a point near the antipode of another, points spread over more than a
// hemisphere, or a far point that 1 cannot exclude), the bracket rests on chords instead: a
// chord is never longer than its geodesic, so the least sum of chords over all of space (the
// optimum in 3-D of the Earth-centred coordinates, proved as in the plane) is below the least
// geodesic sum; the radius is then L0.
//
// The iteration, which needs no proof, works in the azimuthal equidistant plane about its
// position (each point at its distance and azimuth from it), where the sum of planar distances
// matches the geodesic sum to first order at the centre; a quadratic term, the points'
// differences of curvature there (M12 / m12 - 1 / d across each direction), matches it to second
// order, so the minimiser of that planar model is within about (D / R) e^2 / R of the geodesic
// median when the centre is e from it. It starts from the same scheme on the sphere (the
// latitude and longitude taken as spherical, a few dozen nanoseconds a point) on a sample, whose
// median lies within about the flattening times the set's size of the geodesic one, and the
// sample's size within D / 32. A geodesic costs about a microsecond: a set of up to 2^12
// points takes the plane from full passes of geodesics, two of them usually (the second
// proves); a larger one from the sphere's plane corrected to the ellipsoid's by a polynomial
// fitted to a few hundred geodesics, which gives the ellipsoid's plane to a few nanometres at a
// few dozen nanoseconds a point, so that its only full pass is the proving one.

namespace centroide {

namespace {

using rounding::kUnit;

double up(double x, double k) { return rounding::roundedUp(x, k); }
double down(double x, double k) { return rounding::roundedDown(x, k); }

/// The library's documented accuracy of a distance on WGS84, and of the far end's position
/// through the azimuth: 15 nm.
constexpr double kLibraryError = 15e-9;
/// 1 / k: a little below the semi-minor axis b = 6356752.314 m, so that k >= 1 / b.
constexpr double kCurvatureRadius = 6356752.0;
constexpr double kCurvatureRoot = 1 / kCurvatureRadius;  // rounded: any k >= 1 / b will do
/// The reach of convexity, pi / (2k), kept 1.3 % short of it (9853 km): there tan(k s) <= 48,
/// so that cos(k s), cot(k s) and their ratios are known to a few hundred units.
constexpr double kConvexReach = 1.55 * kCurvatureRadius;
/// 1 / sqrt(K_min) = a^2 / b = 6399593.626 m, the radius of the sphere of the least curvature
/// (at the poles), rounded up, which only makes its bound of each curvature higher.
constexpr double kFlattestRadius = 6399594.0;
/// Points nearer the position than this (but not at it) are not trusted for direction: they
/// hold the position as if at it, less twice their distance of slack.
constexpr double kNear = 0x1p-20;  // about a micrometre
/// The full geodesic passes over a set at most (each a microsecond a point) where the plane
/// comes from them: up to four when the radius is not yet narrow, two over a set beyond
/// kLargeSet (which takes them only where the corrected sphere fails: points far round the Earth).
constexpr int kMostGeodesicPasses = 4;
constexpr std::size_t kLargeSet = std::size_t{1} << 17;
/// The sphere's first iterations run on every s-th point, about this many.
constexpr std::size_t kSampleSize = 1024;
/// Of the points' weighted harmonic mean distance, as the plane's optimum wants it; never
/// below what 15 nm per distance can prove.
constexpr double kWantedRadius = 2e-9;
constexpr double kLeastWantedRadius = 1e-7;
/// Each Earth-centred coordinate as computed (a few operations on libm's sines, each within an
/// ulp) within 32 units of the equatorial radius of the exact one: 2.3e-8 m.
constexpr double kEcefError = 32 * kUnit * 6378137.0;

const GeographicLib::Geodesic& earth() { return GeographicLib::Geodesic::WGS84(); }

constexpr unsigned kFullInverse = GeographicLib::Geodesic::DISTANCE | GeographicLib::Geodesic::AZIMUTH |
                                  GeographicLib::Geodesic::REDUCEDLENGTH | GeographicLib::Geodesic::GEODESICSCALE;

/// A longitude reduced to [-180, 180) exactly (the remainder is exact), without a negative zero.
double reducedLongitude(double longitude) {
    double r = std::remainder(longitude, 360.0);
    if (r == 180) r = -180;
    return r == 0 ? 0.0 : r;
}

/// The exact sign of the sum of a few doubles (no overflow on the way): the terms grown into a
/// nonoverlapping expansion by two-sums (Shewchuk's Grow-Expansion), whose largest nonzero
/// component has the sum's sign.
template <std::size_t N>
int exactSign(const double (&terms)[N]) {
    double expansion[N] = {};
    std::size_t size = 0;
    for (const double t : terms) {
        double q = t;
        for (std::size_t k = 0; k < size; ++k) rounding::twoSum(q, expansion[k], q, expansion[k]);
        expansion[size++] = q;
    }
    for (std::size_t k = size; k-- > 0;) {
        if (expansion[k] != 0) return expansion[k] > 0 ? 1 : -1;
    }
    return 0;
}

/// The same position: the same latitude and, away from a pole, the same longitude reduced.
bool samePosition(double latitude1, double longitude1, double latitude2, double longitude2) {
    if (latitude1 != latitude2) return false;
    return std::fabs(latitude1) == 90 || reducedLongitude(longitude1) == reducedLongitude(longitude2);
}

/// The points as the passes read them. Weights are multiplied by the power of two that brings
/// the largest to [1, 2) (exact unless a product falls below the normal range, which is
/// counted as slack): every sum is then finite, and multiplied back at the end.
struct Problem {
    const double* longitude = nullptr;
    const double* latitude = nullptr;
    const double* weights = nullptr;  // as given; null: every weight 1
    std::size_t count = 0;
    int weightExponent = 0;
    double weightScale = 1;
    double totalLow = 0, totalHigh = 0;  // of the scaled weights
    /// The scaled weights' rounding errors summed (each below 2^-1074): every sum of weights,
    /// and every sum of weights times a unit vector, moves by at most this.
    double weightSlack = 0;

    double weight(std::size_t i) const { return weights != nullptr ? weights[i] * weightScale : 1.0; }
    bool at(std::size_t i, const GeographicPosition& p) const { return samePosition(latitude[i], longitude[i], p.latitude, p.longitude); }
    GeographicPosition position(std::size_t i) const { return {reducedLongitude(longitude[i]), latitude[i]}; }
};

Problem problemOf(const GeographicPoints& points) {
    const std::size_t n = points.longitude.size();
    if (n == 0 || points.latitude.size() != n || (!points.weight.empty() && points.weight.size() != n)) {
        raiseError(error::kIllegalCall);
    }
    Problem problem;
    problem.longitude = points.longitude.data();
    problem.latitude = points.latitude.data();
    problem.weights = points.weight.empty() ? nullptr : points.weight.data();
    problem.count = n;
    double heaviest = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Written so that NaN fails each test.
        if (!(std::fabs(points.latitude[i]) <= 90) || !std::isfinite(points.longitude[i])) raiseError(error::kIllegalCall);
        if (problem.weights != nullptr) {
            const double w = problem.weights[i];
            if (!(w > 0) || !std::isfinite(w)) raiseError(error::kIllegalCall);
            heaviest = std::max(heaviest, w);
        }
    }
    if (problem.weights == nullptr) {
        // Every partial sum of ones below 2^53 is exact.
        problem.totalLow = problem.totalHigh = static_cast<double>(n);
        return problem;
    }
    problem.weightExponent = std::clamp(-std::ilogb(heaviest), -1022, 1023);
    problem.weightScale = std::ldexp(1.0, problem.weightExponent);
    double total = 0;
    std::size_t rounded = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = problem.weight(i);
        rounded += std::ldexp(w, -problem.weightExponent) == problem.weights[i] ? 0 : 1;
        total += w;
    }
    problem.weightSlack = static_cast<double>(rounded) * 0x1p-1074;
    // Positive terms: the plain sum is within (n - 1) u of the sum of the scaled weights.
    const double k = static_cast<double>(n) + 2;
    problem.totalHigh = up(up(total, k) + problem.weightSlack, 1);
    problem.totalLow = std::max(0.0, down(down(total, k) - problem.weightSlack, 1));
    return problem;
}

using rounding::scaledDown;
using rounding::scaledUp;

// --- The proofs' pieces.

/// A lower bound of k cot(k d), the curvature of the distance from a point at distance up to d
/// (b), for d < kConvexReach, without a tangent: x cot x = 1 - sum 2 zeta(2j) (x / pi)^(2j)
/// over j >= 1, whose first term is x^2 / 3 and the rest at most 2 zeta(4) q^2 / (1 - q),
/// q = (x / pi)^2; x taken a unit high (the bound falls as x grows). What is left is at least
/// 0.03 of 1 / d, each of the few operations within a unit of 1: 256 units cover them.
double curvatureBound(double d) {
    const double x = up(kCurvatureRoot * d, 1);
    const double q = up(x * x * 0.10132118364233779, 3);                     // 1 / pi^2, rounded up
    const double tail = up(2.1646464674222763 * q * q / down(1 - q, 1), 4);  // 2 zeta(4) = pi^4 / 45, rounded up
    const double share = 1 - up(x * x / 3, 2) - tail;
    return share > 0 ? down(share / d, 256) : 0;
}

/// rho(L) rounded down, for dmin <= dmax, dmax + L < kConvexReach: each sine within a few units
/// of its own, each cosine within 1.55 tan(1.55) = 75 times its argument's few units.
double curvatureShare(double L, double dmin, double dmax) {
    const double k = kCurvatureRoot;
    const double ratio = std::sin(k * dmin) / std::sin(k * (dmin + L));
    const double share = ratio * ratio * ratio * (std::cos(k * (dmax + L)) / std::cos(k * dmax));
    return down(share, 1024);
}

/// What a pass proves, before the bracket and the radius are drawn from it.
struct SiteSums {
    double lowSum = 0, highSum = 0;  // the sum at the position
    double pull = 0;                 // P: the pull less what holds the position (<= 0: held)
    double slack = 0;                // e: the near points' twice their distance
    double curvature = 0;            // c0
    double dmin = 0, dmax = 0;       // the curvature's points' least, and every point's greatest, distance
};

/// The radius and the lower bound of the minimum (steps 1 to 5). The radius is the least r
/// found with (r^2 / 2) rho(r) c0 - r P - e > 0, tried at r = (P + sqrt(P^2 + 2 a e)) / a with
/// a = rho(r) c0 from the last try (rho falls slowly: a try or two), else L0.
void drawBounds(const SiteSums& s, double L0, bool convex, double& radius, double& lower) {
    radius = L0;
    lower = 0;
    if (!convex) return;
    double a = s.curvature;
    if (s.pull < 0) {
        radius = s.slack == 0 ? 0 : std::min(L0, up(s.slack / down(-s.pull, 0), 1));
    } else if (a > 0) {
        double r = 0;
        for (int tries = 0; tries < 12; ++tries) {
            const double root = up(std::sqrt(up(up(s.pull * s.pull, 1) + up(2 * a * s.slack, 2), 1)), 1);
            const double need = up(up(s.pull + root, 1) / a, 1);
            if (need == 0) {
                radius = 0;  // no pull and no slack: T(y) - T(x) >= (L^2 / 2) rho(L) c0 > 0
                break;
            }
            if (tries > 0 && need < r) {
                radius = r;
                break;
            }
            r = up(need * (1 + 0x1p-10), 1);
            if (!(r < L0)) break;
            a = down(s.curvature * curvatureShare(r, s.dmin, s.dmax), 1);
            if (!(a > 0)) break;
        }
    }
    // The drop: max over L <= radius of L P - (L^2 / 2) a, a = rho(radius) c0 (0 when unknown).
    double drop = 0;
    if (s.pull > 0) {
        const double aR = radius < L0 && s.curvature > 0 ? down(s.curvature * curvatureShare(radius, s.dmin, s.dmax), 1) : 0;
        drop = aR > 0 && s.pull <= aR * radius ? up(up(s.pull * s.pull, 1) / down(2 * aR, 0), 1) : up(s.pull * radius, 1);
    }
    const double bound = down(down(s.lowSum - drop, 1) - s.slack, 1);
    lower = bound > 0 ? bound : 0;
}

// --- The passes.

/// The points at their distances and azimuths from a centre, in the azimuthal equidistant plane
/// about it (x east, y north), and the quadratic term y' B y / 2 that matches the sum's second
/// derivatives there.
struct PlaneData {
    std::vector<double> x, y;
    double b[3] = {0, 0, 0};  // B: xx, xy, yy
};

/// One point's share of B: w (curvature - 1 / d) (I - u u'), u = (east, north) a unit vector.
/// The curvature is the model's; a term is kept convex (at least half the plane's 1 / d), so
/// that the model has a minimiser, which far points beyond a quarter meridian would spoil.
void addCurvature(PlaneData& plane, double w, double curvature, double d, double east, double north) {
    const double beta = std::max(curvature, 0.5 / d) - 1 / d;
    plane.b[0] += w * beta * north * north;
    plane.b[1] -= w * beta * east * north;
    plane.b[2] += w * beta * east * east;
}

/// The full pass: every geodesic from `at`, with what the proofs need, and the plane data for
/// the next step.
struct GeodesicSite {
    GeographicPosition at;
    SiteSums sums;
    double radius = 0, lower = 0;
    bool convex = false;
    double harmonic = 0;  // the weighted harmonic mean distance (the wanted radius's scale)
};

/// The curvature matrix C of step 3 over some of the away points, and what bounds its error.
/// Two are kept: one of every direction trusted to a quarter radian, and one of those trusted
/// to a millionth, without the points a few centimetres from the position whose direction's
/// error (15 nm over their distance) times their large curvature could hide the others'.
struct CurvatureSums {
    double limit;  // the largest direction error taken
    rounding::CompensatedSum xx, xy, yy;
    double entryError = 0, size = 0, dmin = std::numeric_limits<double>::infinity();

    explicit CurvatureSums(double directionLimit) : limit(directionLimit) {}
    /// The exact entries with the true direction differ by at most w kappa (2 delta + delta^2).
    void add(double wk, double east, double north, double delta, double low) {
        if (delta > limit) return;
        xx.addProduct(wk, north * north);
        xy.addProduct(-wk, east * north);
        yy.addProduct(wk, east * east);
        entryError += wk * (2.25 * delta + 16 * kUnit);
        size += wk;
        dmin = std::min(dmin, low);
    }
    /// c0: the entries' own rounding is the compensated sums' (2 + n^2 u) u of the sizes, each
    /// product w kappa within a unit, each square of a sine within three; the rounded weights
    /// add at most their slack times kappa <= 1 / d <= 2^21.
    double bound(double nd, double sumRounding, double weightSlack) const {
        if (!(size > 0)) return 0;
        const double h[3][3] = {{xx.value(), xy.value(), 0}, {xy.value(), yy.value(), 0}, {0, 0, 0}};
        const double error = up(up(entryError, nd + 2) + up(up(size, nd + 2) * (sumRounding + 8) * kUnit, 1) + weightSlack * 0x1p21, 1);
        return smallestEigenvalueBound(h, 2, error);
    }
};

GeodesicSite geodesicPass(const Problem& problem, const GeographicPosition& at, PlaneData* plane) {
    const GeographicLib::Geodesic& geodesic = earth();
    const std::size_t n = problem.count;
    if (plane != nullptr) {
        plane->x.assign(n, 0);
        plane->y.assign(n, 0);
        plane->b[0] = plane->b[1] = plane->b[2] = 0;
    }
    // The reduced length and the geodesic scale only where the plane model is wanted.
    const unsigned mask = plane != nullptr ? kFullInverse : GeographicLib::Geodesic::DISTANCE | GeographicLib::Geodesic::AZIMUTH;
    constexpr double kRadian = 0.017453292519943295;  // pi / 180
    rounding::CompensatedSum sum, gx, gy;
    CurvatureSums coarse(0.25), fine(0x1p-20);
    double directionError = 0, heldWeight = 0, nearSlack = 0, awayWeight = 0;
    double dmax = 0, inverseDistances = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = problem.weight(i);
        if (problem.at(i, at)) {
            heldWeight += w;  // exactly at the position: its distance is 0
            continue;
        }
        double s, azimuth, backAzimuth, m12 = 0, M12 = 0, M21, S12;
        geodesic.GenInverse(at.latitude, at.longitude, problem.latitude[i], problem.longitude[i], mask, s, azimuth, backAzimuth, m12, M12,
                            M21, S12);
        // The azimuth in radians within 2 units of pi of the library's, and glibc's sine and
        // cosine within an ulp: the unit vector within 16 units of the library's direction.
        const double east = std::sin(azimuth * kRadian), north = std::cos(azimuth * kRadian);
        sum.addProduct(w, s);
        if (plane != nullptr) {
            plane->x[i] = s * east;
            plane->y[i] = s * north;
        }
        const double high = s + kLibraryError;
        dmax = std::max(dmax, high);
        if (s < kNear) {
            heldWeight += w;
            nearSlack += w * high;
            continue;
        }
        awayWeight += w;
        gx.addProduct(w, east);
        gy.addProduct(w, north);
        const double low = s - kLibraryError;  // > 0: s is at least a micrometre
        // The direction's error: the azimuth's, (pi / 2) 15 nm / d within the reach, and the
        // sine and cosine's; beyond the reach not trusted at all.
        const double delta = high < kConvexReach ? std::min(2.0, 1.6 * kLibraryError / low + 16 * kUnit) : 2.0;
        directionError += w * delta;
        // The model's curvature across the geodesic, M12 / m12, held below the flattest sphere's
        // (K >= K_min bounds it from above by k' cot(k' d) <= (1 - (k' d)^2 / 3) / d).
        double model = 0;
        if (plane != nullptr) {
            const double flattest = s / kFlattestRadius;
            model = m12 != 0 ? std::min(M12 / m12, (1 - flattest * flattest / 3) / s) : 1 / s;
        }
        if (delta <= coarse.limit) {
            const double kappa = curvatureBound(high);
            coarse.add(w * kappa, east, north, delta, low);
            fine.add(w * kappa, east, north, delta, low);
            inverseDistances += w / s;
            // And above the sphere's of the largest curvature.
            if (plane != nullptr) addCurvature(*plane, w, std::max(model, kappa), s, east, north);
        } else if (plane != nullptr) {
            addCurvature(*plane, w, model, s, east, north);
        }
    }

    GeodesicSite site;
    site.at = at;
    SiteSums& s = site.sums;
    const double nd = static_cast<double>(n);
    // Compensated sums of positive terms: within (2 + n^2 u) u of themselves; each distance
    // within 15 nm; a subnormal product (a weight so light) within 2^-1074 more.
    const double sumRounding = 3 + nd * nd * kUnit;
    const double libraryShare = up(problem.totalHigh * kLibraryError, 1) + nd * 0x1p-1074;
    const double weightShare = up(problem.weightSlack * up(dmax, 0), 1);
    const double S = sum.value();
    s.highSum = up(up(S, sumRounding) + up(libraryShare + weightShare, 1), 1);
    s.lowSum = std::max(0.0, down(down(S, sumRounding) - up(libraryShare + weightShare, 1), 1));
    const double gX = gx.value(), gY = gy.value();
    const double g = up(std::sqrt(gX * gX + gY * gY), 4);
    // The pull's error: the directions', the two compensated sums' (2u of the weight and n^2 u^2
    // more each, sqrt(2) of them in the norm), and the rounded weights'.
    const double gradientError =
        up(up(directionError, nd + 2) + up(2 * sumRounding * kUnit * up(awayWeight, nd + 2), 1) + 2 * problem.weightSlack, 2);
    const double pulled = up(g + gradientError, 1), held = down(heldWeight, nd + 2);
    s.pull = pulled > held ? up(pulled - held, 0) : -down(held - pulled, 0);
    s.slack = nearSlack == 0 ? 0 : up(2 * up(nearSlack, nd + 2), 0);
    s.dmax = dmax;
    const double L0 = up(2 * s.highSum / problem.totalLow, 2);
    site.convex = std::isfinite(L0) && up(dmax + L0, 1) < kConvexReach;
    // Each matrix proves its own radius and bound: the smaller radius is kept, the larger bound.
    bool first = true;
    for (const CurvatureSums* c : {&coarse, &fine}) {
        SiteSums trial = s;
        trial.curvature = c->bound(nd, sumRounding, problem.weightSlack);
        trial.dmin = c->dmin;
        double radius, lower;
        drawBounds(trial, L0, site.convex, radius, lower);
        if (first || radius < site.radius) {
            site.radius = radius;
            site.sums = trial;
        }
        site.lower = first ? lower : std::max(site.lower, lower);
        first = false;
    }
    const double harmonic = inverseDistances > 0 ? awayWeight / inverseDistances : dmax;
    site.harmonic = std::min(dmax, harmonic);
    return site;
}

/// The plain bracket of the sum at a position: distances only.
void sumAt(const Problem& problem, const GeographicPosition& at, double& low, double& high) {
    const GeographicLib::Geodesic& geodesic = earth();
    rounding::CompensatedSum sum;
    double dmax = 0;
    for (std::size_t i = 0; i < problem.count; ++i) {
        if (problem.at(i, at)) continue;
        double s, azimuth, backAzimuth, m12, M12, M21, S12;
        // With the azimuths the library takes its quicker path.
        geodesic.GenInverse(at.latitude, at.longitude, problem.latitude[i], problem.longitude[i],
                            GeographicLib::Geodesic::DISTANCE | GeographicLib::Geodesic::AZIMUTH, s, azimuth, backAzimuth, m12, M12, M21,
                            S12);
        sum.addProduct(problem.weight(i), s);
        dmax = std::max(dmax, s + kLibraryError);
    }
    const double nd = static_cast<double>(problem.count);
    const double sumRounding = 3 + nd * nd * kUnit;
    const double share = up(up(problem.totalHigh * kLibraryError, 1) + nd * 0x1p-1074 + up(problem.weightSlack * dmax, 1), 1);
    high = up(up(sum.value(), sumRounding) + share, 1);
    low = std::max(0.0, down(down(sum.value(), sumRounding) - share, 1));
}

/// The unit vector of a latitude and longitude taken as spherical, and the east and north
/// vectors there (defined at the poles too, by the longitude).
struct SphereFrame {
    double c[3], east[3], north[3];
};

SphereFrame frameAt(const GeographicPosition& at) {
    double sp, cp, sl, cl;
    GeographicLib::Math::sincosd(at.latitude, sp, cp);
    GeographicLib::Math::sincosd(at.longitude, sl, cl);
    return {{cp * cl, cp * sl, sp}, {-sl, cl, 0}, {-sp * cl, -sp * sl, cp}};
}

/// The points `index[j]` (j < count) at their spherical distances and azimuths from `at` on the
/// sphere of `radius`, with the sphere's B ((cot - 1 / d) across each direction, per radius);
/// their weighted sum in radians.
double spherePass(const Problem& problem, const std::vector<std::size_t>& index, const GeographicPosition& at, double radius,
                  PlaneData& plane) {
    constexpr double kRadian = 0.017453292519943295;
    const SphereFrame f = frameAt(at);
    const std::size_t m = index.size();
    plane.x.assign(m, 0);
    plane.y.assign(m, 0);
    plane.b[0] = plane.b[1] = plane.b[2] = 0;
    double sum = 0;
    for (std::size_t j = 0; j < m; ++j) {
        const std::size_t i = index[j];
        // In radians directly: the sphere's pass needs no exactness.
        const double phi = problem.latitude[i] * kRadian, lambda = problem.longitude[i] * kRadian;
        const double cp = std::cos(phi);
        const double p[3] = {cp * std::cos(lambda), cp * std::sin(lambda), std::sin(phi)};
        const double along = f.c[0] * p[0] + f.c[1] * p[1] + f.c[2] * p[2];
        const double e = f.east[0] * p[0] + f.east[1] * p[1];
        const double nn = f.north[0] * p[0] + f.north[1] * p[1] + f.north[2] * p[2];
        const double across = std::sqrt(e * e + nn * nn);
        if (across == 0) continue;  // at the centre (or its antipode: no direction)
        const double theta = std::atan2(across, along);
        const double w = problem.weight(i);
        sum += w * theta;
        plane.x[j] = radius * theta * e / across;
        plane.y[j] = radius * theta * nn / across;
        addCurvature(plane, w, along / across / radius, radius * theta, e / across, nn / across);
    }
    return sum;
}

/// Where the plane's model has its minimiser: a point y of the plane, or data point `point`.
struct PlaneMove {
    double y[2] = {0, 0};
    std::size_t point = 0;
    bool atPoint = false;
    int passes = 0;
};

/// Newton's method on sum w |y - q| + y' B y / 2 from the centre, a line search judging each
/// trial by the change of the sum taken as a sum of the changes of the distances (no
/// cancellation), the nearest data point tried when the step reaches it.
PlaneMove planeSolve(const PlaneData& plane, const double* weights, double weightScale, double totalWeight, PassKernel kernel) {
    const std::size_t n = plane.x.size();
    PassInput input;
    input.x = plane.x.data();
    input.y = plane.y.data();
    input.weight = weights;
    input.weightScale = weightScale;
    input.count = n;
    const double* B = plane.b;
    PlaneMove out;
    const auto passAt = [&](const double at[2]) {
        input.at[0] = at[0];
        input.at[1] = at[1];
        ++out.passes;
        return optimumPass(input, kernel);
    };
    const auto gradientAt = [&](const PassSums& s, const double at[2], double g[2]) {
        g[0] = s.gradient[0] + B[0] * at[0] + B[1] * at[1];
        g[1] = s.gradient[1] + B[1] * at[0] + B[2] * at[1];
        return std::hypot(g[0], g[1]);
    };
    const auto indexAt = [&](const double at[2]) {
        std::size_t j = 0;
        while (j < n && !(plane.x[j] == at[0] && plane.y[j] == at[1])) ++j;
        return j;
    };
    double y[2] = {0, 0};
    PassSums s = passAt(y);
    std::size_t tried = n;
    for (int iteration = 0; iteration < 50; ++iteration) {
        double g[2];
        const double pull = gradientAt(s, y, g);
        if (s.coincident > 0 && pull <= s.coincident) {
            out.point = indexAt(y);
            out.atPoint = out.point < n;
            break;
        }
        double h[3] = {s.q - s.s[0] + B[0], -s.s[3] + B[1], s.q - s.s[1] + B[2]};
        double step[2];
        const double det = h[0] * h[2] - h[1] * h[1];
        if (s.coincident > 0) {
            // From a data point only directions close to -g lower the sum: Newton along -g.
            const double curvature = (g[0] * (h[0] * g[0] + h[1] * g[1]) + g[1] * (h[1] * g[0] + h[2] * g[1])) / (pull * pull);
            const double length = curvature > 0 ? (pull - s.coincident) / curvature : (pull - s.coincident) / (s.q + 1e-300);
            step[0] = -length * g[0] / pull;
            step[1] = -length * g[1] / pull;
        } else if (h[0] > 0 && det > 1e-12 * h[0] * h[2]) {
            step[0] = -(h[2] * g[0] - h[1] * g[1]) / det;
            step[1] = -(h[0] * g[1] - h[1] * g[0]) / det;
        } else {
            const double q = s.q > 0 ? s.q : 1;  // Weiszfeld's step
            step[0] = -g[0] / q;
            step[1] = -g[1] / q;
        }
        const double length = std::hypot(step[0], step[1]);
        if (!(length > 0) || !std::isfinite(length)) break;
        // The change of the model from y to a trial, and whether it is a fall beyond its
        // rounding (-1), within it (0) or a rise (1).
        const auto judge = [&](const double trial[2]) {
            const double dx = trial[0] - y[0], dy = trial[1] - y[1];
            input.at[0] = y[0];
            input.at[1] = y[1];
            const double to[3] = {trial[0], trial[1], 0};  // the pass reads three coordinates
            const ChangeSums change = sumChange(input, to, kernel);
            ++out.passes;
            const double sx = trial[0] + y[0], sy = trial[1] + y[1];
            const double quadratic = 0.5 * (dx * (B[0] * sx + B[1] * sy) + dy * (B[1] * sx + B[2] * sy));
            const double moved = std::hypot(dx, dy);
            const double error =
                4 * 40 * kUnit * (change.size + totalWeight * moved) +
                8 * kUnit * (std::fabs(B[0]) + 2 * std::fabs(B[1]) + std::fabs(B[2])) * moved * (std::fabs(sx) + std::fabs(sy));
            const double total = change.change + quadratic;
            return total < -error ? -1 : (total <= error ? 0 : 1);
        };
        // A data point nearer than the step may be the minimiser, which Newton only creeps to;
        // or, not held, a point the iterate is caught beside, bouncing across it: from the point
        // itself the step is along the others' pull (Vardi and Zhang's), which Newton's beside it
        // cannot find.
        const std::size_t j = s.nearest;
        if (j < n && s.coincident == 0 && j != tried && std::hypot(plane.x[j] - y[0], plane.y[j] - y[1]) <= 2 * length) {
            tried = j;
            const double q[2] = {plane.x[j], plane.y[j]};
            const PassSums t = passAt(q);
            double gq[2];
            if (gradientAt(t, q, gq) <= t.coincident) {
                y[0] = q[0];
                y[1] = q[1];
                out.point = j;
                out.atPoint = true;
                break;
            }
            if (judge(q) <= 0) {
                y[0] = q[0];
                y[1] = q[1];
                s = t;
                continue;
            }
        }
        bool moved = false;
        double fraction = 1;
        for (int trials = 0; trials < 40 && !moved; ++trials, fraction *= 0.5) {
            const double trial[2] = {y[0] + fraction * step[0], y[1] + fraction * step[1]};
            if (trial[0] == y[0] && trial[1] == y[1]) break;
            if (judge(trial) < 0) {
                y[0] = trial[0];
                y[1] = trial[1];
                s = passAt(y);
                moved = true;
            } else if (fraction == 1) {
                // Newton's convergence shows in the pull where the sums cannot show a fall.
                const PassSums t = passAt(trial);
                double gt[2];
                if (gradientAt(t, trial, gt) < 0.5 * pull && t.coincident == 0) {
                    y[0] = trial[0];
                    y[1] = trial[1];
                    s = t;
                    moved = true;
                }
            }
        }
        if (!moved) break;
        const double scale = s.q > 0 ? totalWeight / s.q : 1;
        if (fraction * 2 * length <= 1e-14 * scale) break;  // as close as double shows
    }
    out.y[0] = y[0];
    out.y[1] = y[1];
    return out;
}

GeographicPosition moveOnSphere(const GeographicPosition& at, const double y[2]) {
    const double L = std::hypot(y[0], y[1]);
    if (L == 0) return at;
    const SphereFrame f = frameAt(at);
    const double c = std::cos(L), s = std::sin(L) / L;
    double v[3];
    for (int k = 0; k < 3; ++k) v[k] = c * f.c[k] + s * (y[0] * f.east[k] + y[1] * f.north[k]);
    return {reducedLongitude(GeographicLib::Math::atan2d(v[1], v[0])), GeographicLib::Math::atan2d(v[2], std::hypot(v[0], v[1]))};
}

GeographicPosition moveOnEllipsoid(const GeographicPosition& at, const double y[2]) {
    const double L = std::hypot(y[0], y[1]);
    if (L == 0) return at;
    double latitude, longitude;
    earth().Direct(at.latitude, at.longitude, GeographicLib::Math::atan2d(y[0], y[1]), L, latitude, longitude);
    return {reducedLongitude(longitude), latitude};
}

/// The weights of the points `index`, as given (the pass multiplies them by the scale).
std::vector<double> weightsOf(const Problem& problem, const std::vector<std::size_t>& index) {
    std::vector<double> w;
    if (problem.weights == nullptr) return w;
    w.reserve(index.size());
    for (const std::size_t i : index) w.push_back(problem.weights[i]);
    return w;
}

/// A start: the sphere's median of about kSampleSize points spread over the set (within about
/// D / sqrt(kSampleSize) of the whole set's), then a step of the sphere on the whole set (its
/// plane model's minimiser is within about (D / R) e^2 / R of the sphere's median when the
/// centre is e from it: metres for a continent).
GeographicPosition sphereStart(const Problem& problem, PassKernel kernel, bool wholeSetStep, int& passes) {
    const std::size_t n = problem.count;
    const std::size_t stride = std::max<std::size_t>(1, n / kSampleSize);
    std::vector<std::size_t> sample;
    for (std::size_t i = 0; i < n; i += stride) sample.push_back(i);
    std::vector<double> sampleWeights = weightsOf(problem, sample);
    const double* w = sampleWeights.empty() ? nullptr : sampleWeights.data();
    double sampleTotal = 0;
    for (const std::size_t i : sample) sampleTotal += problem.weight(i);

    // The weighted mean of the unit vectors, on the sphere; the first point where they cancel.
    double mean[3] = {0, 0, 0};
    for (const std::size_t i : sample) {
        const SphereFrame f = frameAt(problem.position(i));
        for (int k = 0; k < 3; ++k) mean[k] += problem.weight(i) * f.c[k];
    }
    const double size = std::sqrt(mean[0] * mean[0] + mean[1] * mean[1] + mean[2] * mean[2]);
    GeographicPosition at = problem.position(0);
    if (size > 1e-3 * sampleTotal) {
        at = {reducedLongitude(GeographicLib::Math::atan2d(mean[1], mean[0])),
              GeographicLib::Math::atan2d(mean[2], std::hypot(mean[0], mean[1]))};
    }

    PlaneData plane;
    double sum = spherePass(problem, sample, at, 1, plane);
    ++passes;
    for (int iteration = 0; iteration < 12; ++iteration) {
        const PlaneMove move = planeSolve(plane, w, problem.weightScale, sampleTotal, kernel);
        passes += move.passes;
        double y[2] = {move.y[0], move.y[1]};
        bool better = false;
        // A move that does not lower the sphere's sum is halved (the plane model is only local).
        for (int halving = 0; halving < 6 && !better; ++halving) {
            const GeographicPosition next = move.atPoint && halving == 0 ? problem.position(sample[move.point]) : moveOnSphere(at, y);
            PlaneData trial;
            const double trialSum = spherePass(problem, sample, next, 1, trial);
            ++passes;
            if (trialSum <= sum) {
                better = true;
                at = next;
                sum = trialSum;
                plane = std::move(trial);
            }
            y[0] *= 0.5;
            y[1] *= 0.5;
        }
        if (!better || std::hypot(move.y[0], move.y[1]) < 1e-12) break;
    }
    if (stride == 1 || !wholeSetStep) return at;

    std::vector<std::size_t> all(n);
    for (std::size_t i = 0; i < n; ++i) all[i] = i;
    for (int step = 0; step < 1; ++step) {
        spherePass(problem, all, at, 1, plane);
        ++passes;
        const PlaneMove move = planeSolve(plane, problem.weights, problem.weightScale, problem.totalHigh, kernel);
        passes += move.passes;
        at = move.atPoint ? problem.position(move.point) : moveOnSphere(at, move.y);
    }
    return at;
}

/// The sphere's radius for azimuthal equidistant coordinates in metres: any would do, the
/// correction takes up the scale; the Earth's mean radius keeps the correction small.
constexpr double kSphereRadius = 6371008.8;
/// Sets larger than this iterate on the sphere's plane corrected to the ellipsoid's, and spend
/// one pass of full geodesics, the proving one.
constexpr std::size_t kCorrectedSet = std::size_t{1} << 12;

/// The map from the sphere's azimuthal equidistant coordinates about a centre to the
/// ellipsoid's about the same centre (both in metres, the ellipsoid's those of GeographicLib's
/// geodesics) is analytic away from the antipode and close to the identity, and so is
/// gamma = (M12 / m12) d - 1, the ellipsoid's curvature across each direction against the
/// plane's: a polynomial of total degree 8 (a region), 12 (a continent) or 16 (a third of the
/// Earth) in the sphere's coordinates over their largest size, in Chebyshev polynomials, takes
/// up the difference to the library's few nanometres. It is fitted to the exact values at
/// Chebyshev nodes over the square that holds the points, and checked at other points of it.
struct PlaneCorrection {
    int degree = 0;
    double scale = 1;
    std::vector<double> x, y, gamma;  // the coefficients of T_i(u) T_j(v), i + j <= degree, i outer

    std::size_t terms() const { return static_cast<std::size_t>((degree + 1) * (degree + 2) / 2); }
    void basis(double u, double v, double* out) const {
        double tu[17], tv[17];
        tu[0] = tv[0] = 1;
        tu[1] = u;
        tv[1] = v;
        for (int k = 2; k <= degree; ++k) {
            tu[k] = 2 * u * tu[k - 1] - tu[k - 2];
            tv[k] = 2 * v * tv[k - 1] - tv[k - 2];
        }
        for (int i = 0; i <= degree; ++i) {
            for (int j = 0; i + j <= degree; ++j) *out++ = tu[i] * tv[j];
        }
    }
    /// The sphere's coordinates made the ellipsoid's, and gamma there. Four partial sums a
    /// value, so that the additions do not wait on one another.
    void apply(double& px, double& py, double& g) const {
        double b[156] = {};
        basis(px / scale, py / scale, b);
        double dx[4] = {}, dy[4] = {}, dg[4] = {};
        const std::size_t count = terms();
        for (std::size_t k = 0; k < count; k += 4) {
            for (std::size_t l = 0; l < 4; ++l) {
                const double t = k + l < count ? b[k + l] : 0;
                dx[l] += x[k + l] * t;
                dy[l] += y[k + l] * t;
                dg[l] += gamma[k + l] * t;
            }
        }
        px += (dx[0] + dx[1]) + (dx[2] + dx[3]);
        py += (dy[0] + dy[1]) + (dy[2] + dy[3]);
        g = (dg[0] + dg[1]) + (dg[2] + dg[3]);
    }
};

/// The least-squares solution of A c = b for each right-hand side (Householder's QR; A is m x p,
/// stored column by column, m >= p). False where a column is lost.
bool leastSquares(std::vector<double>& a, std::size_t m, std::size_t p, std::vector<std::vector<double>>& sides,
                  std::vector<std::vector<double>>& solutions) {
    std::vector<double> v(m);
    for (std::size_t k = 0; k < p; ++k) {
        const double* column = &a[k * m];
        double norm = 0;
        for (std::size_t i = k; i < m; ++i) norm += column[i] * column[i];
        norm = std::sqrt(norm);
        if (!(norm > 0)) return false;
        const double alpha = column[k] > 0 ? -norm : norm;
        for (std::size_t i = k; i < m; ++i) v[i] = column[i];
        v[k] -= alpha;
        double vv = 0;
        for (std::size_t i = k; i < m; ++i) vv += v[i] * v[i];
        const auto reflect = [&](double* c) {
            double dot = 0;
            for (std::size_t i = k; i < m; ++i) dot += v[i] * c[i];
            const double f = 2 * dot / vv;
            for (std::size_t i = k; i < m; ++i) c[i] -= f * v[i];
        };
        for (std::size_t j = k; j < p; ++j) reflect(&a[j * m]);
        for (std::vector<double>& b : sides) reflect(b.data());
    }
    solutions.assign(sides.size(), std::vector<double>(p, 0));
    for (std::size_t r = 0; r < sides.size(); ++r) {
        for (std::size_t k = p; k-- > 0;) {
            double sum = sides[r][k];
            for (std::size_t j = k + 1; j < p; ++j) sum -= a[j * m + k] * solutions[r][j];
            if (!(a[k * m + k] != 0)) return false;
            solutions[r][k] = sum / a[k * m + k];
        }
    }
    return true;
}

/// The exact azimuthal equidistant coordinates about `at` of the point the sphere's coordinates
/// (qx, qy) name, and gamma there.
void exactCoordinates(const GeographicPosition& at, double qx, double qy, double& ex, double& ey, double& gamma) {
    const double y[2] = {qx / kSphereRadius, qy / kSphereRadius};
    const GeographicPosition p = moveOnSphere(at, y);
    double s, azimuth, backAzimuth, m12, M12, M21, S12;
    earth().GenInverse(at.latitude, at.longitude, p.latitude, p.longitude, kFullInverse, s, azimuth, backAzimuth, m12, M12, M21, S12);
    constexpr double kRadian = 0.017453292519943295;
    ex = s * std::sin(azimuth * kRadian);
    ey = s * std::cos(azimuth * kRadian);
    gamma = s > 0 && m12 != 0 ? M12 / m12 * s - 1 : 0;
}

/// The correction of the given degree about `at` over the square of half side `scale`: fitted
/// at (degree + 1 + degree / 2)^2 Chebyshev nodes, checked at a 12 x 12 grid of other points;
/// true where every checked point is within `tolerance`.
bool fitCorrection(const GeographicPosition& at, double scale, int degree, double tolerance, PlaneCorrection& fit) {
    fit.degree = degree;
    fit.scale = scale;
    const std::size_t p = fit.terms(), g = static_cast<std::size_t>(degree + 1 + degree / 2), m = g * g;
    std::vector<double> a(m * p), row(p);
    std::vector<std::vector<double>> sides(3, std::vector<double>(m)), solutions;
    for (std::size_t i = 0; i < g; ++i) {
        for (std::size_t j = 0; j < g; ++j) {
            const std::size_t k = i * g + j;
            const double u = std::cos(M_PI * (static_cast<double>(i) + 0.5) / static_cast<double>(g));
            const double v = std::cos(M_PI * (static_cast<double>(j) + 0.5) / static_cast<double>(g));
            double ex, ey, gamma;
            exactCoordinates(at, u * scale, v * scale, ex, ey, gamma);
            fit.basis(u, v, row.data());
            for (std::size_t c = 0; c < p; ++c) a[c * m + k] = row[c];
            sides[0][k] = ex - u * scale;
            sides[1][k] = ey - v * scale;
            sides[2][k] = gamma;
        }
    }
    if (!leastSquares(a, m, p, sides, solutions)) return false;
    // Padded with zeros to a multiple of four, as apply reads them.
    for (std::vector<double>& c : solutions) c.resize((p + 3) / 4 * 4, 0);
    fit.x = solutions[0];
    fit.y = solutions[1];
    fit.gamma = solutions[2];
    for (int i = 0; i < 12; ++i) {
        for (int j = 0; j < 12; ++j) {
            const double qx = scale * (-1 + (2 * i + 1) / 12.0), qy = scale * (-1 + (2 * j + 1) / 12.0);
            double ex, ey, gamma, px = qx, py = qy, pg;
            exactCoordinates(at, qx, qy, ex, ey, gamma);
            fit.apply(px, py, pg);
            if (!(std::hypot(px - ex, py - ey) <= tolerance)) return false;
        }
    }
    return true;
}

/// Newton's steps in the ellipsoid's azimuthal equidistant plane as the corrected sphere gives
/// it (its B from gamma: the ellipsoid's own), each a pass on the sphere and a polynomial a
/// point, until the next step would be below what the correction resolves: the steps converge
/// quadratically from the sample's median, about (D / R) e^2 / R from e. False where no
/// correction passes its check (points far round the Earth): the caller iterates with full
/// geodesics instead.
bool correctedSteps(const Problem& problem, GeographicPosition& at, PassKernel kernel, int& passes) {
    const std::size_t n = problem.count;
    // The points' unit vectors once, the latitude and longitude taken as spherical.
    constexpr double kRadian = 0.017453292519943295;
    std::vector<double> ux(n), uy(n), uz(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double phi = problem.latitude[i] * kRadian, lambda = problem.longitude[i] * kRadian;
        const double cp = std::cos(phi);
        ux[i] = cp * std::cos(lambda);
        uy[i] = cp * std::sin(lambda);
        uz[i] = std::sin(phi);
    }
    PlaneData plane;
    plane.x.resize(n);
    plane.y.resize(n);
    double previous = 0;
    for (int step = 0; step < 6; ++step) {
        const SphereFrame f = frameAt(at);
        double scale = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double along = f.c[0] * ux[i] + f.c[1] * uy[i] + f.c[2] * uz[i];
            const double e = f.east[0] * ux[i] + f.east[1] * uy[i];
            const double nn = f.north[0] * ux[i] + f.north[1] * uy[i] + f.north[2] * uz[i];
            const double across = std::sqrt(e * e + nn * nn);
            const double factor = across > 0 ? kSphereRadius * std::atan2(across, along) / across : 0;
            plane.x[i] = factor * e;
            plane.y[i] = factor * nn;
            scale = std::max({scale, std::fabs(plane.x[i]), std::fabs(plane.y[i])});
        }
        ++passes;
        if (!(scale > 0)) return step > 0;
        // The correction resolves a few nanometres, or 1e-11 of the set's size.
        const double tolerance = std::max(5e-8, 1e-11 * scale);
        PlaneCorrection fit;
        bool fitted = false;
        for (const int degree : {8, 12, 16}) {
            if ((fitted = fitCorrection(at, scale, degree, tolerance, fit))) break;
        }
        if (!fitted) return step > 0;
        plane.b[0] = plane.b[1] = plane.b[2] = 0;
        for (std::size_t i = 0; i < n; ++i) {
            double gamma;
            fit.apply(plane.x[i], plane.y[i], gamma);
            const double d = std::sqrt(plane.x[i] * plane.x[i] + plane.y[i] * plane.y[i]);
            if (d > 0) addCurvature(plane, problem.weight(i), (1 + gamma) / d, d, plane.x[i] / d, plane.y[i] / d);
        }
        ++passes;
        const PlaneMove move = planeSolve(plane, problem.weights, problem.weightScale, problem.totalHigh, kernel);
        passes += move.passes;
        const GeographicPosition next = move.atPoint ? problem.position(move.point) : moveOnEllipsoid(at, move.y);
        if (!(std::fabs(next.latitude) <= 90) || !std::isfinite(next.longitude)) return step > 0;
        at = next;
        const double length = std::hypot(move.y[0], move.y[1]);
        // The next step from this one's, were the convergence only linear at the last rate.
        if (move.atPoint || length <= tolerance || (previous > 0 && length * (length / previous) <= tolerance)) break;
        previous = length;
    }
    return true;
}

/// The chord bound (in the weights as given): the 3-D optimum's lower bound of the exact
/// Earth-centred positions, each within sqrt(3) kEcefError of the computed one.
double chordLowerBound(const Problem& problem) {
    const std::size_t n = problem.count;
    std::vector<double> x(n), y(n), z(n);
    const double a = earth().EquatorialRadius(), f = earth().Flattening();
    const double e2 = f * (2 - f);
    for (std::size_t i = 0; i < n; ++i) {
        double sp, cp, sl, cl;
        GeographicLib::Math::sincosd(problem.latitude[i], sp, cp);
        GeographicLib::Math::sincosd(problem.longitude[i], sl, cl);
        const double normal = a / std::sqrt(1 - e2 * sp * sp);
        x[i] = normal * cp * cl;
        y[i] = normal * cp * sl;
        z[i] = normal * (1 - e2) * sp;
    }
    const OptimumPoints points{3, x.data(), y.data(), z.data(), problem.weights, n};
    const ContinuousOptimum chords = continuousOptimum(points);
    const double total = scaledUp(problem.totalHigh, -problem.weightExponent);
    const double bound = down(chords.lower - up(total * 2 * kEcefError, 2), 1);
    return bound > 0 ? bound : 0;
}

/// The result at the set's own weights.
GeodesicOptimum resultOf(const Problem& problem, const GeographicPosition& point, double lower, double upper, double radius) {
    GeodesicOptimum result;
    result.point = point;
    result.lower = scaledDown(lower, -problem.weightExponent);
    result.upper = scaledUp(upper, -problem.weightExponent);
    result.radius = radius;
    if (!std::isfinite(result.upper)) raiseError(error::kOverflow);
    return result;
}

/// Every point of the shortest geodesic from a to b a minimiser, T(a) = T(b) = the minimum
/// (at least `lowest`): the result at its middle. The middle as computed is within 15 nm of the
/// point s / 2 along the computed azimuth, which moves the true middle by at most
/// m(s / 2) 15 nm / m(s) <= 15 nm within the reach (m rises there), and the length's own error
/// halved: every minimiser within s / 2 + 2.5 times the library's error of it, where that
/// geodesic is the only one (d < pi / k, by (a)). Beyond the reach, twice the mean distance
/// (step 1), which holds anyway.
GeodesicOptimum segmentBetween(const Problem& problem, const GeographicPosition& a, const GeographicPosition& b, double lowest) {
    double s, azimuth, backAzimuth;
    earth().Inverse(a.latitude, a.longitude, b.latitude, b.longitude, s, azimuth, backAzimuth);
    double latitude, longitude;
    earth().Direct(a.latitude, a.longitude, azimuth, s / 2, latitude, longitude);
    const GeographicPosition middle{reducedLongitude(longitude), latitude};
    double lowSum = 0, highSum = 0;
    sumAt(problem, middle, lowSum, highSum);
    double radius = up(2 * highSum / problem.totalLow, 2);
    const double high = s + kLibraryError;
    if (high < kConvexReach) radius = std::min(radius, up(high / 2 + 2.5 * kLibraryError, 1));
    GeodesicOptimum result = resultOf(problem, middle, std::min(lowest, highSum), highSum, radius);
    result.segment = true;
    result.from = {reducedLongitude(a.longitude), a.latitude};
    result.to = {reducedLongitude(b.longitude), b.latitude};
    return result;
}

/// The exact sign of the weight of order[0..split] less the rest's.
int splitSign(const Problem& problem, const std::vector<std::size_t>& order, std::size_t split) {
    if (problem.weights != nullptr) return exactSplitSign(problem.weights, order.data(), order.size(), split);
    const std::size_t before = split + 1, after = order.size() - before;
    return before > after ? 1 : (before < after ? -1 : 0);
}

/// Points on one shortest geodesic, in their order along it: the triangle inequality gives all.
/// Matching the weight on either side of a weighted median m, each pair's two distances from
/// any y add to at least the pair's own distance, which m attains: T(y) >= T(m). Where the
/// weights on either side of two neighbours a and b are equal, T(y) = T(m) exactly on the
/// geodesic between them. Each sign of the split is exact.
GeodesicOptimum alongGeodesic(const Problem& problem, const std::vector<std::size_t>& order, const GeographicPosition& from,
                              const GeographicPosition& to) {
    // The first split whose prefix holds at least half the weight (the sign rises with it).
    std::size_t low = 0, high = order.size() - 1;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (splitSign(problem, order, middle) >= 0) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    const std::size_t m = order[low];
    const GeographicPosition median = problem.position(m);
    double lowSum = 0, highSum = 0;
    sumAt(problem, median, lowSum, highSum);
    if (splitSign(problem, order, low) == 0 && low + 1 < order.size()) {
        const std::size_t next = order[low + 1];
        if (!problem.at(next, median)) {
            // The two ends as positions on the geodesic, a pole on its meridian.
            const auto onLine = [&](std::size_t i) {
                GeographicPosition p = problem.position(i);
                if (std::fabs(p.latitude) == 90) p.longitude = p.latitude == from.latitude ? from.longitude : to.longitude;
                return p;
            };
            return segmentBetween(problem, onLine(m), onLine(next), lowSum);
        }
    }
    return resultOf(problem, median, lowSum, highSum, 0);
}

/// Two positions A and B, every point at one of them: one geodesic holds them.
GeodesicOptimum twoPositions(const Problem& problem, std::size_t a, std::size_t b) {
    std::vector<std::size_t> order;
    order.reserve(problem.count);
    for (std::size_t i = 0; i < problem.count; ++i) {
        if (problem.at(i, problem.position(a))) order.push_back(i);
    }
    for (std::size_t i = 0; i < problem.count; ++i) {
        if (!problem.at(i, problem.position(a))) order.push_back(i);
    }
    return alongGeodesic(problem, order, problem.position(a), problem.position(b));
}

/// Points on one half meridian (one longitude, and the poles), which is the shortest path
/// between any two of its points: in the order of their latitudes along it. False where the
/// points are not so.
bool oneMeridian(const Problem& problem, GeodesicOptimum& result) {
    std::size_t first = 0;
    while (first < problem.count && std::fabs(problem.latitude[first]) == 90) ++first;
    if (first == problem.count) return false;
    const double longitude = reducedLongitude(problem.longitude[first]);
    std::vector<std::size_t> order;
    order.reserve(problem.count);
    for (std::size_t i = 0; i < problem.count; ++i) {
        if (std::fabs(problem.latitude[i]) != 90 && reducedLongitude(problem.longitude[i]) != longitude) return false;
        order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return problem.latitude[i] < problem.latitude[j]; });
    result = alongGeodesic(problem, order, {longitude, -90}, {longitude, 90});
    return true;
}

GeodesicOptimum solve(const GeographicPoints& points) {
    const Problem problem = problemOf(points);
    const std::size_t n = problem.count;
    const GeographicPosition first = problem.position(0);
    std::size_t other = 0;
    while (other < n && problem.at(other, first)) ++other;
    if (other == n) return resultOf(problem, first, 0, 0, 0);  // every point in one place
    std::size_t third = other;
    while (third < n && (problem.at(third, first) || problem.at(third, problem.position(other)))) ++third;
    if (third == n) return twoPositions(problem, 0, other);
    GeodesicOptimum result;
    if (oneMeridian(problem, result)) return result;

    const PassKernel kernel = bestPassKernel();
    PlaneData plane;
    GeodesicSite best;
    double lower = 0;
    bool convex = false;
    int geodesicPasses = 0, cheapPasses = 0;

    // A point of more than half the weight is the minimiser: T(y) >= T(p) + (2 w - W) d(y, p).
    std::size_t heaviest = 0;
    for (std::size_t i = 1; i < n && problem.weights != nullptr; ++i) {
        if (problem.weights[i] > problem.weights[heaviest]) heaviest = i;
    }
    const bool dominant = problem.weights != nullptr && 2 * problem.weight(heaviest) > problem.totalHigh;
    const bool corrected = !dominant && n > kCorrectedSet;
    GeographicPosition at = dominant ? problem.position(heaviest) : sphereStart(problem, kernel, !corrected, cheapPasses);
    if (!(std::fabs(at.latitude) <= 90) || !std::isfinite(at.longitude)) at = first;  // the sphere found nothing

    int most = n <= kLargeSet ? kMostGeodesicPasses : 2;
    // A large set: the corrected sphere's steps, then the one pass that proves.
    if (corrected && correctedSteps(problem, at, kernel, cheapPasses)) most = 1;
    for (int pass = 0; pass < most; ++pass) {
        // The last pass proves and no more: it needs no plane.
        const bool more = !dominant && pass + 1 < most;
        GeodesicSite site = geodesicPass(problem, at, more ? &plane : nullptr);
        ++geodesicPasses;
        if (site.convex) {
            convex = true;
            lower = std::max(lower, site.lower);
        }
        const bool first = pass == 0;
        const double previousRadius = best.radius;
        // A step that did not lower the sum ends the iteration: its plane is the worse site's.
        if (!first && !(site.sums.highSum < best.sums.highSum)) break;
        best = site;
        if (dominant) {
            best.radius = 0;
            lower = std::max(lower, best.sums.lowSum);
            convex = true;
            break;
        }
        const double wanted = std::max(kLeastWantedRadius, kWantedRadius * best.harmonic);
        if (best.radius <= wanted || pass + 1 == most) break;
        if (!first && !(best.radius < 0.5 * previousRadius)) break;  // the proof's own limit
        const PlaneMove move = planeSolve(plane, problem.weights, problem.weightScale, problem.totalHigh, kernel);
        cheapPasses += move.passes;
        at = move.atPoint ? problem.position(move.point) : moveOnEllipsoid(site.at, move.y);
        if (!(std::fabs(at.latitude) <= 90) || !std::isfinite(at.longitude)) break;
        if (samePosition(at.latitude, at.longitude, best.at.latitude, best.at.longitude)) break;
    }
    if (!convex) {
        const double chords = chordLowerBound(problem);
        result = resultOf(problem, best.at, 0, best.sums.highSum, best.radius);
        result.lower = std::min(chords, result.upper);
        result.bracket = GeodesicBracket::Wide;
    } else {
        result = resultOf(problem, best.at, std::min(lower, best.sums.highSum), best.sums.highSum, best.radius);
        result.bracket = GeodesicBracket::Narrow;
    }
    result.geodesicPasses = geodesicPasses;
    result.cheapPasses = cheapPasses;
    return result;
}

}  // namespace

GeodesicOptimum geodesicOptimum(const GeographicPoints& points) { return solve(points); }

GeodesicSumBracket geodesicDistanceSum(const GeographicPoints& points, GeographicPosition at) {
    const Problem problem = problemOf(points);
    if (!(std::fabs(at.latitude) <= 90) || !std::isfinite(at.longitude)) raiseError(error::kIllegalCall);
    double low, high;
    sumAt(problem, at, low, high);
    const GeodesicSumBracket bracket{scaledDown(low, -problem.weightExponent), scaledUp(high, -problem.weightExponent)};
    if (!std::isfinite(bracket.upper)) raiseError(error::kOverflow);
    return bracket;
}

GeodesicCentroid geodesicCentroid(const GeographicPoints& points) {
    const Problem problem = problemOf(points);
    const double a = earth().EquatorialRadius(), f = earth().Flattening();
    const double e2 = f * (2 - f);
    rounding::CompensatedSum x, y, z, total;
    for (std::size_t i = 0; i < problem.count; ++i) {
        double sp, cp, sl, cl;
        GeographicLib::Math::sincosd(problem.latitude[i], sp, cp);
        GeographicLib::Math::sincosd(problem.longitude[i], sl, cl);
        const double normal = a / std::sqrt(1 - e2 * sp * sp);
        const double w = problem.weight(i);
        x.addProduct(w, normal * cp * cl);
        y.addProduct(w, normal * cp * sl);
        z.addProduct(w, normal * (1 - e2) * sp);
        total.add(w);
    }
    // The scaled weights' total is at least the largest, 1: every quotient is finite.
    const double W = total.value();
    double latitude, longitude, height;
    GeographicLib::Geocentric::WGS84().Reverse(x.value() / W, y.value() / W, z.value() / W, latitude, longitude, height);
    return {{reducedLongitude(longitude), latitude}, std::max(0.0, -height)};
}

GeographicExtremes geodesicExtremes(const GeographicPoints& points) {
    const Problem problem = problemOf(points);
    GeographicExtremes extremes;
    extremes.south = extremes.north = problem.latitude[0];
    std::vector<double> longitudes;
    longitudes.reserve(problem.count);
    for (std::size_t i = 0; i < problem.count; ++i) {
        const double latitude = problem.latitude[i];
        extremes.south = std::min(extremes.south, latitude);
        extremes.north = std::max(extremes.north, latitude);
        if (std::fabs(latitude) != 90) longitudes.push_back(reducedLongitude(problem.longitude[i]));
    }
    if (longitudes.empty()) {
        extremes.west = extremes.east = reducedLongitude(problem.longitude[0]);
        return extremes;
    }
    std::sort(longitudes.begin(), longitudes.end());
    // The interval is the circle less its largest gap between neighbouring longitudes; the gap
    // across the 180th meridian, from the last round to the first, is kept where it ties, so a
    // set that does not need to cross does not. Gaps are compared exactly.
    const std::size_t m = longitudes.size();
    std::size_t after = 0;  // the largest gap ends at longitudes[after]; 0: the one across
    for (std::size_t k = 1; k < m; ++k) {
        // This gap less the largest so far: L[k] - L[k-1] - (L[0] + 360 - L[m-1]) against the
        // one across, L[k] - L[k-1] - (L[a] - L[a-1]) against another.
        const double terms[5] = {longitudes[k], -longitudes[k - 1], after == 0 ? -longitudes[0] : -longitudes[after],
                                 after == 0 ? -360.0 : 0.0, after == 0 ? longitudes[m - 1] : longitudes[after - 1]};
        if (exactSign(terms) > 0) after = k;
    }
    extremes.west = longitudes[after];
    extremes.east = longitudes[after == 0 ? m - 1 : after - 1];
    // Rounded to nearest, from the exact difference's two parts.
    double difference, error;
    rounding::twoDifference(extremes.east, extremes.west, difference, error);
    extremes.width = after == 0 ? difference + error : (difference + error) + 360;
    if (extremes.east == -180 && extremes.west > -180) extremes.east = 180;
    extremes.acrossAntimeridian = extremes.west > extremes.east;
    return extremes;
}

LocalPlanePoint localProjection(GeographicPosition centre, GeographicPosition at) {
    const GeographicLib::AzimuthalEquidistant projection(earth());
    LocalPlanePoint p;
    double azimuth = 0, scale = 0;
    projection.Forward(centre.latitude, centre.longitude, at.latitude, at.longitude, p.east, p.north, azimuth, scale);
    return p;
}

GeographicPosition localPosition(GeographicPosition centre, LocalPlanePoint at) {
    const GeographicLib::AzimuthalEquidistant projection(earth());
    GeographicPosition p;
    double azimuth = 0, scale = 0;
    projection.Reverse(centre.latitude, centre.longitude, at.east, at.north, p.latitude, p.longitude, azimuth, scale);
    return p;
}

UnitVector unitVectorOf(GeographicPosition at) {
    double sp = 0, cp = 0, sl = 0, cl = 0;
    GeographicLib::Math::sincosd(at.latitude, sp, cp);
    GeographicLib::Math::sincosd(at.longitude, sl, cl);
    return {cp * cl, cp * sl, sp};
}

double sphereDistance(const UnitVector& a, const UnitVector& b) {
    constexpr double kMeanRadius = 6371008.8;  // (2a + b) / 3 of WGS84
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    const double chord = std::sqrt(dx * dx + dy * dy + dz * dz);
    return 2 * kMeanRadius * std::asin(std::min(1.0, chord / 2));
}

}  // namespace centroide
