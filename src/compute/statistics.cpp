#include "compute/statistics.h"

#include <cmath>

#include "compute/axis_walk.h"

namespace centroide {

namespace {

/// `sum` after `times` single additions of `value`, a few operations a binade: the additions of
/// the same sign mirrored, as rounding to nearest is. Infinite where one of them overflows.
SingleReal sumOfCopies(SingleReal sum, SingleReal value, std::uint64_t times) {
    if (times == 0) return sum;
    if (value == 0) return value + sum;  // the first addition settles the sign of a zero for good
    if (std::signbit(value)) return -afterAdditions(-sum, -value, times);
    return afterAdditions(sum, value, times);
}

/// The first of `times` additions of `value` to `sum` whose result is infinite (1-based), or 0:
/// once infinite a sum stays so, so the first is found by halving.
std::uint64_t firstOverflow(SingleReal sum, SingleReal value, std::uint64_t times) {
    if (std::isfinite(sumOfCopies(sum, value, times))) return 0;
    std::uint64_t low = 0, high = times;  // finite after `low` additions, infinite after `high`
    while (high - low > 1) {
        const std::uint64_t middle = low + (high - low) / 2;
        (std::isfinite(sumOfCopies(sum, value, middle)) ? low : high) = middle;
    }
    return high;
}

}  // namespace

Centroid centroidOf(const PointColumns& points, bool spatial, const StatisticsCodes& codes, std::uint16_t& locationCode) {
    SingleReal sumX = 0, sumY = 0, sumZ = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(points.count); ++i) {
        const int copies = points.copiesOf(i);
        if (copies == 1) {
            locationCode = codes.sumX;
            sumX = addSingle(points.x[i], sumX);
            locationCode = codes.sumY;
            sumY = addSingle(points.y[i], sumY);
            if (spatial) {
                locationCode = codes.sumZ;
                sumZ = addSingle(points.z[i], sumZ);
            }
            continue;
        }
        // The copies' additions come X, Y, Z a copy: where one overflows, the failure is the
        // first in that order, as the additions one by one would meet it.
        const auto times = static_cast<std::uint64_t>(copies);
        const std::uint64_t overflows[3] = {firstOverflow(sumX, points.x[i], times), firstOverflow(sumY, points.y[i], times),
                                            spatial ? firstOverflow(sumZ, points.z[i], times) : 0};
        const std::uint16_t where[3] = {codes.sumX, codes.sumY, codes.sumZ};
        int failing = -1;
        for (int k = 0; k < 3; ++k) {
            if (overflows[k] != 0 && (failing < 0 || overflows[k] < overflows[failing])) failing = k;
        }
        if (failing >= 0) {
            locationCode = where[failing];
            raiseError(error::kOverflow);
        }
        sumX = sumOfCopies(sumX, points.x[i], times);
        sumY = sumOfCopies(sumY, points.y[i], times);
        if (spatial) sumZ = sumOfCopies(sumZ, points.z[i], times);
    }
    locationCode = codes.centroid;
    const auto n = static_cast<Extended>(totalCount(points));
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
