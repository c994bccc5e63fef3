#pragma once
// Sources for the tests, written by GDAL itself from small tables: a layer of geometries given
// as WKT and their fields, in any format GDAL writes; and a folder of their own for each test.

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace centroide::testing {

struct LayerField {
    std::string name;
    OGRFieldType type = OFTString;
};

/// One feature: its geometry as WKT (empty: none) and its fields' values as texts (none: null).
struct LayerRow {
    std::string wkt;
    std::vector<std::optional<std::string>> values;
};

struct LayerTable {
    std::string name = "punti";
    /// "EPSG:32632", "+proj=..."; empty: no system.
    std::string system;
    OGRwkbGeometryType type = wkbPoint;
    std::vector<LayerField> fields;
    std::vector<LayerRow> rows;
    /// Layer creation options ("GEOMETRY=AS_XY").
    std::vector<std::string> options;
};

/// Writes the layers into a new source at `path` with the driver named (the first opens it,
/// the others are added to it).
inline void writeLayers(const std::string& path, const char* driverName, const std::vector<LayerTable>& layers) {
    GDALAllRegister();
    CPLPushErrorHandler(CPLQuietErrorHandler);
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName);
    ASSERT_NE(driver, nullptr) << driverName;
    GDALDatasetUniquePtr source(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    ASSERT_TRUE(source) << path << ": " << CPLGetLastErrorMsg();
    for (const LayerTable& table : layers) {
        OGRSpatialReference system;
        if (!table.system.empty()) {
            ASSERT_EQ(system.SetFromUserInput(table.system.c_str()), OGRERR_NONE) << table.system;
            system.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        }
        std::vector<const char*> options;
        for (const std::string& option : table.options) options.push_back(option.c_str());
        options.push_back(nullptr);
        OGRLayer* layer = source->CreateLayer(table.name.c_str(), table.system.empty() ? nullptr : &system, table.type,
                                              const_cast<char**>(options.data()));
        ASSERT_NE(layer, nullptr) << table.name << ": " << CPLGetLastErrorMsg();
        for (const LayerField& field : table.fields) {
            OGRFieldDefn definition(field.name.c_str(), field.type);
            ASSERT_EQ(layer->CreateField(&definition), OGRERR_NONE) << field.name;
        }
        for (const LayerRow& row : table.rows) {
            OGRFeature feature(layer->GetLayerDefn());
            for (std::size_t i = 0; i < row.values.size(); ++i) {
                if (row.values[i]) {
                    feature.SetField(static_cast<int>(i), row.values[i]->c_str());
                } else {
                    feature.SetFieldNull(static_cast<int>(i));
                }
            }
            if (!row.wkt.empty()) {
                OGRGeometry* geometry = nullptr;
                ASSERT_EQ(OGRGeometryFactory::createFromWkt(row.wkt.c_str(), table.system.empty() ? nullptr : &system, &geometry),
                          OGRERR_NONE)
                    << row.wkt;
                feature.SetGeometryDirectly(geometry);
            }
            ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE) << row.wkt << ": " << CPLGetLastErrorMsg();
        }
    }
    CPLPopErrorHandler();
}

/// A folder of its own, removed at the end.
class TempFolder {
public:
    TempFolder() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() / ("centroide-gis-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string at(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace centroide::testing
