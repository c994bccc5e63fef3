#pragma once
// The centres as a layer GIS tools open: one point feature a group, the optimum (or the
// centroid) as its geometry in the source's coordinate system, the report's figures as its
// attributes, under names a Shapefile can hold (at most 10 characters).

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "compute/engine.h"
#include "gisdata/gis_reader.h"

namespace centroide {

/// One group's figures, as the report gives them, in the analysed system's coordinates.
struct CentreFeature {
    std::string group;
    std::uint64_t count = 0;
    double totalWeight = 0;
    double centroid[3] = {0, 0, 0};
    double optimum[3] = {0, 0, 0};
    /// The proved bracket of the least sum and the radius around the optimum.
    double lower = 0, upper = 0, radius = 0;
    /// Every point of a segment is a minimiser (the optimum is its middle).
    bool segment = false;
    /// On the Earth: the coordinates are longitude and latitude, the sums and the radius metres.
    bool geodesic = false;
};

/// A group's result: on the Earth, or in the plane (or in space, with three coordinates).
CentreFeature centreFeatureOf(const GroupResult& result, int dimensions);

struct CentreLayer {
    bool grouped = false;
    int dimensions = 2;
    /// The system of the figures, and the source's, in which the geometry is written.
    CoordinateSystem analysed, source;
    /// The centroid is the geometry, not the optimum.
    bool centroidGeometry = false;
    std::vector<CentreFeature> features;
};

/// What the writer asks of the platform: the files it cannot write through GDAL itself.
struct FileMoves {
    /// Where a file written at a path goes: the path itself or, through its symbolic links, the
    /// file they lead to; and 0, or why nothing may be written there (said by `why`). Empty:
    /// the path itself.
    std::function<std::pair<std::string, int>(const std::string& path)> target;
    /// Renames `from` over `to`: 0, or why not (an errno or a refusal:: code).
    std::function<int(const std::string& from, const std::string& to)> rename;
    /// Removes a file, quietly.
    std::function<void(const std::string& path)> remove;
    /// Whether two paths name one file.
    std::function<bool(const std::string& a, const std::string& b)> sameFile;
    /// Words for the failure `rename` gave.
    std::function<std::string(int failure)> why;
};

/// The format GDAL writes for the name's extension (letter case ignored): ".gpkg" GeoPackage,
/// ".geojson" and ".json" GeoJSON, ".shp" Shapefile, ".fgb" FlatGeobuf, ".csv" CSV; empty for
/// any other.
std::string outputDriverFor(const std::string& path);

/// Writes the layer at `path`, whole or not at all: GDAL writes it beside the target under
/// another name, then every file of it is renamed into place (a link stays a link, the file it
/// leads to is replaced). Refused when `path` is one of `inputs`. Empty when written, else why
/// not, in Italian.
std::string writeCentreLayer(const std::string& path, const CentreLayer& layer, const std::vector<std::string>& inputs,
                             const FileMoves& moves);

}  // namespace centroide
