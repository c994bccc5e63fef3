// The module as the program loads it: in a process that links no GDAL, opened with every symbol
// bound at once (a symbol it lacks fails the load), its entry found, a layer read through it
// as the functions linked in read it.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "gisdata/gis_functions.h"

namespace centroide {
namespace {

TEST(GisModule, LoadsAloneAndReadsALayer) {
    void* module = dlopen(CENTROIDE_GIS_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using Entry = const GisFunctions* (*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(module, kGisEntryName));
    ASSERT_NE(entry, nullptr) << dlerror();
    const GisFunctions* functions = entry();
    ASSERT_NE(functions, nullptr);
    EXPECT_EQ(functions->version, kGisFunctionsVersion);

    std::random_device random;
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("centroide-gis-module-" + std::to_string(random()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "punti.csv") << "x,y,peso\n1,2,3\n4,6,1\n";
    const std::string command = "ogr2ogr -f GPKG '" + (folder / "punti.gpkg").string() + "' '" + (folder / "punti.csv").string() +
                                "' -oo X_POSSIBLE_NAMES=x -oo Y_POSSIBLE_NAMES=y -oo AUTODETECT_TYPE=YES -a_srs EPSG:32632 -nln punti";
    ASSERT_EQ(std::system(command.c_str()), 0);
    GisOptions options;
    options.field.weight = "peso";
    const GisReading reading = functions->readLayer((folder / "punti.gpkg").string(), options);
    ASSERT_FALSE(reading.reading.failure) << reading.reading.failure->message;
    const PointSet set = reading.reading.points.pointSet();
    ASSERT_EQ(set.groups.size(), 1u);
    EXPECT_EQ(set.groups[0].x, (std::vector<double>{1, 4}));
    EXPECT_EQ(set.groups[0].weight, (std::vector<double>{3, 1}));
    EXPECT_EQ(reading.analysed.name, "EPSG:32632");
    EXPECT_TRUE(functions->systemOf("EPSG:4326").geographic);
    std::filesystem::remove_all(folder);
    // GDAL's own libraries stay loaded: the module is not closed (no program closes it either).
}

}  // namespace
}  // namespace centroide
