/*
 * Checks the GIS layer reader against figures obtained another way: the CSV reader, hand-worked
 * centres and areas, an integral over the ellipsoid. A test typically writes small tables into a
 * source inside its own TempFolder, reads them back through readLayer and compares the points,
 * weights, notes and failure message. The folder has to outlive the last reading, since its
 * destructor deletes the sources. Failures are generally asserted absent before the points are
 * looked at, because a failing reading promises no points. Expected messages are compared as exact
 * Italian text, so rewording one in the reader means changing it here too.
 */
#include "gisdata/gis_reader.h"

#include <gtest/gtest.h>

#include <GeographicLib/Constants.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "compute/engine.h"
#include "fielddata/csv_reader.h"
#include "gis_layers.h"

namespace centroide {
namespace {

using testing::LayerRow;
using testing::LayerTable;
using testing::TempFolder;
using testing::writeLayers;

// Standard error is captured only for the length of the call. GoogleTest allows one such capture
// at a time and GetCapturedStderr ends it, so the check has to come before the return, and a test
// calling this cannot be capturing standard error itself.
GisReading readLayer(const std::string& path, const GisOptions& options = {}) {
    ::testing::internal::CaptureStderr();
    GisReading reading = readGisLayer(path, options);
    // GDAL says nothing on the standard error, whatever it met.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    return reading;
}

// Each note is closed by a newline, so a test can look for a text ending in "\n" to prove that the
// note stops there and has nothing after it.
std::string notesOf(const GisReading& reading) {
    std::string text;
    for (const std::string& note : reading.notes) text += note + "\n";
    return text;
}

// A plain substring search: it passes on part of a note, and does not show how many notes there
// are or where the text stands among them.
bool mentions(const GisReading& reading, const std::string& text) { return notesOf(reading).find(text) != std::string::npos; }

// Six shops in two groups, whose weights add up to 20 for "nord" (12 + 3 + 5) and 28 for "sud" (7
// + 1 + 20). The coordinates are multiples of 1/8, which a double holds exactly, so the tests can
// compare them with plain equality.
LayerTable shops() {
    LayerTable table;
    table.name = "negozi";
    table.system = "EPSG:32632";
    table.fields = {{"zona", OFTString}, {"clienti", OFTInteger}};
    table.rows = {{"POINT (500123.25 5034567.5)", {"nord", "12"}}, {"POINT (501877.125 5036001.75)", {"nord", "3"}},
                  {"POINT (499001.5 5031002.25)", {"sud", "7"}},   {"POINT (502345.75 5029876.125)", {"sud", "1"}},
                  {"POINT (500500.5 5030500.5)", {"sud", "20"}},   {"POINT (503210.375 5035550.625)", {"nord", "5"}}};
    return table;
}

// Sends one table down two roads, shapefile and CSV, and demands equal doubles from both, first in
// the points and then in the engine's results. No tolerance is allowed, so even a different order
// of summing could show up here.
TEST(GisReader, ShapefileInAProjectedSystemReadsAsItsCsvDoesBitForBit) {
    TempFolder folder;
    const LayerTable table = shops();
    writeLayers(folder.at("negozi.shp"), "ESRI Shapefile", {table});
    GisOptions options;
    options.field.weight = "CLIENTI";  // letter case ignored, as a CSV column's
    options.field.group = "zona";
    const GisReading gis = readLayer(folder.at("negozi.shp"), options);
    ASSERT_FALSE(gis.reading.failure) << gis.reading.failure->message;
    EXPECT_EQ(gis.layer, "negozi");
    EXPECT_TRUE(gis.analysed.known);
    EXPECT_FALSE(gis.analysed.geographic);
    EXPECT_EQ(gis.analysed.name, "EPSG:32632");  // found from the .prj, which has no code
    EXPECT_EQ(gis.analysed.unit, "metri");
    EXPECT_TRUE(mentions(gis, "sistema di coordinate EPSG:32632: distanze nel piano, in metri")) << notesOf(gis);

    // The same points as the CSV a spreadsheet would hold, through the CSV reader.
    std::string csv = "x,y,zona,clienti\n";
    // The rows are written in the table's order because the groups and their points are later
    // compared by position.
    for (const LayerRow& row : table.rows) {
        // Strips the 7 characters of "POINT (" and the closing bracket, 8 in all: "POINT
        // (500123.25 5034567.5)" leaves "500123.25 5034567.5". Split at the space, it becomes the
        // line "500123.25,5034567.5,nord,12". This works only for rows written in exactly that
        // form.
        const std::string inside = row.wkt.substr(7, row.wkt.size() - 8);
        csv += inside.substr(0, inside.find(' ')) + "," + inside.substr(inside.find(' ') + 1) + "," + *row.values[0] + "," +
               *row.values[1] + "\n";
    }
    FieldOptions csvOptions;
    csvOptions.weight = "clienti";
    csvOptions.group = "zona";
    std::istringstream in(csv);
    const FieldReading fromCsv = readCsv(in, csvOptions);
    ASSERT_FALSE(fromCsv.failure) << fromCsv.failure->message;

    const PointSet a = gis.reading.points.pointSet(), b = fromCsv.points.pointSet();
    ASSERT_EQ(a.groups.size(), 2u);
    // Asserted, not merely expected, because the loop below uses one index for both sets.
    ASSERT_EQ(a.groups.size(), b.groups.size());
    std::uint16_t code = 0;
    // Both sets are analysed with the same default options, so a difference in the results can
    // come only from the points read.
    const EngineResult ra = analysePointSet(a, {}, code), rb = analysePointSet(b, {}, code);
    for (std::size_t g = 0; g < a.groups.size(); ++g) {
        EXPECT_EQ(a.groups[g].name, b.groups[g].name);
        EXPECT_EQ(a.groups[g].x, b.groups[g].x);
        EXPECT_EQ(a.groups[g].y, b.groups[g].y);
        EXPECT_EQ(a.groups[g].weight, b.groups[g].weight);
        const GroupResult &x = ra.groups[g], &y = rb.groups[g];
        EXPECT_EQ(x.count, y.count);
        EXPECT_EQ(x.totalWeight, y.totalWeight);
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_EQ(x.centroid[axis], y.centroid[axis]);
            EXPECT_EQ(x.plane.point[axis], y.plane.point[axis]);
        }
        EXPECT_EQ(x.plane.lower, y.plane.lower);
        EXPECT_EQ(x.plane.upper, y.plane.upper);
        EXPECT_EQ(x.plane.radius, y.plane.radius);
    }
    EXPECT_EQ(ra.groups[0].totalWeight, 20);  // nord: 12 + 3 + 5
}

// Covers the choice among several layers together with the rows left out on purpose. Of the five
// wells two have a null group and one has weight zero, so one point remains in group "1" and one
// in group "2".
TEST(GisReader, GeoPackageOfTwoLayersANullGroupAndTheLayerChosen) {
    TempFolder folder;
    LayerTable empty;
    empty.name = "vuoto";
    empty.system = "EPSG:3003";
    LayerTable second;
    second.name = "pozzi";
    second.system = "EPSG:3003";
    second.fields = {{"falda", OFTInteger}, {"portata", OFTReal}};
    second.rows = {{"POINT (1500000 5000000)", {"1", "2.5"}},
                   {"POINT (1500010 5000000)", {std::nullopt, "1"}},
                   {"POINT (1500020 5000000)", {"2", "0.5"}},
                   {"POINT (1500030 5000000)", {"1", "0"}},
                   {"POINT (1500040 5000000)", {std::nullopt, "4"}}};
    const std::string path = folder.at("rete.gpkg");
    writeLayers(path, "GPKG", {empty, second, shops()});
    // In the order GeoPackage keeps them (not the order written).
    const std::vector<std::string> names = gisLayerNames(path);
    ASSERT_EQ(names.size(), 3u);
    // The layers are listed in the order the file gives them. The same text is expected in the
    // notes and in the failure for a missing layer, so all of them have to use that order.
    const std::string list = "\"" + names[0] + "\", \"" + names[1] + "\", \"" + names[2] + "\"";

    GisOptions options;
    options.field.group = "falda";
    options.field.weight = "portata";
    options.layer = "pozzi";
    const GisReading first = readLayer(path, options);
    ASSERT_FALSE(first.reading.failure) << first.reading.failure->message;
    EXPECT_EQ(first.layer, "pozzi");
    // The newline at the end matters: when the layer was named by the caller, the note must stop
    // here, without the advice on --layer that the unnamed reading below gets.
    EXPECT_TRUE(mentions(first, "il file ha 3 strati (" + list + "): letto \"pozzi\"\n")) << notesOf(first);
    EXPECT_TRUE(mentions(first, "2 elementi con il gruppo \"falda\" nullo lasciati fuori")) << notesOf(first);
    EXPECT_TRUE(mentions(first, "1 punto di peso zero lasciato fuori")) << notesOf(first);
    const PointSet set = first.reading.points.pointSet();
    ASSERT_EQ(set.groups.size(), 2u);
    EXPECT_EQ(set.groups[0].name, "1");
    // The well at 1500030 also belongs to group "1", but its weight is zero, so only the first one
    // is left.
    EXPECT_EQ(set.groups[0].x, (std::vector<double>{1500000}));
    EXPECT_EQ(set.groups[1].name, "2");
    EXPECT_EQ(set.groups[1].weight, (std::vector<double>{0.5}));
    EXPECT_EQ(first.analysed.name, "EPSG:3003");

    // None named: the first that holds features, and the note lists them all.
    const GisReading unnamed = readLayer(path);
    ASSERT_FALSE(unnamed.reading.failure) << unnamed.reading.failure->message;
    // Only "vuoto" has no features, so the expected layer is the file's first, or its second when
    // "vuoto" comes first. Writing a fixed name here would tie the test to GeoPackage's own order.
    EXPECT_EQ(unnamed.layer, names[0] == "vuoto" ? names[1] : names[0]);
    EXPECT_TRUE(
        mentions(unnamed, "il file ha 3 strati (" + list + "): letto \"" + unnamed.layer + "\"; un altro si sceglie con --layer NOME"))
        << notesOf(unnamed);

    options.layer = "laghi";
    const GisReading missing = readLayer(path, options);
    ASSERT_TRUE(missing.reading.failure);
    EXPECT_EQ(missing.reading.failure->message, "non c'è lo strato \"laghi\"; gli strati sono " + list);
    // Naming a layer that does not exist counts as a mistake in the request, not in the data,
    // hence the usage mark.
    EXPECT_TRUE(missing.reading.failure->usage);
}

TEST(GisReader, LinesAndPolygonsCountAsTheirCentresWeighedByLengthOrArea) {
    struct Case {
        const char* wkt;
        double x, y, measure;
    };
    // Centres, lengths and areas worked out by hand.
    const Case cases[] = {
        {"LINESTRING (0 0, 4 0, 4 2)", 16.0 / 6, 2.0 / 6, 6},
        {"MULTILINESTRING ((0 0, 2 0), (10 0, 10 6))", (1 * 2 + 10 * 6) / 8.0, (0 * 2 + 3 * 6) / 8.0, 8},
        {"POLYGON ((0 0, 4 0, 4 4, 0 4, 0 0), (1 1, 1 2, 2 2, 2 1, 1 1))", (16 * 2 - 1.5) / 15, (16 * 2 - 1.5) / 15, 15},
        {"POLYGON ((0 0, 0 3, 6 0, 0 0))", 2, 1, 9},  // clockwise, a triangle
        {"MULTIPOLYGON (((0 0, 1 0, 1 1, 0 1, 0 0)), ((10 10, 12 10, 12 12, 10 12, 10 10)))", (0.5 + 4 * 11) / 5, (0.5 + 4 * 11) / 5, 5},
        {"CURVEPOLYGON (CIRCULARSTRING (-1 0, 0 1, 1 0, 0 -1, -1 0))", 0, 0, std::numbers::pi},
    };
    // A centre is the mean of the parts' centres, weighed by length or area. The first line has a
    // side of 4 centred at (2, 0) and one of 2 centred at (4, 1): x = (2 * 4 + 4 * 2) / 6 = 16 /
    // 6, y = (0 * 4 + 1 * 2) / 6 = 2 / 6. A hole is taken away: 16 - 1 = 15 of area, and x = (16 *
    // 2 - 1 * 1.5) / 15.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wkt);
        // Declared inside the loop so that each case gets a new folder: the file name is the same
        // every time, and the source has to be created afresh.
        TempFolder folder;
        LayerTable table;
        table.name = "forme";
        // A projected system keeps lengths and areas in the plane, where the hand-worked figures
        // hold.
        table.system = "EPSG:32633";
        table.type = wkbUnknown;
        table.fields = {{"peso", OFTReal}};
        // The field's weight multiplies the measure and does not replace it: the first line, 6
        // long, must come out as 2.5 * 6 = 15.
        table.rows = {{c.wkt, {"2.5"}}};
        writeLayers(folder.at("forme.gpkg"), "GPKG", {table});
        GisOptions options;
        options.field.weight = "peso";
        const GisReading reading = readLayer(folder.at("forme.gpkg"), options);
        ASSERT_FALSE(reading.reading.failure) << reading.reading.failure->message;
        const PointSet set = reading.reading.points.pointSet();
        ASSERT_EQ(set.groups.at(0).x.size(), 1u);
        // A circle linearised by GDAL: its area and centre within what the chords lose.
        const double tolerance = c.wkt[0] == 'C' ? 2e-3 : 1e-14;
        // Only the curved case begins with 'C' and gets the wide tolerance. For the centre it is
        // an absolute distance, 8e-3 for the circle and 4e-14 for the rest, while for the weight
        // below it is a fraction of the expected value.
        EXPECT_NEAR(set.groups[0].x[0], c.x, tolerance * 4);
        EXPECT_NEAR(set.groups[0].y[0], c.y, tolerance * 4);
        EXPECT_NEAR(set.groups[0].weight[0], 2.5 * c.measure, 2.5 * c.measure * tolerance);
        EXPECT_EQ(reading.measured, 1u);
        EXPECT_TRUE(mentions(reading, "1 linea o poligono contato nel loro centro")) << notesOf(reading);

        // The same file is read again with only points allowed, so the setting alone turns a good
        // reading into a failure.
        options.pointsOnly = true;
        const GisReading refused = readLayer(folder.at("forme.gpkg"), options);
        ASSERT_TRUE(refused.reading.failure);
        // rfind with position 0 tests that the message starts with this text. The geometry's type
        // follows and changes from case to case, so only the start and the final hint are
        // compared.
        EXPECT_EQ(refused.reading.failure->message.rfind("strato \"forme\", elemento 1: la geometria è di tipo \"", 0), 0u)
            << refused.reading.failure->message;
        EXPECT_NE(refused.reading.failure->message.find("(con --geometry points sono ammessi solo punti e multipunti)"), std::string::npos);
    }
}

/// The area of the cell between two parallels and two meridians on the WGS84 ellipsoid,
/// integrated (Simpson) from the radii of curvature: a check of the geodesic area that shares
/// no code with GeographicLib's.
double cellArea(double south, double north, double width) {
    // The element of area is M * N * cos(phi) for each radian of latitude and longitude, where M =
    // a(1 - e2) / w^1.5 is the radius of curvature along the meridian and N = a / sqrt(w) the one
    // across it. It does not depend on longitude, so one integral over latitude is enough.
    const double a = GeographicLib::Constants::WGS84_a(), f = GeographicLib::Constants::WGS84_f();
    const double e2 = f * (2 - f);
    const auto integrand = [&](double phi) {
        const double w = 1 - e2 * std::sin(phi) * std::sin(phi);
        return a * (1 - e2) / std::pow(w, 1.5) * a / std::sqrt(w) * std::cos(phi);
    };
    // Simpson's rule needs an even number of intervals. The inner points weigh 4 when odd and 2
    // when even, the two ends 1.
    const int n = 2000;
    const double lo = south * std::numbers::pi / 180, hi = north * std::numbers::pi / 180, h = (hi - lo) / n;
    double sum = integrand(lo) + integrand(hi);
    for (int i = 1; i < n; ++i) sum += integrand(lo + i * h) * (i % 2 == 1 ? 4 : 2);
    // h / 3 completes Simpson's rule. The width arrives in degrees and is turned into radians
    // here, as the two latitudes were above.
    return sum * h / 3 * width * std::numbers::pi / 180;
}

// One file holds a point, a line on the equator, a cell across the equator and a line across the
// 180th meridian. Every field weight is 1, so the weights read back are the bare metres and square
// metres.
TEST(GisReader, GeographicKmlIsGeodesicAndItsLinesAndPolygonsAreMeasuredOnTheEarth) {
    TempFolder folder;
    LayerTable table;
    table.name = "luoghi";
    table.system = "EPSG:4326";
    table.type = wkbUnknown;
    table.fields = {{"peso", OFTReal}};
    table.rows = {
        {"POINT (9.19 45.4642)", {"1"}},
        {"LINESTRING (0 0, 1 0)", {"1"}},                                         // along the equator
        {"POLYGON ((9.5 -0.5, 10.5 -0.5, 10.5 0.5, 9.5 0.5, 9.5 -0.5))", {"1"}},  // a cell astride it
        {"LINESTRING (179.5 10, -179.5 10)", {"1"}},                              // across the 180th meridian
    };
    writeLayers(folder.at("luoghi.kml"), "LIBKML", {table});
    GisOptions options;
    options.field.weight = "peso";
    options.field.distances = Distances::Auto;  // as the command line has it
    const GisReading reading = readLayer(folder.at("luoghi.kml"), options);
    ASSERT_FALSE(reading.reading.failure) << reading.reading.failure->message;
    EXPECT_TRUE(reading.analysed.geographic);
    EXPECT_TRUE(reading.reading.geographic);  // the engine measures on the Earth
    EXPECT_TRUE(reading.reading.points.geographic());
    EXPECT_EQ(reading.analysed.name, "EPSG:4326");
    EXPECT_TRUE(mentions(reading, "longitudine e latitudine, distanze geodetiche")) << notesOf(reading);
    const PointGroup group = reading.reading.points.pointSet().groups.at(0);
    ASSERT_EQ(group.x.size(), 4u);
    EXPECT_EQ(group.x[0], 9.19);  // longitude first, as the file has it
    EXPECT_EQ(group.y[0], 45.4642);
    EXPECT_EQ(group.weight[0], 1);
    // A degree of the equator: a * pi / 180, its middle half way.
    EXPECT_NEAR(group.weight[1], GeographicLib::Constants::WGS84_a() * std::numbers::pi / 180, 1e-6);
    EXPECT_NEAR(group.x[1], 0.5, 1e-12);
    EXPECT_NEAR(group.y[1], 0, 1e-12);
    // The cell's sides east and west are meridians, north and south geodesics a few metres
    // poleward of the parallels: some 3e-5 of its area.
    EXPECT_NEAR(group.weight[2] / cellArea(-0.5, 0.5, 1), 1, 1e-4);
    EXPECT_NEAR(group.x[2], 10, 1e-9);
    EXPECT_NEAR(group.y[2], 0, 1e-9);
    // Across the antimeridian the line is 1 degree long, not 359, and its middle is there.
    EXPECT_NEAR(std::fabs(group.x[3]), 180, 1e-9);
    // The geodesic between two points on the 10th parallel bends towards the pole and passes about
    // 0.0004 degrees north of it half way, hence a looser tolerance than for the longitude.
    EXPECT_NEAR(group.y[3], 10, 1e-3);
    // A degree along the 10th parallel is about 110 km, so this bound tells the short way from the
    // one round the Earth.
    EXPECT_LT(group.weight[3], 120000);
}

// No layer is named, and "waypoints", the first in the file, is empty, so the reader has to move
// on to "tracks".
TEST(GisReader, GpxTrackIsReadFromTheFirstLayerThatHoldsFeatures) {
    TempFolder folder;
    LayerTable track;
    track.name = "tracks";
    track.system = "EPSG:4326";
    track.type = wkbMultiLineString;
    track.rows = {{"MULTILINESTRING ((7.0 45.0, 7.001 45.0, 7.001 45.001), (7.01 45.01, 7.011 45.01))", {}}};
    writeLayers(folder.at("giro.gpx"), "GPX", {track});
    const GisReading reading = readLayer(folder.at("giro.gpx"));
    ASSERT_FALSE(reading.reading.failure) << reading.reading.failure->message;
    EXPECT_EQ(reading.layer, "tracks");
    ASSERT_GE(reading.layers.size(), 2u);
    EXPECT_EQ(reading.layers[0], "waypoints");
    EXPECT_TRUE(reading.analysed.geographic);
    const PointGroup group = reading.reading.points.pointSet().groups.at(0);
    // The whole track, both of its parts, is one feature and so gives one point.
    ASSERT_EQ(group.x.size(), 1u);
    // Three segments, each some 79 m (east, at 45 degrees) or 111 m (north) long.
    EXPECT_NEAR(group.weight[0], 78.85 + 111.13 + 78.85, 0.5);

    // Its points, named.
    GisOptions options;
    // The GPX driver offers the same track's vertices as a layer of points. These are taken as
    // they are, in file order, so none of them counts as measured.
    options.layer = "track_points";
    const GisReading points = readLayer(folder.at("giro.gpx"), options);
    ASSERT_FALSE(points.reading.failure) << points.reading.failure->message;
    EXPECT_EQ(points.reading.points.pointSet().groups.at(0).x, (std::vector<double>{7.0, 7.001, 7.001, 7.01, 7.011}));
    EXPECT_EQ(points.measured, 0u);
}

// The layer is stored in degrees and analysed in metres, so the reading has to keep the two
// systems apart: source describes the file, analysed the points after the change.
TEST(GisReader, ToCrsReprojectsThroughProjBeforeTheAnalysis) {
    TempFolder folder;
    LayerTable table;
    table.system = "EPSG:4326";
    table.rows = {{"POINT (9 0)", {}}, {"POINT (9 45)", {}}};
    writeLayers(folder.at("gradi.gpkg"), "GPKG", {table});
    GisOptions options;
    options.toCrs = "EPSG:32632";
    const GisReading reading = readLayer(folder.at("gradi.gpkg"), options);
    ASSERT_FALSE(reading.reading.failure) << reading.reading.failure->message;
    EXPECT_FALSE(reading.analysed.geographic);
    EXPECT_TRUE(reading.source.geographic);
    EXPECT_EQ(reading.analysed.name, "EPSG:32632");
    const PointGroup group = reading.reading.points.pointSet().groups.at(0);
    // On the zone's central meridian: the false easting; the equator is northing 0, and 45 N
    // 4 982 950.4 m (the published UTM tables).
    EXPECT_NEAR(group.x[0], 500000, 1e-6);
    EXPECT_NEAR(group.y[0], 0, 1e-6);
    EXPECT_NEAR(group.x[1], 500000, 1e-6);
    EXPECT_NEAR(group.y[1], 4982950.4, 0.05);
    EXPECT_TRUE(mentions(reading, "punti trasformati da EPSG:4326 a EPSG:32632")) << notesOf(reading);

    const CoordinateSystem named = coordinateSystemOf("EPSG:4326");
    EXPECT_TRUE(named.known && named.geographic);
    EXPECT_EQ(named.name, "EPSG:4326");
    EXPECT_EQ(named.unit, "gradi");
    // A code that PROJ does not have gives a system marked as not known. Asked for through toCrs,
    // the same code makes the reading fail with a usage error.
    EXPECT_FALSE(coordinateSystemOf("EPSG:999999").known);

    options.toCrs = "EPSG:999999";
    const GisReading unknown = readLayer(folder.at("gradi.gpkg"), options);
    ASSERT_TRUE(unknown.reading.failure);
    EXPECT_TRUE(unknown.reading.failure->usage);
    EXPECT_EQ(unknown.reading.failure->message, "--to-crs: sistema di coordinate sconosciuto: \"EPSG:999999\"");
}

// The rows are arranged so that only the first and the last are good when "peso" is the weight.
// The second has no geometry, the third a null weight, the fourth a negative one, and the fifth is
// a geometry collection.
TEST(GisReader, FailuresNameTheLayerTheFeatureAndTheReasonInItalian) {
    TempFolder folder;
    LayerTable table;
    table.name = "misure";
    table.type = wkbUnknown;
    table.fields = {{"peso", OFTReal}, {"nota", OFTString}};
    table.rows = {{"POINT (1 2)", {"1", "a"}},
                  {"", {"1", "b"}},
                  {"POINT (3 4)", {std::nullopt, "c"}},
                  {"POINT (5 6)", {"-2", "d"}},
                  {"GEOMETRYCOLLECTION (POINT (1 1), LINESTRING (0 0, 1 1))", {"1", "e"}},
                  {"POINT (7 8)", {"1", "f"}}};
    const std::string path = folder.at("misure.gpkg");
    writeLayers(path, "GPKG", {table});
    struct Case {
        std::string weight;
        bool skip;
        std::string message;
    };
    const Case cases[] = {
        {"peso", false, "strato \"misure\", elemento 2: la geometria è nulla"},
        {"massa", false, "strato \"misure\": non c'è il campo \"massa\" (il peso); i campi sono \"peso\", \"nota\""},
        {"nota", false, "strato \"misure\", elemento 1: il peso \"nota\" non è un numero: \"a\""},
    };
    // Without skipping, the first bad thing met ends the reading. With "peso" that is element 2,
    // with "nota" the text in element 1, while "massa" is missing from the layer and is reported
    // without an element number.
    for (const Case& c : cases) {
        GisOptions options;
        options.field.weight = c.weight;
        options.field.skipInvalid = c.skip;
        const GisReading reading = readLayer(path, options);
        ASSERT_TRUE(reading.reading.failure) << c.message;
        EXPECT_EQ(reading.reading.failure->message, c.message);
    }
    GisOptions skipping;
    skipping.field.weight = "peso";
    // The same file now reads to its end: elements 2 to 5 are left out and listed by number, and x
    // keeps only 1 and 7.
    skipping.field.skipInvalid = true;
    const GisReading skipped = readLayer(path, skipping);
    ASSERT_FALSE(skipped.reading.failure) << skipped.reading.failure->message;
    EXPECT_EQ(skipped.reading.points.pointSet().groups.at(0).x, (std::vector<double>{1, 7}));
    EXPECT_TRUE(mentions(skipped, "4 elementi saltati per valori non validi (elementi 2, 3, 4, 5)")) << notesOf(skipped);
    EXPECT_TRUE(mentions(skipped, "lo strato non ha un sistema di coordinate: distanze nel piano")) << notesOf(skipped);

    // Files GDAL cannot read: said in Italian, with nothing of GDAL's English on stderr.
    std::FILE* text = std::fopen(folder.at("testo.gpkg").c_str(), "w");
    std::fputs("non sono un GeoPackage\n", text);
    std::fclose(text);
    EXPECT_EQ(readLayer(folder.at("testo.gpkg")).reading.failure->message,
              "GDAL non lo legge come dati vettoriali (nessuno dei suoi formati lo riconosce)");
    EXPECT_EQ(readLayer(folder.at("assente.shp")).reading.failure->message, "il file non esiste");
}

// Crosses the layer's own system (degrees, metres, none) with the distances asked for. A
// geographic system refuses the grid, a projected one refuses geodesic distances, and a layer with
// no system follows the request, staying in the plane under Auto.
TEST(GisReader, TheSystemAndTheDistanceOptionsDecideThePlaneOrTheEarth) {
    TempFolder folder;
    LayerTable degrees;
    degrees.name = "gradi";
    degrees.system = "EPSG:4326";
    degrees.rows = {{"POINT (9.19 45.46)", {}}, {"POINT (369.5 45.5)", {}}};
    LayerTable metres;
    metres.name = "metri";
    metres.system = "EPSG:32632";
    metres.rows = {{"POINT (500000 5000000)", {}}};
    LayerTable none;
    none.name = "nessuno";
    // These look like degrees, yet under Auto the layer is expected to be planar with
    // looksGeographic unset: that mark is expected only for "gradi" read in the plane.
    none.rows = {{"POINT (9.19 45.46)", {}}};
    const std::string path = folder.at("sistemi.gpkg");
    writeLayers(path, "GPKG", {degrees, metres, none});
    struct Case {
        const char* layer;
        Distances distances;
        bool grid;
        bool geographic, looksGeographic;
        const char* failure;  // a usage failure; empty: none
    };
    const Case cases[] = {
        {"gradi", Distances::Auto, false, true, false, ""},
        {"gradi", Distances::Planar, false, false, true, ""},
        {"gradi", Distances::Auto, true, false, false,
         "strato \"gradi\": le coordinate sono longitudine e latitudine (distanze geodetiche WGS84), e la griglia di --step avrebbe "
         "passi in gradi, che non sono distanze: non si cerca; con --planar le coordinate si leggono nel piano, con la griglia"},
        {"metri", Distances::Auto, false, false, false, ""},
        {"metri", Distances::Geodesic, false, false, false,
         "strato \"metri\": con --geo le coordinate sono longitudine e latitudine, ma il sistema EPSG:32632 è proiettato (in metri): "
         "senza --geo le distanze sono nel piano"},
        {"nessuno", Distances::Auto, false, false, false, ""},
        {"nessuno", Distances::Geodesic, false, true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layer) + " " + std::to_string(static_cast<int>(c.distances)) + (c.grid ? " grid" : ""));
        GisOptions options;
        options.layer = c.layer;
        options.field.distances = c.distances;
        options.field.forGrid = c.grid;
        const GisReading reading = readLayer(path, options);
        // A case that must fail ends here, so the geographic and looksGeographic values in its row
        // of the table are not compared.
        if (*c.failure != '\0') {
            ASSERT_TRUE(reading.reading.failure);
            EXPECT_TRUE(reading.reading.failure->usage);
            EXPECT_EQ(reading.reading.failure->message, c.failure);
            continue;
        }
        ASSERT_FALSE(reading.reading.failure) << reading.reading.failure->message;
        EXPECT_EQ(reading.reading.geographic, c.geographic);
        EXPECT_EQ(reading.reading.points.geographic(), c.geographic);
        EXPECT_EQ(reading.reading.looksGeographic, c.looksGeographic);
        // Only this layer has a second point to look at. Its longitude shows whether angles were
        // brought back into range: 369.5 - 360 = 9.5.
        if (std::string(c.layer) == "gradi") {
            // On the Earth a longitude of 369.5 is 9.5; in the plane it stays as written.
            EXPECT_EQ(reading.reading.points.pointSet().groups.at(0).x[1], c.geographic ? 9.5 : 369.5);
        }
    }
}

TEST(GisReader, NamesReadThroughGdalWithoutBeingTold) {
    const std::pair<const char*, bool> cases[] = {
        {"a.shp", true}, {"A.SHP", true},       {"dir.gpkg/b.gpkg", true}, {"c.fgb", true},  {"d.kml", true},
        {"e.GPX", true}, {"f.gml", true},       {"g.sqlite", true},        {"h.csv", false}, {"i.geojson", false},
        {"gpkg", false}, {"dir.gpkg/j", false}, {"k.shp.txt", false}};
    // What counts is the last extension of the last part of the path, in any letter case. So
    // "dir.gpkg/j" and "k.shp.txt" are refused, as is "gpkg", which has no dot. CSV and GeoJSON
    // names are not claimed either.
    for (const auto& [name, gis] : cases) EXPECT_EQ(namedAsGisLayer(name), gis) << name;
}

TEST(GisReader, AStopAskedForEndsALargeReadingBetweenBlocks) {
    TempFolder folder;
    LayerTable table;
    // There must be at least 8192 features for the stop to be asked about twice; 10000 gives
    // exactly two questions, at 4096 and at 8192.
    for (int i = 0; i < 10000; ++i) table.rows.push_back({"POINT (" + std::to_string(i) + " 1)", {}});
    writeLayers(folder.at("molti.fgb"), "FlatGeobuf", {table});
    int asked = 0;
    GisOptions options;
    // Answers yes only to the second question and no to any later one. Had the reader gone on
    // after the yes, nothing would stop it again and the checks below would fail.
    options.stop = [&] { return ++asked == 2; };
    const GisReading stopped = readLayer(folder.at("molti.fgb"), options);
    ASSERT_TRUE(stopped.reading.failure);
    EXPECT_EQ(stopped.reading.failure->message, "strato \"punti\": lettura interrotta");
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(stopped.reading.rows, 8191u);  // asked at every 4096th feature: the second time, before it
    options.stop = [] { return false; };
    // With a stop that always says no, all 10000 points arrive, so being asked loses no feature at
    // the edges of the blocks.
    EXPECT_EQ(readLayer(folder.at("molti.fgb"), options).reading.points.pointSet().groups.at(0).x.size(), 10000u);
}

// Two multipoints of one and two points must give three separate points, each with its own Z. A
// flat point read with the same options fails, and is not given a Z of zero.
TEST(GisReader, SpatialPointsTakeZAndRefuseAPointWithout) {
    TempFolder folder;
    LayerTable table;
    table.type = wkbMultiPoint25D;  // FlatGeobuf keeps Z where the layer's type has it
    table.rows = {{"MULTIPOINT Z ((1 2 3))", {}}, {"MULTIPOINT Z ((4 5 6), (7 8 9))", {}}};
    writeLayers(folder.at("quote.fgb"), "FlatGeobuf", {table});
    GisOptions options;
    options.field.dimensions = 3;
    const GisReading reading = readLayer(folder.at("quote.fgb"), options);
    ASSERT_FALSE(reading.reading.failure) << reading.reading.failure->message;
    PointGroup group = reading.reading.points.pointSet().groups.at(0);
    std::sort(group.z.begin(), group.z.end());  // FlatGeobuf keeps its features in the order of its index
    EXPECT_EQ(group.z, (std::vector<double>{3, 6, 9}));
    // No weight field was asked for and nothing was measured, so the weights stay empty and are
    // not filled with ones.
    EXPECT_TRUE(group.weight.empty());

    LayerTable flat;
    flat.rows = {{"POINT (1 2)", {}}};
    writeLayers(folder.at("piatto.gpkg"), "GPKG", {flat});
    const GisReading refused = readLayer(folder.at("piatto.gpkg"), options);
    ASSERT_TRUE(refused.reading.failure);
    EXPECT_EQ(refused.reading.failure->message,
              "strato \"punti\", elemento 1: la geometria non ha la coordinata Z (con --tri ogni punto ne ha una)");
}

}  // namespace
}  // namespace centroide
