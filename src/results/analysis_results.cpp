#include "results/analysis_results.h"

#include <string>

#include "base/number_format.h"

namespace centroide {

namespace {

// The columns of the results screen, less its first nine: labels in 20, values in 15 each.
Text resultRow(std::string_view label, SingleReal x, SingleReal y, SingleReal z, bool spatial) {
    Text row(label);
    row.resize(20, ' ');
    const SingleReal values[] = {x, y, z};
    for (int column = 0; column < (spatial ? 3 : 2); ++column) {
        Text number = formatNumber(values[column]);
        number.resize(15, ' ');
        row += number;
    }
    while (!row.empty() && row.back() == ' ') row.pop_back();
    return row + "\n";
}

}  // namespace

Text resultBlock(const AnalysisResults& r) {
    const bool spatial = r.kind == PointSetKind::Tridimensional;
    Text block = "file " + r.fileName + "\n";
    block += spatial ? "Insieme TRIdimensionale" : "Insieme BIdimensionale";
    block += ", Incremento =" + formatNumberInText(r.increment) + "\n";
    block += "Numero di punti =" + formatNumberInText(r.pointCount) + ", Numero di linee =" + formatNumberInText(r.lineCount) + "\n";
    block += spatial ? Text(25, ' ') + "X              Y              Z\n" : Text(25, ' ') + "X              Y\n";
    const PointStatistics& s = r.statistics;
    block += resultRow("media aritmetica", r.centroid.x, r.centroid.y, r.centroid.z, spatial);
    block += resultRow("valore minimo", s.minX, s.minY, s.minZ, spatial);
    block += resultRow("valore massimo", s.maxX, s.maxY, s.maxZ, spatial);
    // For a spatial set the search is in the X-Y plane: the screen keeps the minimum Z there.
    block += resultRow("p. equidistante", r.search.bestX, r.search.bestY, s.minZ, spatial);
    block += "min dist =" + formatNumberInText(r.search.bestSum) + "\n";
    if (r.search.cutShort) block += "ricerca interrotta: coordinate troppo grandi per il passo scelto\n";
    return block;
}

}  // namespace centroide
