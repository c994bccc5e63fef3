/*
 * Sorts paths by their extension and turns one group's result into the flat record that the layer
 * writer stores. The two name tests share one lower-cased extension, so they agree on what counts
 * as one, and neither looks at the disk. A name that matches nothing gives false or an empty
 * string, which writeCentreLayer turns into a refusal before it creates a file.
 */
#include "gisdata/gis_writer.h"

// The records and the names of the GIS layers, which need no GDAL: the program reaches GDAL
// only through the module that a layer's reading loads (gis_functions.h).

namespace centroide {

namespace {

std::string lowerCase(std::string text) {
    for (char& c : text) {
        // Only ASCII letters change, so the bytes of UTF-8 text pass through untouched whatever
        // the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

/// The name's extension with its dot, lower case; empty without one.
std::string extensionOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "data.v2/points" has no extension, while
    // "data.v2/A.SHP" gives ".shp".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return lowerCase(path.substr(dot));
}

}  // namespace

bool namedAsGisLayer(const std::string& name) {
    const std::string extension = extensionOf(name);
    return extension == ".shp" || extension == ".gpkg" || extension == ".fgb" || extension == ".kml" || extension == ".gpx" ||
           extension == ".gml" || extension == ".sqlite";
}

CentreFeature centreFeatureOf(const GroupResult& result, int dimensions) {
    CentreFeature feature;
    feature.group = result.name;
    feature.count = result.count;
    feature.totalWeight = result.totalWeight;
    if (result.earth) {
        const GeodesicOptimum& optimum = result.earth->optimum;
        feature.geodesic = true;
        // Longitude goes first, as x, the order in which the writer builds its points; the third
        // coordinate stays 0.
        feature.centroid[0] = result.earth->centroid.point.longitude;
        feature.centroid[1] = result.earth->centroid.point.latitude;
        feature.optimum[0] = optimum.point.longitude;
        feature.optimum[1] = optimum.point.latitude;
        feature.lower = optimum.lower;
        feature.upper = optimum.upper;
        feature.radius = optimum.radius;
        feature.segment = optimum.segment;
        return feature;
    }
    // Three dimensions alone are not enough: without a result in space the plane's optimum is
    // used.
    const ContinuousOptimum& optimum = dimensions == 3 && result.space ? *result.space : result.plane;
    for (int axis = 0; axis < 3; ++axis) {
        feature.centroid[axis] = result.centroid[axis];
        feature.optimum[axis] = optimum.point[axis];
    }
    feature.lower = optimum.lower;
    feature.upper = optimum.upper;
    feature.radius = optimum.radius;
    feature.segment = optimum.segment;
    return feature;
}

std::string outputDriverFor(const std::string& path) {
    const std::string extension = extensionOf(path);
    if (extension == ".gpkg") return "GPKG";
    if (extension == ".geojson" || extension == ".json") return "GeoJSON";
    if (extension == ".shp") return "ESRI Shapefile";
    if (extension == ".fgb") return "FlatGeobuf";
    if (extension == ".csv") return "CSV";
    return "";
}

}  // namespace centroide
