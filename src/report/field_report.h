#pragma once
// The report of a field file (standard CSV or GeoJSON): the file read into a point set as it
// streams by, the engine's result for each group, each group one entry of the report.

#include <cstdio>
#include <string>

#include "report/report_input.h"

namespace centroide {

/// Reads the field file `name` through `session.files` and analyses each of its groups; draws
/// the picture of its groups when one is asked for. A break met while a read waits, or between
/// groups, ends it with ProgramEnd.
InputOutcome analyseFieldFile(const ReportSession& session, const std::string& name, const InputOptions& input);

/// Each failing entry of a field file (its failure, or its groups') and its notes, on the
/// standard error.
void reportFieldFailures(const InputOutcome& outcome, std::FILE* err);

}  // namespace centroide
