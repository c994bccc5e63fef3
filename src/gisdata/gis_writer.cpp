/*
 * Writes the centres as a GDAL layer under a temporary name in the target's own folder, then
 * renames the finished files into place. Unknown extensions and input files are refused first;
 * then the target is resolved, the layer and its fields are created, and each group becomes one
 * point feature. The dataset has to be closed before its files are listed and moved, because
 * closing may still write. The attributes stay in the analysed system while the geometry is taken
 * back into the source's. Failures come back as text, with GDAL's own reason where it gave one.
 */
#include "gisdata/gis_writer.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <memory>
#include <random>

#include "gisdata/gdal_session.h"

namespace centroide {

namespace {

/// The attributes, each name at most 10 characters (a Shapefile's dBase limit).
enum Column {
    // The values double as field indices, because the fields are created in the order of
    // kLayerColumns. Each X, Y, Z run must stay consecutive, since the writer adds the axis number
    // to the X column.
    kGroup,
    kPoints,
    kTotalWeight,
    kCentroidX,
    kCentroidY,
    kCentroidZ,
    kOptimumX,
    kOptimumY,
    kOptimumZ,
    kLower,
    kUpper,
    kRadius,
    kSegment,
    kDistances,
    kCrs,
    kUnit,
    kColumns
};

struct LayerColumn {
    const char* name;
    OGRFieldType type;
};

// One entry for each Column value, in the same order: a swap here would put figures under another
// field's name.
constexpr LayerColumn kLayerColumns[kColumns] = {
    {"group", OFTString},    {"points", OFTInteger64}, {"total_wt", OFTReal},  {"centroid_x", OFTReal},
    {"centroid_y", OFTReal}, {"centroid_z", OFTReal},  {"optimum_x", OFTReal}, {"optimum_y", OFTReal},
    {"optimum_z", OFTReal},  {"sum_lower", OFTReal},   {"sum_upper", OFTReal}, {"radius", OFTReal},
    {"segment", OFTInteger}, {"distances", OFTString}, {"crs", OFTString},     {"unit", OFTString},
};

// Keeps the letter case, unlike the lookup of the driver, because the result is reused to build
// file names: "A.SHP" gets a temporary that also ends in ".SHP".
std::string extensionOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return path.substr(dot);
}

/// The path without its extension.
std::string stemOf(const std::string& path) { return path.substr(0, path.size() - extensionOf(path).size()); }

/// A name beside `path` that is free: GDAL writes there, and it is renamed into place.
std::string temporaryBeside(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string stem = stemOf(path).substr(folder.size());
    std::random_device random;
    for (;;) {
        // For example "out/centri.shp" may give "out/.centri.tmp123.shp". Staying in the same
        // folder lets the later rename replace the target without copying, and the kept extension
        // is the one the driver was chosen by.
        const std::string candidate = folder + "." + stem + ".tmp" + std::to_string(random() % 1000000000u) + extensionOf(path);
        VSIStatBufL status;
        if (VSIStatL(candidate.c_str(), &status) != 0) return candidate;
    }
}

/// The files GDAL wrote for `temporary`: itself and those of its name with another extension
/// (a Shapefile's .shx, .dbf, .prj, .cpg), whatever the driver lists.
std::vector<std::string> partsOf(const std::string& temporary) {
    const std::size_t slash = temporary.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : temporary.substr(0, slash);
    // The prefix repeats the folder as `temporary` spells it, and is empty without one, so that
    // the main file's entry compares equal to `temporary` when the renames are built.
    const std::string prefix = slash == std::string::npos ? "" : folder + "/";
    // The closing dot keeps other temporaries out: ".centri.tmp12." does not match
    // ".centri.tmp123.shp".
    const std::string stem = stemOf(temporary).substr(prefix.size()) + ".";
    std::vector<std::string> parts;
    char** names = VSIReadDir(folder.c_str());
    // The list is null when the folder cannot be read, which gives no parts.
    for (char** name = names; name != nullptr && *name != nullptr; ++name) {
        if (std::string(*name).rfind(stem, 0) == 0) parts.push_back(prefix + *name);
    }
    CSLDestroy(names);
    return parts;
}

void setReal(OGRFeature& feature, int column, double value) {
    // A figure that is no finite number (no radius proved) is left empty: no format holds infinity.
    if (std::isfinite(value)) {
        feature.SetField(column, value);
    } else {
        feature.SetFieldNull(column);
    }
}

}  // namespace

std::string writeCentreLayer(const std::string& named, const CentreLayer& layer, const std::vector<std::string>& inputs,
                             const FileMoves& moves) {
    const std::string driverName = outputDriverFor(named);
    if (driverName.empty()) {
        return "formato non riconosciuto dall'estensione del nome (si scrivono .gpkg, .geojson, .shp, .fgb e .csv)";
    }
    for (const std::string& input : inputs) {
        // Tested on the name as given, before links are resolved; without a sameFile callback
        // nothing is compared.
        if (moves.sameFile && moves.sameFile(named, input)) return "è uno dei file letti, e non viene sovrascritto";
    }
    std::string path = named;
    if (moves.target) {
        const auto [target, refused] = moves.target(named);
        if (refused != 0) return "impossibile scriverlo: " + (moves.why ? moves.why(refused) : std::to_string(refused));
        path = target;
    }
    GdalMessages messages;
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName.c_str());
    if (driver == nullptr) return "GDAL non ha il formato " + driverName;

    const std::string temporary = temporaryBeside(path);
    std::vector<std::string> parts;
    // Captures `parts` by reference: the list is empty until the dataset is closed, and from then
    // on the companion files are removed too.
    const auto abandon = [&](const std::string& why) {
        if (moves.remove) {
            for (const std::string& part : parts) moves.remove(part);
            moves.remove(temporary);
        }
        return why;
    };
    {
        // No raster size, no bands and an unknown pixel type are how GDAL is asked for a
        // vector-only dataset.
        GDALDatasetUniquePtr target(driver->Create(temporary.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
        if (!target) return abandon("impossibile crearlo: " + messages.reason("scrivere"));

        OGRSpatialReference source;
        // Without a system that parses, the layer is created with none and the points keep the
        // analysed coordinates.
        const bool hasSystem = layer.source.known && source.importFromWkt(layer.source.wkt.c_str()) == OGRERR_NONE;
        // Makes x the longitude and y the latitude whatever order the authority defines; EPSG:4326
        // would otherwise expect latitude first.
        source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        // The figures are in the analysed system; the geometry goes back into the source's.
        std::unique_ptr<OGRCoordinateTransformation> back;
        // Identical WKT means the points were never taken elsewhere, so no transformation is made.
        if (hasSystem && layer.analysed.known && layer.analysed.wkt != layer.source.wkt) {
            OGRSpatialReference analysed;
            if (analysed.importFromWkt(layer.analysed.wkt.c_str()) == OGRERR_NONE) {
                analysed.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
                back.reset(OGRCreateCoordinateTransformation(&analysed, &source));
            }
            if (!back) return abandon("nessuna trasformazione da " + layer.analysed.name + " a " + layer.source.name);
        }
        CPLStringList options;
        // The CSV driver writes no point geometry unless told to; this adds the coordinates as
        // columns of their own.
        if (driverName == "CSV") options.SetNameValue("GEOMETRY", layer.dimensions == 3 ? "AS_XYZ" : "AS_XY");
        // The group names are UTF-8, as every text the program writes: said in a .cpg.
        if (driverName == "ESRI Shapefile") options.SetNameValue("ENCODING", "UTF-8");
        OGRLayer* out =
            target->CreateLayer("centri", hasSystem ? &source : nullptr, layer.dimensions == 3 ? wkbPoint25D : wkbPoint, options.List());
        if (out == nullptr) return abandon("impossibile crearne lo strato: " + messages.reason("scrivere"));
        for (const LayerColumn& column : kLayerColumns) {
            OGRFieldDefn definition(column.name, column.type);
            if (out->CreateField(&definition) != OGRERR_NONE) return abandon("impossibile crearne i campi: " + messages.reason("scrivere"));
        }
        // Many groups: one transaction, not one a feature.
        const bool transaction = out->StartTransaction() == OGRERR_NONE;
        for (const CentreFeature& centre : layer.features) {
            OGRFeature feature(out->GetLayerDefn());
            // A null group marks a layer without groups, distinct from a group whose name is
            // empty.
            if (layer.grouped) {
                feature.SetField(kGroup, centre.group.c_str());
            } else {
                feature.SetFieldNull(kGroup);
            }
            feature.SetField(kPoints, static_cast<GIntBig>(centre.count));
            setReal(feature, kTotalWeight, centre.totalWeight);
            for (int axis = 0; axis < 3; ++axis) {
                // In two dimensions the Z columns are null, since a 0 would read as a measured
                // height.
                if (axis == 2 && layer.dimensions != 3) {
                    feature.SetFieldNull(kCentroidZ);
                    feature.SetFieldNull(kOptimumZ);
                    continue;
                }
                setReal(feature, kCentroidX + axis, centre.centroid[axis]);
                setReal(feature, kOptimumX + axis, centre.optimum[axis]);
            }
            setReal(feature, kLower, centre.lower);
            setReal(feature, kUpper, centre.upper);
            setReal(feature, kRadius, centre.radius);
            feature.SetField(kSegment, centre.segment ? 1 : 0);
            feature.SetField(kDistances, centre.geodesic ? "geodesic WGS84" : "planar");
            // Names the system of the coordinate attributes and of their unit, which may differ
            // from the layer's own system.
            feature.SetField(kCrs, layer.analysed.name.c_str());
            feature.SetField(kUnit, layer.analysed.unit.c_str());
            const double* at = layer.centroidGeometry ? centre.centroid : centre.optimum;
            auto point = layer.dimensions == 3 ? std::make_unique<OGRPoint>(at[0], at[1], at[2]) : std::make_unique<OGRPoint>(at[0], at[1]);
            // Transforms the point in place; the centroid and optimum attributes set above keep
            // their analysed values.
            if (back && point->transform(back.get()) != OGRERR_NONE) {
                return abandon("il gruppo " + centre.group + " non si trasforma in " + layer.source.name);
            }
            // The feature takes ownership of the point, hence the release: the smart pointer must
            // not free it as well.
            feature.SetGeometryDirectly(point.release());
            if (out->CreateFeature(&feature) != OGRERR_NONE)
                return abandon("impossibile scriverne un elemento: " + messages.reason("scrivere"));
        }
        // Commits only a transaction that did begin; a driver that refused one has taken the
        // features singly.
        if (transaction && out->CommitTransaction() != OGRERR_NONE) return abandon("impossibile scriverlo: " + messages.reason("scrivere"));
        // Closing writes what is left; a failure then is a failure of the file.
        messages.clear();
        target.reset();
        // Listed before the check for failure, so that abandoning removes the companion files as
        // well.
        parts = partsOf(temporary);
        // The reset returns no status, so a failure while closing shows only in the messages,
        // cleared just before it.
        if (messages.lastFailure() != 0) return abandon("impossibile scriverlo: " + messages.reason("scrivere"));
    }
    // Every part (a Shapefile's .shp, .shx, .dbf, .prj, .cpg) to the target's name with its
    // own extension; the main file last, so that the name a reader opens comes with its parts.
    const std::string temporaryStem = stemOf(temporary), targetStem = stemOf(path);
    std::vector<std::pair<std::string, std::string>> renames;
    for (const std::string& part : parts) {
        // Swaps the stem and keeps the rest: for the target "centri.shp", ".centri.tmp123.dbf"
        // becomes "centri.dbf".
        if (part != temporary) renames.emplace_back(part, targetStem + part.substr(temporaryStem.size()));
    }
    renames.emplace_back(temporary, path);
    for (std::size_t i = 0; i < renames.size(); ++i) {
        if (const int failed = moves.rename(renames[i].first, renames[i].second); failed != 0) {
            // Clears the temporaries from the failed one onwards; those before it no longer exist
            // under their temporary names.
            for (std::size_t j = i; j < renames.size() && moves.remove; ++j) moves.remove(renames[j].first);
            return "impossibile metterlo al suo posto: " + (moves.why ? moves.why(failed) : std::to_string(failed));
        }
    }
    return "";
}

}  // namespace centroide
