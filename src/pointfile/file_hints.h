#pragma once
// What a point file does that the user may not expect: the line rule and the parsers read it
// as they always do, and these hints say why the result may surprise.

#include <vector>

#include "console/file_system.h"
#include "run/run_context.h"

namespace centroide {

/// A file an analysis read, with the kind of set it was read as.
struct FileRead {
    Text name;
    PointSetKind kind;
};

/// One line each (Italian, naming the file, no line end) for: lines ended by line feeds only,
/// a last data line without a line end, semicolons or decimal commas, a blank line at the end.
/// Nothing for a file that cannot be opened or read.
std::vector<Text> fileHints(FileSystem& fileSystem, std::string_view name, PointSetKind kind);

/// The hints of each file once, in the order the files were first read.
std::vector<Text> hintsFor(FileSystem& fileSystem, const std::vector<FileRead>& filesRead);

}  // namespace centroide
