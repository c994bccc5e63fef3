#include "report/report_output.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/cp437.h"
#include "base/escaping.h"
#include "base/number_format.h"

namespace centroide {

namespace {

const char* kindName(PointSetKind kind) { return kind == PointSetKind::Bidimensional ? "BI" : "TRI"; }

// A JSON number with the digits of the shortest decimal of the single: the double nearest to
// that decimal prints back as the same decimal.
nlohmann::ordered_json number(SingleReal value) { return std::strtod(shortestDecimal(value).c_str(), nullptr); }

std::string csvField(const std::string& text, char delimiter) {
    const char special[] = {delimiter, '"', '\r', '\n', '\0'};
    if (text.find_first_of(special) == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

std::string shortestDecimal(SingleReal value) {
    char buffer[32];
    const auto [end, failure] = std::to_chars(buffer, buffer + sizeof buffer, value);
    static_cast<void>(failure);
    return std::string(buffer, end);
}

std::string shortestDecimal(double value) {
    char buffer[40];
    const auto [end, failure] = std::to_chars(buffer, buffer + sizeof buffer, value);
    static_cast<void>(failure);
    return std::string(buffer, end);
}

namespace {

std::string longNumber(double value) { return formatNumberInText(static_cast<Extended>(value), kLongDigits); }

std::string labelled(std::string label, const std::string& rest) {
    label.resize(20, ' ');
    return label + rest + "\n";
}

std::string pointText(const Vector3& p, int dimensions) {
    std::string text = longNumber(p[0]) + " " + longNumber(p[1]);
    if (dimensions == 3) text += " " + longNumber(p[2]);
    return text;
}

std::string tiedText(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " punto della griglia" : " punti della griglia");
}

std::string optimumText(const ContinuousOptimum& o, const char* label) {
    std::string text = labelled(label, pointText(o.point, o.dimensions));
    text += labelled("somma minima tra", longNumber(o.lower) + " e" + longNumber(o.upper));
    if (o.segment) {
        text += labelled("minimo su tutto il", "segmento da" + pointText(o.from, o.dimensions) + " a" + pointText(o.to, o.dimensions));
    } else if (o.radius == 0) {
        text += labelled("minimo esatto", "in questo punto");
    } else {
        text += labelled("minimo entro", longNumber(o.radius) + " da questo punto");
    }
    return text;
}

/// The grid point against the optimum. Over a lower bound of 0 no share bounds the excess, and
/// the line says so in words where a number would claim one.
std::string gridText(const FileReport& report) {
    const std::string excess = std::isfinite(report.gridExcess) ? longNumber(report.gridExcess) : " non limitato";
    return labelled("griglia", "distanza dall'ottimo" + longNumber(report.gridDistance) + ", eccesso relativo" + excess);
}

/// The grid point's exact sum beside "min dist", which is a float sum and may fall below the
/// least sum's bracket: without this line the two read as a contradiction.
std::string gridSumText(const FileReport& report) {
    return labelled("somma esatta tra", longNumber(report.gridSum.lower) + " e" + longNumber(report.gridSum.upper) +
                                            " nel p. equidistante (min dist: somma in singola precisione)");
}

}  // namespace

namespace {

// A field file's group: its name, count and weight, the weighted centroid, the extremes, the
// optimum, and with a step the grid point.
std::string fieldTextReport(const FileReport& report) {
    const GroupResult& g = *report.field;
    const int dimensions = report.kind == PointSetKind::Tridimensional ? 3 : 2;
    std::string text = labelled("file", nameInUtf8(report.name));
    if (report.grouped) text += labelled("gruppo", nameInUtf8(report.group));
    text += labelled("punti", std::to_string(g.count) + ", peso totale" + longNumber(g.totalWeight));
    text += labelled("media pesata", pointText(g.centroid, dimensions));
    text += labelled("valore minimo", pointText(g.minimum, dimensions));
    text += labelled("valore massimo", pointText(g.maximum, dimensions));
    if (g.grid) {
        const SearchResult& s = g.grid->search;
        text += labelled("p. equidistante", formatNumberInText(s.bestX) + " " + formatNumberInText(s.bestY) +
                                                ", min dist =" + formatNumberInText(s.bestSum) + " (passo" +
                                                formatNumberInText(report.increment) + ")");
        // As the point file's block says it: the grid point is that of the part walked.
        if (s.cutShort) text += "ricerca interrotta: coordinate troppo grandi per il passo scelto\n";
    }
    text += optimumText(report.plane, "ottimo continuo");
    if (g.grid) {
        text += gridText(report);
        text += gridSumText(report);
        text += labelled("stessa somma", tiedText(report.ties.count));
    }
    if (report.space) text += optimumText(*report.space, "ottimo in X, Y, Z");
    return text;
}

}  // namespace

std::string textReport(const FileReport& report) {
    if (report.field) return fieldTextReport(report);
    std::string text = cp437ToUtf8(resultBlock(*report.results));
    text += optimumText(report.plane, "ottimo continuo");
    text += gridText(report);
    text += gridSumText(report);
    text += labelled("stessa somma", tiedText(report.ties.count));
    if (report.space) text += optimumText(*report.space, "ottimo in X, Y, Z");
    return text;
}

namespace {

using Value = ReportValue;
using Report = const FileReport&;

const AnalysisResults* resultsOf(Report r) { return r.results ? &*r.results : nullptr; }
bool spatial(Report r) { return r.results && r.results->kind == PointSetKind::Tridimensional; }

/// A value of a file with results; none for a failing one.
template <typename Get>
Value ifResults(Report r, Get get) {
    if (const AnalysisResults* results = resultsOf(r)) return get(*results);
    return std::monostate{};
}
/// A Z value: only for a spatial set.
template <typename Get>
Value ifSpatial(Report r, Get get) {
    return spatial(r) ? ifResults(r, get) : std::monostate{};
}
Value count(std::uint64_t n) { return static_cast<std::int64_t>(n); }

Value optimumCoordinate(const std::optional<ContinuousOptimum>& o, std::size_t axis) {
    if (!o || (axis == 2 && o->dimensions != 3)) return std::monostate{};
    return o->point[axis];
}
Value segmentEnd(const std::optional<ContinuousOptimum>& o, bool to, std::size_t axis) {
    if (!o || !o->segment || (axis == 2 && o->dimensions != 3)) return std::monostate{};
    return (to ? o->to : o->from)[axis];
}
// A point file's results or a field file's group.
bool reported(Report r) { return r.results || r.field; }
bool gridSearched(Report r) { return r.results || (r.field && r.field->grid); }
std::optional<ContinuousOptimum> plane(Report r) { return reported(r) ? std::optional(r.plane) : std::nullopt; }
std::optional<ContinuousOptimum> space(Report r) { return reported(r) ? r.space : std::nullopt; }
template <typename Get>
Value ofOptimum(const std::optional<ContinuousOptimum>& o, Get get) {
    if (!o) return std::monostate{};
    return get(*o);
}
Value ifFailed(Report r, Value value) { return reported(r) ? std::monostate{} : std::move(value); }

const ReportColumn kColumns[] = {
    {"file", "/file", [](Report r) -> Value { return nameInUtf8(r.name); }},
    {"kind", "/kind", [](Report r) -> Value { return std::string(kindName(r.kind)); }},
    // No step: a field file's without --step (a point file always has one).
    {"step", "/step", [](Report r) { return r.increment != 0 ? Value(r.increment) : Value(); }},
    {"points", "/points", [](Report r) { return ifResults(r, [](const AnalysisResults& a) { return count(static_cast<std::uint64_t>(a.pointCount)); }); }},
    {"lines", "/lines", [](Report r) { return ifResults(r, [](const AnalysisResults& a) { return count(static_cast<std::uint64_t>(a.lineCount)); }); }},
    {"centroid_x", "/centroid/x", [](Report r) { return ifResults(r, [](const AnalysisResults& a) -> Value { return a.centroid.x; }); }},
    {"centroid_y", "/centroid/y", [](Report r) { return ifResults(r, [](const AnalysisResults& a) -> Value { return a.centroid.y; }); }},
    {"centroid_z", "/centroid/z", [](Report r) { return ifSpatial(r, [](const AnalysisResults& a) -> Value { return a.centroid.z; }); }},
    {"min_x", "/minimum/x", [](Report r) { return ifResults(r, [](const AnalysisResults& a) -> Value { return a.statistics.minX; }); }},
    {"min_y", "/minimum/y", [](Report r) { return ifResults(r, [](const AnalysisResults& a) -> Value { return a.statistics.minY; }); }},
    {"min_z", "/minimum/z", [](Report r) { return ifSpatial(r, [](const AnalysisResults& a) -> Value { return a.statistics.minZ; }); }},
    {"max_x", "/maximum/x", [](Report r) { return ifResults(r, [](const AnalysisResults& a) -> Value { return a.statistics.maxX; }); }},
    {"max_y", "/maximum/y", [](Report r) { return ifResults(r, [](const AnalysisResults& a) -> Value { return a.statistics.maxY; }); }},
    {"max_z", "/maximum/z", [](Report r) { return ifSpatial(r, [](const AnalysisResults& a) -> Value { return a.statistics.maxZ; }); }},
    {"equidistant_x", "/equidistant/x", [](Report r) { return ifResults(r, [](const AnalysisResults& a) -> Value { return a.search.bestX; }); }},
    {"equidistant_y", "/equidistant/y", [](Report r) { return ifResults(r, [](const AnalysisResults& a) -> Value { return a.search.bestY; }); }},
    {"min_dist", "/minDist", [](Report r) { return ifResults(r, [](const AnalysisResults& a) -> Value { return a.search.bestSum; }); }},
    // The grid point's exact sum, bracketed, beside the float sum the search compares.
    {"min_dist_exact_lower", "/minDistExact/lower", [](Report r) { return gridSearched(r) ? Value(r.gridSum.lower) : Value(); }},
    {"min_dist_exact_upper", "/minDistExact/upper", [](Report r) { return gridSearched(r) ? Value(r.gridSum.upper) : Value(); }},
    {"", "/improvedOnCentroid", [](Report r) { return ifResults(r, [](const AnalysisResults& a) -> Value { return a.search.improved; }); }},
    {"cut_short", "/cutShort", [](Report r) { return ifResults(r, [](const AnalysisResults& a) -> Value { return a.search.cutShort; }); }},
    {"", "/gridPoints", [](Report r) { return ifResults(r, [](const AnalysisResults& a) { return count(a.search.gridPoints); }); }},
    {"optimum_x", "/optimum/x", [](Report r) { return optimumCoordinate(plane(r), 0); }},
    {"optimum_y", "/optimum/y", [](Report r) { return optimumCoordinate(plane(r), 1); }},
    {"optimum_lower", "/optimum/lower", [](Report r) { return ofOptimum(plane(r), [](const ContinuousOptimum& o) -> Value { return o.lower; }); }},
    {"optimum_upper", "/optimum/upper", [](Report r) { return ofOptimum(plane(r), [](const ContinuousOptimum& o) -> Value { return o.upper; }); }},
    {"", "/optimum/segment/from/x", [](Report r) { return segmentEnd(plane(r), false, 0); }},
    {"", "/optimum/segment/from/y", [](Report r) { return segmentEnd(plane(r), false, 1); }},
    {"", "/optimum/segment/to/x", [](Report r) { return segmentEnd(plane(r), true, 0); }},
    {"", "/optimum/segment/to/y", [](Report r) { return segmentEnd(plane(r), true, 1); }},
    {"optimum_radius", "/optimum/radius", [](Report r) { return ofOptimum(plane(r), [](const ContinuousOptimum& o) -> Value { return o.radius; }); }},
    {"", "/optimum/iterations", [](Report r) { return ofOptimum(plane(r), [](const ContinuousOptimum& o) { return count(static_cast<std::uint64_t>(o.iterations)); }); }},
    {"grid_distance", "/optimum/gridDistance", [](Report r) { return gridSearched(r) ? Value(r.gridDistance) : Value(); }},
    // Unbounded over a lower bound of 0: known to have no number (null, an empty cell).
    {"grid_excess", "/optimum/gridExcess", [](Report r) {
         if (!gridSearched(r)) return Value();
         return std::isfinite(r.gridExcess) ? Value(r.gridExcess) : Value(nullptr);
     }},
    {"", "/optimumInSpace/x", [](Report r) { return optimumCoordinate(space(r), 0); }},
    {"", "/optimumInSpace/y", [](Report r) { return optimumCoordinate(space(r), 1); }},
    {"", "/optimumInSpace/z", [](Report r) { return optimumCoordinate(space(r), 2); }},
    {"", "/optimumInSpace/lower", [](Report r) { return ofOptimum(space(r), [](const ContinuousOptimum& o) -> Value { return o.lower; }); }},
    {"", "/optimumInSpace/upper", [](Report r) { return ofOptimum(space(r), [](const ContinuousOptimum& o) -> Value { return o.upper; }); }},
    {"", "/optimumInSpace/segment/from/x", [](Report r) { return segmentEnd(space(r), false, 0); }},
    {"", "/optimumInSpace/segment/from/y", [](Report r) { return segmentEnd(space(r), false, 1); }},
    {"", "/optimumInSpace/segment/from/z", [](Report r) { return segmentEnd(space(r), false, 2); }},
    {"", "/optimumInSpace/segment/to/x", [](Report r) { return segmentEnd(space(r), true, 0); }},
    {"", "/optimumInSpace/segment/to/y", [](Report r) { return segmentEnd(space(r), true, 1); }},
    {"", "/optimumInSpace/segment/to/z", [](Report r) { return segmentEnd(space(r), true, 2); }},
    {"", "/optimumInSpace/radius", [](Report r) { return ofOptimum(space(r), [](const ContinuousOptimum& o) -> Value { return o.radius; }); }},
    {"", "/optimumInSpace/iterations", [](Report r) { return ofOptimum(space(r), [](const ContinuousOptimum& o) { return count(static_cast<std::uint64_t>(o.iterations)); }); }},
    {"ties", "/ties/count", [](Report r) { return gridSearched(r) ? count(r.ties.count) : Value(); }},
    {"", "/ties/first", [](Report r) { return gridSearched(r) ? Value(r.ties.first) : Value(); }},
    // A field file's group and its weight (a point file's points weigh 1 each).
    {"group", "/group", [](Report r) -> Value { return r.grouped ? Value(nameInUtf8(r.group)) : Value(); }},
    {"total_weight", "/totalWeight", [](Report r) { return r.field ? Value(r.field->totalWeight) : Value(); }},
    // A field file that fails before any step of the analysis (it cannot be opened or read, a
    // cell is no number) has no error line; a file too short to analyse has no error number.
    {"error_line", "/failure/errorLine", [](Report r) { return ifFailed(r, r.locationCode != 0 ? count(r.locationCode) : Value(nullptr)); }},
    {"error_number", "/failure/errorNumber", [](Report r) { return ifFailed(r, r.errorNumber != 0 ? count(static_cast<std::uint64_t>(r.errorNumber)) : Value(nullptr)); }},
    {"message", "/failure/message", [](Report r) { return ifFailed(r, r.message); }},
};

// A field file's group in the columns that a point file fills from its screens' results: the
// engine's doubles, and the grid's singles when a step was given.
std::optional<Value> fieldValue(std::string_view column, Report r) {
    const GroupResult& g = *r.field;
    const bool spatial = r.kind == PointSetKind::Tridimensional;
    const auto axis = [&](std::string_view prefix, const Vector3& v) -> std::optional<Value> {
        if (column.substr(0, prefix.size()) != prefix || column.size() != prefix.size() + 1) return std::nullopt;
        const char a = column.back();
        if (a == 'z' && !spatial) return Value();
        return Value(v[a == 'x' ? 0 : a == 'y' ? 1 : 2]);
    };
    if (auto v = axis("/centroid/", g.centroid)) return v;
    if (auto v = axis("/minimum/", g.minimum)) return v;
    if (auto v = axis("/maximum/", g.maximum)) return v;
    if (column == "/points") return count(g.count);
    if (column == "/lines") return Value();
    if (column == "/step") return g.grid ? Value(r.increment) : Value();
    if (!g.grid) {
        for (const std::string_view grid : {"/equidistant/x", "/equidistant/y", "/minDist", "/improvedOnCentroid", "/cutShort", "/gridPoints"}) {
            if (column == grid) return Value();
        }
        return std::nullopt;
    }
    const SearchResult& s = g.grid->search;
    if (column == "/equidistant/x") return Value(s.bestX);
    if (column == "/equidistant/y") return Value(s.bestY);
    if (column == "/minDist") return Value(s.bestSum);
    if (column == "/improvedOnCentroid") return Value(s.improved);
    if (column == "/cutShort") return Value(s.cutShort);
    if (column == "/gridPoints") return count(s.gridPoints);
    return std::nullopt;
}

ReportValue columnValue(const ReportColumn& column, const FileReport& report) {
    if (report.field) {
        if (std::optional<Value> value = fieldValue(column.json, report)) return *value;
    }
    return column.value(report);
}

// A number's decimal point as a comma: the text holds no other point (to_chars writes neither
// grouping nor a point in the exponent).
std::string withDecimalComma(std::string number) {
    for (char& c : number) c = c == '.' ? ',' : c;
    return number;
}

struct CsvText {
    bool semicolon = false;  // and the decimal comma
    std::string decimal(std::string number) const { return semicolon ? withDecimalComma(std::move(number)) : number; }
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(std::nullptr_t) const { return {}; }
    std::string operator()(SingleReal v) const { return decimal(shortestDecimal(v)); }
    std::string operator()(double v) const { return decimal(shortestDecimal(v)); }
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(bool v) const { return v ? "1" : "0"; }
    std::string operator()(const std::string& v) const { return csvField(v, semicolon ? ';' : ','); }
    std::string operator()(const std::vector<std::pair<SingleReal, SingleReal>>&) const { return {}; }
};

struct JsonValue {
    nlohmann::ordered_json operator()(std::monostate) const { return {}; }
    nlohmann::ordered_json operator()(std::nullptr_t) const { return nullptr; }
    nlohmann::ordered_json operator()(SingleReal v) const { return number(v); }
    nlohmann::ordered_json operator()(double v) const { return v; }
    nlohmann::ordered_json operator()(std::int64_t v) const { return v; }
    nlohmann::ordered_json operator()(bool v) const { return v; }
    nlohmann::ordered_json operator()(const std::string& v) const { return v; }
    nlohmann::ordered_json operator()(const std::vector<std::pair<SingleReal, SingleReal>>& points) const {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& [x, y] : points) list.push_back({{"x", number(x)}, {"y", number(y)}});
        return list;
    }
};

}  // namespace

std::span<const ReportColumn> reportColumns() { return kColumns; }

std::string csvHeader(bool semicolon) {
    std::string header;
    for (const ReportColumn& column : kColumns) {
        if (column.csv.empty()) continue;
        if (!header.empty()) header += semicolon ? ';' : ',';
        header += column.csv;
    }
    return header + "\n";
}

std::string csvRow(const FileReport& report, bool semicolon) {
    std::string row;
    bool first = true;
    for (const ReportColumn& column : kColumns) {
        if (column.csv.empty()) continue;
        if (!first) row += semicolon ? ';' : ',';
        first = false;
        row += std::visit(CsvText{semicolon}, columnValue(column, report));
    }
    return row + "\n";
}

std::string jsonObject(const FileReport& report) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    for (const ReportColumn& column : kColumns) {
        if (column.json.empty()) continue;
        const ReportValue value = columnValue(column, report);
        if (std::holds_alternative<std::monostate>(value)) continue;
        entry[nlohmann::ordered_json::json_pointer(std::string(column.json))] = std::visit(JsonValue{}, value);
    }
    // Every text from outside is escaped by now (names, cells and groups through nameInUtf8), so
    // that each is UTF-8: a failure here is a fault.
    return entry.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
}

std::string jsonElement(const FileReport& report, bool first) {
    // Indented one level as the array's element.
    std::string element = first ? "\n  " : ",\n  ";
    for (const char c : jsonObject(report)) {
        element += c;
        if (c == '\n') element += "  ";
    }
    return element;
}

std::string jsonEnd(bool empty) { return empty ? "]\n" : "\n]\n"; }

}  // namespace centroide
