#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/program_error.h"
#include "compute/engine.h"
#include "report/field_entries.h"
#include "report/report.h"
#include "report/report_run.h"
#include "support/failing_allocations.h"

namespace centroide {
namespace {

using testing::caughtReport;
using testing::ReportRun;

ReportRun fieldReport(MemoryFileSystem& files, ReportOptions options, const InputOptions& input, std::string* picture = nullptr,
                      std::function<int()> breakStatus = {}) {
    return caughtReport("", [&](ReportStreams streams) {
        streams.breakStatus = std::move(breakStatus);
        if (picture != nullptr) {
            streams.writeFile = [picture](const std::string&, std::string_view bytes) {
                picture->assign(bytes);
                return 0;
            };
        }
        FixedClock clock;
        return runReport(options, input, files, clock, nullptr, streams);
    });
}

ReportOptions optionsFor(std::vector<std::string> names, ReportFormat format, SingleReal step = 0.1f) {
    ReportOptions options;
    options.files = std::move(names);
    options.format = format;
    options.increment = step;
    return options;
}

InputOptions csvInput(bool step, int dimensions = 2) {
    InputOptions input;
    input.input = ReportInput::Csv;
    input.stepGiven = step;
    input.field.dimensions = dimensions;
    return input;
}

// The CSV output as one map of column to cell a row.
std::vector<std::map<std::string, std::string>> csvRows(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    std::vector<std::string> header;
    std::stringstream names(line);
    for (std::string name; std::getline(names, name, ',');) header.push_back(name);
    std::vector<std::map<std::string, std::string>> rows;
    while (std::getline(in, line)) {
        std::map<std::string, std::string> row;
        std::size_t column = 0;
        std::string cell;
        bool quoted = false;
        const std::string all = line + ",";
        for (std::size_t i = 0; i < all.size(); ++i) {
            const char c = all[i];
            if (c == '"' && quoted && i + 1 < all.size() && all[i + 1] == '"') cell += all[i++];
            else if (c == '"') quoted = !quoted;
            else if (c == ',' && !quoted) row[header.at(column++)] = std::exchange(cell, {});
            else cell += c;
        }
        rows.push_back(row);
    }
    return rows;
}

// A field file and the point file that lists the same values, each point repeated in place as
// many times as its weight, give the same grid point, sum and ties to the digit.
TEST(FieldReport, TheGridOfWholeWeightsIsThatOfThePointFileWithRepeatedPoints) {
    std::mt19937 random(19);
    for (int trial = 0; trial < 12; ++trial) {
        const bool spatial = trial % 3 == 2;
        std::uniform_int_distribution<int> countOf(3, 250), weightOf(1, 3);
        std::uniform_real_distribution<double> coordinate(-4, 4);
        std::string field = spatial ? "x;y;z;peso\n" : "x;y;peso\n";
        std::string points = spatial ? "n,x,y,z\r\n" : "n,x,y\r\n";
        int listed = 0;
        const int count = countOf(random);
        int rows = 0;
        for (int i = 0; i < count && listed < 990; ++i, ++rows) {
            char x[32], y[32], z[32];
            std::snprintf(x, sizeof x, "%.*f", trial % 4 + 1, coordinate(random));
            std::snprintf(y, sizeof y, "%.3f", coordinate(random));
            std::snprintf(z, sizeof z, "%.2f", coordinate(random));
            const int weight = std::min(weightOf(random), 990 - listed);
            std::string commaX = x, commaY = y, commaZ = z;
            for (std::string* t : {&commaX, &commaY, &commaZ}) {
                for (char& c : *t) c = c == '.' ? ',' : c;
            }
            field += commaX + ";" + commaY + (spatial ? ";" + commaZ : "") + ";" + std::to_string(weight) + "\n";
            for (int k = 0; k < weight; ++k) {
                points += std::to_string(++listed) + "," + x + "," + y + (spatial ? std::string(",") + z : "") + "\r\n";
            }
        }
        MemoryFileSystem files;
        files.add("campo.csv", field);
        files.add("punti.csv", points);
        const SingleReal step = trial % 2 == 0 ? 0.1f : 0.01f;
        InputOptions input = csvInput(true, spatial ? 3 : 2);
        input.field.weight = "peso";
        const ReportRun fromField = fieldReport(files, optionsFor({"campo.csv"}, ReportFormat::Csv, step), input);
        ReportOptions pointOptions = optionsFor({"punti.csv"}, ReportFormat::Csv, step);
        pointOptions.kind = spatial ? PointSetKind::Tridimensional : PointSetKind::Bidimensional;
        const ReportRun fromPoints = fieldReport(files, pointOptions, InputOptions{});
        ASSERT_EQ(fromField.status, 0) << fromField.err;
        ASSERT_EQ(fromPoints.status, 0) << fromPoints.err;
        const auto a = csvRows(fromField.out).at(0), b = csvRows(fromPoints.out).at(0);
        for (const char* column : {"step", "equidistant_x", "equidistant_y", "min_dist", "cut_short", "ties"}) {
            EXPECT_EQ(a.at(column), b.at(column)) << column << " trial " << trial;
        }
        EXPECT_EQ(a.at("points"), std::to_string(rows)) << trial;
        EXPECT_EQ(std::stod(a.at("total_weight")), listed) << trial;
    }
}

TEST(FieldReport, OneEntryAGroupInEveryFormat) {
    MemoryFileSystem files;
    files.add("depositi.csv", "x,y,clienti,zona\n0,0,1,Nord\n10,0,2,Sud\n2,0,3,Nord\n10,4,2,Sud\n");
    InputOptions input = csvInput(false);
    input.field.weight = "clienti";
    input.field.group = "zona";
    const ReportRun csv = fieldReport(files, optionsFor({"depositi.csv"}, ReportFormat::Csv), input);
    ASSERT_EQ(csv.status, 0) << csv.err;
    const auto rows = csvRows(csv.out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("group"), "Nord");
    EXPECT_EQ(rows[0].at("points"), "2");
    EXPECT_EQ(rows[0].at("total_weight"), "4");
    EXPECT_EQ(rows[0].at("centroid_x"), "1.5");
    // A weight greater than the others' sum puts the optimum on its point.
    EXPECT_EQ(rows[0].at("optimum_x"), "2");
    EXPECT_EQ(rows[0].at("optimum_radius"), "0");
    EXPECT_EQ(rows[0].at("step"), "");
    EXPECT_EQ(rows[0].at("min_dist"), "");
    EXPECT_EQ(rows[1].at("group"), "Sud");
    EXPECT_EQ(rows[1].at("centroid_y"), "2");

    const ReportRun json = fieldReport(files, optionsFor({"depositi.csv"}, ReportFormat::Json), input);
    const auto entries = nlohmann::json::parse(json.out);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1]["group"], "Sud");
    EXPECT_EQ(entries[1]["totalWeight"], 4.0);
    EXPECT_FALSE(entries[1].contains("minDist"));
    // Two points of equal weight: every point between them is a minimiser.
    EXPECT_EQ(entries[1]["optimum"]["segment"]["from"]["y"], 0.0);
    EXPECT_EQ(entries[1]["optimum"]["segment"]["to"]["y"], 4.0);

    const ReportRun text = fieldReport(files, optionsFor({"depositi.csv"}, ReportFormat::Text), input);
    EXPECT_NE(text.out.find("gruppo              Nord\npunti               2, peso totale 4\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("gruppo              Sud\n"), std::string::npos) << text.out;
}

// "min dist" is the search's float sum; beside it stands the grid point's exact weighted sum,
// a bracket that holds the sum taken again here in extended precision, in every format.
TEST(FieldReport, TheGridPointsExactSumBesideTheFloatSum) {
    const struct {
        const char* name;
        const char* rows;
    } cases[] = {
        {"pesi.csv", "x,y,w\n0,0,1\n3,0,2\n0,4,1\n1.5,2.5,3\n"},
        {"uno.csv", "x,y,w\n-2,1,1\n7.25,-3,1\n0.5,0.5,1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFileSystem files;
        files.add(c.name, c.rows);
        InputOptions input = csvInput(true);
        input.field.weight = "w";
        const ReportRun csv = fieldReport(files, optionsFor({c.name}, ReportFormat::Csv), input);
        ASSERT_EQ(csv.status, 0) << csv.err;
        const auto row = csvRows(csv.out).at(0);
        const double lower = std::stod(row.at("min_dist_exact_lower")), upper = std::stod(row.at("min_dist_exact_upper"));
        const long double gx = std::stof(row.at("equidistant_x")), gy = std::stof(row.at("equidistant_y"));
        long double sum = 0;
        std::istringstream lines(c.rows);
        std::string line;
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            double x = 0, y = 0, w = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf", &x, &y, &w), 3);
            sum += w * std::sqrt((x - gx) * (x - gx) + (y - gy) * (y - gy));
        }
        EXPECT_LE(lower, upper);
        EXPECT_LE(lower, sum * (1 + 1e-17L));
        EXPECT_GE(upper, sum * (1 - 1e-17L));
        const auto entry = nlohmann::json::parse(fieldReport(files, optionsFor({c.name}, ReportFormat::Json), input).out).at(0);
        EXPECT_EQ(entry["minDistExact"]["lower"].get<double>(), lower);
        EXPECT_EQ(entry["minDistExact"]["upper"].get<double>(), upper);
        const std::string text = fieldReport(files, optionsFor({c.name}, ReportFormat::Text), input).out;
        EXPECT_NE(text.find("\nsomma esatta tra    "), std::string::npos) << text;
        EXPECT_NE(text.find("nel p. equidistante (min dist: somma in singola precisione)\n"), std::string::npos) << text;
    }
}

// A search cut short says so in the field file's text block as in the point file's, where the
// CSV's flag says it.
TEST(FieldReport, ACutShortSearchIsSaidInTheText) {
    const struct {
        const char* rows;
        bool cutShort;
    } cases[] = {
        {"x,y\n100000000,0\n100000016,1\n100000000,2\n", true},
        {"x,y\n0,0\n16,1\n0,2\n", false},
    };
    const std::string line = "\nricerca interrotta: coordinate troppo grandi per il passo scelto\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        MemoryFileSystem files;
        files.add("grandi.csv", c.rows);
        const ReportRun csv = fieldReport(files, optionsFor({"grandi.csv"}, ReportFormat::Csv), csvInput(true));
        ASSERT_EQ(csv.status, 0) << csv.err;
        EXPECT_EQ(csvRows(csv.out).at(0).at("cut_short"), c.cutShort ? "1" : "0");
        const std::string text = fieldReport(files, optionsFor({"grandi.csv"}, ReportFormat::Text), csvInput(true)).out;
        EXPECT_EQ(text.find(line) != std::string::npos, c.cutShort) << text;
    }
}

// Every group of the file is in the output: one whose points all weigh zero is a failure row
// (object) with its message, where it first appears, and the file fails; a file without groups
// whose weights are all zero fails as a whole.
TEST(FieldReport, AGroupOfZeroWeightsIsAFailureOfItsOwn) {
    MemoryFileSystem files;
    files.add("zeri.csv", "x,y,w,g\n0,0,1,Nord\n3,3,0,Est\n1,1,1,Nord\n4,4,0,Est\n");
    files.add("tutti.csv", "x,y,w\n3,3,0\n");
    InputOptions input = csvInput(false);
    input.field.weight = "w";
    input.field.group = "g";
    const ReportRun csv = fieldReport(files, optionsFor({"zeri.csv"}, ReportFormat::Csv), input);
    EXPECT_EQ(csv.status, 1);
    const auto rows = csvRows(csv.out);
    ASSERT_EQ(rows.size(), 2u) << csv.out;
    EXPECT_EQ(rows[0].at("group"), "Nord");
    EXPECT_EQ(rows[0].at("message"), "");
    EXPECT_EQ(rows[1].at("group"), "Est");
    EXPECT_EQ(rows[1].at("points"), "");
    EXPECT_EQ(rows[1].at("error_number"), "");
    EXPECT_EQ(rows[1].at("message"), "tutti i pesi del gruppo sono zero");
    EXPECT_EQ(csv.err,
              "centroide: zeri.csv (gruppo Est): tutti i pesi del gruppo sono zero\n"
              "centroide: zeri.csv: 2 punti di peso zero lasciati fuori\n");
    const auto entries = nlohmann::json::parse(fieldReport(files, optionsFor({"zeri.csv"}, ReportFormat::Json), input).out);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1]["group"], "Est");
    EXPECT_EQ(entries[1]["failure"]["message"], "tutti i pesi del gruppo sono zero");

    input.field.group.clear();
    const ReportRun whole = fieldReport(files, optionsFor({"tutti.csv"}, ReportFormat::Csv), input);
    EXPECT_EQ(whole.status, 1);
    EXPECT_EQ(csvRows(whole.out).at(0).at("message"), "tutti i pesi sono zero");
}

// On a line the optimum is the weighted median: the point where the weight on either side
// first reaches half the total.
TEST(FieldReport, AWeightedMedianOnALine) {
    MemoryFileSystem files;
    files.add("linea.csv", "x,y,w\n10,20,1\n0,0,2\n3,6,1\n1,2,1\n");
    InputOptions input = csvInput(false);
    input.field.weight = "w";
    const auto row = csvRows(fieldReport(files, optionsFor({"linea.csv"}, ReportFormat::Csv), input).out).at(0);
    EXPECT_EQ(row.at("optimum_x"), "1");
    EXPECT_EQ(row.at("optimum_y"), "2");
    EXPECT_EQ(row.at("optimum_radius"), "0");
    EXPECT_EQ(row.at("total_weight"), "5");
}

TEST(FieldReport, FailuresAndNotesOnTheStandardError) {
    MemoryFileSystem files;
    files.add("rotto.csv", "x,y\n1,2\n3,n/a\n");
    files.add("pesi.csv", "x,y,w\n1,2,1.5\n3,4,1\n");
    files.add("buono.csv", "x,y\n1,2\n");
    files.add("lonlat.csv", "lon,lat\n12.5,45.5\n12.25,45\n12,46\n");
    files.add(
        "strade.geojson",
        R"({"type": "FeatureCollection", "features": [{"type": "Feature", "properties": {}, "geometry": {"type": "LineString", "coordinates": [[0, 0], [1, 1]]}}]})");

    const ReportRun broken = fieldReport(files, optionsFor({"rotto.csv", "buono.csv"}, ReportFormat::Csv), csvInput(false));
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.err, "centroide: rotto.csv: riga 3, colonna 2 (y): la cella \"n/a\" non è un numero\n");
    const auto rows = csvRows(broken.out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("message"), "riga 3, colonna 2 (y): la cella \"n/a\" non è un numero");
    EXPECT_EQ(rows[0].at("points"), "");
    EXPECT_EQ(rows[1].at("message"), "");

    InputOptions named = csvInput(false);
    named.field.x = "lon";
    named.field.y = "lat";
    const ReportRun geographic = fieldReport(files, optionsFor({"lonlat.csv"}, ReportFormat::Csv), named);
    EXPECT_EQ(geographic.status, 0);
    EXPECT_EQ(geographic.err,
              "centroide: lonlat.csv: le coordinate sembrano longitudine e latitudine: le distanze sono "
              "calcolate nel piano, quindi proiettare prima i dati (per esempio in UTM)\n");

    InputOptions weighted = csvInput(true);
    weighted.field.weight = "w";
    const ReportRun fractional = fieldReport(files, optionsFor({"pesi.csv"}, ReportFormat::Text), weighted);
    EXPECT_EQ(fractional.status, 2);
    EXPECT_EQ(fractional.err,
              "centroide: pesi.csv: riga 2, colonna 3 (w): il peso 1.5 non è intero; con --step ogni punto "
              "conta tante volte quanto il suo peso, e i pesi devono essere numeri interi\n");
    weighted.stepGiven = false;
    EXPECT_EQ(fieldReport(files, optionsFor({"pesi.csv"}, ReportFormat::Text), weighted).status, 0);

    InputOptions geojson;
    geojson.input = ReportInput::GeoJson;
    const ReportRun lines = fieldReport(files, optionsFor({"strade.geojson", "manca.geojson"}, ReportFormat::Text), geojson);
    EXPECT_EQ(lines.status, 1);
    EXPECT_EQ(lines.err.substr(0, lines.err.find('\n')),
              "centroide: strade.geojson: features[0]: la geometria è di tipo LineString (sono ammessi Point e MultiPoint)");
    EXPECT_NE(lines.err.find("centroide: manca.geojson: error number 53: "), std::string::npos) << lines.err;
}

// A failing row leaves empty (null in JSON) what it has no value for, as the good rows do: the
// step without --step, the error line where no step of the analysis ran.
TEST(FieldReport, AFailingRowHasNoValueWhereThereIsNone) {
    MemoryFileSystem files;
    files.add("rotto.csv", "x,y\n1,2\n3,n/a\n");
    struct Case {
        std::string file;
        bool step;
        std::string csvStep, errorNumber;
    };
    const Case cases[] = {
        {"rotto.csv", false, "", ""}, {"rotto.csv", true, "0.1", ""}, {"manca.csv", false, "", "53"}, {"manca.csv", true, "0.1", "53"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + (c.step ? " with a step" : ""));
        const auto row = csvRows(fieldReport(files, optionsFor({c.file}, ReportFormat::Csv), csvInput(c.step)).out).at(0);
        EXPECT_EQ(row.at("step"), c.csvStep);
        EXPECT_EQ(row.at("error_line"), "");
        EXPECT_EQ(row.at("error_number"), c.errorNumber);
        EXPECT_NE(row.at("message"), "");
        const auto entry = nlohmann::json::parse(fieldReport(files, optionsFor({c.file}, ReportFormat::Json), csvInput(c.step)).out).at(0);
        EXPECT_EQ(entry.contains("step"), c.step);
        EXPECT_TRUE(entry["failure"]["errorLine"].is_null());
        EXPECT_EQ(entry["failure"]["errorNumber"].is_null(), c.errorNumber.empty());
    }
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(FieldReport, ThePictureDrawsEachGroupInItsColourUpToTen) {
    MemoryFileSystem files;
    std::string field = "x,y,g\n";
    for (int i = 0; i < 33; ++i) field += std::to_string(i % 7) + "," + std::to_string(i / 7) + ",zona <" + std::to_string(i % 3) + ">\n";
    files.add("zone.csv", field);
    std::string many = "x,y,g\n";
    for (int i = 0; i < 11; ++i) many += std::to_string(i) + ",1,z" + std::to_string(i) + "\n";
    files.add("molte.csv", many);
    InputOptions input = csvInput(true);
    input.field.group = "g";
    ReportOptions options = optionsFor({"zone.csv"}, ReportFormat::Csv);
    options.svgFile = "zone.svg";
    std::string picture;
    const ReportRun run = fieldReport(files, options, input, &picture);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto& [group, points] : {std::pair{"1", 11u}, {"2", 11u}, {"3", 11u}}) {
        const std::size_t from = picture.find("<g id=\"group-" + std::string(group) + "\"");
        ASSERT_NE(from, std::string::npos) << group;
        EXPECT_EQ(occurrences(picture.substr(from, picture.find("</g>", from) - from), "<circle"), points) << group;
    }
    EXPECT_EQ(picture.find("<g id=\"group-4\""), std::string::npos);
    EXPECT_EQ(occurrences(picture, "<g id=\"markers-"), 3u);
    EXPECT_NE(picture.find(">zona &lt;0&gt;</text>"), std::string::npos);
    EXPECT_NE(picture.find(">p. equidistante</text>"), std::string::npos);

    options.files = {"molte.csv"};
    picture.clear();
    const ReportRun refused = fieldReport(files, options, input, &picture);
    // The report is written all the same; only the picture is refused, with its reason.
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(csvRows(refused.out).size(), 11u);
    EXPECT_EQ(refused.err, "centroide: zone.svg: figura non scritta: --svg distingue al massimo 10 gruppi, il file ne ha 11\n");
    EXPECT_EQ(picture, "");
}

// A field file's picture has what the point file's has: a title (the file's name), the axes'
// names (the columns read), contour lines of the sum for one group; and dots whose areas follow
// the weights.
TEST(FieldReport, ThePictureOfAFieldFile) {
    const struct {
        const char* name;
        const char* rows;
        const char* weight;
        const char* group;
        const char* title;
        const char* xName;
        const char* yName;
        bool contours;
        std::vector<std::string> radii;  // of the dots in file order
    } cases[] = {
        {"negozi<1>.csv",
         "est;nord;visite\n0;0;1\n4;0;4\n0;3;16\n",
         "visite",
         "",
         "negozi&lt;1&gt;.csv",
         "est",
         "nord",
         true,
         {"1.75", "3.50", "7.00"}},
        {"senza.csv", "x,y\n0,0\n4,0\n0,3\n", "", "", "senza.csv", "x", "y", true, {"3.00", "3.00", "3.00"}},
        {"zone.csv", "x,y,w,g\n0,0,1,a\n4,0,1,b\n0,3,4,a\n", "w", "g", "zone.csv", "x", "y", false, {"3.50", "3.50", "7.00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFileSystem files;
        files.add(c.name, c.rows);
        InputOptions input = csvInput(false);
        input.field.x = c.xName;
        input.field.y = c.yName;
        input.field.weight = c.weight;
        input.field.group = c.group;
        ReportOptions options = optionsFor({c.name}, ReportFormat::Csv);
        options.svgFile = "figura.svg";
        std::string picture;
        const ReportRun run = fieldReport(files, options, input, &picture);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(picture.find("<title>centroide: " + std::string(c.title) + "</title>"), std::string::npos) << picture;
        EXPECT_NE(picture.find("<text id=\"title\""), std::string::npos);
        EXPECT_NE(picture.find(">" + std::string(c.title) + "</text>"), std::string::npos);
        const auto textOf = [&](const std::string& id) {
            const std::size_t at = picture.find("<text id=\"" + id + "\"");
            if (at == std::string::npos) return std::string("?");
            const std::size_t from = picture.find('>', at) + 1;
            return picture.substr(from, picture.find("</text>", from) - from);
        };
        EXPECT_EQ(textOf("x-name"), c.xName);
        EXPECT_EQ(textOf("y-name"), c.yName);
        const std::size_t contours = picture.find("<g id=\"contours\"");
        EXPECT_EQ(contours != std::string::npos, c.contours);
        if (c.contours) {
            EXPECT_NE(picture.find("<path d=\"M", contours), std::string::npos);
        }
        std::vector<std::string> radii;
        for (std::size_t at = picture.find("<g id=\"group-"); at != std::string::npos && at < picture.find("<g id=\"markers-");
             at = picture.find("<circle", at + 1)) {
            if (picture.compare(at, 7, "<circle") != 0) continue;
            const std::size_t r = picture.find(" r=\"", at) + 4;
            radii.push_back(picture.substr(r, picture.find('"', r) - r));
        }
        // Drawn group after group: the file's order within each.
        if (std::string(c.group).empty()) {
            EXPECT_EQ(radii, c.radii);
        } else {
            EXPECT_EQ(radii, (std::vector<std::string>{c.radii[0], c.radii[2], c.radii[1]}));
        }
    }
}

// An output holds text only: UTF-8 (a JSON string of it makes the check), and no control
// character but the line feeds that end its lines.
std::string notText(const std::string& output) {
    try {
        static_cast<void>(nlohmann::json(output).dump());
    } catch (const nlohmann::json::exception&) {
        return "not UTF-8";
    }
    for (std::size_t i = 0; i < output.size(); ++i) {
        const auto byte = static_cast<unsigned char>(output[i]);
        const bool c1 = byte == 0xC2 && i + 1 < output.size() && static_cast<unsigned char>(output[i + 1]) < 0xA0;
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F || c1) return "a control character at " + std::to_string(i);
    }
    return "";
}

// Whatever bytes a file holds, and whatever its name, every output is text in which they show
// escaped as the names are (\xHH, \\): the JSON is valid, no line is forged, no terminal
// sequence is sent, and the files after it are analysed.
TEST(FieldReport, TheFilesTextsReachEveryOutputEscaped) {
    MemoryFileSystem files;
    files.add("buono.csv", "x,y,g\n1,2,a\n");
    files.add("quantita.csv", "x,Quantit\xe0\n1,2\n3,n/a\n");
    files.add("ff.csv", "x,y\n1,\xff\n");
    files.add("controllo.csv",
              "x,y\n1,\"a\x01"
              "b\x9b\"\n");
    files.add("gruppo.csv", "x,y,g\n1,2,\"x\nmedia pesata 0 0\"\n3,4,\x01\n5,6,\x1f\x7f\n");
    files.add("bad\x1b]0;TITLE\x07\x1b[2J\n.csv", "x,y\nq,1\n");
    files.add("ff.geojson", "{\"type\": \"Point\", \"coordinates\": [1, 2], \"nome\": \"\xff\"}");
    files.add("buono.geojson", R"({"type": "Point", "coordinates": [1, 2]})");
    InputOptions byNumber = csvInput(false);
    byNumber.field.y = "2";
    InputOptions grouped = csvInput(false);
    grouped.field.group = "g";
    InputOptions geojson;
    geojson.input = ReportInput::GeoJson;
    const struct {
        std::string file;
        InputOptions input;
        std::string escaped;  // in the message, the group or the name
    } cases[] = {
        {"quantita.csv", byNumber, "riga 3, colonna 2 (Quantit\\xE0): la cella \"n/a\" non è un numero"},
        {"ff.csv", csvInput(false), "riga 2, colonna 2 (y): la cella \"\\xFF\" non è un numero"},
        {"controllo.csv", csvInput(false), "la cella \"a\\x01b\\x9B\" non è un numero"},
        {"gruppo.csv", grouped, "x\\x0Amedia pesata 0 0"},
        {"gruppo.csv", grouped, "\\x1F\\x7F"},
        {"bad\x1b]0;TITLE\x07\x1b[2J\n.csv", csvInput(false), "bad\\x1B]0;TITLE\\x07\\x1B[2J\\x0A.csv"},
        {"ff.geojson", geojson, "\\xFF"},
    };
    for (const auto& c : cases) {
        const std::string good = c.input.input == ReportInput::GeoJson ? "buono.geojson" : "buono.csv";
        for (const ReportFormat format : {ReportFormat::Text, ReportFormat::Csv, ReportFormat::Json}) {
            SCOPED_TRACE(c.escaped + " in format " + std::to_string(static_cast<int>(format)));
            const ReportRun run = fieldReport(files, optionsFor({c.file, good}, format), c.input);
            EXPECT_EQ(notText(run.out), "");
            EXPECT_EQ(notText(run.err), "");
            EXPECT_EQ(run.out.find("\nmedia pesata 0 0"), std::string::npos);
            if (format == ReportFormat::Json) {
                nlohmann::json entries;
                ASSERT_NO_THROW(entries = nlohmann::json::parse(run.out)) << run.out;
                ASSERT_FALSE(entries.empty());
                EXPECT_EQ(entries.back()["file"], good);
                std::string texts;
                for (const auto& entry : entries) {
                    texts += entry["file"].get<std::string>() + entry.value("group", "") +
                             entry.value(nlohmann::json::json_pointer("/failure/message"), "");
                }
                EXPECT_NE(texts.find(c.escaped), std::string::npos) << run.out;
            } else {
                EXPECT_NE((run.out + run.err).find(c.escaped), std::string::npos) << run.out << run.err;
                EXPECT_NE(run.out.find(good), std::string::npos) << "the file after it";
            }
        }
    }
    // The picture's legend: well-formed XML holds no control character.
    ReportOptions options = optionsFor({"gruppo.csv"}, ReportFormat::Csv);
    options.svgFile = "gruppi.svg";
    std::string picture;
    ASSERT_EQ(fieldReport(files, options, grouped, &picture).status, 0);
    EXPECT_EQ(notText(picture), "");
    EXPECT_NE(picture.find(">\\x01</text>"), std::string::npos) << picture;
}

// The entries of a file wait for its end mostly in a temporary file: they come back as they went
// in, in order and as often as they are read, through the parts in the file and the one in
// memory; every member, those the outputs show and those they do not.
TEST(FieldEntries, EveryEntryComesBackWhole) {
    FileReport shared;
    shared.name = "campo.csv";
    shared.kind = PointSetKind::Tridimensional;
    shared.increment = 0.01f;
    shared.grouped = true;
    MemoryFileSystem scratchFrom;
    FieldEntries entries(shared, &scratchFrom);
    // The same entries, with a scratch file that loses what it is given.
    struct LosingScratch final : FileSystem {
        OpenResult openForReading(std::string_view) override { return {}; }
        OpenResult openExactly(std::string_view) override { return {}; }
        std::unique_ptr<ScratchFile> makeScratch(int&) override {
            struct Lost final : ScratchFile {
                int append(const unsigned char*, std::size_t) override { return 0; }
                long readAt(std::uint64_t, unsigned char*, std::size_t) override { return -EIO; }
            };
            return std::make_unique<Lost>();
        }
    } losing;
    FieldEntries lost(shared, &losing);
    std::vector<FileReport> expected;
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> real(-1e6, 1e6);
    const auto point = [&] { return Vector3{real(random), real(random), real(random)}; };
    const auto single = [&] { return static_cast<SingleReal>(real(random)); };
    const auto optimum = [&](int i) {
        ContinuousOptimum o;
        o.dimensions = 3;
        o.point = point(), o.from = point(), o.to = point();
        o.lower = real(random), o.upper = real(random), o.radius = real(random);
        o.segment = i % 3 == 0;
        o.iterations = i;
        return o;
    };
    const auto ties = [&](int i) {
        TiedGridPoints t;
        t.count = static_cast<std::uint64_t>(i) * 7;
        for (int k = 0; k < i % 5; ++k) t.first.emplace_back(single(), single());
        return t;
    };
    for (int i = 0; i < 6000; ++i) {
        const std::string group = "g" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 50), 'x');
        if (i % 7 == 3) {
            entries.addFailure(group, i % 2 == 1 ? 6 : 0, i % 2 == 1 ? 2030 : 0, "errore " + std::to_string(i));
            lost.addFailure(group, 0, 0, "");
            FileReport failed = shared;
            failed.group = group;
            failed.errorNumber = i % 2 == 1 ? 6 : 0;
            failed.locationCode = i % 2 == 1 ? 2030 : 0;
            failed.message = "errore " + std::to_string(i);
            expected.push_back(failed);
            continue;
        }
        GroupResult r;
        r.count = static_cast<std::size_t>(i);
        r.totalWeight = real(random);
        r.centroid = point(), r.minimum = point(), r.maximum = point();
        if (i % 2 == 0)
            r.singles = SingleStatistics{{single(), single(), single()}, {single(), single(), single(), single(), single(), single()}};
        r.plane = optimum(i);
        if (i % 2 == 1) r.space = optimum(i + 1);
        if (i % 3 != 1) {
            GridOutcome& grid = r.grid.emplace();
            grid.search = {single(),
                           single(),
                           single(),
                           single(),
                           i % 2 == 0,
                           i % 4 == 0,
                           static_cast<std::uint64_t>(i) * 11,
                           static_cast<std::uint64_t>(i) * 13,
                           ties(i + 2)};
            grid.ties = ties(i);
            grid.distanceToOptimum = real(random), grid.excess = real(random);
            grid.exactSum = {real(random), real(random)};
        }
        entries.addResult(group, r);
        lost.addResult(group, r);
        expected.push_back(fieldEntry(shared, group, r));
    }
    ASSERT_EQ(entries.size(), expected.size());
    ASSERT_EQ(lost.size(), expected.size());
    const auto members = [](const FileReport& e) {
        std::ostringstream text;
        text.precision(17);
        text << jsonObject(e) << csvRow(e) << e.group << e.grouped << e.errorNumber << e.locationCode << e.message;
        if (!e.result) return text.str();
        const GroupResult& r = *e.result;
        text << textReport(e) << r.name << r.count;
        if (r.singles) text << r.singles->centroid.z << r.singles->extremes.minZ << r.singles->extremes.maxZ;
        if (r.grid) {
            const SearchResult& s = r.grid->search;
            text << s.centroidSum << s.distanceEvaluations << s.ties.count << r.grid->exactSum.lower << r.grid->exactSum.upper;
            for (const auto& [x, y] : s.ties.first) text << x << y;
            for (const auto& [x, y] : r.grid->ties.first) text << x << y;
        }
        return text.str();
    };
    for (int pass = 0; pass < 2; ++pass) {
        std::size_t k = 0;
        for (const FileReport& entry : entries) {
            ASSERT_LT(k, expected.size());
            ASSERT_EQ(members(entry), members(expected[k])) << "entry " << k;
            ++k;
        }
        EXPECT_EQ(k, expected.size());
    }
    // What the scratch file lost is said entry by entry, and what stayed in memory is whole.
    std::size_t unread = 0, k = 0;
    for (const FileReport& entry : lost) {
        if (entry.errorNumber == error::kDeviceIo && entry.message == "errore di lettura" && !entry.result) ++unread;
        else EXPECT_EQ(entry.result.has_value(), expected.at(k).result.has_value()) << k;
        ++k;
    }
    EXPECT_EQ(k, expected.size());
    EXPECT_GT(unread, 0u);
    EXPECT_LT(unread, expected.size());
}

// Beyond the point file's 999 points: the same grid definition, served by the fast search.
TEST(FieldReport, AnyNumberOfPoints) {
    std::string field = "x,y\n";
    for (int i = 0; i < 5000; ++i) field += std::to_string(i % 100) + "," + std::to_string(i / 100) + "\n";
    MemoryFileSystem files;
    files.add("molti.csv", field);
    const ReportRun run = fieldReport(files, optionsFor({"molti.csv"}, ReportFormat::Csv), csvInput(true));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto row = csvRows(run.out).at(0);
    EXPECT_EQ(row.at("points"), "5000");
    EXPECT_EQ(row.at("centroid_x"), "49.5");
    EXPECT_EQ(row.at("centroid_y"), "24.5");
    EXPECT_NE(row.at("min_dist"), "");
}

// The grid point against an optimum given by hand. The true figures are just below a double
// that a rounded computation lands on (a difference of 1e-20 lost beside 3 or 4), so that a
// figure on the wrong side of the truth shows.
TEST(GridOutcome, TheDistanceIsNeverAboveTheTrueOneNorTheExcessBelow) {
    const auto outcome = [](const ContinuousOptimum& o, double atX, double atY) {
        SearchResult search;
        search.bestX = 3;
        search.bestY = 4;
        PointGroup group;
        group.x = {atX};
        group.y = {atY};
        return gridOutcomeOf(search, group, o, EngineOptions{});
    };
    const auto ball = [](double x, double y, double radius) {
        ContinuousOptimum o;
        o.point = {x, y, 0};
        o.radius = radius;
        return o;
    };
    const auto segment = [](Vector3 from, Vector3 to) {
        ContinuousOptimum o;
        o.segment = true;
        o.from = from;
        o.to = to;
        o.point = {(from[0] + to[0]) / 2, (from[1] + to[1]) / 2, 0};
        o.radius = std::hypot(to[0] - from[0], to[1] - from[1]) / 2;
        return o;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* what;
        ContinuousOptimum optimum;
        double justAbove;  // the least double above the true distance (0: the distance is 0)
    } distances[] = {
        {"a point", ball(1e-20, 0, 0), 5},
        {"a ball", ball(1e-20, 0, 1), 4},
        {"the middle of a segment", segment({-10, 1e-20, 0}, {10, 1e-20, 0}), 4},
        {"the end of a segment", segment({1e-20, 0, 0}, {1e-20, -10, 0}), 5},
        {"an unproved radius", ball(1e-20, 0, inf), 0},
        {"the grid point inside the ball", ball(3.5, 4, 1), 0},
    };
    for (const auto& c : distances) {
        const double distance = outcome(c.optimum, 0, 0).distanceToOptimum;
        if (c.justAbove == 0) {
            EXPECT_EQ(distance, 0) << c.what;
        } else {
            EXPECT_LT(distance, c.justAbove) << c.what;
            EXPECT_GT(distance, c.justAbove * (1 - 1e-13)) << c.what;
        }
    }

    // The sum at the grid point from a point at the origin is 5, at the grid point itself 0.
    PointGroup origin;
    origin.x = origin.y = {0};
    const double sumAtGrid = exactDistanceSum(optimumPointsOf(origin, 2), {3, 4, 0}).upper;
    ContinuousOptimum o = ball(0, 0, 0);
    // Lower bounds of few bits, so that both sides below are exact in long double: the excess
    // is at least (sum - lower) / lower, which a quotient rounded to nearest is for some.
    for (const double lower : {0.625, 0.75, 0.875, 1.125, 1.25, 1.375, 1.5, 1.75, 2.25, 2.5, 2.75, 3.0, 3.25, 3.5, 3.75, 4.25, 4.75}) {
        o.lower = lower;
        const double excess = outcome(o, 0, 0).excess;
        EXPECT_GE(static_cast<long double>(excess) * lower, static_cast<long double>(sumAtGrid) - lower) << lower;
        EXPECT_LT(excess, (sumAtGrid - lower) / lower * (1 + 1e-13)) << lower;
    }
    o.lower = sumAtGrid;
    EXPECT_EQ(outcome(o, 0, 0).excess, 0) << "a sum at most the lower bound is the least";
    o.lower = 0;
    EXPECT_EQ(outcome(o, 0, 0).excess, inf) << "no share bounds a sum above a least of 0";
    EXPECT_EQ(outcome(o, 3, 4).excess, 0) << "a sum of 0 is the least";
}

// Points all in one place: the least sum is 0, and a grid point on the singles a hair away
// from them has a positive sum, so its excess has no bound; where the single is the point
// itself the grid point is the minimiser. Either way the group is analysed.
TEST(GridOutcome, PointsInOnePlaceOnTheGrid) {
    const struct {
        double at;
        bool off;  // the single differs from the double
    } cases[] = {{0.1, true}, {0.5, false}};
    for (const auto& c : cases) {
        PointGroup group;
        group.x = group.y = {c.at, c.at, c.at};
        group.xs = group.ys = std::vector<SingleReal>(3, static_cast<SingleReal>(c.at));
        EngineOptions options;
        options.step = 0.1f;
        std::uint16_t locationCode = 0;
        const GroupResult result = analyseGroup(group, 2, options, locationCode);
        ASSERT_TRUE(result.grid) << c.at;
        EXPECT_EQ(result.plane.lower, 0) << c.at;
        EXPECT_EQ(result.grid->excess, c.off ? std::numeric_limits<double>::infinity() : 0) << c.at;
        EXPECT_EQ(result.grid->distanceToOptimum > 0, c.off) << c.at;
    }
}

// The same as the three outputs say it: no number in CSV and JSON, words in the text block.
TEST(FieldReport, AnUnboundedExcessIsSaidSo) {
    const struct {
        const char* name;
        const char* points;
        const char* csvCell;  // "?": a positive number
        const char* inWords;
    } cases[] = {
        {"fuori.csv", "x,y\n0.1,0.1\n0.1,0.1\n0.1,0.1\n", "", "eccesso relativo non limitato\n"},
        {"sopra.csv", "x,y\n0.5,0.5\n0.5,0.5\n0.5,0.5\n", "0", "eccesso relativo 0\n"},
        {"sparsi.csv", "x,y\n0,0\n1,0.05\n0.33,1\n", "?", "eccesso relativo "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFileSystem files;
        files.add(c.name, c.points);
        const ReportRun csv = fieldReport(files, optionsFor({c.name}, ReportFormat::Csv), csvInput(true));
        ASSERT_EQ(csv.status, 0) << csv.err;
        const std::string cell = csvRows(csv.out).at(0).at("grid_excess");
        const auto entry = nlohmann::json::parse(fieldReport(files, optionsFor({c.name}, ReportFormat::Json), csvInput(true)).out).at(0);
        const auto& excess = entry["optimum"]["gridExcess"];
        if (std::string(c.csvCell) == "?") {
            EXPECT_GT(std::stod(cell), 0);
            EXPECT_EQ(excess.get<double>(), std::stod(cell));
        } else {
            EXPECT_EQ(cell, c.csvCell);
            EXPECT_EQ(excess.is_null(), cell.empty()) << excess;
        }
        const std::string text = fieldReport(files, optionsFor({c.name}, ReportFormat::Text), csvInput(true)).out;
        EXPECT_NE(text.find(", " + std::string(c.inWords)), std::string::npos) << text;
        EXPECT_EQ(text.find("non limitato") != std::string::npos, cell.empty()) << text;
    }
}

// Without --step no single is made, so values beyond the single range, or below it, are read
// and analysed in double; with --step the cell a single cannot hold is named. A sum beyond
// double fails the group with the overflow, said of double.
TEST(FieldReport, SinglesOnlyForTheGrid) {
    const std::string doubleRange = "risultato fuori dall'intervallo della doppia precisione";
    const struct {
        const char* points;
        bool step;
        std::string failure;  // empty: analysed
    } cases[] = {
        {"x,y\n1e-310,1e-310\n2e-310,0\n0,3e-310\n", false, ""},
        {"x,y\n1e-300,1e-300\n1e300,1e300\n0,1\n", false, ""},
        {"x,y\n1e39,0\n0,1\n2,2\n", false, ""},
        {"x,y\n1e-310,1e-310\n2e-310,0\n0,3e-310\n", true, ""},
        {"x,y\n1e-300,1e-300\n1e300,1e300\n0,1\n", true,
         "riga 3, colonna 1 (x): la cella \"1e300\" è fuori dall'intervallo della precisione singola (la griglia)"},
        {"x,y\n0,1\n2,-3.5e38\n", true,
         "riga 3, colonna 2 (y): la cella \"-3.5e38\" è fuori dall'intervallo della precisione singola (la griglia)"},
        {"x,y\n1e308,0\n-1e308,0\n0,1e308\n", false, doubleRange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.points) + (c.step ? " with --step" : ""));
        MemoryFileSystem files;
        files.add("f.csv", c.points);
        const ReportRun run = fieldReport(files, optionsFor({"f.csv"}, ReportFormat::Csv), csvInput(c.step));
        const auto row = csvRows(run.out).at(0);
        EXPECT_EQ(run.err.find("singola") != std::string::npos, c.failure.find("singola") != std::string::npos) << run.err;
        if (c.failure.empty()) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_NE(row.at("optimum_lower"), "");
            continue;
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(row.at("message"), c.failure);
        EXPECT_EQ(row.at("error_line"), "");
        EXPECT_EQ(row.at("error_number"), c.failure == doubleRange ? "6" : "");
    }
}

// A break while the last file is read (a pipe's read that waits, woken by the signal) or after
// it was read, with no grid search to hear it, ends the report with the files before it whole.
TEST(FieldReport, ABreakDuringTheLastFileKeepsOnlyTheFinishedOnes) {
    for (const bool whileReadWaits : {true, false}) {
        MemoryFileSystem files;
        files.add("uno.csv", "x,y\n1,5\n2,-1\n4,2\n");
        files.add("due.csv", "x,y\n0,0\n3,0\n0,4\n");
        int pending = 0, wakings = 0;
        std::function<int()> breakStatus = [&] { return pending; };
        if (whileReadWaits) {  // each read waits three times; the first waking of the second file is the break
            files.interruptReads(3, [&] {
                if (files.openCount() > 1) pending = 143, ++wakings;
            });
        } else {
            breakStatus = [&] { return files.openCount() > 1 ? 143 : 0; };
        }
        const ReportRun run =
            fieldReport(files, optionsFor({"uno.csv", "due.csv"}, ReportFormat::Json), csvInput(false), nullptr, breakStatus);
        EXPECT_EQ(wakings, whileReadWaits ? 1 : 0);  // no read is waited on after the break
        const ReportRun first = fieldReport(files, optionsFor({"uno.csv"}, ReportFormat::Json), csvInput(false));
        EXPECT_EQ(run.status, 143) << whileReadWaits;
        EXPECT_EQ(run.out, first.out) << whileReadWaits;
    }
}

// A large local file is read for seconds with no read interrupted: a break is heard between
// two blocks, and nothing more is read or analysed.
TEST(FieldReport, ABreakWhileALargeFileIsReadStopsTheReading) {
    std::string field = "x,y\n";
    while (field.size() < (16 << 20)) field += "123.456,654.321\n";
    MemoryFileSystem files;
    files.add("grande.csv", field);
    const std::size_t start = files.bytesRead();
    // The break comes while the first block is read.
    const ReportRun run = fieldReport(files, optionsFor({"grande.csv"}, ReportFormat::Csv), csvInput(false), nullptr,
                                      [&] { return files.bytesRead() > start ? 130 : 0; });
    EXPECT_EQ(run.status, 130);
    EXPECT_LE(files.bytesRead() - start, std::size_t{2} << 20) << "the file was read on after the break";
    EXPECT_EQ(run.out.find("grande.csv"), std::string::npos) << "a file cut short is no result";
}

// Memory that runs out while an entry is written leaves nothing of it: the entries before it,
// and the failure filed in its place, read back as they were added.
TEST(FieldEntries, AnEntryCutShortByMemoryIsTakenBack) {
    FieldEntries entries(FileReport{});
    GroupResult result;
    result.count = 2;
    result.totalWeight = 3;
    std::vector<std::string> expected;
    int cutShort = 0;
    for (int k = 0; k < 400; ++k) {
        const std::string name = "g" + std::to_string(k);  // within the string's own room
        testing::failAllocationsOnThisThread(true);
        bool added = true;
        try {
            entries.addResult(name, result);
        } catch (const std::bad_alloc&) {
            added = false;
        }
        testing::failAllocationsOnThisThread(false);
        if (!added) {
            ++cutShort;
            entries.addFailure(name, 14, 0, "memoria esaurita");
        }
        expected.push_back(name + (added ? "" : " !"));
    }
    EXPECT_GT(cutShort, 0);
    ASSERT_EQ(entries.size(), expected.size());
    std::size_t k = 0;
    for (const FileReport& entry : entries) {
        EXPECT_EQ(entry.group + (entry.result ? "" : " !"), expected.at(k)) << k;
        if (entry.result) {
            EXPECT_EQ(entry.result->totalWeight, 3);
        }
        ++k;
    }
}

}  // namespace
}  // namespace centroide
