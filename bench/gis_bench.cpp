// GDAL's read of a large layer beside the whole analysis: 10^6 points from a GeoPackage and a
// FlatGeobuf (made once, in a temporary folder), read by GDAL alone, read into the point set,
// and read and analysed on one core.
//
//   bench/gis_bench [--points N]   (Google Benchmark's own flags after it)

#include <benchmark/benchmark.h>

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "compute/engine.h"
#include "gisdata/gis_reader.h"

namespace {

std::size_t pointCount = 1000000;
std::filesystem::path folder;

std::string sourcePath(const char* extension) { return (folder / (std::string("punti") + extension)).string(); }

/// Points scattered over a UTM zone's 100 km square, each with a whole weight.
void makeSource(const char* driverName, const char* extension) {
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName);
    GDALDatasetUniquePtr source(driver->Create(sourcePath(extension).c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    OGRSpatialReference system;
    system.importFromEPSG(32632);
    OGRLayer* layer = source->CreateLayer("punti", &system, wkbPoint, nullptr);
    OGRFieldDefn weight("peso", OFTInteger);
    if (layer->CreateField(&weight) != OGRERR_NONE) std::abort();
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> east(450000, 550000), north(5000000, 5100000);
    std::uniform_int_distribution<int> weights(1, 9);
    if (layer->StartTransaction() != OGRERR_NONE) std::abort();
    for (std::size_t i = 0; i < pointCount; ++i) {
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField(0, weights(random));
        feature.SetGeometryDirectly(new OGRPoint(east(random), north(random)));
        if (layer->CreateFeature(&feature) != OGRERR_NONE) std::abort();
    }
    if (layer->CommitTransaction() != OGRERR_NONE) std::abort();
}

/// GDAL alone: every feature's point and weight, as a reader must take them.
void gdalRead(benchmark::State& state, const char* extension) {
    for (auto _ : state) {
        GDALDatasetUniquePtr source(GDALDataset::Open(sourcePath(extension).c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
        OGRLayer* layer = source->GetLayer(0);
        double sum = 0;
        for (auto& feature : *layer) {
            const OGRPoint* point = feature->GetGeometryRef()->toPoint();
            sum += point->getX() + point->getY() + feature->GetFieldAsDouble(0);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pointCount));
}

centroide::GisOptions weighted() {
    centroide::GisOptions options;
    options.field.weight = "peso";
    return options;
}

/// The reader: GDAL's read and the point set the engine takes.
void readLayer(benchmark::State& state, const char* extension) {
    for (auto _ : state) {
        const centroide::GisReading reading = centroide::readGisLayer(sourcePath(extension), weighted());
        if (reading.reading.failure) state.SkipWithError(reading.reading.failure->message.c_str());
        benchmark::DoNotOptimize(reading.reading.points.size());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pointCount));
}

/// The whole run on one core: read, the centroid, the extremes, the optimum with its bracket.
void wholeRun(benchmark::State& state, const char* extension) {
    centroide::EngineOptions engine;
    engine.threads = 1;
    for (auto _ : state) {
        centroide::GisReading reading = centroide::readGisLayer(sourcePath(extension), weighted());
        if (reading.reading.failure) state.SkipWithError(reading.reading.failure->message.c_str());
        centroide::PointGroup scratch;
        std::uint16_t code = 0;
        const centroide::PointGroup& group = reading.reading.points.take(0, scratch);
        benchmark::DoNotOptimize(centroide::analyseGroup(group, 2, engine, code).plane.upper);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pointCount));
}

}  // namespace

BENCHMARK_CAPTURE(gdalRead, geopackage, ".gpkg")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(readLayer, geopackage, ".gpkg")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(wholeRun, geopackage, ".gpkg")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(gdalRead, flatgeobuf, ".fgb")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(readLayer, flatgeobuf, ".fgb")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(wholeRun, flatgeobuf, ".fgb")->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--points") == 0) {
        pointCount = std::stoul(argv[2]);
        argv[2] = argv[0];
        argc -= 2;
        argv += 2;
    }
    GDALAllRegister();
    std::random_device random;
    folder = std::filesystem::temp_directory_path() / ("centroide-gis-bench-" + std::to_string(random()));
    std::filesystem::create_directories(folder);
    makeSource("GPKG", ".gpkg");
    makeSource("FlatGeobuf", ".fgb");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(folder);
    return 0;
}
