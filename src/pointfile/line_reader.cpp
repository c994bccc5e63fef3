#include "pointfile/line_reader.h"

namespace centroide {

LineRecord readLine(RunContext& run) {
    // A long file writes nothing for a while: the break is heard here, and the terminal keeps
    // its bounded-rate repaint (a resize, a too-small window, a lost terminal).
    run.console.checkBreak();
    run.console.showProgress();
    LineRecord line;
    for (;;) {
        run.locationCode = 1440;
        const char c = static_cast<char>(run.pointFile.readChar());
        // The end test looks ahead, so the last character of the file ends the last line.
        line.atEnd = run.pointFile.atEnd();
        run.locationCode = 1480;
        appendChar(line.text, c);
        if (c == '\r' || line.atEnd) return line;
    }
}

}  // namespace centroide
