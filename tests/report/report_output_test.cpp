/*
 * Checks that one analysis reads the same in the interactive screens, the text block, the CSV row
 * and the JSON object. A table of places pairs each CSV column with its JSON pointer and the spot
 * where a screen or the text block shows the value; helpers cut the shown word out and bring
 * written values to the same digits before comparing. Other tests build report records by hand to
 * reach infinite excesses, quoting and odd numbers, or compare whole outputs with golden files.
 * The JSON writer is held against nlohmann's dump of the same columns.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/number_format.h"
#include "report/report_output.h"
#include "report/report_run.h"
#include "support/screen_text.h"

namespace centroide {
namespace {

using testing::crlfFile;
using testing::linesOf;
using testing::report;
using testing::ReportRun;
using testing::row;

// Every coordinate differs from every other, so that a value written under another's name
// cannot go unseen.
const std::string kPlanar = crlfFile({"n,x,y", "1,1.5,-2.25", "2,4.75,3.5", "3,2,0.125", "4,3.25,1"});
// The x and y are those of the planar file, so the spatial run differs from it by the Z column
// alone.
const std::string kSpatial = crlfFile({"n,x,y,z", "1,1.5,-2.25,7", "2,4.75,3.5,-1.5", "3,2,0.125,2.5", "4,3.25,1,6"});
// The second data row has blanks where the commas should be, so reading fails after a good first
// row.
const std::string kFailing = crlfFile({"n,x,y", "1,1,5", "2 2 -1", "3,4,2"});
// The one row is well formed: here the failure comes from the number of points, not from the text.
const std::string kTooShort = crlfFile({"n,x,y", "1,1,5"});

// Runs of blanks count as one separator and leading ones vanish, so a word's index does not depend
// on the padding of the line. An empty line gives no words, and the callers' at() then throws
// instead of reading past the end.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

/// RFC 4180 fields of one CSV line.
std::vector<std::string> csvFields(const std::string& line) {
    // Starting with one empty field makes n delimiters give n + 1 fields, so empty columns at
    // either end of a row are kept and the count can be compared with the header's.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // The doubled quote must be tested before the single one, which would otherwise close the
        // field. In "a""b" the first quote opens, the pair adds one quote and skips its second
        // half, and the last closes: the field is a"b.
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') fields.back() += c, ++i;
        else if (c == '"') quoted = !quoted;
        else if (c == ',' && !quoted) fields.emplace_back();
        else fields.back() += c;
    }
    return fields;
}

/// A number as the results screen writes it.
std::string onScreen(const std::string& decimal) {
    // The decimal goes back to a single first, so the digits compared are those of the value and
    // not those of the CSV or JSON text. The padding is cut because words() returns the screen's
    // number without it.
    const std::string text = formatNumberInText(std::strtof(decimal.c_str(), nullptr));
    return text.substr(text.find_first_not_of(' '));
}
/// A number as the text block writes the optimum's doubles.
std::string inText(double value) {
    // The same cut as in onScreen, but the double is not narrowed to a single and gets the long
    // count of digits.
    const std::string text = formatNumberInText(static_cast<Extended>(value), kLongDigits);
    return text.substr(text.find_first_not_of(' '));
}

/// Where each value stands: the results screen (row, word after the two-word label), the
/// status box, or the report's own text block (its line's label, word).
struct Place {
    // The column is looked up by this name in the header row, so the order of the columns may
    // change without touching the table.
    const char* csv;
    const char* json;
    // Screen and Text also choose the precision in asShown: singles for the first, doubles for the
    // second. Places marked Failure are not looked up by shown().
    enum { Screen, Text, Failure } from;
    const char* where;  // a screen row number, or a text label, or the failure's part
    // Counted from 0 after the label. In the status box it is not used: the first word after the
    // equals sign is taken.
    std::size_t word;
    // Set for the Z values, which a planar report must leave empty in CSV and out of the JSON.
    bool spatialOnly = false;
};

// The word numbers step over the words between values. In "distanza dall'ottimo 0.5, eccesso
// relativo 0.125" the distance is word 2 and the excess word 5; a bracket's bounds are words 0 and
// 2. A new numeric column needs its row here to be compared with the screens.
const Place kPlaces[] = {
    {"centroid_x", "/centroid/x", Place::Screen, "11", 0},
    {"centroid_y", "/centroid/y", Place::Screen, "11", 1},
    {"centroid_z", "/centroid/z", Place::Screen, "11", 2, true},
    {"min_x", "/minimum/x", Place::Screen, "12", 0},
    {"min_y", "/minimum/y", Place::Screen, "12", 1},
    {"min_z", "/minimum/z", Place::Screen, "12", 2, true},
    {"max_x", "/maximum/x", Place::Screen, "13", 0},
    {"max_y", "/maximum/y", Place::Screen, "13", 1},
    {"max_z", "/maximum/z", Place::Screen, "13", 2, true},
    {"equidistant_x", "/equidistant/x", Place::Screen, "14", 0},
    {"equidistant_y", "/equidistant/y", Place::Screen, "14", 1},
    {"min_dist", "/minDist", Place::Screen, "min dist", 0},
    {"min_dist_exact_lower", "/minDistExact/lower", Place::Text, "somma esatta tra", 0},
    {"min_dist_exact_upper", "/minDistExact/upper", Place::Text, "somma esatta tra", 2},
    {"points", "/points", Place::Screen, "Numero di punti", 0},
    {"lines", "/lines", Place::Screen, "Numero di linee", 0},
    {"step", "/step", Place::Screen, "Incremento", 0},
    {"optimum_x", "/optimum/x", Place::Text, "ottimo continuo", 0},
    {"optimum_y", "/optimum/y", Place::Text, "ottimo continuo", 1},
    {"optimum_lower", "/optimum/lower", Place::Text, "somma minima tra", 0},
    {"optimum_upper", "/optimum/upper", Place::Text, "somma minima tra", 2},
    {"optimum_radius", "/optimum/radius", Place::Text, "minimo entro", 0},
    {"grid_distance", "/optimum/gridDistance", Place::Text, "griglia", 2},
    {"grid_excess", "/optimum/gridExcess", Place::Text, "griglia", 5},
    {"ties", "/ties/count", Place::Text, "stessa somma", 0},
    {"error_line", "/failure/errorLine", Place::Failure, "line", 0},
    {"error_number", "/failure/errorNumber", Place::Failure, "number", 0},
    {"message", "/failure/message", Place::Failure, "message", 0},
};

/// The value the screens (or the text block, or the failure line) show at a place.
std::string shown(const Place& place, const ScreenModel& screen, const std::vector<std::string>& text) {
    // Two characters mean a row number of the results screen, so no text label or status label in
    // the table may be two characters long. The 2 added steps over the label's words: centroid_y,
    // word 1 of row 11, is the fourth word of that row.
    const std::string where = place.where;
    if (where.size() == 2) return words(row(screen, std::stoi(where))).at(place.word + 2);
    if (place.from == Place::Screen) {
        // The status box: "label = value" in one of its cells.
        for (const int r : {24, 25}) {
            const std::string line = row(screen, r);
            // The equals sign is part of the search, so the label's words elsewhere on the row do
            // not match. The value starts after the label and the two characters of " =".
            if (const auto at = line.find(where + " ="); at != std::string::npos) {
                return words(line.substr(at + where.size() + 2)).at(0);
            }
        }
        // A label that is not found gives a text no number is written as, so the comparison fails
        // with the place named in the trace.
        return "?";
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The label must start the line, hence the search at position 0 only. The radius is found
        // through the line of the bracket before it, not through its own label, because its line
        // has one of two wordings.
        if (text[i].rfind(place.csv == std::string("optimum_radius") ? "somma minima tra" : where, 0) != 0) continue;
        // The radius follows the bracket: "minimo esatto" when it is 0.
        const std::string& line = place.csv == std::string("optimum_radius") ? text.at(i + 1) : text[i];
        // This wording carries no number, while CSV and JSON write the radius as a number; the 0
        // lets the two be compared.
        if (line.rfind("minimo esatto", 0) == 0) return "0";
        // The labels of the text block fill 20 columns and the values begin after them, so labels
        // of one, two or three words need no separate counting.
        std::string word = words(line.substr(20)).at(place.word);
        // A value followed by another clause has its comma attached: "0.5," becomes "0.5".
        if (word.back() == ',') word.pop_back();
        return word;
    }
    return "?";
}

/// The CSV or JSON value written as the screens would show it.
std::string asShown(const Place& place, const std::string& written) {
    // Both sides are compared in the form that shows fewer digits. The screen cannot be turned
    // back into the exact value, but the written value can be formatted as the screen does it.
    if (place.from == Place::Screen) return onScreen(written);
    // A count is an integer in both places and is compared as text, without passing through a
    // floating format.
    if (std::string(place.csv) == "ties") return written;
    return inText(std::strtod(written.c_str(), nullptr));
}

// Brings a JSON value to the text CSV has for it: a string without its quotes, null as an empty
// field, a real in its shortest digits.
std::string jsonText(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "";
    if (value.is_number_float()) return shortestDecimal(value.get<double>());
    return value.dump();
}

// Runs the same file through the interactive program and through the three report formats, then
// walks the table of places. The last part compares singles by their bits, which the screen's
// rounded digits could not tell apart.
TEST(ReportOutput, EveryFieldIsTheValueTheScreensShow) {
    for (const bool spatial : {false, true}) {
        SCOPED_TRACE(spatial ? "spatial" : "planar");
        MemoryFileSystem files;
        files.add("f.csv", spatial ? kSpatial : kPlanar);
        const PointSetKind kind = spatial ? PointSetKind::Tridimensional : PointSetKind::Bidimensional;
        testing::HeadlessRun screen;
        screen.file("f.csv", spatial ? kSpatial : kPlanar).type(std::string(spatial ? "TRI" : "BI") + "\rf.csv\r0.01\ryyn");
        // The keys give the kind, the file and the increment 0.01, the same three the reports
        // below get as options; a difference in any of them would change the results and not just
        // their form.
        screen.run();
        const ScreenModel& results = screen.lastWait();
        const std::vector<std::string> text = linesOf(report(files, {kind, 0.01f, ReportFormat::Text, {"f.csv"}, false, {}}).out);
        const std::vector<std::string> csv = linesOf(report(files, {kind, 0.01f, ReportFormat::Csv, {"f.csv"}, false, {}}).out);
        const auto json = nlohmann::json::parse(report(files, {kind, 0.01f, ReportFormat::Json, {"f.csv"}, false, {}}).out).at(0);
        // The header and one row: a second row would mean that the file was reported twice.
        ASSERT_EQ(csv.size(), 2u);
        const std::vector<std::string> header = csvFields(csv[0]), fields = csvFields(csv[1]);
        ASSERT_EQ(fields.size(), header.size());
        for (const Place& place : kPlaces) {
            SCOPED_TRACE(place.csv);
            const auto column = std::find(header.begin(), header.end(), place.csv);
            ASSERT_NE(column, header.end());
            const std::string field = fields[static_cast<std::size_t>(column - header.begin())];
            const nlohmann::json::json_pointer pointer(place.json);
            // The run succeeds, so the failure columns are empty, and so are the Z columns in the
            // plane. CSV keeps its empty field, to hold the columns in place, while JSON leaves
            // the member out.
            if (place.from == Place::Failure || (place.spatialOnly && !spatial)) {
                EXPECT_EQ(field, "");
                EXPECT_FALSE(json.contains(pointer));
                continue;
            }
            const std::string expected = shown(place, results, text);
            EXPECT_EQ(asShown(place, field), expected) << "csv " << field;
            // The json object is const, and reading an absent member through it is not allowed, so
            // its presence is asserted before the value is read.
            ASSERT_TRUE(json.contains(pointer));
            EXPECT_EQ(asShown(place, jsonText(json[pointer])), expected) << "json " << json[pointer];
        }
        // The singles themselves, bit for bit, as the interactive run kept them.
        const AnalysisResults& kept = screen.outcome.results.at(0);
        // Comparing bits tells -0 from 0 and allows no tolerance. It passes only if the decimal
        // written has enough digits to read back as the very same single.
        const auto bits = [](float value) { return std::bit_cast<std::uint32_t>(value); };
        const auto single = [&](const char* name) {
            return bits(std::strtof(
                fields[static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin())].c_str(), nullptr));
        };
        EXPECT_EQ(single("centroid_x"), bits(kept.centroid.x));
        EXPECT_EQ(single("min_y"), bits(kept.statistics.minY));
        EXPECT_EQ(single("max_x"), bits(kept.statistics.maxX));
        EXPECT_EQ(single("min_dist"), bits(kept.search.bestSum));
        EXPECT_EQ(bits(json["maximum"]["y"].get<float>()), bits(kept.statistics.maxY));
    }
}

// A file that cannot be analysed still gives a full row and a JSON object. The values of the
// analysis stay empty or absent, and the failure's columns must agree with the JSON and with the
// line on the standard error.
TEST(ReportOutput, FailuresFillTheirOwnColumnsOnly) {
    const struct {
        const char* name;
        const std::string& bytes;
    } cases[] = {{"rotto.csv", kFailing}, {"corto.csv", kTooShort}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFileSystem files;
        files.add(c.name, c.bytes);
        const ReportRun csvRun = report(files, {PointSetKind::Bidimensional, 0.1f, ReportFormat::Csv, {c.name}, false, {}});
        const auto json =
            nlohmann::json::parse(report(files, {PointSetKind::Bidimensional, 0.1f, ReportFormat::Json, {c.name}, false, {}}).out).at(0);
        const std::vector<std::string> csv = linesOf(csvRun.out);
        ASSERT_EQ(csv.size(), 2u);
        const std::vector<std::string> header = csvFields(csv[0]), fields = csvFields(csv[1]);
        ASSERT_EQ(fields.size(), header.size()) << csv[1];
        std::map<std::string, std::string> row;
        // Pairing by header name rests on the equal sizes asserted just above; a missing delimiter
        // would shift the later values under other names.
        for (std::size_t i = 0; i < header.size(); ++i) row[header[i]] = fields[i];
        EXPECT_EQ(row["file"], c.name);
        EXPECT_EQ(row["kind"], "BI");
        EXPECT_EQ(row["step"], "0.1");
        for (const Place& place : kPlaces) {
            SCOPED_TRACE(place.csv);
            // The step comes from the options and is known even when the file fails, so it is
            // checked above as 0.1. The failure's own columns are filled here and are checked
            // after the loop.
            if (place.from == Place::Failure || std::string(place.csv) == "step") continue;
            EXPECT_EQ(row[place.csv], "");
            EXPECT_FALSE(json.contains(nlohmann::json::json_pointer(place.json)));
        }
        // The stderr line names the same numbers and message.
        const std::string& err = csvRun.err;
        EXPECT_NE(err.find("error line " + row["error_line"]), std::string::npos) << err;
        EXPECT_NE(err.find(row["message"]), std::string::npos) << err;
        EXPECT_EQ(jsonText(json["failure"]["errorLine"]), row["error_line"]);
        EXPECT_EQ(jsonText(json["failure"]["errorNumber"]), row["error_number"]);
        EXPECT_EQ(jsonText(json["failure"]["message"]), row["message"]);
        // A failure may have a line and no number. The number must then be missing in all three:
        // an empty CSV field, a JSON null and no "error number" on the standard error.
        if (!row["error_number"].empty()) {
            EXPECT_NE(err.find("error number " + row["error_number"] + ":"), std::string::npos);
        } else {
            EXPECT_EQ(err.find("error number"), std::string::npos) << err;  // none, as JSON's null says
        }
    }
}

// A grid point over a least sum whose lower bound is 0 has no bound on its excess: no number
// in CSV and JSON, and words in the text block, where a bounded excess has its digits.
TEST(ReportOutput, AnUnboundedExcessHasNoNumber) {
    // The record is built by hand, since the infinite excess needs a lower bound of exactly 0.
    // Each case has the same excess in two spellings, the CSV and JSON one and the text block's.
    const struct {
        double excess;
        const char* csv;
        std::string inText;
    } cases[] = {
        {std::numeric_limits<double>::infinity(), "", "non limitato"},
        {0.125, "0.125", inText(0.125)},
        {0, "0", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.excess);
        FileReport r;
        r.name = "f.csv";
        r.increment = 0.1f;
        r.screens.emplace();
        GroupResult& result = r.result.emplace();
        result.plane.lower = 0;
        result.plane.upper = 1;
        // The distance is the same in all cases, so the whole line of the text block can be
        // written out below with only the excess varying.
        result.grid.emplace().distanceToOptimum = 0.5;
        result.grid->excess = c.excess;
        const std::vector<std::string> header = csvFields(linesOf(csvHeader()).at(0)), fields = csvFields(linesOf(csvRow(r)).at(0));
        ASSERT_EQ(fields.size(), header.size());
        EXPECT_EQ(fields.at(static_cast<std::size_t>(std::find(header.begin(), header.end(), "grid_excess") - header.begin())), c.csv);
        const auto json = nlohmann::json::parse(jsonObject(r));
        const nlohmann::json::json_pointer pointer("/optimum/gridExcess");
        ASSERT_TRUE(json.contains(pointer));
        EXPECT_EQ(jsonText(json[pointer]), c.csv);
        // jsonText gives an empty text both for null and for an empty string; this line makes sure
        // that it was null.
        EXPECT_EQ(json[pointer].is_null(), std::string(c.csv).empty());
        const std::string text = textReport(r);
        // The line ends at both sides pin the whole line: a unit or a digit after the excess would
        // fail the search.
        EXPECT_NE(text.find("\ngriglia             distanza dall'ottimo " + inText(0.5) + ", eccesso relativo " + c.inText + "\n"),
                  std::string::npos)
            << text;
    }
}

/// Compares with tests/golden/report/NAME; CENTROIDE_UPDATE_GOLDEN=1 writes it instead.
void expectGoldenText(const std::string& actual, const std::string& name) { testing::expectGoldenFile(actual, "report/" + name); }

// Two files that succeed and two that fail, in each format. The exact bytes are kept in the golden
// files, so a change of spacing or wording shows here even where the values are still right.
TEST(ReportOutput, GoldenOutputs) {
    const struct {
        const char* name;
        const std::string& bytes;
        PointSetKind kind;
    } cases[] = {{"piano.csv", kPlanar, PointSetKind::Bidimensional},
                 {"spazio.csv", kSpatial, PointSetKind::Tridimensional},
                 {"rotto.csv", kFailing, PointSetKind::Bidimensional},
                 {"corto.csv", kTooShort, PointSetKind::Bidimensional}};
    const struct {
        ReportFormat format;
        const char* suffix;
    } formats[] = {{ReportFormat::Text, "txt"}, {ReportFormat::Csv, "csv"}, {ReportFormat::Json, "json"}};
    for (const auto& c : cases) {
        MemoryFileSystem files;
        files.add(c.name, c.bytes);
        for (const auto& f : formats) {
            SCOPED_TRACE(std::string(c.name) + " " + f.suffix);
            const ReportRun run = report(files, {c.kind, 0.1f, f.format, {c.name}, false, {}});
            expectGoldenText(run.out, std::string(c.name) + "." + f.suffix);
            // The standard error is compared once for each file, on the text run, and so has one
            // golden file and not three.
            if (f.format == ReportFormat::Text) expectGoldenText(run.err, std::string(c.name) + ".stderr");
        }
    }
}

// A segment of minimisers (two points), and field files planar and spatial, with and without a
// grid, grouped and weighted: the columns a point file of four points leaves empty, each with
// its own digits, so that a value written under another's name or a Z where there is none shows.
TEST(ReportOutput, GoldenOutputsOfSegmentsAndFieldFiles) {
    const struct {
        const char* name;
        std::string bytes;
        PointSetKind kind;
        // Tells the two kinds of input apart: with no value, the run gets default input options
        // and reads a point file.
        std::optional<InputOptions> field;  // none: a point file
    } cases[] = {
        {"segmento.csv", crlfFile({"n,x,y", "1,1.5,-2.25", "2,4.75,3.5"}), PointSetKind::Bidimensional, std::nullopt},
        {"campo_piano.csv", "x;y;w;g\n1,5;-2,25;2;a\n4,75;3,5;1;a\n2;0,125;1;b\n3,25;1;1;b\n", PointSetKind::Bidimensional,
         [] {
             // The semicolon file has decimal commas: its first row is x 1.5, y -2.25, weight 2,
             // group a. stepGiven is set here and not for campo_spazio.csv, though both runs carry
             // 0.1 in their options.
             InputOptions input;
             input.input = ReportInput::Csv;
             input.stepGiven = true;
             input.field.weight = "w";
             input.field.group = "g";
             return input;
         }()},
        {"campo_spazio.csv", "x,y,z\n1.5,-2.25,7\n4.75,3.5,-1.5\n2,0.125,2.5\n", PointSetKind::Tridimensional,
         [] {
             InputOptions input;
             input.input = ReportInput::Csv;
             input.field.dimensions = 3;
             return input;
         }()},
    };
    const struct {
        ReportFormat format;
        const char* suffix;
    } formats[] = {{ReportFormat::Csv, "csv"}, {ReportFormat::Json, "json"}};
    for (const auto& c : cases) {
        MemoryFileSystem files;
        files.add(c.name, c.bytes);
        for (const auto& f : formats) {
            SCOPED_TRACE(std::string(c.name) + " " + f.suffix);
            const ReportOptions options{c.kind, 0.1f, f.format, {c.name}, false, {}};
            // Calls runReport directly, because these runs need input options beyond the report
            // options. No thread starter is passed.
            const ReportRun run = testing::caughtReport("", [&](const ReportStreams& streams) {
                FixedClock clock;
                return runReport(options, c.field.value_or(InputOptions{}), files, clock, nullptr, streams);
            });
            // All three inputs must succeed; otherwise a golden file could be written from a
            // failed run and match from then on.
            EXPECT_EQ(run.status, 0) << run.err;
            expectGoldenText(run.out, std::string(c.name) + "." + f.suffix);
        }
    }
}

// A text is quoted in CSV where it holds the delimiter, a quote or a line end of either kind,
// in both dialects; elsewhere it is written as it is.
TEST(ReportOutput, ATextIsQuotedWhereItHoldsADelimiterAQuoteOrALineEnd) {
    const struct {
        const char* message;
        const char* comma;
        const char* semicolon;
    } cases[] = {
        {"a b", "a b", "a b"},
        {"a,b", "\"a,b\"", "a,b"},
        {"a;b", "a;b", "\"a;b\""},
        {"a\"b", "\"a\"\"b\"", "\"a\"\"b\""},
        {"a\rb", "\"a\rb\"", "\"a\rb\""},
        {"a\nb", "\"a\nb\"", "\"a\nb\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // With a message and no result the record is a failure, and the message is the last
        // column. The test can therefore look at the row's end and need not split a row that may
        // hold line ends inside quotes.
        FileReport failed;
        failed.name = "f.csv";
        failed.message = c.message;
        for (const bool semicolon : {false, true}) {
            const std::string row = csvRow(failed, semicolon);
            // The delimiter before the message is included, so a stray quote or blank at its start
            // is caught. For a,b the comma dialect must end in ,"a,b" and the semicolon one in
            // ;a,b without quotes.
            const std::string expected = std::string(semicolon ? ";" : ",") + (semicolon ? c.semicolon : c.comma) + "\n";
            // A row shorter than the expected end would make the unsigned subtraction below wrap
            // round, and substr would throw.
            ASSERT_GE(row.size(), expected.size());
            EXPECT_EQ(row.substr(row.size() - expected.size()), expected) << row;
        }
    }
}

// The JSON object as nlohmann's ordered_json dumps it, built from the table of columns: a
// member at its pointer, each object's members in the order their first column comes.
std::string dumpedByNlohmann(const FileReport& report) {
    // A single goes through its shortest decimal and not through a plain widening: the single
    // nearest 0.1 would widen to 0.10000000149011612, while the report writes 0.1.
    const auto number = [](SingleReal v) { return std::strtod(shortestDecimal(v).c_str(), nullptr); };
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    for (const ReportColumn& column : reportColumns()) {
        // A column without a pointer has no JSON member, and one that does not apply to this
        // record is left out altogether, which is not the same as being null.
        if (column.json.empty() || !column.applies(report)) continue;
        // Indexing by a pointer creates the missing objects on the way. ordered_json keeps members
        // in order of creation, so the order of the column table decides the order of the text.
        nlohmann::ordered_json& place = entry[nlohmann::ordered_json::json_pointer(std::string(column.json))];
        const ReportValue value = column.value(report);
        if (std::holds_alternative<std::nullptr_t>(value)) place = nullptr;
        if (const auto* v = std::get_if<SingleReal>(&value)) place = number(*v);
        if (const auto* v = std::get_if<double>(&value)) place = *v;
        if (const auto* v = std::get_if<std::int64_t>(&value)) place = *v;
        if (const auto* v = std::get_if<bool>(&value)) place = *v;
        if (const auto* v = std::get_if<std::string>(&value)) place = *v;
        if (const auto* v = std::get_if<std::vector<std::pair<SingleReal, SingleReal>>>(&value)) {
            // The empty array is set first, so that a list with no points is dumped as [] and not
            // as null.
            place = nlohmann::ordered_json::array();
            for (const auto& [x, y] : *v) place.push_back({{"x", number(x)}, {"y", number(y)}});
        }
    }
    return entry.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
}

// The JSON of every kind of entry is the text nlohmann writes, byte for byte: numbers hard to
// print (every magnitude, -0, subnormals, integers, what is not finite), texts with quotes,
// backslashes, control characters and letters beyond ASCII, lists of tied grid points empty or
// not, optimum segments, the Earth, the screens of a point file, failures.
TEST(ReportOutput, TheJsonIsNlohmannsDumpByteForByte) {
    // The fixed seed draws the same records in each run, so the index in the trace is enough to
    // find a failing one again.
    std::mt19937_64 random(17);
    const double specials[] = {0.0,
                               -0.0,
                               1.0,
                               -37.0,
                               1e21,
                               1e-7,
                               123456789012345678.0,
                               5e-324,
                               2.2250738585072014e-308,
                               std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(),
                               0.1,
                               1.0 / 3};
    const auto real = [&]() -> double {
        // About one draw in four is a special value. The others are a fraction from 0.5 up to 1
        // times a power of two from -100 to 99, with either sign, so that both very small and very
        // large exponents come up.
        if (random() % 4 == 0) return specials[random() % std::size(specials)];
        const double magnitude = std::ldexp(std::uniform_real_distribution<double>(0.5, 1)(random), static_cast<int>(random() % 200) - 100);
        return random() % 2 == 0 ? magnitude : -magnitude;
    };
    const auto single = [&] { return static_cast<SingleReal>(real()); };
    const auto point = [&] { return Vector3{real(), real(), real()}; };
    const char* texts[] = {"g1", "con \"virgolette\"", "barra \\ inversa", "a\tb\nc\rd\be\ff", "\x01\x1f\x7f", "città è più", "", "/~0~1"};
    // The length is given because the text holds a zero byte: built from the literal alone it
    // would stop after "nul".
    const std::string controls("nul\0x", 5);
    // The remainders of i decide which parts a record has, and the different divisors make the
    // parts meet in many combinations over 3000 records; the values themselves are drawn.
    for (int i = 0; i < 3000; ++i) {
        SCOPED_TRACE(i);
        FileReport r;
        r.name = i % 5 == 0 ? controls : texts[random() % std::size(texts)];
        r.kind = i % 3 == 0 ? PointSetKind::Tridimensional : PointSetKind::Bidimensional;
        r.increment = i % 4 == 0 ? 0 : single();
        r.grouped = i % 2 == 0;
        r.group = texts[random() % std::size(texts)];
        // A failed record gets no result and is compared at once; the rest of the loop fills a
        // result it must not have. The location code is 0, 1000 or 2000 and the error number 0, 7
        // or 14, so zeros are met too.
        if (i % 9 == 4) {
            r.locationCode = static_cast<std::uint16_t>(random() % 3 * 1000);
            r.errorNumber = static_cast<int>(random() % 3) * 7;
            r.message = texts[random() % std::size(texts)];
            EXPECT_EQ(jsonObject(r), dumpedByNlohmann(r));
            continue;
        }
        GroupResult& g = r.result.emplace();
        g.count = random();
        g.totalWeight = real();
        g.centroid = point(), g.minimum = point(), g.maximum = point();
        const auto optimum = [&] {
            ContinuousOptimum o;
            o.point = point(), o.from = point(), o.to = point();
            o.lower = real(), o.upper = real(), o.radius = real();
            o.segment = random() % 3 == 0;
            o.iterations = static_cast<int>(random() % 1000);
            return o;
        };
        g.plane = optimum();
        // The optimum in space belongs to three dimensions only; the one in the plane is filled
        // for both kinds.
        if (r.kind == PointSetKind::Tridimensional) g.space = optimum();
        // The count is drawn apart from the list, which has from none to three points, so the two
        // need not agree: the writer must take each from its own field.
        const auto ties = [&] {
            TiedGridPoints t;
            t.count = random() % 100;
            for (std::size_t k = random() % 4; k > 0; --k) t.first.emplace_back(single(), single());
            return t;
        };
        if (i % 4 == 1) {
            GridOutcome& grid = g.grid.emplace();
            grid.search = {single(), single(), single(), single(), random() % 2 == 0, random() % 2 == 0, random(), random(), ties()};
            grid.ties = ties();
            grid.distanceToOptimum = real(), grid.excess = real();
            grid.exactSum = {real(), real()};
        }
        if (i % 7 == 2) {
            // A record on the Earth has no grid, though the step before may have made one: i = 9
            // leaves 1 when divided by 4 and 2 when divided by 7, so its grid is made and then
            // dropped.
            g.grid.reset();
            EarthResult& e = g.earth.emplace();
            e.centroid = {{real(), real()}, real()};
            e.extremes.west = real(), e.extremes.east = real(), e.extremes.south = real(), e.extremes.north = real();
            e.extremes.acrossAntimeridian = random() % 2 == 0;
            e.optimum.point = {real(), real()}, e.optimum.from = {real(), real()}, e.optimum.to = {real(), real()};
            e.optimum.lower = real(), e.optimum.upper = real(), e.optimum.radius = real();
            e.optimum.segment = random() % 2 == 0;
            e.optimum.bracket = random() % 2 == 0 ? GeodesicBracket::Wide : GeodesicBracket::Narrow;
        }
        // The screens belong to a point file, so they are not combined with the Earth.
        if (i % 11 == 5 && !g.earth) {
            AnalysisResults& screens = r.screens.emplace();
            screens.pointCount = single(), screens.lineCount = single();
            screens.centroid = {single(), single(), single()};
            screens.statistics = {single(), single(), single(), single(), single(), single()};
            // Screens go with a grid. For i = 27 the remainders give screens but no grid, and a
            // default one is added; for i = 5 the drawn grid is already there and is kept.
            if (!g.grid) g.grid.emplace();
        }
        EXPECT_EQ(jsonObject(r), dumpedByNlohmann(r));
    }
}

}  // namespace
}  // namespace centroide
