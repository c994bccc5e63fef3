#pragma once
// The report's three forms of one entry (a point file, a field file's group): text, CSV, JSON.
// The CSV and JSON are made from the one table of columns in report_output.cpp: to add an output
// value, add one row to that table where the value goes in the order of the CSV columns and the
// JSON keys (its CSV header or "", its JSON pointer or "", the entries it applies to, how it is
// read from the FileReport); a new line of the text block goes in textReport. Then the golden
// outputs are written anew (CENTROIDE_UPDATE_GOLDEN=1), and the README and the manual say it.

#include <cstddef>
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

struct EntriesAhead;

/// Where an entry read back from FieldEntries stands among those whose texts are made ahead of
/// their writing (see EntriesAhead). A copy of the entry is not among them and makes its own
/// texts, so that no copy kept after the reading can lead back to what is gone.
struct AheadPlace {
    EntriesAhead* entries = nullptr;
    std::size_t slot = 0;

    AheadPlace() = default;
    AheadPlace(const AheadPlace&) noexcept {}
    AheadPlace& operator=(const AheadPlace&) noexcept {
        entries = nullptr;
        return *this;
    }
};

/// One entry of the report: a point file, or a field file's group (or the field file's own
/// failure), with its results or with where and why it failed. Every format reads this one
/// record, through the one table of columns.
struct FileReport {
    std::string name;  // as given on the command line
    PointSetKind kind = PointSetKind::Bidimensional;
    SingleReal increment = 0;
    /// The engine's result: the point file's one group, or the field file's group. None: the
    /// entry failed.
    std::optional<GroupResult> result;
    /// A point file's only: what its screens add, their rows in single precision (the counts of
    /// points and lines, the block the text repeats as the results screen shows it).
    std::optional<AnalysisResults> screens;
    /// A field file's group (`grouped`: the file was read with a group column or property).
    std::string group;
    bool grouped = false;
    /// A failure: its error line (0: none), its error number (0 with a message: the file is too
    /// short), and why.
    std::uint16_t locationCode = 0;
    int errorNumber = 0;
    std::string message;
    /// A field file's entry as FieldEntries reads it back: where its texts are made ahead.
    AheadPlace ahead;
};

/// One value of a file's outcome. `std::monostate`: the file has none (an empty CSV field, no
/// JSON key); `std::nullptr_t`: known to be missing (an empty CSV field, JSON null). A single
/// is written as its shortest decimal, a double as its own; a flag is 0/1 in CSV, false/true
/// in JSON; a list of grid points is JSON only.
using ReportValue = std::variant<std::monostate, std::nullptr_t, SingleReal, double, std::int64_t, bool, std::string,
                                 std::vector<std::pair<SingleReal, SingleReal>>>;

/// One column of the report: its CSV header (empty: not in CSV), its place in the JSON object
/// as a JSON pointer (empty: not in JSON), when an entry has it, and its value, read only when
/// it has. The CSV header, every CSV row and every JSON object are made from this one table,
/// in its order; a column where it does not apply is an empty CSV field and no JSON key.
struct ReportColumn {
    std::string_view csv;
    std::string_view json;
    bool (*applies)(const FileReport& report);
    ReportValue (*value)(const FileReport& report);
};
std::span<const ReportColumn> reportColumns();

enum class ReportFormat { Text, Csv, Json };

/// How the records are written: the format, and for CSV whether with semicolons (see csvRow).
struct RecordForm {
    ReportFormat format = ReportFormat::Text;
    bool semicolon = false;
    bool operator==(const RecordForm&) const = default;
};

/// The entry's record in `form` as the report writes it, added to `out`: its text block and a
/// blank line (nothing for a failing entry), its CSV row, or its JSON element without the
/// separator before it (see jsonElement).
void appendRecord(std::string& out, const FileReport& report, RecordForm form);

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
