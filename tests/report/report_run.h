#pragma once
// The report run over files in memory, its two streams caught as texts.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "report/report.h"
#include "support/headless.h"
#include "support/memory_file_system.h"

namespace centroide::testing {

struct ReportRun {
    int status = 0;
    std::string out, err;
};

inline ReportRun report(MemoryFileSystem& files, ReportOptions options, const std::string& input = "") {
    char* outText = nullptr;
    char* errText = nullptr;
    std::size_t outSize = 0, errSize = 0;
    std::FILE* out = open_memstream(&outText, &outSize);
    std::FILE* err = open_memstream(&errText, &errSize);
    std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    FixedClock clock;
    ReportRun run;
    run.status = runReport(options, files, clock, nullptr, {out, err, in});
    std::fclose(out);
    std::fclose(err);
    std::fclose(in);
    run.out.assign(outText, outSize);
    run.err.assign(errText, errSize);
    std::free(outText);
    std::free(errText);
    return run;
}

}  // namespace centroide::testing
