#include "report/report_output.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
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
double number(SingleReal value) { return std::strtod(shortestDecimal(value).c_str(), nullptr); }

void appendCsvField(std::string& out, const std::string& text, char delimiter) {
    const char special[] = {delimiter, '"', '\r', '\n', '\0'};
    if (text.find_first_of(special) == std::string::npos) {
        out += text;
        return;
    }
    out += '"';
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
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

std::string tiedText(std::uint64_t count) { return std::to_string(count) + (count == 1 ? " punto della griglia" : " punti della griglia"); }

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
std::string gridText(const GridOutcome& grid) {
    const std::string excess = std::isfinite(grid.excess) ? longNumber(grid.excess) : " non limitato";
    return labelled("griglia", "distanza dall'ottimo" + longNumber(grid.distanceToOptimum) + ", eccesso relativo" + excess);
}

/// The grid point's exact sum beside "min dist", which is a float sum and may fall below the
/// least sum's bracket: without this line the two read as a contradiction.
std::string gridSumText(const GridOutcome& grid) {
    return labelled("somma esatta tra", longNumber(grid.exactSum.lower) + " e" + longNumber(grid.exactSum.upper) +
                                            " nel p. equidistante (min dist: somma in singola precisione)");
}

/// The distances the entry was measured with, as CSV and JSON name them.
const char* distancesName(const GroupResult& g) { return g.earth ? "geodesic WGS84" : "planar"; }

/// The optimum, and the grid point against it: the lines every analysed entry ends with.
std::string optimaText(const GroupResult& g) {
    std::string text = labelled("distanze", distancesName(g));
    text += optimumText(g.plane, "ottimo continuo");
    if (g.grid) {
        text += gridText(*g.grid);
        text += gridSumText(*g.grid);
        text += labelled("stessa somma", tiedText(g.grid->ties.count));
    }
    if (g.space) text += optimumText(*g.space, "ottimo in X, Y, Z");
    return text;
}

}  // namespace

namespace {

std::string metres(double value) { return longNumber(value) + " m"; }

std::string positionText(const GeographicPosition& p) { return longNumber(p.longitude) + " " + longNumber(p.latitude); }

/// A group on the Earth: longitudes and latitudes in degrees, sums and distances in metres.
std::string earthTextReport(const FileReport& report) {
    const GroupResult& g = *report.result;
    const EarthResult& e = *g.earth;
    std::string text = labelled("file", nameInUtf8(report.name));
    if (report.grouped) text += labelled("gruppo", nameInUtf8(report.group));
    text += labelled("punti", std::to_string(g.count) + ", peso totale" + longNumber(g.totalWeight));
    text += labelled("distanze", distancesName(g));
    text += labelled("media pesata", positionText(e.centroid.point) + " (sulla superficie)");
    text += labelled("profondità", metres(e.centroid.depth) + " sotto la superficie");
    text += labelled("valore minimo", longNumber(e.extremes.west) + " " + longNumber(e.extremes.south));
    text += labelled("valore massimo", longNumber(e.extremes.east) + " " + longNumber(e.extremes.north) +
                                           (e.extremes.acrossAntimeridian ? " (longitudini attraverso i 180 gradi)" : ""));
    const GeodesicOptimum& o = e.optimum;
    text += labelled("ottimo geodetico", positionText(o.point));
    text += labelled("somma minima tra", metres(o.lower) + " e" + metres(o.upper) +
                                             (o.bracket == GeodesicBracket::Wide ? " (limite largo: somma delle corde)" : ""));
    if (o.segment) {
        text += labelled("minimo su tutta la", "geodetica da" + positionText(o.from) + " a" + positionText(o.to));
    } else if (o.radius == 0) {
        text += labelled("minimo esatto", "in questo punto");
    } else {
        text += labelled("minimo entro", metres(o.radius) + " da questo punto");
    }
    return text;
}

// A field file's group: its name, count and weight, the weighted centroid, the extremes, the
// optimum, and with a step the grid point.
std::string fieldTextReport(const FileReport& report) {
    const GroupResult& g = *report.result;
    if (g.earth) return earthTextReport(report);
    const int dimensions = report.kind == PointSetKind::Tridimensional ? 3 : 2;
    std::string text = labelled("file", nameInUtf8(report.name));
    if (report.grouped) text += labelled("gruppo", nameInUtf8(report.group));
    text += labelled("punti", std::to_string(g.count) + ", peso totale" + longNumber(g.totalWeight));
    text += labelled("media pesata", pointText(g.centroid, dimensions));
    text += labelled("valore minimo", pointText(g.minimum, dimensions));
    text += labelled("valore massimo", pointText(g.maximum, dimensions));
    if (g.grid) {
        const SearchResult& s = g.grid->search;
        text += labelled("p. equidistante", formatNumberInText(s.bestX) + " " + formatNumberInText(s.bestY) + ", min dist =" +
                                                formatNumberInText(s.bestSum) + " (passo" + formatNumberInText(report.increment) + ")");
        // As the point file's block says it: the grid point is that of the part walked.
        if (s.cutShort) text += "ricerca interrotta: coordinate troppo grandi per il passo scelto\n";
    }
    return text + optimaText(g);
}

}  // namespace

std::string textReport(const FileReport& report) {
    // A point file's block opens as its results screen does.
    if (!report.screens) return fieldTextReport(report);
    return cp437ToUtf8(resultBlock(*report.screens)) + optimaText(*report.result);
}

namespace {

using Value = ReportValue;
using Report = const FileReport&;

// When a column applies. A field file's group has no screens; a point file always has a grid.
bool always(Report) { return true; }
bool analysed(Report r) { return r.result.has_value(); }
bool pointFile(Report r) { return r.screens.has_value(); }
bool fieldGroup(Report r) { return r.result && !r.screens; }
bool spatial(Report r) { return r.result && r.kind == PointSetKind::Tridimensional; }
bool gridSearched(Report r) { return r.result && r.result->grid; }
bool inSpace(Report r) { return r.result && r.result->space; }
bool onEarth(Report r) { return r.result && r.result->earth; }
// The plane's optimum: every analysed entry but those on the Earth, which have the geodesic one.
bool inThePlane(Report r) { return r.result && !r.result->earth; }
bool planeSegment(Report r) { return inThePlane(r) && r.result->plane.segment; }
bool earthSegment(Report r) { return onEarth(r) && r.result->earth->optimum.segment; }
bool spaceSegment(Report r) { return inSpace(r) && r.result->space->segment; }
bool grouped(Report r) { return r.grouped; }
bool failed(Report r) { return !r.result; }
// No step: a field file's read without --step, or a group of it that no grid searched (a point
// file always has one).
bool stepped(Report r) { return r.increment != 0 && (!fieldGroup(r) || r.result->grid); }

// The parts of a result, for the columns that apply to them.
const GroupResult& result(Report r) { return *r.result; }
const SearchResult& search(Report r) { return r.result->grid->search; }
const GridOutcome& grid(Report r) { return *r.result->grid; }
const ContinuousOptimum& plane(Report r) { return r.result->plane; }
const ContinuousOptimum& space(Report r) { return *r.result->space; }
const EarthResult& earth(Report r) { return *r.result->earth; }
const GeodesicOptimum& geodesic(Report r) { return r.result->earth->optimum; }
Value count(std::uint64_t n) { return static_cast<std::int64_t>(n); }

// A point file shows the screens' singles; a field file's group the engine's doubles.
Value centroid(Report r, std::size_t axis) {
    if (r.screens) return axis == 0 ? r.screens->centroid.x : axis == 1 ? r.screens->centroid.y : r.screens->centroid.z;
    return result(r).centroid[axis];
}
Value minimum(Report r, std::size_t axis) {
    if (!r.screens) return result(r).minimum[axis];
    const PointStatistics& s = r.screens->statistics;
    return axis == 0 ? s.minX : axis == 1 ? s.minY : s.minZ;
}
Value maximum(Report r, std::size_t axis) {
    if (!r.screens) return result(r).maximum[axis];
    const PointStatistics& s = r.screens->statistics;
    return axis == 0 ? s.maxX : axis == 1 ? s.maxY : s.maxZ;
}

// The one table of columns. A new output value is one row here, where its place in the order
// of the CSV columns and of the JSON keys is (and, when it is new to the text block, a line of
// textReport); then the golden outputs, written again with CENTROIDE_UPDATE_GOLDEN=1, show it.
// `applies` says which entries have the value, so `value` may take the parts it reads as there.
const ReportColumn kColumns[] = {
    {"file", "/file", always, [](Report r) -> Value { return nameInUtf8(r.name); }},
    {"kind", "/kind", always, [](Report r) -> Value { return std::string(kindName(r.kind)); }},
    {"step", "/step", stepped, [](Report r) -> Value { return r.increment; }},
    {"points", "/points", analysed,
     [](Report r) { return r.screens ? count(static_cast<std::uint64_t>(r.screens->pointCount)) : count(result(r).count); }},
    {"lines", "/lines", pointFile, [](Report r) { return count(static_cast<std::uint64_t>(r.screens->lineCount)); }},
    {"centroid_x", "/centroid/x", analysed, [](Report r) { return centroid(r, 0); }},
    {"centroid_y", "/centroid/y", analysed, [](Report r) { return centroid(r, 1); }},
    {"centroid_z", "/centroid/z", spatial, [](Report r) { return centroid(r, 2); }},
    {"min_x", "/minimum/x", analysed, [](Report r) { return minimum(r, 0); }},
    {"min_y", "/minimum/y", analysed, [](Report r) { return minimum(r, 1); }},
    {"min_z", "/minimum/z", spatial, [](Report r) { return minimum(r, 2); }},
    {"max_x", "/maximum/x", analysed, [](Report r) { return maximum(r, 0); }},
    {"max_y", "/maximum/y", analysed, [](Report r) { return maximum(r, 1); }},
    {"max_z", "/maximum/z", spatial, [](Report r) { return maximum(r, 2); }},
    {"equidistant_x", "/equidistant/x", gridSearched, [](Report r) -> Value { return search(r).bestX; }},
    {"equidistant_y", "/equidistant/y", gridSearched, [](Report r) -> Value { return search(r).bestY; }},
    {"min_dist", "/minDist", gridSearched, [](Report r) -> Value { return search(r).bestSum; }},
    // The grid point's exact sum, bracketed, beside the float sum the search compares.
    {"min_dist_exact_lower", "/minDistExact/lower", gridSearched, [](Report r) -> Value { return grid(r).exactSum.lower; }},
    {"min_dist_exact_upper", "/minDistExact/upper", gridSearched, [](Report r) -> Value { return grid(r).exactSum.upper; }},
    {"", "/improvedOnCentroid", gridSearched, [](Report r) -> Value { return search(r).improved; }},
    {"cut_short", "/cutShort", gridSearched, [](Report r) -> Value { return search(r).cutShort; }},
    {"", "/gridPoints", gridSearched, [](Report r) { return count(search(r).gridPoints); }},
    {"optimum_x", "/optimum/x", inThePlane, [](Report r) -> Value { return plane(r).point[0]; }},
    {"optimum_y", "/optimum/y", inThePlane, [](Report r) -> Value { return plane(r).point[1]; }},
    {"optimum_lower", "/optimum/lower", inThePlane, [](Report r) -> Value { return plane(r).lower; }},
    {"optimum_upper", "/optimum/upper", inThePlane, [](Report r) -> Value { return plane(r).upper; }},
    {"", "/optimum/segment/from/x", planeSegment, [](Report r) -> Value { return plane(r).from[0]; }},
    {"", "/optimum/segment/from/y", planeSegment, [](Report r) -> Value { return plane(r).from[1]; }},
    {"", "/optimum/segment/to/x", planeSegment, [](Report r) -> Value { return plane(r).to[0]; }},
    {"", "/optimum/segment/to/y", planeSegment, [](Report r) -> Value { return plane(r).to[1]; }},
    {"optimum_radius", "/optimum/radius", inThePlane, [](Report r) -> Value { return plane(r).radius; }},
    {"", "/optimum/iterations", inThePlane, [](Report r) { return count(static_cast<std::uint64_t>(plane(r).iterations)); }},
    {"grid_distance", "/optimum/gridDistance", gridSearched, [](Report r) -> Value { return grid(r).distanceToOptimum; }},
    // Unbounded over a lower bound of 0: known to have no number (null, an empty cell).
    {"grid_excess", "/optimum/gridExcess", gridSearched,
     [](Report r) { return std::isfinite(grid(r).excess) ? Value(grid(r).excess) : Value(nullptr); }},
    {"", "/optimumInSpace/x", inSpace, [](Report r) -> Value { return space(r).point[0]; }},
    {"", "/optimumInSpace/y", inSpace, [](Report r) -> Value { return space(r).point[1]; }},
    {"", "/optimumInSpace/z", inSpace, [](Report r) -> Value { return space(r).point[2]; }},
    {"", "/optimumInSpace/lower", inSpace, [](Report r) -> Value { return space(r).lower; }},
    {"", "/optimumInSpace/upper", inSpace, [](Report r) -> Value { return space(r).upper; }},
    {"", "/optimumInSpace/segment/from/x", spaceSegment, [](Report r) -> Value { return space(r).from[0]; }},
    {"", "/optimumInSpace/segment/from/y", spaceSegment, [](Report r) -> Value { return space(r).from[1]; }},
    {"", "/optimumInSpace/segment/from/z", spaceSegment, [](Report r) -> Value { return space(r).from[2]; }},
    {"", "/optimumInSpace/segment/to/x", spaceSegment, [](Report r) -> Value { return space(r).to[0]; }},
    {"", "/optimumInSpace/segment/to/y", spaceSegment, [](Report r) -> Value { return space(r).to[1]; }},
    {"", "/optimumInSpace/segment/to/z", spaceSegment, [](Report r) -> Value { return space(r).to[2]; }},
    {"", "/optimumInSpace/radius", inSpace, [](Report r) -> Value { return space(r).radius; }},
    {"", "/optimumInSpace/iterations", inSpace, [](Report r) { return count(static_cast<std::uint64_t>(space(r).iterations)); }},
    {"ties", "/ties/count", gridSearched, [](Report r) { return count(grid(r).ties.count); }},
    {"", "/ties/first", gridSearched, [](Report r) -> Value { return grid(r).ties.first; }},
    // A field file's group and its weight (a point file's points weigh 1 each).
    {"group", "/group", grouped, [](Report r) -> Value { return nameInUtf8(r.group); }},
    {"total_weight", "/totalWeight", fieldGroup, [](Report r) -> Value { return result(r).totalWeight; }},
    // The distances the entry was measured with; on the Earth X is the longitude and Y the
    // latitude, and a group there has its centroid's depth, its geodesic median, the bracket and
    // radius in metres, where every point of the geodesic between two positions is a minimiser
    // its ends, and whether the bracket is the wider one of chords, where the proof of the narrow
    // one does not hold. Before the failure's columns, so that the message stays the last.
    {"distances", "/distances", analysed, [](Report r) -> Value { return std::string(distancesName(result(r))); }},
    {"centroid_depth_m", "/centroid/depthMetres", onEarth, [](Report r) -> Value { return earth(r).centroid.depth; }},
    {"geodesic_longitude", "/geodesicOptimum/longitude", onEarth, [](Report r) -> Value { return geodesic(r).point.longitude; }},
    {"geodesic_latitude", "/geodesicOptimum/latitude", onEarth, [](Report r) -> Value { return geodesic(r).point.latitude; }},
    {"geodesic_lower_m", "/geodesicOptimum/lowerMetres", onEarth, [](Report r) -> Value { return geodesic(r).lower; }},
    {"geodesic_upper_m", "/geodesicOptimum/upperMetres", onEarth, [](Report r) -> Value { return geodesic(r).upper; }},
    {"geodesic_radius_m", "/geodesicOptimum/radiusMetres", onEarth, [](Report r) -> Value { return geodesic(r).radius; }},
    {"geodesic_segment", "", onEarth, [](Report r) -> Value { return geodesic(r).segment; }},
    {"", "/geodesicOptimum/segment/from/longitude", earthSegment, [](Report r) -> Value { return geodesic(r).from.longitude; }},
    {"", "/geodesicOptimum/segment/from/latitude", earthSegment, [](Report r) -> Value { return geodesic(r).from.latitude; }},
    {"", "/geodesicOptimum/segment/to/longitude", earthSegment, [](Report r) -> Value { return geodesic(r).to.longitude; }},
    {"", "/geodesicOptimum/segment/to/latitude", earthSegment, [](Report r) -> Value { return geodesic(r).to.latitude; }},
    {"geodesic_wide_bracket", "/geodesicOptimum/wideBracket", onEarth,
     [](Report r) -> Value { return geodesic(r).bracket == GeodesicBracket::Wide; }},
    // A field file that fails before any step of the analysis (it cannot be opened or read, a
    // cell is no number) has no error line; a file too short to analyse has no error number.
    {"error_line", "/failure/errorLine", failed, [](Report r) { return r.locationCode != 0 ? count(r.locationCode) : Value(nullptr); }},
    {"error_number", "/failure/errorNumber", failed,
     [](Report r) { return r.errorNumber != 0 ? count(static_cast<std::uint64_t>(r.errorNumber)) : Value(nullptr); }},
    {"message", "/failure/message", failed, [](Report r) -> Value { return r.message; }},
};

ReportValue columnValue(const ReportColumn& column, const FileReport& report) {
    return column.applies(report) ? column.value(report) : Value();
}

// A number as its shortest decimal, with a decimal comma for the semicolon's CSV: the text
// holds no other point (to_chars writes neither grouping nor a point in the exponent).
template <typename Real>
void appendDecimal(std::string& out, Real value, bool comma) {
    char buffer[40];
    const auto [end, failure] = std::to_chars(buffer, buffer + sizeof buffer, value);
    static_cast<void>(failure);
    if (comma) std::replace(buffer, end, '.', ',');
    out.append(buffer, end);
}

// A CSV field added to the row: no text of its own is made for it.
struct CsvText {
    std::string& out;
    bool semicolon = false;  // and the decimal comma
    void operator()(std::monostate) const {}
    void operator()(std::nullptr_t) const {}
    void operator()(SingleReal v) const { appendDecimal(out, v, semicolon); }
    void operator()(double v) const { appendDecimal(out, v, semicolon); }
    void operator()(std::int64_t v) const { appendDecimal(out, v, false); }
    void operator()(bool v) const { out += v ? '1' : '0'; }
    void operator()(const std::string& v) const { appendCsvField(out, v, semicolon ? ';' : ','); }
    void operator()(const std::vector<std::pair<SingleReal, SingleReal>>&) const {}
};

// The JSON of an entry as nlohmann's ordered_json would dump it with an indent of two, the
// members of each object in the order their first column comes, made straight into the text:
// a tree of values for each of a hundred thousand entries costs more than all the rest.

void pad(std::string& out, std::size_t spaces) { out.append(spaces, ' '); }

void appendJsonString(std::string& out, const std::string& text) {
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        // Beyond ASCII nlohmann's own escaping reads the UTF-8 (and a failure there is a fault).
        out += nlohmann::ordered_json(text).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
        return;
    }
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (static_cast<unsigned char>(c) <= 0x1F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

// A double as nlohmann writes it (its Grisu2 digits; none for what is not finite).
void appendJsonNumber(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[64];
    const char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, static_cast<std::size_t>(end - buffer));
}

struct JsonText {
    std::string& out;
    std::size_t indent;  // of the line the value starts on
    void operator()(std::monostate) const {}
    void operator()(std::nullptr_t) const { out += "null"; }
    void operator()(SingleReal v) const { appendJsonNumber(out, number(v)); }
    void operator()(double v) const { appendJsonNumber(out, v); }
    void operator()(std::int64_t v) const { appendDecimal(out, v, false); }
    void operator()(bool v) const { out += v ? "true" : "false"; }
    void operator()(const std::string& v) const { appendJsonString(out, v); }
    void operator()(const std::vector<std::pair<SingleReal, SingleReal>>& points) const {
        if (points.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (std::size_t k = 0; k < points.size(); ++k) {
            if (k > 0) out += ",\n";
            pad(out, indent + 2);
            out += "{\n";
            pad(out, indent + 4);
            out += "\"x\": ";
            appendJsonNumber(out, number(points[k].first));
            out += ",\n";
            pad(out, indent + 4);
            out += "\"y\": ";
            appendJsonNumber(out, number(points[k].second));
            out += '\n';
            pad(out, indent + 2);
            out += '}';
        }
        out += '\n';
        pad(out, indent);
        out += ']';
    }
};

constexpr std::size_t kColumnCount = std::size(kColumns);

// Each column's place in the JSON object, its keys from the outermost; none for a column that
// is not in JSON. The pointers escape no character (no key holds '~' or '/').
const std::vector<std::vector<std::string_view>>& jsonPaths() {
    static const std::vector<std::vector<std::string_view>> paths = [] {
        std::vector<std::vector<std::string_view>> all;
        for (const ReportColumn& column : kColumns) {
            std::vector<std::string_view>& keys = all.emplace_back();
            for (std::size_t at = 1; at < column.json.size();) {
                const std::size_t end = std::min(column.json.find('/', at), column.json.size());
                keys.push_back(column.json.substr(at, end - at));
                at = end + 1;
            }
        }
        return all;
    }();
    return paths;
}

struct JsonMember {
    const std::vector<std::string_view>* keys;
    const ReportValue* value;
};

// The object of the members whose first `depth` keys are its place, at `indent`: each key once,
// where its first member comes; a key with deeper members is an object of them.
void appendJsonObject(std::string& out, std::span<const JsonMember> members, std::size_t depth, std::size_t indent) {
    if (members.empty()) {
        out += "{}";
        return;
    }
    out += "{\n";
    std::array<bool, kColumnCount> written{};
    std::array<JsonMember, kColumnCount> inner;
    bool first = true;
    for (std::size_t m = 0; m < members.size(); ++m) {
        if (written[m]) continue;
        if (!first) out += ",\n";
        first = false;
        const std::string_view key = (*members[m].keys)[depth];
        pad(out, indent + 2);
        out += '"';
        out += key;
        out += "\": ";
        if (members[m].keys->size() == depth + 1) {
            std::visit(JsonText{out, indent + 2}, *members[m].value);
            continue;
        }
        std::size_t count = 0;
        for (std::size_t n = m; n < members.size(); ++n) {
            if (written[n] || (*members[n].keys)[depth] != key) continue;
            written[n] = true;
            inner[count++] = members[n];
        }
        appendJsonObject(out, std::span(inner.data(), count), depth + 1, indent + 2);
    }
    out += '\n';
    pad(out, indent);
    out += '}';
}

// The entry's JSON object, at `indent`.
void appendJson(std::string& out, const FileReport& report, std::size_t indent) {
    const auto& paths = jsonPaths();
    std::array<ReportValue, kColumnCount> values;
    std::array<JsonMember, kColumnCount> members;
    std::size_t count = 0;
    for (std::size_t c = 0; c < kColumnCount; ++c) {
        if (kColumns[c].json.empty()) continue;
        values[c] = columnValue(kColumns[c], report);
        if (std::holds_alternative<std::monostate>(values[c])) continue;
        members[count++] = {&paths[c], &values[c]};
    }
    appendJsonObject(out, std::span(members.data(), count), 0, indent);
}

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

namespace {

void appendCsvRow(std::string& out, const FileReport& report, bool semicolon) {
    bool first = true;
    for (const ReportColumn& column : kColumns) {
        if (column.csv.empty()) continue;
        if (!first) out += semicolon ? ';' : ',';
        first = false;
        std::visit(CsvText{out, semicolon}, columnValue(column, report));
    }
    out += '\n';
}

// The JSON object indented one level, as the array's element is.
void appendJsonElement(std::string& out, const FileReport& report) { appendJson(out, report, 2); }

}  // namespace

std::string csvRow(const FileReport& report, bool semicolon) {
    std::string row;
    appendCsvRow(row, report, semicolon);
    return row;
}

std::string jsonObject(const FileReport& report) {
    std::string object;
    appendJson(object, report, 0);
    return object;
}

std::string jsonElement(const FileReport& report, bool first) {
    std::string element = first ? "\n  " : ",\n  ";
    appendJsonElement(element, report);
    return element;
}

void appendRecord(std::string& out, const FileReport& report, RecordForm form) {
    switch (form.format) {
        case ReportFormat::Text:
            if (report.result) out.append(textReport(report)).append(1, '\n');
            return;
        case ReportFormat::Csv:
            appendCsvRow(out, report, form.semicolon);
            return;
        case ReportFormat::Json:
            appendJsonElement(out, report);
            return;
    }
}

std::string jsonEnd(bool empty) { return empty ? "]\n" : "\n]\n"; }

}  // namespace centroide
