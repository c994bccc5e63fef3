#pragma once
// The report's three forms of one file's outcome.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/escaping.h"
#include "compute/engine.h"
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
    double gridExcess = 0;    // (grid point's exact sum - lower bound) / lower bound, at most; infinite: no bound
    TiedGridPoints ties;
    /// The grid point's exact sum of distances, bracketed: "min dist" is the search's float sum,
    /// rounded at every addition, which may lie on either side of it and of the optimum's bracket.
    SumBracket gridSum{0, 0};

    /// A field file's group: the engine's result, and the group's name (`grouped`: the file
    /// was read with a group column or property).
    std::optional<GroupResult> field;
    std::string group;
    bool grouped = false;
};

/// One value of a file's outcome. `std::monostate`: the file has none (an empty CSV field, no
/// JSON key); `std::nullptr_t`: known to be missing (an empty CSV field, JSON null). A single
/// is written as its shortest decimal, a double as its own; a flag is 0/1 in CSV, false/true
/// in JSON; a list of grid points is JSON only.
using ReportValue = std::variant<std::monostate, std::nullptr_t, SingleReal, double, std::int64_t, bool, std::string,
                                 std::vector<std::pair<SingleReal, SingleReal>>>;

/// One column of the report: its CSV header (empty: not in CSV), its place in the JSON object
/// as a JSON pointer (empty: not in JSON), and how to get its value. The CSV header, every CSV
/// row and every JSON object are made from this one list, in its order.
struct ReportColumn {
    std::string_view csv;
    std::string_view json;
    ReportValue (*value)(const FileReport& report);
};
std::span<const ReportColumn> reportColumns();

/// The text block of a file that has results (the results screen's labels and numbers).
std::string textReport(const FileReport& report);
/// The CSV header, and one row a file. `semicolon`: the form a spreadsheet in Italian (and most
/// of Europe) opens as columns, fields between semicolons and numbers with a decimal comma.
std::string csvHeader(bool semicolon = false);
std::string csvRow(const FileReport& report, bool semicolon = false);
/// One file's JSON object, indented as it stands alone.
std::string jsonObject(const FileReport& report);
/// The JSON array, written as the files are done: "[", then each file's object as an element,
/// then its end (after no element or some). Numbers are the shortest decimals that read back.
inline constexpr const char* kJsonStart = "[";
std::string jsonElement(const FileReport& report, bool first);
std::string jsonEnd(bool empty);

/// The shortest decimal that reads back to the same single.
std::string shortestDecimal(SingleReal value);
/// The shortest decimal that reads back to the same double.
std::string shortestDecimal(double value);

}  // namespace centroide
