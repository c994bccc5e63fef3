#include "gisdata/part_centres.h"

#include <GeographicLib/AlbersEqualArea.hpp>
#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/PolygonArea.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace centroide {

struct Earth::Parts {
    Parts(double a, double f) : a(a), f(f), geodesic(a, f), geocentric(a, f) {}
    double a, f;
    GeographicLib::Geodesic geodesic;
    GeographicLib::Geocentric geocentric;
};

Earth::Earth(double a, double f) : parts_(std::make_unique<Parts>(a, f)) {}
Earth::~Earth() = default;

namespace {

/// A ring's area and its centre's moments in the plane, about its first vertex (so that the
/// large coordinates of a projected system do not cost the products their digits): the fan of
/// triangles from that vertex, each counted by its signed area, which is the shoelace formula.
struct RingMoments {
    double area = 0;                // signed: positive anticlockwise
    double mx = 0, my = 0, mz = 0;  // the centre times the area, about the first vertex (Z absolute)
    Vertex origin;
};

RingMoments ringMoments(std::span<const Vertex> ring) {
    RingMoments m;
    if (ring.size() < 3) return m;
    m.origin = ring[0];
    const Vertex& o = ring[0];
    double twice = 0;
    for (std::size_t i = 1; i + 1 < ring.size(); ++i) {
        const double ax = ring[i].x - o.x, ay = ring[i].y - o.y;
        const double bx = ring[i + 1].x - o.x, by = ring[i + 1].y - o.y;
        const double cross = ax * by - bx * ay;
        twice += cross;
        m.mx += cross * (ax + bx);
        m.my += cross * (ay + by);
        m.mz += cross * (o.z + ring[i].z + ring[i + 1].z);
    }
    m.area = twice / 2;
    // Each triangle's centre is the mean of its vertices (the origin's offsets being 0).
    m.mx /= 6;
    m.my /= 6;
    m.mz /= 6;
    return m;
}

/// The centre of the outer ring less the holes in the plane, and its area (<= 0: none).
Vertex planarPolygonCentre(std::span<const Vertex> outer, std::span<const std::span<const Vertex>> holes, double& area) {
    double total = 0, sx = 0, sy = 0, sz = 0;
    const auto take = [&](std::span<const Vertex> ring, double sign) {
        const RingMoments m = ringMoments(ring);
        if (m.area == 0) return;
        // Either way round: the outer ring adds its area, a hole takes its own away.
        const double s = (m.area > 0 ? sign : -sign);
        const double a = s * m.area;
        total += a;
        sx += s * m.mx + a * m.origin.x;
        sy += s * m.my + a * m.origin.y;
        sz += s * m.mz;
    };
    take(outer, 1);
    for (const auto& hole : holes) take(hole, -1);
    area = total;
    if (total <= 0) return {};
    return {sx / total, sy / total, sz / total};
}

/// The geodesic area of a ring, in square metres, whichever way round it goes.
double geodesicRingArea(const GeographicLib::Geodesic& geodesic, std::span<const Vertex> ring) {
    std::size_t count = ring.size();
    if (count > 1 && ring[0].x == ring[count - 1].x && ring[0].y == ring[count - 1].y) --count;
    if (count < 3) return 0;
    GeographicLib::PolygonArea polygon(geodesic, false);
    for (std::size_t i = 0; i < count; ++i) polygon.AddPoint(ring[i].y, ring[i].x);
    double perimeter = 0, area = 0;
    // Signed: a ring traversed clockwise is the same small polygon, not the rest of the Earth.
    polygon.Compute(false, true, perimeter, area);
    return std::fabs(area);
}

}  // namespace

void CentreSum::addWeighted(const Vertex& centre, double measure, double depth) {
    measure_ += measure;
    if (earth_ == nullptr) {
        sx_ += measure * centre.x;
        sy_ += measure * centre.y;
        sz_ += measure * centre.z;
        return;
    }
    double x = 0, y = 0, z = 0;
    earth_->parts().geocentric.Forward(centre.y, centre.x, 0, x, y, z);
    sx_ += measure * depth * x;
    sy_ += measure * depth * y;
    sz_ += measure * depth * z;
    sh_ += measure * centre.z;
}

void CentreSum::add(const Vertex& centre, double measure) {
    if (measure > 0) addWeighted(centre, measure, 1);
}

void CentreSum::addLine(std::span<const Vertex> line) {
    for (std::size_t i = 1; i < line.size(); ++i) {
        const Vertex& a = line[i - 1];
        const Vertex& b = line[i];
        const double dz = spatial_ ? b.z - a.z : 0;
        if (earth_ == nullptr) {
            const double length = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y) + dz * dz);
            if (length > 0) addWeighted({(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2}, length, 1);
            continue;
        }
        const GeographicLib::Geodesic& geodesic = earth_->parts().geodesic;
        double s12 = 0, azi1 = 0, azi2 = 0;
        geodesic.Inverse(a.y, a.x, b.y, b.x, s12, azi1, azi2);
        if (!(s12 > 0) && dz == 0) continue;
        double latitude = 0, longitude = 0;
        geodesic.Direct(a.y, a.x, azi1, s12 / 2, latitude, longitude);
        // The mean of a circular arc's points lies below its middle by sin(t/2) / (t/2) of the
        // radius, t the arc's angle: counted on the sphere of the semi-major axis, so that a
        // line cut into long segments weighs them as the arcs they are.
        const double half = s12 / (2 * earth_->parts().a);
        const double depth = half > 0 ? std::sin(half) / half : 1;
        addWeighted({longitude, latitude, (a.z + b.z) / 2}, std::sqrt(s12 * s12 + dz * dz), depth);
    }
}

void CentreSum::addPolygon(std::span<const Vertex> outer, std::span<const std::span<const Vertex>> holes) {
    if (outer.size() < 3) return;
    if (earth_ == nullptr) {
        double area = 0;
        const Vertex centre = planarPolygonCentre(outer, holes, area);
        if (area > 0) addWeighted(centre, area, 1);
        return;
    }
    const Earth::Parts& earth = earth_->parts();
    double area = geodesicRingArea(earth.geodesic, outer);
    for (const auto& hole : holes) area -= geodesicRingArea(earth.geodesic, hole);
    if (!(area > 0)) return;
    // The centre of the area is found in an equal-area map touching the Earth along the ring's
    // mean latitude and centred on its first longitude: equal areas on the Earth are equal there,
    // so the plane's centre of the area is the Earth's, but for the ring's sides, straight there
    // and geodesics here (a difference of the order of the square of the polygon's size over
    // the Earth's radius).
    std::size_t corners = outer.size();
    if (outer[0].x == outer[corners - 1].x && outer[0].y == outer[corners - 1].y) --corners;  // the closing vertex
    double latitude = 0;
    for (std::size_t i = 0; i < corners; ++i) latitude += outer[i].y;
    latitude = std::clamp(latitude / static_cast<double>(corners), -89.0, 89.0);
    const GeographicLib::AlbersEqualArea map(earth.a, earth.f, latitude, 1);
    const double lon0 = outer[0].x;
    const auto projected = [&](std::span<const Vertex> ring) {
        std::vector<Vertex> plane(ring.size());
        for (std::size_t i = 0; i < ring.size(); ++i) {
            double gamma = 0, k = 0;
            map.Forward(lon0, ring[i].y, ring[i].x, plane[i].x, plane[i].y, gamma, k);
            plane[i].z = ring[i].z;
        }
        return plane;
    };
    const std::vector<Vertex> outerPlane = projected(outer);
    std::vector<std::vector<Vertex>> holePlanes;
    std::vector<std::span<const Vertex>> holeSpans;
    holePlanes.reserve(holes.size());
    for (const auto& hole : holes) holePlanes.push_back(projected(hole));
    for (const auto& hole : holePlanes) holeSpans.emplace_back(hole);
    double planeArea = 0;
    const Vertex centre = planarPolygonCentre(outerPlane, holeSpans, planeArea);
    if (!(planeArea > 0)) return;
    double lat = 0, lon = 0, gamma = 0, k = 0;
    map.Reverse(lon0, centre.x, centre.y, lat, lon, gamma, k);
    addWeighted({lon, lat, centre.z}, area, 1);
}

Vertex CentreSum::centre() const {
    if (!(measure_ > 0)) return {};
    if (earth_ == nullptr) return {sx_ / measure_, sy_ / measure_, sz_ / measure_};
    double lat = 0, lon = 0, h = 0;
    earth_->parts().geocentric.Reverse(sx_ / measure_, sy_ / measure_, sz_ / measure_, lat, lon, h);
    return {lon, lat, sh_ / measure_};
}

}  // namespace centroide
