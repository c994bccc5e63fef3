#pragma once
// The centroid and the extremes of a set of points, in single arithmetic and point order.

#include <cstdint>

#include "base/location_codes.h"
#include "compute/points.h"

namespace centroide {

struct PointStatistics {
    SingleReal minX = 0, maxX = 0, minY = 0, maxY = 0, minZ = 0, maxZ = 0;
};

struct Centroid {
    SingleReal x = 0, y = 0, z = 0;
};

/// Where a failure of the centroid is reported: each sum, then the division.
struct StatisticsCodes {
    std::uint16_t sumX, sumY, sumZ, centroid;
};
inline constexpr StatisticsCodes kPlanarStatisticsCodes{location::kPlanarSumX, location::kPlanarSumY, 0,  // no Z
                                                        location::kPlanarCentroid};
inline constexpr StatisticsCodes kSpatialStatisticsCodes{location::kSpatialSumX, location::kSpatialSumY, location::kSpatialSumZ,
                                                         location::kSpatialCentroid};

/// Each coordinate summed in point order with single additions, divided in extended precision
/// by the count and stored; Z only for a spatial set. Error 6 at the code of the failing step.
Centroid centroidOf(const PointColumns& points, bool spatial, const StatisticsCodes& codes, std::uint16_t& locationCode);

/// The smallest and largest of each coordinate; an equal value never replaces the one held.
PointStatistics extremesOf(const PointColumns& points, bool spatial);

}  // namespace centroide
