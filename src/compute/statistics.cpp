#include "compute/statistics.h"

namespace centroide {

Centroid centroidOf(const PointColumns& points, bool spatial, const StatisticsCodes& codes, std::uint16_t& locationCode) {
    SingleReal sumX = 0, sumY = 0, sumZ = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(points.count); ++i) {
        locationCode = codes.sumX;
        sumX = addSingle(points.x[i], sumX);
        locationCode = codes.sumY;
        sumY = addSingle(points.y[i], sumY);
        if (spatial) {
            locationCode = codes.sumZ;
            sumZ = addSingle(points.z[i], sumZ);
        }
    }
    locationCode = codes.centroid;
    const auto n = static_cast<Extended>(points.count);
    Centroid centroid;
    centroid.x = storeSingle(sumX / n);
    centroid.y = storeSingle(sumY / n);
    if (spatial) centroid.z = storeSingle(sumZ / n);
    return centroid;
}

PointStatistics extremesOf(const PointColumns& points, bool spatial) {
    PointStatistics s;
    s.minX = s.maxX = points.x[0];
    s.minY = s.maxY = points.y[0];
    if (spatial) s.minZ = s.maxZ = points.z[0];
    for (std::size_t i = 0; i < static_cast<std::size_t>(points.count); ++i) {
        const SingleReal x = points.x[i], y = points.y[i];
        if (s.minX > x) s.minX = x;
        if (s.maxX < x) s.maxX = x;
        if (s.minY > y) s.minY = y;
        if (s.maxY < y) s.maxY = y;
        if (spatial) {
            const SingleReal z = points.z[i];
            if (s.minZ > z) s.minZ = z;
            if (s.maxZ < z) s.maxZ = z;
        }
    }
    return s;
}

}  // namespace centroide
