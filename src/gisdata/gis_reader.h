#pragma once
// Any vector source GDAL reads (Shapefile, GeoPackage, FlatGeobuf, KML, GPX, GML, SpatiaLite,
// ...): one layer's features read into the point set the field readers give, with the layer's
// coordinate system, which decides how distances are measured.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fielddata/field_reading.h"

namespace centroide {

struct GisOptions {
    /// The dimensions (3: Z is read), the weight and group fields (by name, letter case
    /// ignored), --skip-invalid and the grid's singles, as for the field files.
    FieldOptions field;
    /// The layer by its name; empty: the first that holds features.
    std::string layer;
    /// Only points and multipoints: a line or a polygon is an invalid feature.
    bool pointsOnly = false;
    /// A coordinate system the points are taken into before the analysis ("EPSG:32632", or
    /// anything PROJ reads); empty: the layer's own.
    std::string toCrs;
    /// Asked now and then while the features are read (a large layer takes seconds): true
    /// stops the reading, which then fails as "interrotta". Empty: never.
    std::function<bool()> stop;
};

/// A coordinate system as the report and the output name it.
struct CoordinateSystem {
    bool known = false;       // false: the layer has none
    bool geographic = false;  // longitude and latitude in degrees: distances are geodesic
    /// "EPSG:32632" where an authority's code is known, else the system's own name.
    std::string name;
    /// The system's own name ("WGS 84 / UTM zone 32N").
    std::string title;
    /// The unit of the coordinates, in Italian where it is a common one ("metri", "gradi").
    std::string unit;
    /// The ellipsoid of a geographic system: semi-major axis (metres) and flattening.
    double semiMajor = 0, flattening = 0;
    /// The whole system as WKT, for the output layer.
    std::string wkt;
};

struct GisReading {
    /// The points and the groups, the skipped and zero-weight counts, as the field readers
    /// give them (`failure` holds what stopped the reading, naming the layer and the feature).
    FieldReading reading;
    std::string layer;                // the layer read
    std::vector<std::string> layers;  // every layer of the source, in order
    CoordinateSystem source;          // the layer's own system
    CoordinateSystem analysed;        // the points' system: the source's, or --to-crs's
    std::uint64_t nullGroups = 0;     // features left out for a null group
    std::uint64_t measured = 0;       // lines and polygons counted as their centres
    std::uint64_t zeroMeasures = 0;   // lines and polygons of no length or area, left out
    /// What to say on the standard error: the layers, the system and the distances, the
    /// features left out or skipped (the field readers' notes among them).
    std::vector<std::string> notes;
};

/// Whether the name ends as the sources that are read through GDAL without being told (.shp,
/// .gpkg, .fgb, .kml, .gpx, .gml, .sqlite, in any letter case).
bool namedAsGisLayer(const std::string& name);

/// Reads one layer of the vector source at `path` (opened by GDAL exactly as given). GDAL says
/// nothing on the standard error meanwhile; its failures are reworded.
GisReading readGisLayer(const std::string& path, const GisOptions& options);

/// A coordinate system by its code or definition ("EPSG:4326", as PROJ reads it, no file and
/// no address looked at); unknown (`known` false) when PROJ does not know it. For the layer of
/// the centres of a file that is no GDAL source (GeoJSON's longitude and latitude).
CoordinateSystem coordinateSystemOf(const std::string& code);

/// The names of the layers of the source, for a message or a listing; empty when GDAL cannot
/// open it.
std::vector<std::string> gisLayerNames(const std::string& path);

}  // namespace centroide
