#pragma once
// A field file's reading as short texts, for the readers' tables; two readings held to be the same.

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fielddata/field_reading.h"

namespace centroide::testing {

inline std::string failureOf(const FieldReading& reading) { return reading.failure ? reading.failure->message : "(read)"; }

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

template <typename T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

/// Everything a reading found, the points to the bit, the same in `other` as in `reading`.
inline void expectSameReading(const FieldReading& reading, const FieldReading& other) {
    EXPECT_EQ(failureOf(other), failureOf(reading));
    EXPECT_EQ(other.failure && other.failure->usage, reading.failure && reading.failure->usage);
    if (reading.failure) return;  // what else a failing reading holds is not looked at
    EXPECT_EQ(other.rows, reading.rows);
    EXPECT_EQ(other.skipped, reading.skipped);
    EXPECT_EQ(other.skippedLines, reading.skippedLines);
    EXPECT_EQ(other.zeroWeights, reading.zeroWeights);
    EXPECT_EQ(other.textWeights, reading.textWeights);
    EXPECT_EQ(other.notUtf8, reading.notUtf8);
    EXPECT_EQ(other.xName, reading.xName);
    EXPECT_EQ(other.yName, reading.yName);
    EXPECT_EQ(other.geographic, reading.geographic);
    EXPECT_EQ(other.looksGeographic, reading.looksGeographic);
    const PointSet a = reading.points.pointSet(), b = other.points.pointSet();
    EXPECT_EQ(b.dimensions, a.dimensions);
    ASSERT_EQ(b.groups.size(), a.groups.size());
    for (std::size_t g = 0; g < a.groups.size(); ++g) {
        const PointGroup &x = a.groups[g], &y = b.groups[g];
        EXPECT_EQ(y.name, x.name) << "group " << g;
        EXPECT_EQ(y.geographic, x.geographic) << "group " << g;
        EXPECT_TRUE(sameBits(y.x, x.x) && sameBits(y.y, x.y) && sameBits(y.z, x.z) && sameBits(y.weight, x.weight) &&
                    sameBits(y.xs, x.xs) && sameBits(y.ys, x.ys) && sameBits(y.zs, x.zs))
            << "group " << g << " (" << x.name << ")";
    }
}

}  // namespace centroide::testing
