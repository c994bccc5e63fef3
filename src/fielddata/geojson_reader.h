#pragma once
// GeoJSON: a FeatureCollection, a single Feature or a bare geometry, of Point and MultiPoint
// geometries with 2-D or 3-D positions; the weight and the group are feature properties.

#include <istream>

#include "fielddata/csv_reader.h"
#include "fielddata/field_reading.h"

namespace centroide {

/// Reads the points of a GeoJSON stream: a file held whole and parsed by simdjson where it is a
/// plain collection of points, its features in pieces (of `pieceBytes` where the options give
/// it) on the threads the options give, as `threads` and `threadStarter` say for a CSV file;
/// else (a stream, and where memory runs out) streamed through the SAX reader, which makes
/// every failure; the source's first block is read before the rest. The options' weight and
/// group name properties; a feature's weight applies to each of its positions.
FieldReading readGeoJson(std::istream& in, const FieldOptions& options);

/// The same reading of a regular file whose bytes the reading's threads read themselves, each a
/// stretch of the one block at once, then parse: the same points and failures as the stream of
/// the same bytes gives. The file ends at the first stretch that ends short; where it outgrows
/// its size it is read on in order. A break seen once the block is read ends the reading there.
FieldReading readGeoJson(CsvFileBytes& file, const FieldOptions& options);

}  // namespace centroide
