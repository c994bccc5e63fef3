#pragma once
// One input of the report analysed into an outcome, a value that the one writer of the report
// writes. Each kind of input (a point file, a field file) has its analysis, a function of the
// form
//     InputOutcome analyseXxx(const ReportSession& session, const std::string& name, const InputOptions& input);
// that reads the input through `session.files`, writes nothing but the progress line, and
// lets a break (ProgramEnd from the progress line or a read) through: the caller turns it into
// the outcome of a break. A new kind of input is such a function, and a case where the report
// chooses the analysis by the kind (analyseInput in report.cpp).

#include <optional>
#include <string>
#include <vector>

#include "base/escaping.h"
#include "base/thread_starter.h"
#include "console/file_system.h"
#include "report/field_entries.h"
#include "report/progress_line.h"
#include "report/report.h"

namespace centroide {

/// What every input's analysis reads from: the options, the streams, the files of the command
/// line as named ("-" the standard input, read once), the threads.
struct ReportSession {
    const ReportOptions& options;
    const ReportStreams& streams;
    FileSystem* files;
    ThreadStarter* threadStarter = nullptr;

    /// The progress line of a search over the input `name` (it also hears the break).
    ProgressLine progressLine(const std::string& name) const {
        return ProgressLine(streams.err, streams.breakStatus, streams.progressColumns, nameInUtf8(name), options.showProgress);
    }
    /// 128 + the signal of a break that came, or 0.
    int breakStatus() const { return streams.breakStatus ? streams.breakStatus() : 0; }
};

/// One input analysed. Its lines for the standard error come in this order around its entries
/// (`entry`, then `entries`): `before`, the entries, `after`, each failing entry (when `entriesSayFailures`), `notes`,
/// `pictureRefused`, the picture's own failure, `last`.
struct InputOutcome {
    /// A point file's one entry, with its screens' rows.
    std::optional<FileReport> entry;
    /// A field file's entries in order, one a group, or its one failure.
    FieldEntries entries;
    /// A point file's failure; how a file that is no point file was read.
    std::vector<std::string> before, after;
    /// A field file's failing entries are each said, named by the file and the group, then its
    /// notes (the rows skipped, the zero weights, the hint on longitude).
    bool entriesSayFailures = false;
    std::vector<std::string> notes;
    /// The picture asked for, drawn; or why it is not (a failure of the report).
    std::optional<std::string> picture;
    std::string pictureRefused;
    /// A point file's hints.
    std::vector<std::string> last;
    bool failed = false;
    /// The options asked for what the file cannot give: the report ends after it with status 2.
    bool usage = false;
    /// 128 + the signal of a break that ended the analysis: nothing of the input is written, and
    /// the report ends with this status.
    int brokenBy = 0;
};

}  // namespace centroide
