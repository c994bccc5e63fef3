#include "results/statistics_stage.h"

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

PointColumns pointColumnsOf(const RunContext& run) {
    PointColumns points;
    points.count = toInteger16(run.state.pointCount);
    for (int j = 1; j <= points.count; ++j) {
        points.x.push_back(run.table.get(j, 1));
        points.y.push_back(run.table.get(j, 2));
        points.z.push_back(run.table.get(j, 3));
    }
    return points;
}

PointStatistics computeStatistics(RunContext& run) {
    const bool spatial = run.state.kind == PointSetKind::Tridimensional;
    const StatisticsCodes& codes = spatial ? kSpatialStatisticsCodes : kPlanarStatisticsCodes;
    run.locationCode = codes.sumX;  // the table is read as the X sum begins: a row beyond it fails there
    const PointColumns points = pointColumnsOf(run);
    const Centroid centroid = centroidOf(points, spatial, codes, run.locationCode);
    run.table.set(0, 1, centroid.x);
    run.table.set(0, 2, centroid.y);
    if (spatial) run.table.set(0, 3, centroid.z);
    const PointTable& table = run.table;
    writeResultRow(run.console, 11, "media aritmetica", table.get(0, 1), table.get(0, 2), table.get(0, 3), spatial);

    run.locationCode = spatial ? 950 : 370;
    const PointStatistics s = extremesOf(points, spatial);

    run.locationCode = spatial ? 960 : 380;
    writeResultRow(run.console, 12, "valore minimo", s.minX, s.minY, s.minZ, spatial);
    writeResultRow(run.console, 13, "valore massimo", s.maxX, s.maxY, s.maxZ, spatial);
    writeResultRow(run.console, 14, "p. equidistante", s.minX, s.minY, s.minZ, spatial);
    return s;
}

}  // namespace centroide
