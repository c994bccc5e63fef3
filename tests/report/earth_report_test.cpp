#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "report/report.h"
#include "report/report_run.h"
#include "support/headless.h"
#include "support/memory_file_system.h"
#include "support/screen_text.h"

namespace centroide {
namespace {

using testing::linesOf;
using testing::ReportRun;

// A customer list round Milan and Turin as an Italian spreadsheet saves it (semicolons, decimal
// commas, Italian column names), and shops round Rome in GeoJSON: a cluster, a pair (the
// geodesic between them is the minimiser) and a set spread round the Earth (the wider bracket).
const std::string kCustomers =
    "id;Longitudine;Latitudine;clienti;deposito\n"
    "1;9,1859;45,4654;120;Milano\n"
    "2;9,2302;45,4781;80;Milano\n"
    "3;9,1512;45,4408;45;Milano\n"
    "4;7,6869;45,0703;60;Torino\n"
    "5;7,6420;45,0490;35;Torino\n"
    "6;7,7100;45,0950;25;Torino\n";

std::string feature(const std::string& coordinates, const std::string& zone, const std::string& type = "Point") {
    return R"({"type": "Feature", "properties": {"zona": ")" + zone + R"("}, "geometry": {"type": ")" + type + R"(", "coordinates": )" +
           coordinates + "}}";
}

const std::string kShops = R"({"type": "FeatureCollection", "features": [)" + feature("[12.4964, 41.9028]", "centro") + "," +
                           feature("[12.4823, 41.8955]", "centro") + "," + feature("[12.5113, 41.8986]", "centro") + "," +
                           feature("[[12.45, 41.90], [12.55, 41.92]]", "coppia", "MultiPoint") + "," +
                           feature("[[0, 0], [120, 0], [-120, 0], [0, 85], [60, -70]]", "mondo", "MultiPoint") + "]}";

InputOptions customersInput() {
    InputOptions input;
    input.input = ReportInput::Csv;
    input.field.x = "Longitudine";
    input.field.y = "Latitudine";
    input.field.weight = "clienti";
    input.field.group = "deposito";
    input.field.distances = Distances::Auto;
    return input;
}

InputOptions shopsInput() {
    InputOptions input;
    input.input = ReportInput::GeoJson;
    input.field.group = "zona";
    input.field.distances = Distances::Auto;
    return input;
}

ReportRun run(const std::string& name, const std::string& bytes, const InputOptions& input, ReportFormat format) {
    MemoryFileSystem files;
    files.add(name, bytes);
    const ReportOptions options{PointSetKind::Bidimensional, 0.1f, format, {name}, false, {}};
    return testing::caughtReport("", [&](const ReportStreams& streams) {
        FixedClock clock;
        return runReport(options, input, files, clock, nullptr, streams);
    });
}

/// Compares with tests/golden/report/NAME; CENTROIDE_UPDATE_GOLDEN=1 writes it instead.
void expectGolden(const std::string& actual, const std::string& name) { testing::expectGoldenFile(actual, "report/" + name); }

TEST(EarthReport, GoldenOutputsOfACsvAndAGeoJsonOnTheEarth) {
    const struct {
        const char* name;
        const std::string& bytes;
        InputOptions input;
    } cases[] = {{"terra.csv", kCustomers, customersInput()}, {"terra.geojson", kShops, shopsInput()}};
    const struct {
        ReportFormat format;
        const char* suffix;
    } formats[] = {{ReportFormat::Text, "txt"}, {ReportFormat::Csv, "csv"}, {ReportFormat::Json, "json"}};
    for (const auto& c : cases) {
        for (const auto& f : formats) {
            SCOPED_TRACE(std::string(c.name) + " " + f.suffix);
            const ReportRun result = run(c.name, c.bytes, c.input, f.format);
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.err, "");
            expectGolden(result.out, std::string(c.name) + "." + f.suffix);
        }
    }
}

// What each entry says in JSON: the distances it used, the geodesic optimum in place of the
// plane's, the pair's geodesic of minimisers, the spread set's wider bracket; the same file
// read with --planar is the plane's, as before.
TEST(EarthReport, EveryFormatSaysWhichDistancesItUsed) {
    const ReportRun shops = run("terra.geojson", kShops, shopsInput(), ReportFormat::Json);
    ASSERT_EQ(shops.status, 0) << shops.err;
    const auto entries = nlohmann::json::parse(shops.out);
    ASSERT_EQ(entries.size(), 3u);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry["distances"], "geodesic WGS84");
        EXPECT_FALSE(entry.contains("optimum"));
        const auto& o = entry["geodesicOptimum"];
        EXPECT_LE(o["lowerMetres"].get<double>(), o["upperMetres"].get<double>());
        EXPECT_GE(entry["centroid"]["depthMetres"].get<double>(), 0);
    }
    EXPECT_FALSE(entries[0]["geodesicOptimum"]["wideBracket"].get<bool>());
    EXPECT_TRUE(entries[1]["geodesicOptimum"].contains("segment"));
    EXPECT_EQ(entries[1]["geodesicOptimum"]["segment"]["from"]["longitude"], 12.45);
    EXPECT_TRUE(entries[2]["geodesicOptimum"]["wideBracket"].get<bool>());
    // A round city: the minimiser within a micrometre, the least sum known to a nanometre.
    EXPECT_LT(entries[0]["geodesicOptimum"]["radiusMetres"].get<double>(), 1e-6);
    EXPECT_LT(entries[0]["geodesicOptimum"]["upperMetres"].get<double>() - entries[0]["geodesicOptimum"]["lowerMetres"].get<double>(),
              1e-6);

    InputOptions planar = shopsInput();
    planar.field.distances = Distances::Planar;
    const auto inThePlane = nlohmann::json::parse(run("terra.geojson", kShops, planar, ReportFormat::Json).out);
    EXPECT_EQ(inThePlane[0]["distances"], "planar");
    EXPECT_TRUE(inThePlane[0].contains("optimum"));
    EXPECT_FALSE(inThePlane[0].contains("geodesicOptimum"));

    const ReportRun text = run("terra.csv", kCustomers, customersInput(), ReportFormat::Text);
    EXPECT_NE(text.out.find("\ndistanze            geodesic WGS84\n"), std::string::npos) << text.out;
    const ReportRun csv = run("terra.csv", kCustomers, customersInput(), ReportFormat::Csv);
    const std::vector<std::string> lines = linesOf(csv.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find(",distances,"), std::string::npos);
    EXPECT_NE(lines[1].find(",geodesic WGS84,"), std::string::npos);
}

// The grid's steps would be degrees: --step is refused for a file on the Earth, naming the way
// to the plane, and the plane's grid runs with --planar.
TEST(EarthReport, TheGridIsRefusedOnTheEarth) {
    InputOptions input = customersInput();
    input.stepGiven = true;
    input.field.weight.clear();
    const ReportRun refused = run("terra.csv", kCustomers, input, ReportFormat::Csv);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--planar"), std::string::npos) << refused.err;
    input.field.distances = Distances::Planar;
    const ReportRun planar = run("terra.csv", kCustomers, input, ReportFormat::Csv);
    EXPECT_EQ(planar.status, 0) << planar.err;
}

}  // namespace
}  // namespace centroide
