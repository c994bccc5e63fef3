#pragma once
// Where a line or a polygon stands as one point, and how much it weighs: the centre of its
// length or its area, and that length or area, as the GIS tools' median centre counts such a
// feature. In the plane of a projected system the centres are the exact ones of the segments
// and the rings; on the Earth (a geographic system) the lengths are geodesics and the areas
// those of geodesic polygons, and the centres are taken through the Earth-centred coordinates,
// as the centroid of geographic points is.

#include <memory>
#include <span>

namespace centroide {

/// One vertex: X and Y (longitude and latitude in degrees on the Earth), and Z (0 without).
struct Vertex {
    double x = 0, y = 0, z = 0;
};

/// The ellipsoid of a geographic system: its geodesics and its Earth-centred coordinates.
class Earth {
public:
    /// `a`: the semi-major axis in metres; `f`: the flattening.
    Earth(double a, double f);
    ~Earth();
    Earth(const Earth&) = delete;
    Earth& operator=(const Earth&) = delete;

    struct Parts;
    const Parts& parts() const { return *parts_; }

private:
    std::unique_ptr<Parts> parts_;
};

/// The centres of the parts of one feature, each weighed by its measure, summed: in the plane
/// the weighted mean of the centres; on the Earth the weighted mean of their Earth-centred
/// coordinates taken back to the surface (Z, a height, is the weighted mean of the heights).
class CentreSum {
public:
    /// `earth`: the ellipsoid of a geographic system, kept by reference; none: the plane.
    /// `spatial`: lengths are measured in three dimensions (Z in the system's units).
    explicit CentreSum(const Earth* earth, bool spatial = false) : earth_(earth), spatial_(spatial) {}

    /// The segments of a line (two vertices or more; one vertex or none adds nothing), each
    /// weighed by its length.
    void addLine(std::span<const Vertex> line);
    /// A polygon: its outer ring and its holes, each ring closed or not, either way round;
    /// weighed by the outer ring's area less the holes'.
    void addPolygon(std::span<const Vertex> outer, std::span<const std::span<const Vertex>> holes);
    /// A point of its own centre and measure (a part measured elsewhere).
    void add(const Vertex& centre, double measure);

    /// The total length (metres on the Earth) or area (square metres): 0 when nothing with a
    /// measure was added, and then the centre means nothing.
    double measure() const { return measure_; }
    Vertex centre() const;

private:
    void addWeighted(const Vertex& centre, double measure, double depth);

    const Earth* earth_;
    bool spatial_;
    double measure_ = 0;
    double sx_ = 0, sy_ = 0, sz_ = 0, sh_ = 0;  // the plane's X, Y, Z; on the Earth X, Y, Z Earth-centred and the heights
};

}  // namespace centroide
