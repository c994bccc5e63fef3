#pragma once
// The report run over files in memory, its two streams caught as texts.

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "report/report.h"
#include "support/headless.h"
#include "support/memory_file_system.h"

namespace centroide::testing {

struct ReportRun {
    int status = 0;
    std::string out, err;
};

/// Runs `run` with the report's three streams in memory, the standard input holding `input`,
/// and keeps what it writes on the other two.
template <class Run>
ReportRun caughtReport(const std::string& input, Run run) {
    char* outText = nullptr;
    char* errText = nullptr;
    std::size_t outSize = 0, errSize = 0;
    std::FILE* out = open_memstream(&outText, &outSize);
    std::FILE* err = open_memstream(&errText, &errSize);
    std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    ReportRun caught;
    caught.status = run(ReportStreams{out, err, in});
    std::fclose(out);
    std::fclose(err);
    std::fclose(in);
    caught.out.assign(outText, outSize);
    caught.err.assign(errText, errSize);
    std::free(outText);
    std::free(errText);
    return caught;
}

inline ReportRun report(MemoryFileSystem& files, ReportOptions options, const std::string& input = "") {
    return caughtReport(input, [&](const ReportStreams& streams) {
        FixedClock clock;
        return runReport(options, files, clock, nullptr, streams);
    });
}

/// The lines of a text, without their line feeds.
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace centroide::testing
