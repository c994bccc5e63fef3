#pragma once
// A field file's reading as short texts, for the readers' tables.

#include <sstream>
#include <string>

#include "fielddata/field_reading.h"

namespace centroide::testing {

inline std::string failureOf(const FieldReading& reading) {
    return reading.failure ? reading.failure->message : "(read)";
}

/// The points of every group as "x y;" in file order, each group after its name.
inline std::string pointsOf(const FieldReading& reading) {
    std::ostringstream text;
    for (const PointGroup& group : reading.points.pointSet().groups) {
        if (!group.name.empty()) text << '[' << group.name << ']';
        for (std::size_t i = 0; i < group.x.size(); ++i) {
            text << group.x[i] << ' ' << group.y[i];
            if (!group.z.empty()) text << ' ' << group.z[i];
            if (!group.weight.empty()) text << " w" << group.weight[i];
            text << ';';
        }
    }
    return text.str();
}

}  // namespace centroide::testing
