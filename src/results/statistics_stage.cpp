/*
 * Has the engine compute the centroid and the extremes of the points, keeps the centroid in row 0
 * of the run's table and lays the figures out as a labelled grid. Computing and drawing are
 * separate steps: showStatistics needs just the kind and finished statistics, so the block can be
 * drawn again from a stored result.
 */
#include "results/statistics_stage.h"

#include "base/location_codes.h"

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

void writeResultRow(Console& console, int row, std::string_view label, SingleReal x, SingleReal y, SingleReal z, bool spatial) {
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

SingleStatistics computeStatistics(RunContext& run, const PointColumns& points) {
    const bool spatial = run.state.kind == PointSetKind::Tridimensional;
    const SingleStatistics s = singleStatisticsOf(points, spatial ? 3 : 2, run.locationCode);
    run.table.set(0, 1, s.centroid.x);
    run.table.set(0, 2, s.centroid.y);
    if (spatial) run.table.set(0, 3, s.centroid.z);
    // The code changes after the computation and before the drawing, so an error while the rows
    // are written is reported under their own code.
    run.locationCode = spatial ? location::kSpatialResultRows : location::kPlanarResultRows;
    showStatistics(run.console, run.state.kind, s);
    return s;
}

void showStatistics(Console& console, PointSetKind kind, const SingleStatistics& statistics) {
    const bool spatial = kind == PointSetKind::Tridimensional;
    const Centroid& c = statistics.centroid;
    const PointStatistics& s = statistics.extremes;
    writeResultRow(console, 11, "media aritmetica", c.x, c.y, c.z, spatial);
    writeResultRow(console, 12, "valore minimo", s.minX, s.minY, s.minZ, spatial);
    writeResultRow(console, 13, "valore massimo", s.maxX, s.maxY, s.maxZ, spatial);
    // The minima hold the place of X and Y until the search display overwrites columns 30 and 45;
    // it writes nothing at column 60, so a spatial set keeps its minimum Z there.
    writeResultRow(console, 14, "p. equidistante", s.minX, s.minY, s.minZ, spatial);
}

}  // namespace centroide
