#pragma once
// A block of CSV text cut into pieces that parse on their own: each piece starts where a record
// starts, outside quotes, so that every processor can parse one while the others parse theirs.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace centroide {

class PassPool;

/// The pieces of a block: piece i is the bytes [cuts[i], cuts[i + 1]), and the block's bytes
/// from cuts.back() on are a record not yet ended, for the next block.
struct CsvPieces {
    std::vector<std::size_t> cuts{0};
    /// For each cut, the line ends before it in the block: a LF, or a CR not followed by a LF,
    /// quoted or not, as the reader counts lines.
    std::vector<std::uint64_t> linesBefore{0};

    std::size_t count() const { return cuts.size() - 1; }
};

/// Cuts `block`, which starts outside quotes where a record starts, into at most `pieces`
/// pieces of about equal size, each ending just after a line end outside quotes (after the LF of
/// a CR LF). Where a piece begins inside quotes is settled first, for all at once: the quotes of
/// each stretch are counted in parallel, and their sums before it say. `last`: the block ends the
/// file, and its last piece ends with it, line end or not; otherwise the block ends with the
/// record it has not finished, or with a CR that may be half a CR LF. A quoted field as long as
/// the block leaves no cut at all there. `pool`: the threads that count (none: this thread).
CsvPieces cutCsvPieces(std::string_view block, std::size_t pieces, bool last, PassPool* pool);

}  // namespace centroide
