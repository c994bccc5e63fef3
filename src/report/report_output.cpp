#include "report/report_output.h"

#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/cp437.h"
#include "base/number_format.h"

namespace centroide {

namespace {

const char* kindName(PointSetKind kind) { return kind == PointSetKind::Bidimensional ? "BI" : "TRI"; }

// A JSON number with the digits of the shortest decimal of the single: the double nearest to
// that decimal prints back as the same decimal.
nlohmann::ordered_json number(SingleReal value) { return std::strtod(shortestDecimal(value).c_str(), nullptr); }

nlohmann::ordered_json vector(const Vector3& p, int dimensions) {
    nlohmann::ordered_json point = {{"x", p[0]}, {"y", p[1]}};
    if (dimensions == 3) point["z"] = p[2];
    return point;
}

nlohmann::ordered_json optimumJson(const ContinuousOptimum& o) {
    nlohmann::ordered_json entry = vector(o.point, o.dimensions);
    entry["lower"] = o.lower;
    entry["upper"] = o.upper;
    if (o.segment) entry["segment"] = {{"from", vector(o.from, o.dimensions)}, {"to", vector(o.to, o.dimensions)}};
    entry["radius"] = o.radius;
    entry["iterations"] = o.iterations;
    return entry;
}

nlohmann::ordered_json coordinates(SingleReal x, SingleReal y, SingleReal z, bool spatial) {
    nlohmann::ordered_json point = {{"x", number(x)}, {"y", number(y)}};
    if (spatial) point["z"] = number(z);
    return point;
}

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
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

}  // namespace

std::string textReport(const FileReport& report) {
    std::string text = cp437ToUtf8(resultBlock(*report.results));
    text += optimumText(report.plane, "ottimo continuo");
    text += labelled("griglia", "distanza dall'ottimo" + longNumber(report.gridDistance) + ", eccesso relativo" +
                                    longNumber(report.gridExcess));
    text += labelled("stessa somma", std::to_string(report.ties.count) + " punti della griglia");
    if (report.space) text += optimumText(*report.space, "ottimo in X, Y, Z");
    return text;
}

std::string csvHeader() {
    return "file,kind,step,points,lines,centroid_x,centroid_y,centroid_z,min_x,min_y,min_z,max_x,max_y,max_z,"
           "equidistant_x,equidistant_y,min_dist,cut_short,optimum_x,optimum_y,optimum_lower,optimum_upper,"
           "optimum_radius,grid_distance,grid_excess,ties,error_line,error_number,message\n";
}

std::string csvRow(const FileReport& report) {
    std::string row = csvField(report.name) + "," + kindName(report.kind) + "," + shortestDecimal(report.increment);
    if (report.results) {
        const AnalysisResults& r = *report.results;
        const bool spatial = r.kind == PointSetKind::Tridimensional;
        const auto z = [&](SingleReal value) { return spatial ? shortestDecimal(value) : std::string(); };
        const PointStatistics& s = r.statistics;
        row += "," + shortestDecimal(r.pointCount) + "," + shortestDecimal(r.lineCount);
        row += "," + shortestDecimal(r.centroid.x) + "," + shortestDecimal(r.centroid.y) + "," + z(r.centroid.z);
        row += "," + shortestDecimal(s.minX) + "," + shortestDecimal(s.minY) + "," + z(s.minZ);
        row += "," + shortestDecimal(s.maxX) + "," + shortestDecimal(s.maxY) + "," + z(s.maxZ);
        row += "," + shortestDecimal(r.search.bestX) + "," + shortestDecimal(r.search.bestY) + "," +
               shortestDecimal(r.search.bestSum);
        row += std::string(",") + (r.search.cutShort ? "1" : "0");
        const ContinuousOptimum& o = report.plane;
        row += "," + shortestDecimal(o.point[0]) + "," + shortestDecimal(o.point[1]) + "," + shortestDecimal(o.lower) + "," +
               shortestDecimal(o.upper) + "," + shortestDecimal(o.radius) + "," + shortestDecimal(report.gridDistance) + "," +
               shortestDecimal(report.gridExcess) + "," + std::to_string(report.ties.count) + ",,,";
    } else {
        row += ",,,,,,,,,,,,,,,,,,,,,,,,," + std::to_string(report.locationCode) + "," +
               (report.errorNumber != 0 ? std::to_string(report.errorNumber) : "") + "," + csvField(report.message);
    }
    return row + "\n";
}

std::string jsonArray(const std::vector<FileReport>& reports) {
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const FileReport& report : reports) {
        nlohmann::ordered_json entry = {{"file", report.name}, {"kind", kindName(report.kind)}, {"step", number(report.increment)}};
        if (report.results) {
            const AnalysisResults& r = *report.results;
            const bool spatial = r.kind == PointSetKind::Tridimensional;
            const PointStatistics& s = r.statistics;
            entry["points"] = static_cast<long long>(r.pointCount);
            entry["lines"] = static_cast<long long>(r.lineCount);
            entry["centroid"] = coordinates(r.centroid.x, r.centroid.y, r.centroid.z, spatial);
            entry["minimum"] = coordinates(s.minX, s.minY, s.minZ, spatial);
            entry["maximum"] = coordinates(s.maxX, s.maxY, s.maxZ, spatial);
            entry["equidistant"] = coordinates(r.search.bestX, r.search.bestY, 0, false);
            entry["minDist"] = number(r.search.bestSum);
            entry["improvedOnCentroid"] = r.search.improved;
            entry["cutShort"] = r.search.cutShort;
            entry["gridPoints"] = r.search.gridPoints;
            entry["optimum"] = optimumJson(report.plane);
            entry["optimum"]["gridDistance"] = report.gridDistance;
            entry["optimum"]["gridExcess"] = report.gridExcess;
            if (report.space) entry["optimumInSpace"] = optimumJson(*report.space);
            nlohmann::ordered_json first = nlohmann::ordered_json::array();
            for (const auto& [x, y] : report.ties.first) first.push_back({{"x", number(x)}, {"y", number(y)}});
            entry["ties"] = {{"count", report.ties.count}, {"first", first}};
        } else {
            entry["failure"] = {{"errorLine", report.locationCode},
                                {"errorNumber", report.errorNumber != 0 ? nlohmann::ordered_json(report.errorNumber) : nlohmann::ordered_json()},
                                {"message", report.message}};
        }
        all.push_back(std::move(entry));
    }
    // A name that is not UTF-8 is shown with replacement characters rather than refused.
    return all.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace centroide
