#pragma once
// The report of a layer of any vector source GDAL reads (Shapefile, GeoPackage, FlatGeobuf,
// KML, GPX, GML, SpatiaLite, ...): the layer read into a point set, each group analysed as a
// field file's, and the centres written as a layer when --output asks. GDAL is reached through
// the module's table (ReportStreams::gis).

#include <string>
#include <vector>

#include "gisdata/gis_functions.h"
#include "report/report_input.h"

namespace centroide {

/// Reads the layer of `name` through GDAL and analyses each of its groups; writes the layer of
/// the centres when one is asked for. A break while it is read, or between groups, ends it with
/// ProgramEnd.
InputOutcome analyseGisLayer(const ReportSession& session, const std::string& name, const InputOptions& input);

/// The layer of the centres (--output), one feature a group analysed, the figures in the system
/// `analysed`, the geometry in `source`'s. Its failure is the outcome's, said after its entries.
void writeCentres(InputOutcome& outcome, const ReportSession& session, const InputOptions& input, const CoordinateSystem& analysed,
                  const CoordinateSystem& source, std::vector<CentreFeature> centres);

}  // namespace centroide
