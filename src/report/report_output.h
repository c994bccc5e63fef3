#pragma once
// The report's three forms of one file's outcome.

#include <optional>
#include <string>

#include "compute/fast_search.h"
#include "compute/optimum.h"
#include "results/analysis_results.h"

namespace centroide {

/// One file of the report: its results, or where and why it failed.
struct FileReport {
    std::string name;  // as given on the command line
    PointSetKind kind = PointSetKind::Bidimensional;
    SingleReal increment = 0;
    std::optional<AnalysisResults> results;
    std::uint16_t locationCode = 0;
    int errorNumber = 0;  // 0 with a message: the file is too short
    std::string message;

    /// With results: the continuous optimum over X and Y (and, for a spatial set, over X, Y
    /// and Z), how far the grid point is from it, and the grid points that tie with it.
    ContinuousOptimum plane;
    std::optional<ContinuousOptimum> space;
    double gridDistance = 0;  // from the grid point to the minimiser, at least
    double gridExcess = 0;    // (grid point's exact sum - lower bound) / lower bound, at most
    TiedGridPoints ties;
};

/// The text block of a file that has results (the results screen's labels and numbers).
std::string textReport(const FileReport& report);
/// The CSV header, and one row a file.
std::string csvHeader();
std::string csvRow(const FileReport& report);
/// One JSON object a file; numbers as the shortest decimals that read back to the same singles.
std::string jsonArray(const std::vector<FileReport>& reports);
/// The shortest decimal that reads back to the same single.
std::string shortestDecimal(SingleReal value);
/// The shortest decimal that reads back to the same double.
std::string shortestDecimal(double value);

}  // namespace centroide
