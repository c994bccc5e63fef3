#include "pointfile/line_reader.h"

#include "base/location_codes.h"

namespace centroide {

LineRecord readLine(RunContext& run, FileShape* shape) {
    // A long file writes nothing for a while: the break is heard here, and the terminal keeps
    // its bounded-rate repaint (a resize, a too-small window, a lost terminal).
    run.console.checkBreak();
    run.console.showProgress();
    LineRecord line;
    for (;;) {
        run.locationCode = location::kLineRead;
        const char c = static_cast<char>(run.pointFile.readChar());
        if (shape) takeByte(*shape, static_cast<unsigned char>(c));
        // The end test looks ahead, so the last character of the file ends the last line.
        line.atEnd = run.pointFile.atEnd();
        run.locationCode = location::kLineAppend;
        appendChar(line.text, c);
        if (c == '\r' || line.atEnd) return line;
    }
}

bool readRestInto(RunContext& run, FileShape& shape) {
    try {
        // A stream may have no end (/dev/zero): its hints are those of what the pass read.
        if (!run.pointFile.isOpen() || run.pointFile.isStream()) return false;
        run.pointFile.readRest([&](const unsigned char* bytes, std::size_t count) {
            takeBytes(shape, bytes, count);
            run.console.checkBreak();
            run.console.showProgress();
        });
        return true;
    } catch (const ProgramError&) {
        // The pass has failed already; its failure is the one reported.
        return false;
    }
}

}  // namespace centroide
