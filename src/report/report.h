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
#include "run/run_context.h"

namespace centroide {

enum class ReportFormat { Text, Csv, Json };

/// The kind of the files: the point file of the screens, or a field file.
enum class ReportInput { Points, Csv, GeoJson };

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
};

/// The kind of the files and, for field files, how to read them.
struct InputOptions {
    ReportInput input = ReportInput::Points;
    /// --step was given: a field file's grid is searched only then.
    bool stepGiven = false;
    /// The columns or properties of a field file.
    FieldOptions field;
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
};

/// Analyses every file in turn; a failing file is reported and the next one taken. The exit
/// status: 1 if any file failed, else 0; a break's status after a break.
int runReport(const ReportOptions& options, FileSystem& fileSystem, Clock& clock, ThreadStarter* threadStarter,
              const ReportStreams& streams);
/// The same for files of the given kind.
int runReport(const ReportOptions& options, const InputOptions& input, FileSystem& fileSystem, Clock& clock,
              ThreadStarter* threadStarter, const ReportStreams& streams);

/// `head` + `tail` (UTF-8) within `columns` terminal columns (a character of the wide scripts
/// counted as two): whole when it fits; else the head shortened in its middle around "…" while
/// the tail and a little of the head fit; else the whole cut at its end.
std::string fitToColumns(const std::string& head, const std::string& tail, std::size_t columns);

/// Why a write failed, in words, from its errno or refusal:: code (the system's own words where
/// ours have none).
std::string writeFailure(int errnoValue);

/// The grid step of the command line: a decimal with nothing before or after it (".1", "0.10",
/// "1E-1") whose single the dialog accepts; nothing otherwise.
std::optional<SingleReal> stepFromText(std::string_view text);

}  // namespace centroide
