#pragma once
// The report's results as they are written: each entry's record whole and flushed, the CSV
// header first, the JSON array opened first and closed last, and the first failed write kept,
// so that a full disk or a closed pipe is said once and never taken for a finished report.

#include <cstddef>
#include <cstdio>
#include <string>

#include "report/report_output.h"

namespace centroide {

enum class ReportFormat { Text, Csv, Json };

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
    void put(const std::string& text);
    void flush();
    void failed();

    std::FILE* out_;
    ReportFormat format_;
    bool semicolon_;
    std::size_t records_ = 0;
    int failure_ = 0;
};

/// Why a write failed, in words, from its errno or refusal:: code (the system's own words where
/// ours have none).
std::string writeFailure(int errnoValue);

}  // namespace centroide
