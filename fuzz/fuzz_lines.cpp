// The line reader on arbitrary bytes, and both line parsers on every line it returns.
#include <cstdlib>
#include <string>

#include "support/headless.h"
#include "support/memory_file_system.h"
#include "pointfile/extraction.h"
#include "pointfile/line_reader.h"

namespace {

// Returning means the number is allowed; any other number aborts the process, which is how the
// fuzzer sees a finding.
void expectOneOf(int number, std::initializer_list<int> allowed) {
    for (const int a : allowed) {
        if (a == number) return;
    }
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace centroide;
    ScriptedFace face;
    FixedClock clock;
    MemoryFileSystem files;
    files.add("f", std::string(reinterpret_cast<const char*>(data), size));
    Console console(face, clock);
    PointFile pointFile(files);
    RunContext run{console, pointFile};
    pointFile.openForReading("f");
    // No end condition here: the loop stops when readLine throws or after a line marked atEnd. j
    // counts lines from 1 and goes to the parsers.
    for (SingleReal j = 1;; j = j + 1) {
        LineRecord line;
        try {
            line = readLine(run);
        } catch (const ProgramError& e) {
            expectOneOf(e.number, {error::kInputPastEnd, error::kTextTooLong});
            break;
        }
        // The empty test also guards the back() below. Input with nothing to return must therefore
        // end in a throw, not an empty record.
        if (line.text.empty() || line.text.size() > kMaxTextLength) std::abort();
        if (!line.atEnd && line.text.back() != '\r') std::abort();
        // Each parser has its own try, so a line the planar one refuses still reaches the spatial
        // one.
        for (const bool spatial : {false, true}) {
            try {
                if (spatial) parseSpatialLine(run, line.text, j);
                else parsePlanarLine(run, line.text, j);
            } catch (const ProgramError& e) {
                expectOneOf(e.number, {error::kOverflow, error::kSubscript});
            }
        }
        // Tested after parsing, so an unterminated last line is parsed too.
        if (line.atEnd) break;
    }
    return 0;
}
