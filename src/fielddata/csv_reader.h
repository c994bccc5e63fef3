#pragma once
// Standard CSV as spreadsheets and programs write it: RFC 4180 fields, any line end, an
// optional byte-order mark, the delimiter found from the first line, columns by name or number.

#include <istream>
#include <string_view>

#include "fielddata/field_reading.h"

namespace centroide {

/// The delimiter the first line of `start` (the file's first bytes, after any byte-order mark)
/// suggests: the most frequent of , ; tab | outside quotes, a comma when there is none. Blank
/// lines before it are no rows, and say nothing.
char delimiterOf(std::string_view start);

/// Reads the points of a CSV stream, a block at a time; the file is never held whole.
FieldReading readCsv(std::istream& in, const FieldOptions& options);

}  // namespace centroide
