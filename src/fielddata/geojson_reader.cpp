#include "fielddata/geojson_reader.h"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "base/escaping.h"
#include "compute/pass_pool.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <streambuf>
#include <cstdio>
#include <cmath>
#include <optional>
#include <sstream>
#include <span>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

namespace centroide {

namespace {

// nlohmann's parser says what went wrong in English, in a few fixed shapes: "syntax error while
// parsing CONTEXT - unexpected TOKEN; expected TOKEN", or "... - LEXER MESSAGE; last read:
// 'TEXT'[; expected TOKEN]", and "number overflow parsing 'TEXT'". The messages say the same in
// Italian; a text of no known shape is left out rather than quoted in English.
constexpr std::pair<std::string_view, std::string_view> kTokens[] = {
    {"'[', '{', or a literal", "'[', '{' o un valore"},
    {"end of input", "la fine del file"},
    {"string literal", "un testo"},
    {"number literal", "un numero"},
    {"true literal", "true"},
    {"false literal", "false"},
    {"null literal", "null"},
    {"'['", "'['"},
    {"']'", "']'"},
    {"'{'", "'{'"},
    {"'}'", "'}'"},
    {"':'", "':'"},
    {"','", "','"},
};

constexpr std::pair<std::string_view, std::string_view> kContexts[] = {
    {"value", ""},
    {"array", " in un array"},
    {"object", " in un oggetto"},
    {"object key", " come chiave"},
    {"object separator", " dopo una chiave"},
};

constexpr std::pair<std::string_view, std::string_view> kLexerMessages[] = {
    {"invalid string: ill-formed UTF-8 byte", "un testo con un byte che non è UTF-8"},
    {"invalid string: missing closing quote", "un testo senza le virgolette di chiusura"},
    {"invalid string: forbidden character after backslash", "un testo con un carattere non ammesso dopo la barra rovescia"},
    {"invalid string: '\\u' must be followed by 4 hex digits", "un testo con \\u non seguito da 4 cifre esadecimali"},
    {"invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF",
     "un testo con un surrogato alto (U+D800..U+DBFF) non seguito da uno basso (U+DC00..U+DFFF)"},
    {"invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF",
     "un testo con un surrogato basso (U+DC00..U+DFFF) senza uno alto prima"},
    {"invalid literal", "una parola che JSON non conosce (sono ammesse true, false e null)"},
    {"invalid number; expected digit after '-'", "un numero senza cifre dopo il meno"},
    {"invalid number; expected digit after '.'", "un numero senza cifre dopo il punto"},
    {"invalid number; expected '+', '-', or digit after exponent", "un numero senza cifre dopo la e dell'esponente"},
    {"invalid number; expected digit after exponent sign", "un numero senza cifre dopo il segno dell'esponente"},
    {"invalid BOM; must be 0xEF 0xBB 0xBF if given", "un segno di ordine dei byte non valido (dev'essere EF BB BF)"},
};

std::optional<std::string_view> italian(std::span<const std::pair<std::string_view, std::string_view>> table, std::string_view english) {
    for (const auto& [from, to] : table) {
        if (from == english) return to;
    }
    return std::nullopt;
}

/// The reason after "syntax error " in Italian; none for a shape not known.
std::optional<std::string> italianSyntaxError(std::string_view english, const std::string& lastRead) {
    constexpr std::string_view kWhile = "while parsing ", kDash = " - ", kUnexpected = "unexpected ", kExpected = "; expected ";
    std::string_view context = "value";
    if (english.substr(0, kWhile.size()) == kWhile) {
        const std::size_t dash = english.find(kDash);
        if (dash == std::string_view::npos) return std::nullopt;
        context = english.substr(kWhile.size(), dash - kWhile.size());
        english.remove_prefix(dash + kDash.size());
    } else if (english.substr(0, 2) == "- ") {
        english.remove_prefix(2);
    } else {
        return std::nullopt;
    }
    const auto where = italian(kContexts, context);
    if (!where) return std::nullopt;
    // The expected token follows the last read text, which may hold anything: it is found by
    // the text itself.
    std::string_view found = english, expected;
    std::string read;
    const std::string lastReadPart = "; last read: '" + lastRead + "'";
    if (const std::size_t at = english.rfind(lastReadPart); at != std::string_view::npos) {
        found = english.substr(0, at);
        expected = english.substr(at + lastReadPart.size());
        read = ": '" + quotedText(lastRead) + "'";
    } else if (const std::size_t at = english.rfind(kExpected); at != std::string_view::npos) {
        found = english.substr(0, at);
        expected = english.substr(at);
    }
    std::string reason;
    if (found.substr(0, kUnexpected.size()) == kUnexpected) {
        const auto token = italian(kTokens, found.substr(kUnexpected.size()));
        if (!token) return std::nullopt;
        reason = *token;
    } else if (const auto lexer = italian(kLexerMessages, found)) {
        reason = *lexer;
    } else if (constexpr std::string_view kControl = "invalid string: control character U+"; found.substr(0, kControl.size()) == kControl) {
        const std::string_view code = found.substr(kControl.size(), 4);
        reason = "un testo con il carattere di controllo U+" + std::string(code) + ", da scrivere \\u" + std::string(code);
    } else {
        return std::nullopt;
    }
    reason += read;
    if (!expected.empty()) {
        if (expected.substr(0, kExpected.size()) != kExpected) return std::nullopt;
        const auto token = italian(kTokens, expected.substr(kExpected.size()));
        if (!token) return std::nullopt;
        reason += std::string(read.empty() ? " dove serve " : ", dove serve ") + std::string(*token) + std::string(*where);
    }
    return reason;
}

/// A failure of nlohmann's parser as the message says it: the place (line and column where the
/// parser gives them, else the byte) and the reason in Italian.
std::string syntaxError(std::size_t position, const std::string& lastRead, const nlohmann::detail::exception& failure) {
    std::string reason = failure.what();
    // The text begins with nlohmann's own tag ("[json.exception.parse_error.101] ").
    if (const auto tag = reason.find("] "); tag != std::string::npos) reason.erase(0, tag + 2);
    constexpr int kNumberOverflow = 406;
    if (failure.id == kNumberOverflow) {
        return "JSON non valido al byte " + std::to_string(position) + ": il numero " + quotedText(lastRead) +
               " è fuori dall'intervallo dei numeri";
    }
    unsigned long line = 0, column = 0;
    int consumed = 0;
    if (std::sscanf(reason.c_str(), "parse error at line %lu, column %lu: syntax error %n", &line, &column, &consumed) == 2 &&
        consumed > 0) {
        const std::string place = "JSON non valido alla riga " + std::to_string(line) + ", colonna " + std::to_string(column);
        const auto said = italianSyntaxError(std::string_view(reason).substr(static_cast<std::size_t>(consumed)), lastRead);
        return said ? place + ": " + *said : place;
    }
    return "JSON non valido al byte " + std::to_string(position);
}

/// The name of a group whose value is a number, the same for equal numbers: an integral value
/// that a whole number written in JSON can have (from -2^63 to 2^64) as that number's decimal,
/// any other as its shortest decimal; -0 is 0.
std::string numberGroupName(double value) {
    char text[40];
    char* end = text;
    if (value == std::floor(value) && value >= -0x1p63 && value < 0x1p64) {
        end = value < 0 ? std::to_chars(text, text + sizeof text, static_cast<long long>(value)).ptr
                        : std::to_chars(text, text + sizeof text, static_cast<unsigned long long>(value)).ptr;
    } else {
        end = std::to_chars(text, text + sizeof text, value).ptr;
    }
    return std::string(text, end);
}

// What each open object or array of the document is to the reader.
enum class Frame {
    Root,         // the top object: a collection, a feature or a geometry
    Features,     // the collection's array of features
    Feature,      // one feature
    Geometry,     // a feature's geometry
    Coordinates,  // an array inside "coordinates"
    Properties,   // a feature's properties
    Crs,          // the top object's old-style "crs" member
    CrsProperties,
    Skipped,  // anything else, read past
};

/// Whether an old-style (2008) "crs" member names a geographic system: {"type": "name",
/// "properties": {"name": "urn:ogc:def:crs:OGC:1.3:CRS84"}}, "EPSG:4326",
/// "urn:ogc:def:crs:EPSG::4258", ".../def/crs/EPSG/0/4269", or {"type": "EPSG", "properties":
/// {"code": 4326}}. EPSG's codes 4001 to 4999 are its geographic two-dimensional systems
/// (longitude and latitude in degrees on some datum, all within a few metres of WGS84 on
/// land); OGC's CRS84, CRS83 and CRS27 are longitude and latitude too. Every other system
/// named, and one given by a link, is taken as projected: its coordinates are in the plane.
bool geographicCrs(std::string_view name, std::string_view code) {
    std::string upper(name);
    for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    for (const char* ogc : {"CRS84", "CRS83", "CRS27"}) {
        if (upper.size() >= 5 && upper.compare(upper.size() - 5, 5, ogc) == 0) return true;
    }
    if (code.empty() && upper.find("EPSG") != std::string::npos) {
        const std::size_t digits = upper.find_last_not_of("0123456789");
        code = std::string_view(name).substr(digits == std::string::npos ? 0 : digits + 1);
    }
    long number = 0;
    const auto [end, failure] = std::from_chars(code.data(), code.data() + code.size(), number);
    return !code.empty() && failure == std::errc{} && end == code.data() + code.size() && number >= 4001 && number <= 4999;
}

// Which property a value belongs to.
enum class Wanted { None, Weight, Group };

Wanted wantedProperty(const FieldOptions& options, std::string_view key) {
    if (!options.weight.empty() && key == options.weight) return Wanted::Weight;
    if (!options.group.empty() && key == options.group) return Wanted::Group;
    if (!options.weight.empty() && sameName(key, options.weight)) return Wanted::Weight;
    if (!options.group.empty() && sameName(key, options.group)) return Wanted::Group;
    return Wanted::None;
}

class GeoJsonReading : public nlohmann::json_sax<nlohmann::json> {
public:
    GeoJsonReading(const FieldOptions& options, FieldReading& reading) : options_(options), reading_(reading), collector_(options) {}

    bool null() override { return scalar(Kind::Null, 0, {}); }
    bool boolean(bool value) override { return scalar(Kind::Other, 0, value ? "true" : "false"); }
    bool number_integer(number_integer_t value) override { return integer(value); }
    bool number_unsigned(number_unsigned_t value) override { return integer(value); }
    bool number_float(number_float_t value, const string_t& text) override { return scalar(Kind::Number, value, text); }
    bool string(string_t& value) override { return scalar(Kind::String, 0, value); }
    bool binary(binary_t&) override { return scalar(Kind::Other, 0, {}); }
    bool key(string_t& name) override {
        key_ = name;
        wanted_ = !stack_.empty() && stack_.back().frame == Frame::Properties ? wantedProperty() : Wanted::None;
        return true;
    }

    bool start_object(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t position, const std::string& lastRead, const nlohmann::detail::exception& failure) override {
        if (reading_.failure) return false;
        reading_.failure = FieldFailure{syntaxError(position, lastRead, failure)};
        return false;
    }

    void finish() {
        if (reading_.failure) return;
        if (!rootSeen_) {
            reading_.failure = FieldFailure{"il file è vuoto"};
            return;
        }
        collector_.finish(reading_, true);
        // Read in the plane, any GeoJSON gets the hint when it lies within the ranges, as it
        // always did; otherwise a projected system's coordinates do not.
        const bool projected = crsProjected_ && options_.distances != Distances::Planar;
        if (!reading_.failure) markGeographic(reading_, options_, !projected, projected ? 0 : 1, projected ? 0 : 2);
    }

private:
    enum class Kind { Null, Number, Whole, String, Other };  // Whole: a number written without fraction or exponent

    // One feature as it is read: its geometry's positions wait for its properties, which
    // may come after them.
    struct PendingFeature {
        std::uint64_t index = 0;
        std::string geometryType;
        bool geometrySeen = false, geometryNull = false, coordinatesSeen = false;
        int positionDepth = 0;       // the nesting of the arrays that hold numbers
        bool tooDeep = false;        // positions nested as a line or polygon's are
        std::vector<double> values;  // the positions, `dimensions` numbers each
        std::vector<SingleReal> singles;
        std::size_t positions = 0;
        std::size_t numbersInPosition = 0;
        std::string problem;  // the first thing wrong with the feature
        bool usage = false;
        bool hasWeight = false, hasGroup = false;
        double weight = 1;
        std::string group;
        GroupKind groupKind = GroupKind::Text;
    };

    struct Open {
        Frame frame;
        bool array;
        int depth = 0;  // for Coordinates: 1 for the outer array
    };

    std::string where() const {
        return inCollection_ ? "features[" + std::to_string(feature_.index) + "]" : std::string("l'oggetto GeoJSON");
    }

    void problem(std::string text, bool usage = false) {
        if (!feature_.problem.empty()) return;
        feature_.problem = where() + ": " + std::move(text);
        feature_.usage = usage;
    }

    bool fail(std::string message) {
        reading_.failure = FieldFailure{std::move(message)};
        return false;
    }

    bool integer(long double value) {
        char text[32];
        const auto end = value < 0 ? std::to_chars(text, text + sizeof text, static_cast<long long>(value)).ptr
                                   : std::to_chars(text, text + sizeof text, static_cast<unsigned long long>(value)).ptr;
        return scalar(Kind::Whole, static_cast<double>(value), std::string(text, end));
    }

    Wanted wantedProperty() const { return centroide::wantedProperty(options_, key_); }

    void startFeature() {
        feature_ = PendingFeature{};
        feature_.index = featureCount_++;
    }

    bool scalar(Kind kind, double value, const std::string& text) {
        const bool whole = kind == Kind::Whole;
        if (whole) kind = Kind::Number;
        if (stack_.empty()) return fail("un file GeoJSON è un oggetto: una FeatureCollection, una Feature o una geometria");
        const Open& top = stack_.back();
        switch (top.frame) {
            case Frame::Root:
            case Frame::Feature:
            case Frame::Geometry:
                if (key_ == "type") {
                    if (kind != Kind::String) break;
                    if (top.frame == Frame::Geometry || (top.frame == Frame::Root && text != "FeatureCollection" && text != "Feature")) {
                        feature_.geometryType = text;
                        feature_.geometrySeen = true;
                    } else if (top.frame == Frame::Root) {
                        rootType_ = text;
                    }
                } else if (key_ == "geometry" && top.frame != Frame::Geometry && kind == Kind::Null) {
                    feature_.geometryNull = true;
                } else if (key_ == "coordinates" && top.frame != Frame::Feature) {
                    problem("\"coordinates\" non è un array");
                }
                break;
            case Frame::Crs:
                break;
            case Frame::CrsProperties:
                if (key_ == "name" && kind == Kind::String) crsName_ = text;
                if (key_ == "code" && kind == Kind::Number) crsCode_ = text;
                break;
            case Frame::Features:
                return fail("features[" + std::to_string(featureCount_++) + "] non è un oggetto");
            case Frame::Coordinates:
                if (kind != Kind::Number) {
                    problem("una coordinata non è un numero");
                    break;
                }
                number(value, text);
                break;
            case Frame::Properties:
                property(kind, value, text, whole);
                break;
            case Frame::Skipped:
                break;
        }
        return true;
    }

    void number(double value, const std::string& text) {
        PendingFeature& f = feature_;
        if (f.tooDeep) return;
        const int depth = stack_.back().depth;
        if (f.positionDepth == 0) f.positionDepth = depth;
        if (depth != f.positionDepth) {
            problem("posizioni annidate a profondità diverse");
            return;
        }
        const std::size_t at = f.numbersInPosition++;
        if (at >= static_cast<std::size_t>(options_.dimensions)) return;  // a measure or more, not read
        f.values.push_back(value);
        if (at < 2 && rangeChecked() && !(std::fabs(value) <= (at == 0 ? kLongitudeLimit : kLatitudeLimit))) {
            problem("posizione " + std::to_string(f.positions) + ": " + outOfGeographicRange(static_cast<int>(at), value) +
                    (options_.distances == Distances::Geodesic
                         ? std::string(" (con --geo la prima coordinata è la longitudine e la seconda la latitudine, in gradi)")
                         : std::string("; un GeoJSON ha longitudine e latitudine WGS84 (RFC 7946): per coordinate nel piano, --planar")));
            rangeProblem_ = rangeProblem_ || !crsSeen_;
        }
        if (options_.forGrid) {
            SingleReal single = 0;
            if (!singleOfText(text, single)) {
                // Named as a CSV cell is by its line and column: the feature, its position, the axis.
                problem(std::string("la coordinata ") + "XYZ"[at] + " (" + quotedText(text) + ") della posizione " +
                        std::to_string(f.positions) + " è fuori dall'intervallo della precisione singola (la griglia)");
            }
            f.singles.push_back(single);
        }
    }

    void property(Kind kind, double value, const std::string& text, bool whole = false) {
        switch (wanted_) {
            case Wanted::None:
                break;
            case Wanted::Weight:
                feature_.hasWeight = true;
                // A text that is a number as a program writes it is that number: GIS programs
                // export numeric fields as texts ("35"). Its text is what a message quotes.
                if (kind == Kind::String && parseCell(text, false, value, nullptr) == CellProblem::None) {
                    kind = Kind::Number;
                    ++reading_.textWeights;
                }
                if (kind == Kind::Null) {
                    problem("il peso \"" + nameInUtf8(options_.weight) + "\" è null");
                } else if (kind != Kind::Number) {
                    problem("il peso \"" + nameInUtf8(options_.weight) + "\" non è un numero" +
                            (kind == Kind::String ? ": \"" + quotedText(text) + "\"" : ""));
                } else if (!std::isfinite(value)) {
                    problem("il peso " + quotedText(text) + " è fuori dall'intervallo dei numeri");
                } else if (value < 0) {
                    problem("il peso " + quotedText(text) + " è negativo");
                } else if (options_.forGrid && value != std::floor(value)) {
                    problem("il peso " + quotedText(text) +
                                " non è intero; con --step ogni punto conta tante volte quanto il suo peso, "
                                "e i pesi devono essere numeri interi",
                            true);
                } else if (options_.forGrid && value > static_cast<double>(kMostCopies)) {
                    problem("il peso " + quotedText(text) + " supera " + std::to_string(kMostCopies) +
                                ", le volte che la griglia conta un punto",
                            true);
                } else {
                    feature_.weight = value;
                }
                break;
            case Wanted::Group:
                feature_.hasGroup = true;
                if (kind == Kind::String) {
                    feature_.group = text;
                    feature_.groupKind = GroupKind::Text;
                } else if (kind == Kind::Number) {
                    // A whole number's text is its exact decimal already.
                    feature_.group = whole ? text : numberGroupName(value);
                    feature_.groupKind = GroupKind::Number;
                } else {
                    problem("il gruppo \"" + nameInUtf8(options_.group) + "\" non è un testo né un numero");
                }
                break;
        }
        wanted_ = Wanted::None;
    }

    bool open(bool array) {
        if (stack_.empty()) {
            if (array || rootSeen_) return fail("un file GeoJSON è un oggetto: una FeatureCollection, una Feature o una geometria");
            rootSeen_ = true;
            feature_ = PendingFeature{};  // the root is feature 0 when it is a feature or a geometry
            stack_.push_back({Frame::Root, false});
            return true;
        }
        const Open top = stack_.back();
        Frame next = Frame::Skipped;
        int depth = 0;
        switch (top.frame) {
            case Frame::Root:
            case Frame::Feature:
            case Frame::Geometry:
                if (top.frame == Frame::Root && key_ == "features" && array) {
                    inCollection_ = true;
                    next = Frame::Features;
                } else if (top.frame != Frame::Geometry && key_ == "geometry" && !array) {
                    next = Frame::Geometry;
                } else if (top.frame != Frame::Geometry && key_ == "properties" && !array) {
                    next = Frame::Properties;
                } else if (top.frame == Frame::Root && key_ == "crs" && !array && !crsSeen_) {
                    next = Frame::Crs;
                } else if (top.frame != Frame::Feature && key_ == "coordinates") {
                    if (!array) problem("\"coordinates\" non è un array");
                    else {
                        feature_.coordinatesSeen = true;
                        next = Frame::Coordinates;
                        depth = 1;
                    }
                }
                break;
            case Frame::Features:
                if (array) return fail("features[" + std::to_string(featureCount_++) + "] non è un oggetto");
                startFeature();
                next = Frame::Feature;
                break;
            case Frame::Coordinates:
                if (!array) {
                    problem("una coordinata non è un numero");
                } else {
                    next = Frame::Coordinates;
                    depth = top.depth + 1;
                    if (depth > 2) feature_.tooDeep = true;
                }
                break;
            case Frame::Properties:
                if (wanted_ != Wanted::None) property(Kind::Other, 0, {});
                break;
            case Frame::Crs:
                if (key_ == "properties" && !array) next = Frame::CrsProperties;
                break;
            case Frame::CrsProperties:
            case Frame::Skipped:
                break;
        }
        key_.clear();
        stack_.push_back({next, array, depth});
        return true;
    }

    bool close() {
        const Open top = stack_.back();
        stack_.pop_back();
        switch (top.frame) {
            case Frame::Coordinates:
                if (!feature_.tooDeep && top.depth == feature_.positionDepth) closePosition();
                break;
            case Frame::Feature:
                return commitFeature();
            case Frame::Crs:
                return closeCrs();
            case Frame::Root:
                if (!inCollection_ && rootType_ != "FeatureCollection") return commitFeature();
                if (rootType_ != "FeatureCollection" && !rootType_.empty()) {
                    return fail("l'oggetto con \"features\" ha tipo \"" + quotedText(rootType_) + "\" invece di FeatureCollection");
                }
                return true;
            default:
                break;
        }
        return true;
    }

    /// The coordinates are held to longitude's and latitude's ranges: with --geo, and without
    /// --planar in two dimensions unless the "crs" member names a projected system.
    bool rangeChecked() const {
        return options_.dimensions == 2 &&
               (options_.distances == Distances::Geodesic || (options_.distances == Distances::Auto && !crsProjected_));
    }

    bool closeCrs() {
        crsSeen_ = true;
        crsProjected_ = !geographicCrs(crsName_, crsCode_);
        // Features before it were taken as longitude and latitude, and with --skip-invalid
        // some were skipped as out of those ranges: what was read is not the file.
        if (crsProjected_ && rangeProblem_ && options_.distances == Distances::Auto) {
            return fail(
                "il membro \"crs\" nomina un sistema proiettato, ma viene dopo elementi letti come longitudine e "
                "latitudine e saltati perché fuori dai loro intervalli: con --planar il file si legge nel piano");
        }
        return true;
    }

    void closePosition() {
        PendingFeature& f = feature_;
        const std::size_t found = f.numbersInPosition;
        f.numbersInPosition = 0;
        if (found < static_cast<std::size_t>(options_.dimensions)) {
            problem("la posizione " + std::to_string(f.positions) + " ha " + std::to_string(found) + " coordinate, ne servono " +
                    std::to_string(options_.dimensions));
            // Keep the positions aligned for the rest of the feature.
            f.values.resize((f.positions + 1) * static_cast<std::size_t>(options_.dimensions));
            if (options_.forGrid) f.singles.resize(f.values.size());
        }
        ++f.positions;
    }

    bool commitFeature() {
        PendingFeature& f = feature_;
        ++reading_.rows;
        if (f.problem.empty()) {
            if (f.geometryNull || (!f.geometrySeen && !f.coordinatesSeen)) {
                problem("la geometria è nulla");
            } else if (f.geometryType.empty()) {
                problem("la geometria non ha un tipo");
            } else if (f.geometryType != "Point" && f.geometryType != "MultiPoint") {
                problem("la geometria è di tipo " + quotedText(f.geometryType) + " (sono ammessi Point e MultiPoint)");
            } else if (!f.coordinatesSeen) {
                problem("la geometria non ha \"coordinates\"");
            } else if (f.geometryType == "Point" && (f.positionDepth != 1 || f.positions != 1)) {
                problem("le coordinate di un Point sono una posizione");
            } else if (f.geometryType == "MultiPoint" && f.positions > 0 && (f.positionDepth != 2 || f.tooDeep)) {
                problem("le coordinate di un MultiPoint sono un array di posizioni");
            } else if (!options_.weight.empty() && !f.hasWeight) {
                problem("manca la proprietà \"" + nameInUtf8(options_.weight) + "\" (il peso)");
            } else if (!options_.group.empty() && !f.hasGroup) {
                problem("manca la proprietà \"" + nameInUtf8(options_.group) + "\" (il gruppo)");
            }
        }
        if (!f.problem.empty()) {
            if (f.usage) {
                reading_.failure = FieldFailure{f.problem, true};
                return false;
            }
            if (!options_.skipInvalid) return fail(f.problem);
            ++reading_.skipped;
            if (reading_.skippedLines.size() < kSkippedLinesNamed) reading_.skippedLines.push_back(f.index);
            return true;
        }
        if (f.positions == 0) return true;  // an empty MultiPoint holds no point
        // A zero weight leaves the points out, not their group.
        const std::size_t group = collector_.groupOf(f.group, f.groupKind);
        if (!options_.weight.empty() && f.weight == 0) {
            for (std::size_t i = 0; i < f.positions; ++i) collector_.countZeroWeight();
            return true;
        }
        const auto d = static_cast<std::size_t>(options_.dimensions);
        for (std::size_t i = 0; i < f.positions; ++i) {
            collector_.add(group, f.values.data() + i * d, options_.forGrid ? f.singles.data() + i * d : nullptr, f.weight);
        }
        return true;
    }

    const FieldOptions& options_;
    FieldReading& reading_;
    PointCollector collector_;
    std::vector<Open> stack_;
    std::string key_;
    Wanted wanted_ = Wanted::None;
    PendingFeature feature_;
    std::uint64_t featureCount_ = 0;
    bool rootSeen_ = false;
    bool inCollection_ = false;
    std::string rootType_;
    // The old-style "crs" member, when the top object has one.
    std::string crsName_, crsCode_;
    bool crsSeen_ = false, crsProjected_ = false;
    bool rangeProblem_ = false;  // a position out of range before any "crs" member
};

/// What a piece's features add to the reading besides their points.
struct PieceCounts {
    std::uint64_t rows = 0, textWeights = 0;
};

/// One thread's parser of pieces: simdjson's parser, whose tape and index it keeps from one
/// piece to the next, and the feature it reads.
class FeatureParser {
public:
    explicit FeatureParser(const FieldOptions& options) : options_(options) {}

    simdjson::dom::parser& parser() { return parser_; }

    /// The features between two cuts, parsed as the array they make once bracketed, their
    /// points into `points`.
    bool piece(const char* text, std::size_t length, PointCollector& points, PieceCounts& counts) {
        points_ = &points;
        counts_ = &counts;
        if (std::memchr(text, '\\', length) != nullptr) return false;
        if (bracketed_.size() < length + 2 + simdjson::SIMDJSON_PADDING) bracketed_.resize(2 * (length + 2) + simdjson::SIMDJSON_PADDING);
        bracketed_[0] = '[';
        std::memcpy(bracketed_.data() + 1, text, length);
        bracketed_[length + 1] = ']';
        // Room for twice the piece, so that the pieces after it, of about its size, find their
        // tape and index where the machine has them mapped already.
        if (parser_.capacity() < length + 2 && parser_.allocate(2 * (length + 2)) != simdjson::SUCCESS) return false;
        simdjson::dom::element element;
        simdjson::dom::array features;
        if (parser_.parse(bracketed_.data(), length + 2, false).get(element) != simdjson::SUCCESS ||
            element.get_array().get(features) != simdjson::SUCCESS || features.size() == 0) {
            return false;
        }
        for (const simdjson::dom::element item : features) {
            simdjson::dom::object object;
            if (item.get_object().get(object) != simdjson::SUCCESS || !feature(object)) return false;
        }
        return true;
    }

private:
    struct Feature {
        std::vector<double> values;
        std::size_t positions = 0;
        bool hasWeight = false, hasGroup = false;
        double weight = 1;
        std::string group;
        GroupKind groupKind = GroupKind::Text;
    };

    /// A number as nlohmann's parser gives it: a whole number (no fraction, no exponent) that
    /// fits 64 bits as that integer (so -0 is 0), any other correctly rounded (simdjson refuses
    /// a whole one beyond 64 bits); `text`, when given, gets a whole one's decimal as the SAX
    /// reader writes it.
    static bool number(simdjson::dom::element value, double& out, bool& whole, std::string* text = nullptr) {
        char digits[32];
        whole = true;
        switch (value.type()) {
            case simdjson::dom::element_type::INT64: {
                const std::int64_t signedValue = value.get_int64().value_unsafe();
                out = static_cast<double>(signedValue);
                if (text) text->assign(digits, std::to_chars(digits, digits + sizeof digits, signedValue).ptr);
                return true;
            }
            case simdjson::dom::element_type::UINT64: {
                const std::uint64_t unsignedValue = value.get_uint64().value_unsafe();
                out = static_cast<double>(unsignedValue);
                if (text) text->assign(digits, std::to_chars(digits, digits + sizeof digits, unsignedValue).ptr);
                return true;
            }
            case simdjson::dom::element_type::DOUBLE:
                whole = false;
                out = value.get_double().value_unsafe();
                return std::isfinite(out);
            default:
                return false;
        }
    }

    bool feature(simdjson::dom::object object) {
        feature_.values.clear();
        feature_.positions = 0;
        feature_.hasWeight = feature_.hasGroup = false;
        feature_.weight = 1;
        feature_.group.clear();
        feature_.groupKind = GroupKind::Text;
        bool geometrySeen = false, propertiesSeen = false;
        for (const auto [key, value] : object) {
            if (key == "geometry") {
                if (geometrySeen || !geometry(value)) return false;
                geometrySeen = true;
            } else if (key == "properties") {
                // null is no properties, as to the SAX reader.
                if (propertiesSeen || (!value.is_null() && !properties(value))) return false;
                propertiesSeen = true;
            }
        }
        ++counts_->rows;
        if (!geometrySeen || (!options_.weight.empty() && !feature_.hasWeight) || (!options_.group.empty() && !feature_.hasGroup))
            return false;
        if (feature_.positions == 0) return true;  // an empty MultiPoint holds no point
        const std::size_t group = points_->groupOf(feature_.group, feature_.groupKind);
        if (!options_.weight.empty() && feature_.weight == 0) {
            for (std::size_t i = 0; i < feature_.positions; ++i) points_->countZeroWeight();
            return true;
        }
        // No singles: the grid is the SAX reader's (its empty three keep the compiler from
        // seeing a null pointer it would never read).
        static constexpr SingleReal kNoSingles[3] = {};
        const auto d = static_cast<std::size_t>(options_.dimensions);
        for (std::size_t i = 0; i < feature_.positions; ++i)
            points_->add(group, feature_.values.data() + i * d, kNoSingles, feature_.weight);
        return true;
    }

    bool geometry(simdjson::dom::element value) {
        simdjson::dom::object object;
        if (value.get_object().get(object) != simdjson::SUCCESS) return false;
        bool typeSeen = false, coordinatesSeen = false, multi = false;
        for (const auto [key, item] : object) {
            if (key == "type") {
                std::string_view type;
                if (typeSeen || coordinatesSeen || item.get_string().get(type) != simdjson::SUCCESS ||
                    (type != "Point" && type != "MultiPoint"))
                    return false;
                typeSeen = true;
                multi = type == "MultiPoint";
            } else if (key == "coordinates") {
                // The type comes first in every file this path is for; coordinates before it are read by the SAX reader.
                if (!typeSeen || coordinatesSeen) return false;
                coordinatesSeen = true;
                simdjson::dom::array array;
                if (item.get_array().get(array) != simdjson::SUCCESS) return false;
                if (!multi) {
                    if (!position(array)) return false;
                } else {
                    for (const simdjson::dom::element element : array) {
                        simdjson::dom::array inner;
                        if (element.get_array().get(inner) != simdjson::SUCCESS || !position(inner)) return false;
                    }
                }
            }
        }
        return coordinatesSeen;
    }

    bool position(simdjson::dom::array array) {
        std::size_t found = 0;
        const bool checked = options_.dimensions == 2 && options_.distances != Distances::Planar;
        for (const simdjson::dom::element item : array) {
            double value = 0;
            bool whole = false;
            if (!number(item, value, whole)) return false;
            const std::size_t at = found++;
            if (at >= static_cast<std::size_t>(options_.dimensions)) continue;  // a measure or more, not read
            if (at < 2 && checked && !(std::fabs(value) <= (at == 0 ? kLongitudeLimit : kLatitudeLimit))) return false;
            feature_.values.push_back(value);
        }
        if (found < static_cast<std::size_t>(options_.dimensions)) return false;
        ++feature_.positions;
        return true;
    }

    bool properties(simdjson::dom::element value) {
        simdjson::dom::object object;
        if (value.get_object().get(object) != simdjson::SUCCESS) return false;
        for (const auto [key, item] : object) {
            const Wanted wanted = wantedProperty(options_, key);
            if (wanted == Wanted::None) continue;
            double number = 0;
            bool whole = false;
            std::string_view text;
            const bool isText = item.is_string();
            if (isText) {
                text = item.get_string().value_unsafe();
            } else if (!FeatureParser::number(item, number, whole, wanted == Wanted::Group ? &wholeText_ : nullptr)) {
                return false;
            }
            if (wanted == Wanted::Weight) {
                feature_.hasWeight = true;
                if (isText) {
                    if (parseCell(text, false, number, nullptr) != CellProblem::None) return false;
                    ++counts_->textWeights;
                }
                if (!std::isfinite(number) || number < 0) return false;
                feature_.weight = number;
            } else {
                feature_.hasGroup = true;
                if (isText) {
                    feature_.group.assign(text);
                    feature_.groupKind = GroupKind::Text;
                } else {
                    feature_.group = whole ? wholeText_ : numberGroupName(number);
                    feature_.groupKind = GroupKind::Number;
                }
            }
        }
        return true;
    }

    const FieldOptions& options_;
    simdjson::dom::parser parser_;
    std::vector<char> bracketed_;  // a piece between its brackets, padded
    Feature feature_;
    std::string wholeText_;
    PointCollector* points_ = nullptr;
    PieceCounts* counts_ = nullptr;
};

// The features' pieces, and the most a read asks for: 64 pieces, so that a break is seen
// between two reads of a large file and the first pieces are parsed as the next are read.
constexpr std::size_t kPieceBytes = std::size_t{256} << 10, kPiecesARead = 64;

/// The whole document in one block of memory with simdjson's padding after it, grown by
/// realloc, which moves a large block's pages rather than copying them.
struct HeldDocument {
    struct Free {
        void operator()(char* bytes) const { std::free(bytes); }
    };
    std::unique_ptr<char, Free> bytes;
    std::size_t size = 0, capacity = 0;  // the capacity leaves the padding out

    void reserve(std::size_t bytesWanted) {
        void* grown = std::realloc(bytes.get(), bytesWanted + simdjson::SIMDJSON_PADDING);
        if (grown == nullptr) throw std::bad_alloc();
        (void)bytes.release();
        bytes.reset(static_cast<char*>(grown));
        capacity = bytesWanted;
    }

    /// One read of the rest into the room left, at most `step` bytes, the room made twice as
    /// large first where it is full; false once the source has given all.
    bool readMore(std::streambuf& source, std::size_t step) {
        if (size == capacity) reserve(2 * capacity);
        const std::size_t asked = std::min(capacity - size, step);
        const std::streamsize got = source.sgetn(bytes.get() + size, static_cast<std::streamsize>(asked));
        size += got > 0 ? static_cast<std::size_t>(got) : 0;
        return got == static_cast<std::streamsize>(asked);
    }
};

/// The pages of a block written once, by the threads that have nothing else to do, before one
/// thread reads a file into them a region at a time: the kernel's mapping of a page costs more
/// than the read's copy into it, and several threads map at once. A region is written only
/// before the reader reaches it, which waits for it only while a thread that took it maps it.
class PageMapping {
public:
    PageMapping(char* from, std::size_t bytes, std::size_t region)
        : from_(from),
          bytes_(bytes),
          region_(region),
          count_((bytes + region - 1) / region),
          mapped_(std::make_unique<std::atomic<bool>[]>(count_)) {}

    /// Maps the next region no thread has taken; false when none is left.
    bool mapNext() {
        const std::size_t region = next_.fetch_add(1, std::memory_order_relaxed);
        if (region >= count_) return false;
        char* const begin = from_ + region * region_;
        const std::size_t length = std::min(region_, bytes_ - region * region_);
        for (std::size_t at = 0; at < length; at += kPageBytes) begin[at] = 0;
        mapped_[region].store(true, std::memory_order_release);
        mapped_[region].notify_all();
        return true;
    }

    /// Returns once `region` is mapped, mapping first what no thread has taken up to it.
    void waitFor(std::size_t region) {
        if (region >= count_) return;
        while (next_.load(std::memory_order_relaxed) <= region) mapNext();
        mapped_[region].wait(false, std::memory_order_acquire);
    }

private:
    static constexpr std::size_t kPageBytes = 4096;
    char* from_;
    std::size_t bytes_, region_, count_;
    std::unique_ptr<std::atomic<bool>[]> mapped_;
    std::atomic<std::size_t> next_{0};
};

/// The threads the options give the reading: as many as they say, else as the starter says
/// the process has processors; one without either.
std::size_t readingThreads(const FieldOptions& options) {
    return options.threads == 0 && options.threadStarter == nullptr
               ? 1
               : static_cast<std::size_t>(std::max(1, workersFor(options.threads, options.threadStarter)));
}

// The fast path: simdjson's DOM parser (Debian's library, which picks its AVX-512, AVX2 or
// portable kernel by the processor it runs on), for the shape nearly every large file has: a
// FeatureCollection of Point and MultiPoint features whose properties give the weight and the
// group as numbers or plain texts. It gives up (false) on anything else: a "crs" member,
// another geometry, an escape anywhere, a missing or bad weight or group, a position out of
// range, a number simdjson cannot read, any error at all, and the grid's singles. The SAX
// reader then reads the file from its start, so that every error, skip and note is made by
// that one reader and its messages stay what they were; the fast path only ever returns what
// that reader would have returned.
//
// The features are parsed a piece at a time, so that the parser's tape and index, reused from
// one piece to the next, stay a mebibyte or so the machine has mapped already, however large
// the file. A piece is cut after a feature: at a comma between a '}' and a '{'. Such a comma
// may also lie inside a text, or deeper than the array of features; but then the piece before
// it is no valid array once bracketed, since its parse starts where the file's own starts
// (after the array's '[' or a cut that held), and the whole file goes to the SAX reader. So
// every piece that parses was cut between two features, and the pieces' features are the
// file's. The members around the array are parsed as the skeleton the file is without them.
// The pieces are parsed on the reading's threads at once, each into points of its own, which
// are joined in the file's order.
class FastReading {
public:
    FastReading(const FieldOptions& options, FieldReading& reading)
        : options_(options), reading_(reading), collector_(options), first_(options) {}

    /// `data` holds `length` bytes and simdjson's padding after them. `release`, where given, is
    /// done once every piece is parsed, the bytes no longer read (on another thread than this,
    /// while the last pieces' points are joined).
    bool read(const char* data, std::size_t length, const std::function<void()>& release = {}) {
        if (options_.forGrid || length == 0 || static_cast<unsigned char>(data[0]) == 0xEF) return false;  // a BOM: the SAX reader's
        const std::optional<std::size_t> open = featuresStart(data, length);
        const std::size_t end = open ? std::string_view(data, length).rfind(']') : std::string_view::npos;
        if (end == std::string_view::npos || end <= *open) return false;
        const std::size_t start = *open + 1;
        // The skeleton: the top object with an empty array of features.
        std::string skeleton(data, start);
        skeleton.append(data + end, data + length);
        if (!skeletonRead(skeleton)) return false;
        const std::size_t pieceBytes = options_.pieceBytes != 0 ? options_.pieceBytes : kPieceBytes;
        if (std::all_of(data + start, data + end, jsonSpace)) return finish();  // no feature
        std::vector<std::pair<std::size_t, std::size_t>> pieces;                // each one's first byte and its end
        for (std::size_t from = start; from < end;) {
            const std::size_t cut = cutAfter(data, from, end, pieceBytes);
            pieces.emplace_back(from, cut);
            from = cut + 1;
        }
        const std::size_t workers = std::min(readingThreads(options_), pieces.size());
        if (workers <= 1) {
            PieceCounts counts;
            for (const auto& [from, to] : pieces) {
                if (!first_.piece(data + from, to - from, collector_, counts)) return false;
                if (from == pieces[0].first) reserveAfter(collector_, to - from, pieces.back().second - from);
            }
            return add(counts) && finish();
        }
        return onThreads(data, pieces, workers, pieces.back().second - pieces[0].first, {}, {}, release) && finish();
    }

    /// As read, the file parsed while it is read: `document` holds the first bytes and room for
    /// the file's size, into which the rest is read on one of the threads as the others parse
    /// the pieces already read. `complete`: the document holds the whole file after (not where
    /// it outgrew its room); the SAX reader reads it where this fails.
    bool readWhileReading(HeldDocument& document, std::streambuf& source, bool& complete) {
        complete = false;
        const char* const data = document.bytes.get();
        const std::size_t pieceBytes = options_.pieceBytes != 0 ? options_.pieceBytes : kPieceBytes;
        const std::optional<std::size_t> open =
            options_.forGrid || static_cast<unsigned char>(data[0]) == 0xEF ? std::nullopt : featuresStart(data, document.size);
        if (!open) {
            while (document.size < document.capacity && document.readMore(source, kPiecesARead * pieceBytes)) {}
            complete = document.size < document.capacity;
            return complete && read(data, document.size);
        }
        const std::size_t start = *open + 1;
        // Room for every piece the file's size allows, so that the parsing threads read the list
        // as it grows; the last one takes what is left where the room is spent.
        std::vector<std::pair<std::size_t, std::size_t>> pieces;
        pieces.reserve(document.capacity / pieceBytes + 2);
        std::size_t end = 0;
        bool found = true;
        // The rest's pages, a read's worth a region, mapped by the threads with no piece yet.
        PageMapping pages(document.bytes.get() + document.size, document.capacity - document.size, kPiecesARead * pieceBytes);
        const auto readOn = [&](const std::function<void(std::size_t, std::size_t)>& publish) {
            // What was looked through for a cut is not looked through again as more is read (a
            // feature of many megabytes), but for its last bytes, where a cut may have waited
            // for its '{'; one missed is only a larger piece.
            std::size_t from = start, searched = 0;
            const auto cutUpTo = [&](std::size_t upTo, bool last) {
                while (from < upTo) {
                    const std::size_t cut = pieces.size() + 1 < pieces.capacity() ? cutAfter(data, from, upTo, pieceBytes, searched) : upTo;
                    if (cut == upTo && !last) {
                        searched = upTo - std::min<std::size_t>(upTo, 64);
                        return;
                    }
                    publish(from, cut);
                    from = cut + 1;
                }
            };
            bool more = true;
            for (std::size_t region = 0; more && document.size < document.capacity; ++region) {
                pages.waitFor(region);
                more = document.readMore(source, kPiecesARead * pieceBytes);
                cutUpTo(document.size, false);
            }
            complete = document.size < document.capacity;
            end = std::string_view(data, document.size).rfind(']');
            // A cut beyond the array's ']' was made in what follows it: no feature boundary.
            found = complete && end != std::string_view::npos && end >= start && from <= end + 1;
            if (found && !std::all_of(data + from, data + end, jsonSpace)) cutUpTo(end, true);
        };
        const std::size_t workers = std::min(readingThreads(options_), document.capacity / pieceBytes + 1);
        if (!onThreads(data, pieces, workers, document.capacity - start, readOn, [&pages] { return pages.mapNext(); }) || !found)
            return false;
        std::string skeleton(data, start);
        skeleton.append(data + end, data + document.size);
        return skeletonRead(skeleton) && finish();
    }

private:
    static bool jsonSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

    /// Where the top object's "features" member opens its array: the members before it skipped
    /// by their quotes and brackets. A text holds no backslash here (one anywhere sends the file
    /// to the SAX reader), so its first quote closes it. Exact for valid JSON, which the
    /// skeleton's parse then checks these bytes are.
    static std::optional<std::size_t> featuresStart(const char* data, std::size_t length) {
        std::size_t at = 0;
        const auto space = [&] {
            while (at < length && jsonSpace(data[at])) ++at;
        };
        const auto text = [&]() -> std::optional<std::string_view> {
            const void* quote = at + 1 < length ? std::memchr(data + at + 1, '"', length - at - 1) : nullptr;
            if (quote == nullptr) return std::nullopt;
            const std::string_view inside(data + at + 1, static_cast<std::size_t>(static_cast<const char*>(quote) - data - at - 1));
            at += inside.size() + 2;
            return inside;
        };
        space();
        if (at == length || data[at] != '{') return std::nullopt;
        ++at;
        for (;;) {
            space();
            if (at == length || data[at] != '"') return std::nullopt;
            const auto key = text();
            if (!key) return std::nullopt;
            space();
            if (at == length || data[at] != ':') return std::nullopt;
            ++at;
            space();
            if (at == length) return std::nullopt;
            if (*key == "features") return data[at] == '[' ? std::optional<std::size_t>(at) : std::nullopt;
            if (data[at] == '"') {
                if (!text()) return std::nullopt;
            } else if (data[at] == '{' || data[at] == '[') {
                for (int depth = 0;;) {
                    if (at == length) return std::nullopt;
                    const char c = data[at];
                    if (c == '"') {
                        if (!text()) return std::nullopt;
                        continue;
                    }
                    ++at;
                    if (c == '{' || c == '[') ++depth;
                    if ((c == '}' || c == ']') && --depth == 0) break;
                }
            } else {
                while (at < length && data[at] != ',' && data[at] != '}' && !jsonSpace(data[at])) ++at;
            }
            space();
            if (at == length || data[at] != ',') return std::nullopt;
            ++at;
        }
    }

    /// The end of the piece that starts at `from`: a comma between a '}' and a '{' (spaces
    /// aside) at least `bytes` on, and not before `searched`, or `end`.
    static std::size_t cutAfter(const char* data, std::size_t from, std::size_t end, std::size_t bytes, std::size_t searched = 0) {
        for (std::size_t at = std::max(from + bytes, searched); at < end;) {
            const void* comma = std::memchr(data + at, ',', end - at);
            if (comma == nullptr) break;
            const auto cut = static_cast<std::size_t>(static_cast<const char*>(comma) - data);
            std::size_t before = cut, after = cut + 1;
            while (before > from && jsonSpace(data[before - 1])) --before;
            while (after < end && jsonSpace(data[after])) ++after;
            if (before > from && data[before - 1] == '}' && after < end && data[after] == '{') return cut;
            at = cut + 1;
        }
        return end;
    }

    /// The top object, its array of features empty: a FeatureCollection and nothing the
    /// SAX reader would read otherwise.
    bool skeletonRead(const std::string& skeleton) {
        if (skeleton.find('\\') != std::string::npos) return false;
        simdjson::dom::element root;
        simdjson::dom::object object;
        if (first_.parser().parse(skeleton).get(root) != simdjson::SUCCESS || root.get_object().get(object) != simdjson::SUCCESS)
            return false;
        bool typeSeen = false, featuresSeen = false;
        for (const auto [key, value] : object) {
            if (key == "type") {
                std::string_view type;
                if (typeSeen || value.get_string().get(type) != simdjson::SUCCESS || type != "FeatureCollection") return false;
                typeSeen = true;
            } else if (key == "features") {
                simdjson::dom::array features;
                if (featuresSeen || value.get_array().get(features) != simdjson::SUCCESS || features.size() != 0) return false;
                featuresSeen = true;
            } else if (key == "crs" || key == "coordinates" || key == "geometry" || key == "properties") {
                return false;
            }
        }
        return featuresSeen;
    }

    /// The pieces parsed on `workers` threads at once, each piece's points collected apart and
    /// joined in the file's order as soon as the pieces before it are: the groups and points one
    /// thread reading them in turn finds. A thread that has parsed a piece joins what is ready,
    /// unless another is joining; what is left is joined once all are parsed. `bytes`: about
    /// those of all the pieces, for the room the first one foretells. With `readOn`,
    /// the first thread to start reads the rest of the file and adds its pieces to `pieces`
    /// (within the room it has) as their bytes arrive, while the others parse those before, and
    /// do `idle` (true: done something) while there is none to parse. Without `readOn`, the
    /// thread that parses the last piece does `release`, as the thread joining goes on.
    bool onThreads(const char* data, std::vector<std::pair<std::size_t, std::size_t>>& pieces, std::size_t workers, std::size_t bytes,
                   const std::function<void(const std::function<void(std::size_t, std::size_t)>&)>& readOn,
                   const std::function<bool()>& idle = {}, const std::function<void()>& release = {}) {
        struct Piece {
            explicit Piece(const FieldOptions& options) : points(options) {}
            PointCollector points;
            PieceCounts counts;
        };
        const std::size_t room = readOn ? pieces.capacity() : pieces.size();
        std::vector<std::unique_ptr<Piece>> read(room);
        const auto parsed = std::make_unique<std::atomic<bool>[]>(room);
        std::vector<std::unique_ptr<FeatureParser>> parsers;
        for (std::size_t w = 1; w < workers; ++w) parsers.push_back(std::make_unique<FeatureParser>(options_));
        std::vector<std::exception_ptr> thrown(workers);
        // Twice the pieces there are to parse, and 1 once there are no more.
        std::atomic<std::size_t> progress{readOn ? 0 : pieces.size() << 1 | 1};
        std::atomic<bool> readerTaken{!readOn};
        std::atomic<std::size_t> next{0}, parsedCount{0};
        std::atomic<bool> failed{false};
        std::mutex joining;
        std::size_t joined = 0;  // under `joining`
        PieceCounts counts;      // under `joining`
        const auto publish = [&](std::size_t from, std::size_t to) {
            pieces.emplace_back(from, to);
            progress.fetch_add(2, std::memory_order_release);
            progress.notify_all();
        };
        // Where every piece is known from the start, the joins on the way stop once the last
        // piece is taken: what is left is joined at once on every thread, not by one in turn.
        const auto joinReady = [&] {
            while (joined < room && parsed[joined].load(std::memory_order_acquire) && !failed &&
                   (readOn || next.load(std::memory_order_relaxed) < pieces.size())) {
                Piece& piece = *read[joined];
                if (joined == 0) reserveAfter(piece.points, pieces[0].second - pieces[0].first, bytes);
                collector_.join(piece.points);
                counts.rows += piece.counts.rows;
                counts.textWeights += piece.counts.textWeights;
                read[joined++].reset();
            }
        };
        // A worker a call, each with its parser (the reader first reads), taking the next piece
        // until none is left.
        const auto work = [&](std::size_t worker) {
            FeatureParser& parser = worker == 0 ? first_ : *parsers[worker - 1];
            try {
                if (!readerTaken.exchange(true)) {
                    try {
                        readOn(publish);
                    } catch (...) {
                        thrown[worker] = std::current_exception();
                        failed = true;
                    }
                    progress.fetch_or(1, std::memory_order_release);
                    progress.notify_all();
                }
                for (std::size_t i = next++; !failed; i = next++) {
                    std::size_t known = progress.load(std::memory_order_acquire);
                    while ((known >> 1) <= i && (known & 1) == 0) {
                        if (!idle || !idle()) progress.wait(known, std::memory_order_acquire);
                        known = progress.load(std::memory_order_acquire);
                    }
                    if ((known >> 1) <= i) break;
                    read[i] = std::make_unique<Piece>(options_);
                    Piece& piece = *read[i];
                    if (!parser.piece(data + pieces[i].first, pieces[i].second - pieces[i].first, piece.points, piece.counts)) {
                        failed = true;
                        break;
                    }
                    parsed[i].store(true, std::memory_order_release);
                    if (release && !readOn && parsedCount.fetch_add(1, std::memory_order_acq_rel) + 1 == pieces.size()) release();
                    if (std::unique_lock lock(joining, std::try_to_lock); lock.owns_lock()) joinReady();
                }
            } catch (...) {
                if (!thrown[worker]) thrown[worker] = std::current_exception();
                failed = true;
            }
            // Its tape and index freed by the thread that made them, not by this one after all.
            if (worker > 0) parsers[worker - 1].reset();
        };
        PassPool pool(static_cast<int>(workers), options_.threadStarter);
        pool.run(workers, work);
        for (const std::exception_ptr& failure : thrown) {
            if (failure) std::rethrow_exception(failure);
        }
        if (failed) return false;
        std::vector<PointCollector*> left;
        for (std::size_t i = joined; i < pieces.size(); ++i) {
            left.push_back(&read[i]->points);
            counts.rows += read[i]->counts.rows;
            counts.textWeights += read[i]->counts.textWeights;
        }
        if (joined == 0 && !left.empty()) reserveAfter(*left[0], pieces[0].second - pieces[0].first, bytes);
        const RunAtOnce atOnce = [&pool](std::size_t count, const std::function<void(std::size_t)>& each) { pool.run(count, each); };
        collector_.join(left, atOnce);
        atOnce(pieces.size() - joined, [&](std::size_t i) { read[joined + i].reset(); });
        return add(counts);
    }

    /// Room in the file's columns, where there are no groups, for the points the first piece's
    /// share foretells, and a tenth more: memory not written is only promised, and the columns
    /// need not move as they grow.
    void reserveAfter(PointCollector& first, std::size_t firstBytes, std::size_t bytes) {
        if (!options_.group.empty() || first.points().size() != 1 || firstBytes == 0) return;
        const double share = static_cast<double>(bytes) / static_cast<double>(firstBytes);
        collector_.reserve(static_cast<std::size_t>(1.1 * share * static_cast<double>(first.points().pointCount(0))));
    }

    bool add(const PieceCounts& counts) {
        reading_.rows += counts.rows;
        reading_.textWeights += counts.textWeights;
        return true;
    }

    bool finish() {
        collector_.finish(reading_, true);
        if (reading_.failure) return false;
        markGeographic(reading_, options_, true, 1, 2);
        return !reading_.failure;
    }

    const FieldOptions& options_;
    FieldReading& reading_;
    PointCollector collector_;
    FeatureParser first_;  // this thread's
};

/// The bytes read, then the rest of the stream: what the SAX reader reads when the whole
/// document could not be held.
class HeldThenRest final : public std::streambuf {
public:
    HeldThenRest(char* held, std::size_t size, std::streambuf* rest) : rest_(rest) { setg(held, held, held + size); }

private:
    int_type underflow() override {
        if (gptr() != egptr()) return traits_type::to_int_type(*gptr());
        const std::streamsize got = rest_->sgetn(buffer_, sizeof buffer_);
        if (got <= 0) return traits_type::eof();
        setg(buffer_, buffer_, buffer_ + got);
        return traits_type::to_int_type(*buffer_);
    }

    std::streambuf* rest_;
    char buffer_[65536];
};

/// The bytes the stream has left, where it can tell.
std::optional<std::uint64_t> bytesLeft(std::istream& in, const FieldOptions& options, std::size_t read) {
    if (options.fileBytes != 0) return options.fileBytes > read ? options.fileBytes - read : 0;
    std::streambuf& source = *in.rdbuf();
    const auto here = source.pubseekoff(0, std::ios::cur, std::ios::in);
    if (here == std::streampos(-1)) return std::nullopt;
    const auto end = source.pubseekoff(0, std::ios::end, std::ios::in);
    if (end == std::streampos(-1) || source.pubseekpos(here, std::ios::in) != here || end < here) return std::nullopt;
    return static_cast<std::uint64_t>(end - here);
}

/// The reading of `first`, the file's first block, by the SAX reader, where it fails within the
/// block: the same failure as the whole file's, found before anything more is asked for.
std::optional<FieldReading> failedWithin(const std::string& first, const FieldOptions& options) {
    std::istringstream probe(first);
    FieldReading early;
    GeoJsonReading handler(options, early);
    nlohmann::json::sax_parse(probe, &handler);
    if (early.failure && !probe.eof()) return early;
    return std::nullopt;
}

/// The reading of the whole document held: the fast path's, else (or where it already gave up,
/// `tried`) the SAX reader's from the start.
FieldReading readHeld(const HeldDocument& document, const FieldOptions& options, bool tried) {
    FieldReading reading;
    if (!tried) {
        {
            FastReading fast(options, reading);
            if (fast.read(document.bytes.get(), document.size)) return reading;
        }
        reading = FieldReading{};
    }
    GeoJsonReading handler(options, reading);
    nlohmann::json::sax_parse(document.bytes.get(), document.bytes.get() + document.size, &handler);
    handler.finish();
    return reading;
}

/// Up to `count` bytes from `at`, however few each read gives: how many (fewer only where the
/// file's bytes end).
std::size_t readFully(CsvFileBytes& file, std::uint64_t at, char* into, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const std::size_t got = file.readAt(at + done, into + done, count - done);
        if (got == 0) break;
        done += got;
    }
    return done;
}

/// The rest of the document's room, from its size on, read at its offsets by the reading's
/// threads at once, a stretch each at a time: each thread's reads also map the pages they copy
/// into, which one thread alone would map in turn. The document ends at the first stretch that
/// ends short (a file cut as it is read: what later stretches found is not the file's).
void readStretches(CsvFileBytes& file, HeldDocument& document, const FieldOptions& options) {
    const std::size_t from = document.size;
    const std::size_t stretch = 8 * (options.pieceBytes != 0 ? options.pieceBytes : kPieceBytes);
    const std::size_t count = (document.capacity - from + stretch - 1) / stretch;
    const auto length = [&](std::size_t i) { return std::min(stretch, document.capacity - from - i * stretch); };
    std::vector<std::size_t> got(count);
    const auto readOne = [&](std::size_t i) {
        const std::size_t at = from + i * stretch;
        got[i] = readFully(file, at, document.bytes.get() + at, length(i));
    };
    const std::size_t workers = std::min(readingThreads(options), count);
    if (workers <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            readOne(i);
            if (got[i] < length(i)) break;
        }
    } else {
        PassPool pool(static_cast<int>(workers), options.threadStarter);
        pool.run(count, readOne);
    }
    for (std::size_t i = 0; i < count; ++i) {
        document.size += got[i];
        if (got[i] < length(i)) break;
    }
}

/// A file's bytes at their offsets in order from its start, up to `end` where it is given: what
/// the SAX reader reads where the whole file could not be held, or is no longer.
class BytesInOrder final : public std::streambuf {
public:
    explicit BytesInOrder(CsvFileBytes& file, std::uint64_t end = std::numeric_limits<std::uint64_t>::max()) : file_(file), end_(end) {}

private:
    int_type underflow() override {
        if (gptr() != egptr()) return traits_type::to_int_type(*gptr());
        if (at_ >= end_) return traits_type::eof();
        const std::size_t got = file_.readAt(at_, buffer_, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer_, end_ - at_)));
        if (got == 0) return traits_type::eof();
        at_ += got;
        setg(buffer_, buffer_, buffer_ + got);
        return traits_type::to_int_type(*buffer_);
    }

    CsvFileBytes& file_;
    std::uint64_t end_;
    std::uint64_t at_ = 0;
    char buffer_[65536];
};

}  // namespace

FieldReading readGeoJson(std::istream& in, const FieldOptions& options) {
    FieldReading reading;
    if (auto refused = geographicUsage(options)) {
        reading.failure = std::move(refused);
        return reading;
    }
    if (options.stream) {
        GeoJsonReading handler(options, reading);
        nlohmann::json::sax_parse(in, &handler);
        handler.finish();
        return reading;
    }
    // The whole document is read first, into one block for simdjson; where memory runs out on
    // the way the SAX reader reads what was read and the rest. The first block the source gives
    // is read by the SAX reader before anything more is asked for: a file found bad there fails
    // at once, as it did when the whole file was streamed, and not after a source that holds
    // its next read has given it.
    std::string first;
    if (in.rdbuf()->sgetc() != std::char_traits<char>::eof()) {
        first.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.rdbuf()->in_avail(), 1)));
        first.resize(static_cast<std::size_t>(
            std::max<std::streamsize>(in.rdbuf()->sgetn(first.data(), static_cast<std::streamsize>(first.size())), 0)));
        if (std::optional<FieldReading> early = failedWithin(first, options)) return std::move(*early);
    }
    HeldDocument document;
    bool held = true, tried = false;  // tried: the fast path read it as it came, and gave up
    try {
        // The file's size where it is known, and a little more, so that its end is found
        // without growing the block; else as it comes.
        const std::optional<std::uint64_t> left = first.empty() ? std::optional<std::uint64_t>(0) : bytesLeft(in, options, first.size());
        document.reserve(left ? first.size() + static_cast<std::size_t>(*left) + 4096 : std::max<std::size_t>(2 * first.size(), 1 << 20));
        std::memcpy(document.bytes.get(), first.data(), first.size());
        document.size = first.size();
        std::string().swap(first);
        bool more = document.size > 0;
        // Where the file's size is known and the reading has threads, its pieces are parsed as
        // the rest of it is read.
        if (more && left && readingThreads(options) > 1) {
            {
                FastReading fast(options, reading);
                bool complete = false;
                if (fast.readWhileReading(document, *in.rdbuf(), complete)) return reading;
                more = !complete;
            }
            reading = FieldReading{};
            tried = true;
        }
        while (more) more = document.readMore(*in.rdbuf(), kPiecesARead * (options.pieceBytes != 0 ? options.pieceBytes : kPieceBytes));
        std::memset(document.bytes.get() + document.size, 0, simdjson::SIMDJSON_PADDING);
    } catch (const std::bad_alloc&) {
        held = false;
        reading = FieldReading{};  // what the fast path had read as the file came
    }
    if (held) return readHeld(document, options, tried);
    GeoJsonReading handler(options, reading);
    HeldThenRest ahead(first.empty() ? document.bytes.get() : first.data(), first.empty() ? document.size : first.size(), in.rdbuf());
    std::istream chained(&ahead);
    nlohmann::json::sax_parse(chained, &handler);
    handler.finish();
    return reading;
}

FieldReading readGeoJson(CsvFileBytes& file, const FieldOptions& options) {
    if (auto refused = geographicUsage(options)) {
        FieldReading reading;
        reading.failure = std::move(refused);
        return reading;
    }
    // The first block, as a stream's: a file bad there fails before the rest is asked for.
    constexpr std::size_t kFirstBytes = 65536;
    std::string first(kFirstBytes, '\0');
    first.resize(readFully(file, 0, first.data(), first.size()));
    if (std::optional<FieldReading> early = failedWithin(first, options)) return std::move(*early);
    HeldDocument document;
    try {
        // Room for the size the file had, and a little more, so that its end is found in it;
        // where it has grown past that, the rest is read on in order into a larger block.
        const std::uint64_t told = std::max<std::uint64_t>(file.size(), first.size());
        if (told > std::numeric_limits<std::size_t>::max() - (std::size_t{1} << 20)) throw std::bad_alloc();
        document.reserve(first.size() < kFirstBytes ? first.size() : static_cast<std::size_t>(told) + 4096);
        std::memcpy(document.bytes.get(), first.data(), first.size());
        document.size = first.size();
        std::string().swap(first);
        if (document.size == kFirstBytes) {
            readStretches(file, document, options);
            while (document.size == document.capacity) {
                document.reserve(2 * document.capacity);
                document.size += readFully(file, document.size, document.bytes.get() + document.size, document.capacity - document.size);
            }
        }
        std::memset(document.bytes.get() + document.size, 0, simdjson::SIMDJSON_PADDING);
    } catch (const std::bad_alloc&) {
        FieldReading reading;
        GeoJsonReading handler(options, reading);
        BytesInOrder bytes(file);
        std::istream in(&bytes);
        nlohmann::json::sax_parse(in, &handler);
        handler.finish();
        return reading;
    }
    // A break that came as the file was read: the program ends, what was read is not a file's.
    if (file.broken()) return FieldReading{};
    // The block's pages are freed as the last pieces' points are joined: one thread frees them
    // in turn, as long as the join's tail. Where the fast path gives up after that, the SAX
    // reader reads the same bytes again at their offsets.
    FieldReading reading;
    bool released = false;
    try {
        FastReading fast(options, reading);
        if (fast.read(document.bytes.get(), document.size, [&] {
                document.bytes.reset();
                released = true;
            }))
            return reading;
    } catch (const std::bad_alloc&) {
        // The pieces' parsers and points did not fit beside the whole file: the SAX reader
        // reads it again at its offsets, in the memory it always took.
        document.bytes.reset();
        released = true;
    }
    if (!released) return readHeld(document, options, true);
    reading = FieldReading{};
    GeoJsonReading handler(options, reading);
    BytesInOrder bytes(file, document.size);
    std::istream in(&bytes);
    nlohmann::json::sax_parse(in, &handler);
    handler.finish();
    return reading;
}

}  // namespace centroide
