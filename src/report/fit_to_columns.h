#pragma once
// A line within the terminal's columns: the progress line names its file, and a long name is
// shortened in its middle, where it says least, rather than at its end, where the tail of the
// progress is.

#include <cstddef>
#include <string>

namespace centroide {

/// `head` + `tail` (UTF-8) within `columns` terminal columns (a character of the wide scripts
/// counted as two): whole when it fits; else the head shortened in its middle around "…" while
/// the tail and a little of the head fit; else the whole cut at its end.
std::string fitToColumns(const std::string& head, const std::string& tail, std::size_t columns);

}  // namespace centroide
