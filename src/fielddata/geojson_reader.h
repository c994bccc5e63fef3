#pragma once
// GeoJSON: a FeatureCollection, a single Feature or a bare geometry, of Point and MultiPoint
// geometries with 2-D or 3-D positions; the weight and the group are feature properties.

#include <istream>

#include "fielddata/field_reading.h"

namespace centroide {

/// Reads the points of a GeoJSON stream: a file held whole and parsed by simdjson where it is a
/// plain collection of points, its features in pieces (of `pieceBytes` where the options give
/// it) on the threads the options give, as `threads` and `threadStarter` say for a CSV file;
/// else (a stream, and where memory runs out) streamed through the SAX reader, which makes
/// every failure; the source's first block is read before the rest. The options' weight and
/// group name properties; a feature's weight applies to each of its positions.
FieldReading readGeoJson(std::istream& in, const FieldOptions& options);

}  // namespace centroide
