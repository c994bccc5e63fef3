/*
 * Writes layers of group centres with writeCentreLayer and checks what lands on disk by opening it
 * again through GDAL. The data runs one way: writeLayers makes an input in a temporary folder,
 * readGisLayer reads it, the engine analyses its groups, centreFeatureOf turns the results into
 * features, and readBack returns the written file as text and doubles to hold against those same
 * features. Renaming, removing and comparing files pass through the callbacks of testMoves, so a
 * test can swap one of them to make that step fail. The expected figures are the engine's own:
 * what is tested is their passage into the file, not the median itself.
 */
#include "gisdata/gis_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "compute/engine.h"
#include "gis_layers.h"

namespace centroide {
namespace {

using testing::LayerTable;
using testing::TempFolder;
using testing::writeLayers;

/// The platform's part, done with the standard library here.
FileMoves testMoves() {
    FileMoves moves;
    moves.rename = [](const std::string& from, const std::string& to) {
        // The overload with an error_code does not throw on a failed rename. A default error_code
        // has value 0, so 0 means success and any other number is what `why` later turns into
        // text.
        std::error_code failed;
        std::filesystem::rename(from, to, failed);
        return failed.value();
    };
    moves.remove = [](const std::string& path) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    };
    moves.sameFile = [](const std::string& a, const std::string& b) {
        std::error_code ignored;
        // On an error, such as a path that cannot be looked up, this overload returns false: an
        // output that does not exist yet is the same file as no input.
        return std::filesystem::equivalent(a, b, ignored);
    };
    moves.why = [](int failure) { return std::to_string(failure); };
    moves.target = [](const std::string& path) {
        std::error_code ignored;
        // weakly_canonical follows links and accepts a path whose last parts do not exist, so an
        // output still to be created has a target too. The 0 follows the same rule as rename: no
        // failure.
        return std::pair<std::string, int>(std::filesystem::weakly_canonical(path, ignored).string(), 0);
    };
    return moves;
}

// Seven wells in two groups. "nord" weighs 1.5 + 3 + 2 = 6.5 and no well there has half of it; in
// "sud" the well of 7 outweighs the other three together (1 + 2 + 0.25 = 3.25), so that group's
// optimum is the well itself. The coordinates are exact in binary, so the input brings no rounding
// of its own.
LayerTable wells() {
    LayerTable table;
    table.name = "pozzi";
    table.system = "EPSG:32632";
    table.fields = {{"zona", OFTString}, {"portata", OFTReal}};
    table.rows = {{"POINT (500123.25 5034567.5)", {"nord", "1.5"}},  {"POINT (501877.125 5036001.75)", {"nord", "3"}},
                  {"POINT (503210.375 5035550.625)", {"nord", "2"}}, {"POINT (499001.5 5031002.25)", {"sud", "7"}},
                  {"POINT (502345.75 5029876.125)", {"sud", "1"}},   {"POINT (500500.5 5030500.5)", {"sud", "2"}},
                  {"POINT (501000 5032000)", {"sud", "0.25"}}};
    return table;
}

/// The layer of the centres of the wells, as the report would write it.
CentreLayer centresOf(const GisReading& reading) {
    CentreLayer layer;
    layer.grouped = true;
    // `analysed` is the system the figures are computed in, `source` the one the input layer came
    // in. They differ once the reading was given a toCrs, and then the geometry goes back to
    // `source` while the figures stay in `analysed`.
    layer.analysed = reading.analysed;
    layer.source = reading.source;
    std::uint16_t code = 0;
    const EngineResult result = analysePointSet(reading.reading.points.pointSet(), {}, code);
    // Features follow the order of the engine's groups; the tests match rows to features by
    // position and count on it.
    for (const GroupResult& group : result.groups) layer.features.push_back(centreFeatureOf(group, 2));
    return layer;
}

// What one written layer holds, copied out so that nothing refers to the dataset after it closes.
// `rows`, `values`, `x` and `y` have one entry per feature, and the inner vectors share the index
// of `fields`.
struct ReadBack {
    std::string system;
    std::vector<std::string> fields;
    std::vector<std::vector<std::string>> rows;  // every field as GDAL gives it as text
    // A null is NAN here, which neither EXPECT_EQ nor EXPECT_NEAR accepts against a number, so a
    // missing figure cannot pass for a 0.
    std::vector<std::vector<double>> values;     // every real field
    std::vector<double> x, y;
};

ReadBack readBack(const std::string& path) {
    ReadBack back;
    GDALDatasetUniquePtr source(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR));
    EXPECT_TRUE(source) << path;
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
    // above and an empty result goes back; the callers' checks on the number of rows then fail as
    // well.
    if (!source) return back;
    OGRLayer* layer = source->GetLayer(0);
    if (const OGRSpatialReference* srs = layer->GetSpatialRef()) {
        // AutoIdentifyEPSG changes the object it is called on and the layer's own reference is
        // const, hence the copy. Identification is needed for formats that store a system's
        // definition without its code, such as a Shapefile's .prj. The result stays empty when the
        // layer has no system and is "?" when it has one that gets no code.
        OGRSpatialReference copy(*srs);
        copy.AutoIdentifyEPSG();
        back.system = copy.GetAuthorityCode(nullptr) == nullptr ? "?" : copy.GetAuthorityCode(nullptr);
    }
    OGRFeatureDefn* definition = layer->GetLayerDefn();
    for (int i = 0; i < definition->GetFieldCount(); ++i) back.fields.emplace_back(definition->GetFieldDefn(i)->GetNameRef());
    for (auto& feature : *layer) {
        std::vector<std::string> row;
        std::vector<double> values;
        for (int i = 0; i < definition->GetFieldCount(); ++i) {
            // Nulls get a text of their own, because GetFieldAsString would give an empty string
            // for them and hide the difference from an empty text.
            row.emplace_back(feature->IsFieldSetAndNotNull(i) ? feature->GetFieldAsString(i) : "<null>");
            values.push_back(feature->IsFieldSetAndNotNull(i) ? feature->GetFieldAsDouble(i) : NAN);
        }
        back.rows.push_back(row);
        back.values.push_back(values);
        if (const OGRGeometry* geometry = feature->GetGeometryRef()) {
            back.x.push_back(geometry->toPoint()->getX());
            back.y.push_back(geometry->toPoint()->getY());
        } else {  // a CSV's geometry is its columns X and Y
            back.x.push_back(feature->GetFieldAsDouble("X"));
            back.y.push_back(feature->GetFieldAsDouble("Y"));
        }
    }
    return back;
}

// Index of a field by its exact name, valid in both `rows` and `values`. An absent name is
// recorded as a failure and 0 is returned, so the caller goes on to compare the first field
// instead of indexing out of range.
int fieldAt(const ReadBack& back, const std::string& name) {
    for (std::size_t i = 0; i < back.fields.size(); ++i) {
        if (back.fields[i] == name) return static_cast<int>(i);
    }
    ADD_FAILURE() << "no field " << name;
    return 0;
}

// One grouped and weighted analysis is written in five formats into the same folder, and each file
// is read back and compared field by field. The folder's listing at the end covers all five writes
// at once.
TEST(GisWriter, EveryFormatHoldsEveryFigureOfEveryGroup) {
    TempFolder folder;
    writeLayers(folder.at("pozzi.gpkg"), "GPKG", {wells()});
    GisOptions options;
    options.field.weight = "portata";
    options.field.group = "zona";
    const GisReading reading = readGisLayer(folder.at("pozzi.gpkg"), options);
    ASSERT_FALSE(reading.reading.failure) << reading.reading.failure->message;
    const CentreLayer layer = centresOf(reading);
    ASSERT_EQ(layer.features.size(), 2u);

    struct Format {
        const char* name;
        // False for the CSV, which has no place for a system beside its columns; there the "crs"
        // column alone names it.
        bool keepsSystem;
        // Zero asks for the very same double. With 1e-15 a northing of 5034567.5 may be off by
        // about 5e-9 metres, some five steps between neighbouring doubles at that size.
        double tolerance;  // relative: the text formats' digits
    };
    const Format formats[] = {{"centri.gpkg", true, 0},
                              {"centri.fgb", true, 0},
                              {"centri.shp", true, 1e-15},
                              {"centri.geojson", true, 1e-15},
                              {"centri.csv", false, 1e-15}};
    for (const Format& format : formats) {
        SCOPED_TRACE(format.name);
        ::testing::internal::CaptureStderr();
        const std::string failure = writeCentreLayer(folder.at(format.name), layer, {folder.at("pozzi.gpkg")}, testMoves());
        // GDAL prints its warnings to stderr by default, so a renamed field or a value that does
        // not fit would show up here. The capture is ended before the ASSERT below, which may
        // leave the test.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(failure, "");
        const ReadBack back = readBack(folder.at(format.name));
        if (format.keepsSystem) {
            EXPECT_EQ(back.system, "32632");
        }
        ASSERT_EQ(back.rows.size(), 2u);
        // A Shapefile's attribute table cuts field names at 10 characters. "centroid_x" is exactly
        // 10 long, so a longer name would no longer be found under the same name in all formats.
        for (const std::string& field : back.fields) EXPECT_LE(field.size(), 10u) << field;
        for (std::size_t g = 0; g < 2; ++g) {
            const CentreFeature& want = layer.features[g];
            const auto real = [&](const char* name, double expected) {
                const double got = back.values[g][static_cast<std::size_t>(fieldAt(back, name))];
                // The bound scales with the figure, so an expected 0 has to come back as exactly 0
                // even from the text formats.
                EXPECT_NEAR(got, expected, std::fabs(expected) * format.tolerance) << name;
                if (format.tolerance == 0) {
                    EXPECT_EQ(got, expected) << name;
                }
            };
            EXPECT_EQ(back.rows[g][static_cast<std::size_t>(fieldAt(back, "group"))], want.group);
            EXPECT_EQ(back.rows[g][static_cast<std::size_t>(fieldAt(back, "points"))], std::to_string(want.count));
            real("total_wt", want.totalWeight);
            real("centroid_x", want.centroid[0]);
            real("centroid_y", want.centroid[1]);
            real("optimum_x", want.optimum[0]);
            real("optimum_y", want.optimum[1]);
            real("sum_lower", want.lower);
            real("sum_upper", want.upper);
            real("radius", want.radius);
            EXPECT_EQ(back.rows[g][static_cast<std::size_t>(fieldAt(back, "segment"))], want.segment ? "1" : "0");
            EXPECT_EQ(back.rows[g][static_cast<std::size_t>(fieldAt(back, "distances"))], "planar");
            EXPECT_EQ(back.rows[g][static_cast<std::size_t>(fieldAt(back, "crs"))], "EPSG:32632");
            EXPECT_EQ(back.rows[g][static_cast<std::size_t>(fieldAt(back, "unit"))], "metri");
            // The optimum is the geometry.
            EXPECT_NEAR(back.x[g], want.optimum[0], std::fabs(want.optimum[0]) * format.tolerance);
            EXPECT_NEAR(back.y[g], want.optimum[1], std::fabs(want.optimum[1]) * format.tolerance);
        }
    }
    // Nothing beside them: every temporary file renamed or gone; a Shapefile's parts all there.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"pozzi.gpkg", "centri.gpkg", "centri.fgb", "centri.shp", "centri.shx", "centri.dbf",
                                            "centri.prj", "centri.cpg", "centri.geojson", "centri.csv"}));
}

TEST(GisWriter, TheCentroidAsGeometryAndTheSourceSystemAfterToCrs) {
    // Three places 0.01 degrees apart, analysed in metres through toCrs and written with the
    // geometry in the degrees they came in. It separates the system of the figures from that of
    // the geometry.
    TempFolder folder;
    LayerTable table;
    table.system = "EPSG:4326";
    table.rows = {{"POINT (9 45)", {}}, {"POINT (9.01 45)", {}}, {"POINT (9 45.01)", {}}};
    writeLayers(folder.at("gradi.gpkg"), "GPKG", {table});
    GisOptions options;
    options.toCrs = "EPSG:32632";
    const GisReading reading = readGisLayer(folder.at("gradi.gpkg"), options);
    ASSERT_FALSE(reading.reading.failure) << reading.reading.failure->message;
    CentreLayer layer = centresOf(reading);
    // With `grouped` false the "group" field still exists, and its value is null rather than an
    // empty name.
    layer.grouped = false;
    layer.centroidGeometry = true;
    ASSERT_EQ(writeCentreLayer(folder.at("centri.gpkg"), layer, {}, testMoves()), "");
    const ReadBack back = readBack(folder.at("centri.gpkg"));
    EXPECT_EQ(back.system, "4326");
    ASSERT_EQ(back.rows.size(), 1u);
    EXPECT_EQ(back.rows[0][static_cast<std::size_t>(fieldAt(back, "group"))], "<null>");
    // The figures in metres of the zone, the geometry back in degrees: the centroid's.
    EXPECT_EQ(back.values[0][static_cast<std::size_t>(fieldAt(back, "centroid_x"))], layer.features[0].centroid[0]);
    // Longitude 9 is the central meridian of this UTM zone and has easting 500000, so a centroid a
    // third of 0.01 degrees further east lies some 260 metres beyond it. A value in degrees would
    // be nowhere near.
    EXPECT_GT(layer.features[0].centroid[0], 500000);
    // The mean is taken in the projected plane and carried back, so it is not exactly the mean of
    // the degrees; 1e-6 degrees is about a tenth of a metre.
    EXPECT_NEAR(back.x[0], 9 + 0.01 / 3, 1e-6);
    EXPECT_NEAR(back.y[0], 45 + 0.01 / 3, 1e-6);
}

TEST(GisWriter, AGeographicLayerGetsTheGeodesicMedianInDegreesAndItsSumsInMetres) {
    TempFolder folder;
    LayerTable table;
    table.system = "EPSG:4326";
    table.rows = {{"POINT (9.19 45.46)", {}}, {"POINT (9.23 45.48)", {}}, {"POINT (9.15 45.44)", {}}, {"POINT (9.2 45.5)", {}}};
    writeLayers(folder.at("milano.gpkg"), "GPKG", {table});
    GisOptions options;
    options.field.distances = Distances::Auto;  // as the command line has it
    GisReading reading = readGisLayer(folder.at("milano.gpkg"), options);
    ASSERT_FALSE(reading.reading.failure) << reading.reading.failure->message;
    ASSERT_TRUE(reading.reading.geographic);
    PointGroup scratch;
    std::uint16_t code = 0;
    const GroupResult result = analyseGroup(reading.reading.points.take(0, scratch), 2, {}, code);
    ASSERT_TRUE(result.earth);
    CentreLayer layer;
    // No toCrs was asked for, so figures and geometry share one system.
    layer.analysed = layer.source = reading.analysed;
    layer.features.push_back(centreFeatureOf(result, 2));
    EXPECT_TRUE(layer.features[0].geodesic);
    ASSERT_EQ(writeCentreLayer(folder.at("centro.geojson"), layer, {}, testMoves()), "");
    const ReadBack back = readBack(folder.at("centro.geojson"));
    ASSERT_EQ(back.rows.size(), 1u);
    EXPECT_EQ(back.rows[0][static_cast<std::size_t>(fieldAt(back, "distances"))], "geodesic WGS84");
    // Longitude goes to x and latitude to y, although EPSG:4326 itself lists latitude first;
    // swapped axes would fail here and on the geometry below.
    EXPECT_EQ(back.values[0][static_cast<std::size_t>(fieldAt(back, "optimum_x"))], result.earth->optimum.point.longitude);
    EXPECT_EQ(back.values[0][static_cast<std::size_t>(fieldAt(back, "optimum_y"))], result.earth->optimum.point.latitude);
    EXPECT_EQ(back.values[0][static_cast<std::size_t>(fieldAt(back, "sum_lower"))], result.earth->optimum.lower);
    EXPECT_EQ(back.values[0][static_cast<std::size_t>(fieldAt(back, "sum_upper"))], result.earth->optimum.upper);
    EXPECT_EQ(back.values[0][static_cast<std::size_t>(fieldAt(back, "centroid_x"))], result.earth->centroid.point.longitude);
    EXPECT_EQ(back.x[0], result.earth->optimum.point.longitude);
    EXPECT_EQ(back.y[0], result.earth->optimum.point.latitude);
    // Some kilometres of sums for points kilometres apart: metres, not degrees.
    EXPECT_GT(result.earth->optimum.lower, 1000);
}

TEST(GisWriter, RefusesAnInputAnUnknownExtensionAndLeavesTheOldFileOnAFailedRename) {
    TempFolder folder;
    writeLayers(folder.at("pozzi.gpkg"), "GPKG", {wells()});
    // Without a weight or a group field all seven wells form a single group, hence the one row
    // expected further down.
    const GisReading reading = readGisLayer(folder.at("pozzi.gpkg"), {});
    ASSERT_FALSE(reading.reading.failure);
    const CentreLayer layer = centresOf(reading);
    const auto sizeOf = [&](const char* name) { return std::filesystem::file_size(folder.at(name)); };
    const auto before = sizeOf("pozzi.gpkg");
    // The output is also named among the inputs: the writer must refuse before touching it, and
    // the unchanged size below bears witness.
    EXPECT_EQ(writeCentreLayer(folder.at("pozzi.gpkg"), layer, {folder.at("pozzi.gpkg")}, testMoves()),
              "è uno dei file letti, e non viene sovrascritto");
    EXPECT_EQ(sizeOf("pozzi.gpkg"), before);
    EXPECT_EQ(writeCentreLayer(folder.at("centri.kml"), layer, {}, testMoves()),
              "formato non riconosciuto dall'estensione del nome (si scrivono .gpkg, .geojson, .shp, .fgb e .csv)");

    // A link stays a link: the file it leads to is replaced.
    std::filesystem::create_directory(folder.at("vero"));
    // The temporary stream closes at the end of the statement, so the old content is on disk
    // before the writer runs.
    std::ofstream(folder.at("vero/centri.gpkg")) << "vecchio";
    std::filesystem::create_symlink(folder.at("vero/centri.gpkg"), folder.at("link.gpkg"));
    ASSERT_EQ(writeCentreLayer(folder.at("link.gpkg"), layer, {}, testMoves()), "");
    // is_symlink looks at the link itself and not at what it leads to. Renaming the new file onto
    // the link's own name would have left a plain file here.
    EXPECT_TRUE(std::filesystem::is_symlink(folder.at("link.gpkg")));
    EXPECT_EQ(readBack(folder.at("vero/centri.gpkg")).rows.size(), 1u);
    // Cleared away so that the listing at the end holds just the input and the old Shapefile.
    std::filesystem::remove_all(folder.at("vero"));
    std::filesystem::remove(folder.at("link.gpkg"));

    std::ofstream(folder.at("centri.shp")) << "vecchio";
    FileMoves refusing = testMoves();
    // Only the rename is replaced; `remove` still works, so the temporary files can be cleaned up
    // after the refusal.
    refusing.rename = [](const std::string&, const std::string&) { return EACCES; };
    refusing.why = [](int) { return std::string("permesso negato"); };
    EXPECT_EQ(writeCentreLayer(folder.at("centri.shp"), layer, {}, refusing), "impossibile metterlo al suo posto: permesso negato");
    std::ifstream old(folder.at("centri.shp"));
    std::string kept;
    std::getline(old, kept);
    EXPECT_EQ(kept, "vecchio");
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) names.insert(entry.path().filename().string());
    // No .shx, .dbf or temporary name may remain: a failed write leaves the folder as it was.
    EXPECT_EQ(names, (std::set<std::string>{"pozzi.gpkg", "centri.shp"}));
}

}  // namespace
}  // namespace centroide
