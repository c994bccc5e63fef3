#pragma once
// What a point file does that the user may not expect: the line rule and the parsers read it
// as they always do, and these hints say why the result may surprise. They are found while
// the file is read the first time, so nothing is read again once the analysis is over.

#include <vector>

#include "run/run_context.h"

namespace centroide {

/// A file an analysis read, with the kind of set it was read as and the hints its first read
/// found.
struct FileRead {
    Text name;
    PointSetKind kind;
    std::vector<Text> hints{};
};

/// What the bytes of a file (to the end mark, as the point file reads them) showed so far.
struct FileShape {
    std::size_t expectedCommas = 2;
    std::size_t carriageReturns = 0, lineFeeds = 0;
    bool semicolons = false, extraCommas = false, blankAtEnd = false;
    Text current;
    std::size_t lineNumber = 0;
    /// A read failed before the end: what the file does at its end is not known.
    bool endUnknown = false;
};

FileShape fileShapeFor(PointSetKind kind);
/// One byte more of the file.
void takeByte(FileShape& shape, unsigned char c);
/// Several bytes more, as many takeByte calls would take them, at the cost of a scan.
void takeBytes(FileShape& shape, const unsigned char* bytes, std::size_t count);

/// One line each (Italian, naming the file, no line end) for: lines ended by line feeds only,
/// a last data line without a line end, semicolons or decimal commas, a blank line at the end.
std::vector<Text> hintsOf(const FileShape& shape, std::string_view name);

/// What a hint says of the point-file reading of its file: that it reads no other numbers than
/// the file holds, or, for the hints that end with the way to read the file as it is, why it
/// does (the report then reads such a file as the standard CSV it is).
enum class PointFileMisfit { None, LineFeedsOnly, Semicolons, DecimalCommas };
PointFileMisfit misfitOf(std::string_view hint);

/// The hints of each file once, in the order the files were first read.
std::vector<Text> hintsFor(const std::vector<FileRead>& filesRead);

}  // namespace centroide
