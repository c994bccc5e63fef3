#pragma once
// The report's results as they are written: whole records flushed, the CSV header first, the
// JSON array opened first and closed last, and the first failed write kept, so that a full disk
// or a closed pipe is said once and never taken for a finished report. A field file's entries,
// whose texts are made ahead (see EntriesAhead), go out some tens of kilobytes at a time and
// all of them before anything else is said of their file; every other record goes at once.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "report/report_output.h"

namespace centroide {

class CheckedWriter {
public:
    /// `semicolon`: the CSV that a spreadsheet in Italian opens as columns.
    CheckedWriter(std::FILE* out, ReportFormat format, bool semicolon) : out_(out), format_(format), semicolon_(semicolon) {}

    void begin();
    /// One entry: a failing one has no text block (the standard error says it).
    void record(const FileReport& report);
    void end();
    /// The errno of the first write that failed; 0 while none has.
    int failure() const { return failure_; }

private:
    void put(std::string_view text);
    void flush();
    void failed();

    std::FILE* out_;
    ReportFormat format_;
    bool semicolon_;
    std::size_t records_ = 0;
    int failure_ = 0;
    std::string waiting_;  // whole records not yet written
};

/// Why a write failed, in words, from its errno or refusal:: code (the system's own words where
/// ours have none).
std::string writeFailure(int errnoValue);

}  // namespace centroide
