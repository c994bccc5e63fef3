#pragma once
// The report of a field file (standard CSV or GeoJSON): the file read into a point set as it
// streams by, the engine's result for each group, each group one entry of the report.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/thread_starter.h"
#include "compute/search.h"
#include "console/file_system.h"
#include "report/field_entries.h"
#include "report/report.h"
#include "report/report_output.h"

namespace centroide {

struct FieldFileOutcome {
    /// One entry a group in order of first appearance, or one failing entry: kept until the
    /// file is written, most of them out of memory.
    FieldEntries entries;
    /// For the standard error: the rows skipped, the zero weights, the hint on longitude.
    std::vector<std::string> notes;
    bool failed = false;
    /// The options asked for what the file cannot give: a usage error.
    bool usage = false;
    /// The groups' points, kept for the picture when one is asked for (and the file has no more
    /// groups than it tells apart).
    std::vector<PointGroup> groups;
    /// The names of the columns read as X and Y, for the picture's axes.
    std::string xName, yName;
};

/// Reads the field file `name` through `files` and analyses each of its groups. A break
/// (`breakStatus` not 0) met while a read waits ends it with ProgramEnd.
FieldFileOutcome analyseFieldFile(const ReportOptions& options, const InputOptions& input, FileSystem& files, const std::string& name,
                                  SearchObserver* progress, ThreadStarter* threadStarter, const std::function<int()>& breakStatus);

/// The failure and the notes of a field file on the standard error.
void reportFieldFailures(const FieldFileOutcome& outcome, std::FILE* err);

}  // namespace centroide
