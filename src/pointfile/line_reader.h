#pragma once
// Lines of the point file: a line ends at a carriage return, which it keeps, or at the end
// of the file. A line feed is an ordinary character.

#include "run/run_context.h"

namespace centroide {

struct LineRecord {
    Text text;
    bool atEnd = false;
};

/// The next line of the open point file. Error 62 (code 1440) when nothing is left to read,
/// error 15 (code 1480) for a line longer than the longest text.
LineRecord readLine(RunContext& run);

}  // namespace centroide
