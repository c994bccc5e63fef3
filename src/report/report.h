#pragma once
// The report: the same stages as the dialog's analysis, for files named on the command line,
// with the results written for people (text) or programs (csv, json). No terminal is needed.

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_starter.h"
#include "console/console_face.h"
#include "console/file_system.h"
#include "fielddata/field_reading.h"
#include "gisdata/gis_functions.h"
#include "report/checked_writer.h"
#include "report/fit_to_columns.h"
#include "report/progress_line.h"
#include "run/run_context.h"

namespace centroide {

/// The kind of the files: the point file of the screens, or a field file. Auto: a name ending
/// .geojson or .json is GeoJSON; any other file is a point file unless its first pass shows
/// that the point-file reading would read other numbers than it holds (lines ended by line
/// feeds alone, semicolons, more commas than the fields), and is then read as the standard CSV
/// it is (or as GeoJSON, when it opens a JSON object).
/// Gdal: a layer of any vector source GDAL reads; Auto takes it for a name ending .shp, .gpkg,
/// .fgb, .kml, .gpx, .gml or .sqlite.
enum class ReportInput { Auto, Points, Csv, GeoJson, Gdal };

struct ReportOptions {
    PointSetKind kind = PointSetKind::Bidimensional;
    SingleReal increment = 0.1f;
    ReportFormat format = ReportFormat::Text;
    /// The names as given, byte for byte; "-" is the standard input.
    std::vector<std::string> files;
    /// A progress line on the standard error during a long search: only where it is a terminal.
    bool showProgress = false;
    /// Where to write the picture of the (one) file's analysis; empty for none.
    std::string svgFile;
    /// CSV with semicolons and decimal commas, as an Italian spreadsheet opens it.
    bool csvSemicolon = false;
};

/// The kind of the files and, for field files, how to read them.
struct InputOptions {
    ReportInput input = ReportInput::Auto;
    /// --step was given: a field file's grid is searched only then.
    bool stepGiven = false;
    /// The columns or properties of a field file.
    FieldOptions field;
    /// A GDAL layer's: the layer by its name (empty: the first that holds features), points
    /// only (--geometry points), the system the points are taken into (--to-crs).
    std::string layer;
    bool pointsOnly = false;
    std::string toCrs;
    /// Where the centres are written as a point layer (--output; empty: nowhere), and whether
    /// its geometry is the centroid rather than the optimum.
    std::string output;
    bool outputCentroid = false;
};

/// Where the report writes: the results, and the failures, hints and progress.
struct ReportStreams {
    std::FILE* out;
    std::FILE* err;
    /// The standard input, read when "-" is named.
    std::FILE* in;
    /// Writes a file whole or not at all: 0, or the errno of the failure. Empty: no picture
    /// can be written.
    std::function<int(const std::string& path, std::string_view bytes)> writeFile = {};
    /// 128 + the signal of a break (Ctrl+C, SIGTERM), or 0: the report then ends at once with
    /// the files finished so far, its output well formed, and this status. Empty: no breaks.
    std::function<int()> breakStatus = {};
    /// The columns the progress line may take; 0 or empty: 80.
    std::function<int()> progressColumns = {};
    /// How the layer of the centres is put into place (the platform's renames).
    FileMoves moves = {};
    /// GDAL's functions: the module loaded the first time it is asked for (none, and why, where
    /// it cannot be). Empty: no GDAL.
    std::function<const GisFunctions*(std::string& why)> gis = {};
};

/// Analyses every file in turn; a failing file is reported and the next one taken. The exit
/// status: 1 if any file failed, else 0; a break's status after a break.
int runReport(const ReportOptions& options, FileSystem& fileSystem, Clock& clock, ThreadStarter* threadStarter,
              const ReportStreams& streams);
/// The same for files of the given kind.
int runReport(const ReportOptions& options, const InputOptions& input, FileSystem& fileSystem, Clock& clock, ThreadStarter* threadStarter,
              const ReportStreams& streams);

/// How a file that is no point file is read as the standard CSV it is, from its first bytes
/// (`whole`: the whole file): the delimiter and the decimal sign as --input csv finds them, its
/// first row's cells, and the columns of X, Y (and Z): those named x, y (and z), which are
/// --input csv's own (x, y, z empty), else a planar file's one longitude and one latitude by
/// their names, else the second, third (and fourth) of a file shaped as a
/// point file, a running number and then the coordinates in every column the first row names.
/// `problem`: why the columns cannot be told, with the names of the columns and the options.
struct CsvLayout {
    char delimiter = ',';
    bool decimalComma = false;
    std::vector<std::string> header;
    std::string x, y, z;
    std::string problem;
};
CsvLayout csvLayoutOf(std::string_view head, PointSetKind kind, bool whole);

/// The grid step of the command line: a decimal with nothing before or after it (".1", "0.10",
/// "1E-1") whose single the dialog accepts; nothing otherwise.
std::optional<SingleReal> stepFromText(std::string_view text);

}  // namespace centroide
