/*
 * Counts tied grid points a whole block at a time and merges the workers' counts, turning ranks
 * back into coordinates.
 */
#include "compute/tie_rules.h"

namespace centroide {

void TieCount::addBlock(std::uint64_t x0, std::uint64_t x1, std::uint64_t y0, std::uint64_t y1, std::uint64_t rows) {
    const auto rankOf = [rows](std::uint64_t column, std::uint64_t row) { return column * rows + row + 1; };
    const std::uint64_t before = count;
    for (std::uint64_t column = x0; column <= x1; ++column) {
        if (!wants(rankOf(column, y0))) break;  // later columns only hold later ranks
        for (std::uint64_t row = y0; row <= y1 && wants(rankOf(column, row)); ++row) add(rankOf(column, row));
    }
    // The loop counted only the ranks it visited, so the block's full size replaces that: columns
    // 2 to 3 and rows 0 to 4 add 10.
    count = before + (x1 - x0 + 1) * (y1 - y0 + 1);
}

TiedGridPoints tiesOf(const std::vector<const TieCount*>& counts, std::size_t keep, const AxisWalk& xs, const AxisWalk& ys) {
    TiedGridPoints tied;
    std::vector<std::uint64_t> ranks;
    for (const TieCount* count : counts) {
        tied.count += count->count;
        ranks.insert(ranks.end(), count->lowestRanks.begin(), count->lowestRanks.end());
    }
    std::sort(ranks.begin(), ranks.end());
    ranks.resize(std::min(ranks.size(), keep));
    // Undoes the rank formula: with 10 rows, rank 24 gives column 23 / 10 = 2 and row 23 % 10 = 3.
    for (const std::uint64_t rank : ranks) tied.first.emplace_back(xs.at((rank - 1) / ys.size()), ys.at((rank - 1) % ys.size()));
    return tied;
}

}  // namespace centroide
