#pragma once
// Standard CSV as spreadsheets and programs write it: RFC 4180 fields, any line end, an
// optional byte-order mark, the delimiter found from the first line, columns by name or number.

#include <cstddef>
#include <cstdint>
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

/// A regular file's bytes, which the reading threads read each at its own offset: no thread
/// waits for another to hand it its piece.
class CsvFileBytes {
public:
    virtual ~CsvFileBytes() = default;
    /// The file's size as it was opened: how many threads it takes, how much room its points.
    /// The reading ends where the bytes end, before it or after.
    virtual std::uint64_t size() const = 0;
    /// Up to `capacity` bytes from byte `at`: how many; 0 where there are no more, at the end or
    /// where a read failed (the caller keeps why). Called by several threads at once.
    virtual std::size_t readAt(std::uint64_t at, char* buffer, std::size_t capacity) = 0;
    /// Asked by the reading's own thread after each block it read: the reading is to end here
    /// (a break came), the bytes before the block taken for the whole file.
    virtual bool broken() { return false; }
};

/// The same reading of a file whose bytes the threads read themselves, the same points, rows
/// and failures as the stream of the same bytes gives.
FieldReading readCsv(CsvFileBytes& file, const FieldOptions& options);

}  // namespace centroide
