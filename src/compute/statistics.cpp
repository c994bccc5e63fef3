#include "compute/statistics.h"

namespace centroide {

namespace {

void writeAt(Console& console, int row, int column, std::string_view text) {
    console.moveCursor(row, column);
    console.writeText(text);
    console.endLine();
}

void writeAt(Console& console, int row, int column, SingleReal value) {
    console.moveCursor(row, column);
    console.writeNumber(value);
    console.endLine();
}

void writeResultRow(Console& console, int row, std::string_view label, SingleReal x, SingleReal y, SingleReal z,
                    bool spatial) {
    writeAt(console, row, 10, label);
    writeAt(console, row, 30, x);
    writeAt(console, row, 45, y);
    if (spatial) writeAt(console, row, 60, z);
}

}  // namespace

void showColumnHeadings(Console& console, PointSetKind kind) {
    writeAt(console, 10, 35, "X");
    writeAt(console, 10, 50, "Y");
    if (kind == PointSetKind::Tridimensional) writeAt(console, 10, 65, "Z");
}

PointStatistics computeStatistics(RunContext& run) {
    const bool spatial = run.state.kind == PointSetKind::Tridimensional;
    const SingleReal n = run.state.pointCount;
    const PointTable& table = run.table;
    const std::uint16_t codeX = spatial ? 925 : 340, codeY = spatial ? 930 : 350, codeZ = 940;

    SingleReal sumX = 0, sumY = 0, sumZ = 0;
    for (SingleReal i = 1; i <= n; i = addSingle(i, 1)) {
        run.locationCode = codeX;
        const int row = toInteger16(i);
        sumX = addSingle(table.get(row, 1), sumX);
        run.locationCode = codeY;
        sumY = addSingle(table.get(row, 2), sumY);
        if (spatial) {
            run.locationCode = codeZ;
            sumZ = addSingle(table.get(row, 3), sumZ);
        }
    }

    run.locationCode = spatial ? 945 : 360;
    run.table.set(0, 1, storeSingle(static_cast<Extended>(sumX) / n));
    run.table.set(0, 2, storeSingle(static_cast<Extended>(sumY) / n));
    if (spatial) run.table.set(0, 3, storeSingle(static_cast<Extended>(sumZ) / n));
    writeResultRow(run.console, 11, "media aritmetica", table.get(0, 1), table.get(0, 2), table.get(0, 3), spatial);

    run.locationCode = spatial ? 950 : 370;
    PointStatistics s;
    s.minX = s.maxX = table.get(1, 1);
    s.minY = s.maxY = table.get(1, 2);
    if (spatial) s.minZ = s.maxZ = table.get(1, 3);
    for (SingleReal i = 1; i <= n; i = addSingle(i, 1)) {
        const int row = toInteger16(i);
        const SingleReal x = table.get(row, 1), y = table.get(row, 2);
        if (s.minX > x) s.minX = x;
        if (s.maxX < x) s.maxX = x;
        if (s.minY > y) s.minY = y;
        if (s.maxY < y) s.maxY = y;
        if (spatial) {
            const SingleReal z = table.get(row, 3);
            if (s.minZ > z) s.minZ = z;
            if (s.maxZ < z) s.maxZ = z;
        }
    }

    run.locationCode = spatial ? 960 : 380;
    writeResultRow(run.console, 12, "valore minimo", s.minX, s.minY, s.minZ, spatial);
    writeResultRow(run.console, 13, "valore massimo", s.maxX, s.maxY, s.maxZ, spatial);
    writeResultRow(run.console, 14, "p. equidistante", s.minX, s.minY, s.minZ, spatial);
    return s;
}

}  // namespace centroide
