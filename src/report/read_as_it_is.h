#pragma once
// A file given without --input whose first pass shows that the point-file reading would read
// other numbers than it holds, read instead as the standard CSV it is, or as GeoJSON when it
// opens a JSON object.

#include <string>
#include <string_view>

#include "pointfile/file_hints.h"
#include "report/command_line_files.h"
#include "report/report_input.h"

namespace centroide {

/// A name that says GeoJSON: it ends .geojson or .json, in any letter case.
bool namedAsGeoJson(std::string_view name);

/// The file selected in `files` (`misfit`: why it is no point file) from its start once more, its
/// columns told from its first two rows (csvLayoutOf), read as --input csv with those columns
/// reads it, with the grid and the distances `given` asks for; the line that says how it was
/// read comes after its entries. A file that cannot be read so is a failing entry that says why.
InputOutcome readAsItIs(const ReportSession& session, CommandLineFiles& files, const std::string& name, PointFileMisfit misfit,
                        const InputOptions& given);

}  // namespace centroide
