#pragma once
// What the field-file readers share: the options that pick the columns or properties, what a
// reading found (the point set, the rows it skipped, the failure that stopped it), and the
// collector that files the points into their groups as the rows stream by.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "compute/point_set.h"

namespace centroide {

struct FieldOptions {
    /// 3 when a Z column (or a third position element) is read.
    int dimensions = 2;
    /// CSV: the delimiter; none: found from the first line.
    std::optional<char> delimiter;
    /// CSV: a decimal comma; none: only with the semicolon.
    std::optional<bool> decimalComma;
    /// CSV: the first line names the columns.
    bool header = true;
    /// A column (CSV: a name, letter case ignored, or a 1-based number) or a property
    /// (GeoJSON). Empty: x and y by name (by number 1 and 2 without a header), z "z" in three
    /// dimensions; no weight and no group.
    std::string x, y, z, weight, group;
    /// Rows (features) with a bad cell (value) are skipped and counted instead of failing.
    bool skipInvalid = false;
    /// Also store the singles the point-file reader gives the same decimal texts, and demand
    /// whole weights: the grid search repeats each point as many times as its weight.
    bool forGrid = false;
};

/// Why a file could not be read. `usage`: the file is fine, the options asked for what it
/// cannot give (fractional weights for the grid).
struct FieldFailure {
    std::string message;
    bool usage = false;
};

/// How many skipped rows are named by their line in the note.
inline constexpr std::size_t kSkippedLinesNamed = 5;

struct FieldReading {
    PointSet points;
    std::uint64_t rows = 0;  // data rows (features) read, skipped ones included
    std::uint64_t skipped = 0;
    std::vector<std::uint64_t> skippedLines;  // the first few (CSV lines, GeoJSON feature indices)
    std::uint64_t zeroWeights = 0;            // points left out for a weight of zero
    /// The coordinates look like longitude and latitude.
    bool looksGeographic = false;
    std::optional<FieldFailure> failure;
};

/// The notes a reading leaves for the standard error: the rows skipped, the zero weights, the
/// hint on longitude and latitude. `features`: the numbers are GeoJSON feature indices.
std::vector<std::string> fieldNotes(const FieldReading& reading, bool features);

/// A cell as a number a program writes: optional sign, digits with an optional decimal point
/// (a decimal comma when asked), optional exponent; correctly rounded to double, finite. The
/// singles' text (the decimal point in place of the comma) goes to `pointText` when given.
enum class CellProblem { None, Empty, NotANumber, OutOfRange };
CellProblem parseCell(std::string_view cell, bool decimalComma, double& value, std::string* pointText);

/// The single the point-file reader stores for this decimal text; false beyond the single range.
bool singleOfText(std::string_view text, SingleReal& single);

/// A column named like longitude (1) or latitude (2); 0 otherwise.
int geographicAxis(std::string_view name);

/// Sets `looksGeographic` when X or Y is named like longitude or latitude (`xAxis`, `yAxis` as
/// geographicAxis gives them) and every such coordinate lies within +-180 or +-90.
void markGeographic(FieldReading& reading, int xAxis, int yAxis);

/// Letter case ignored, ASCII only.
bool sameName(std::string_view a, std::string_view b);

/// Files the points of a reading into their groups, in order of first appearance.
class PointCollector {
public:
    explicit PointCollector(const FieldOptions& options);

    /// The group of this name, made when it first appears.
    std::size_t groupOf(std::string_view name);
    /// One point of `dimensions` coordinates (and their singles when the grid needs them),
    /// its weight when the reading has weights (> 0: a zero weight is counted, not added).
    void add(std::size_t group, const double* coordinates, const SingleReal* singles, double weight);
    void countZeroWeight() { ++zeroWeights_; }

    /// The collected set; a failure when there is no point at all.
    void finish(FieldReading& reading);

private:
    const FieldOptions& options_;
    bool weighted_;
    PointSet set_;
    std::unordered_map<std::string, std::size_t> groups_;
    std::uint64_t zeroWeights_ = 0;
};

}  // namespace centroide
