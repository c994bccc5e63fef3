#pragma once
// Lines of the point file: a line ends at a carriage return, which it keeps, or at the end
// of the file. A line feed is an ordinary character.

#include "pointfile/file_hints.h"
#include "run/run_context.h"

namespace centroide {

struct LineRecord {
    Text text;
    bool atEnd = false;
};

/// The next line of the open point file. Error 62 (code 1440) when nothing is left to read,
/// error 15 (code 1480) for a line longer than the longest text. Every byte read is also
/// told to `shape` when one is given.
LineRecord readLine(RunContext& run, FileShape* shape = nullptr);

/// The bytes left in the open point file, told to `shape` (the hints of a pass that failed
/// need the whole file). Nothing for a stream, which is read once and may never end. A read
/// that fails ends it quietly; the break is heard. True when the end was reached.
bool readRestInto(RunContext& run, FileShape& shape);

}  // namespace centroide
