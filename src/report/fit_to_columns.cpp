/*
 * Splits UTF-8 text into characters with an estimated width for each, then keeps whole characters
 * while they fit. The widths are summed first, so a line that fits comes back untouched. Both ways
 * of shortening cut at the boundaries found by the split, so neither leaves half a character
 * behind.
 */
#include "report/fit_to_columns.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace centroide {

namespace {

/// The characters of a UTF-8 text with the columns each takes on a terminal: two for the
/// wide scripts (U+1100 and up, roughly: CJK, Hangul, ...), one for any other.
struct Glyph {
    std::size_t at, length, columns;
};
std::vector<Glyph> glyphsOf(std::string_view text) {
    std::vector<Glyph> glyphs;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The lead byte alone gives the length. A stray continuation byte counts as a one-byte
        // character, so malformed text still moves the loop on.
        std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        length = std::min(length, text.size() - at);
        glyphs.push_back({at, length, lead >= 0xE1 && lead != 0xEF ? 2u : 1u});
        at += length;
    }
    return glyphs;
}

}  // namespace

std::string fitToColumns(const std::string& head, const std::string& tail, std::size_t columns) {
    const std::vector<Glyph> headGlyphs = glyphsOf(head);
    std::size_t headColumns = 0, tailColumns = 0;
    for (const Glyph& g : headGlyphs) headColumns += g.columns;
    for (const Glyph& g : glyphsOf(tail)) tailColumns += g.columns;
    if (headColumns + tailColumns <= columns) return head + tail;
    // Columns is unsigned, so the sum is compared before anything is subtracted; past this test
    // room is at least 11.
    if (tailColumns + 12 <= columns) {
        const std::size_t room = columns - tailColumns - 1;  // 1 for the ellipsis
        std::size_t front = 0, used = 0;
        for (const Glyph& g : headGlyphs) {
            // With 40 columns and a tail of 10, room is 29: up to 15 for the front and 14 for the
            // back.
            if (used + g.columns > room - room / 2) break;
            used += g.columns;
            front = g.at + g.length;
        }
        std::size_t back = head.size();
        used = 0;
        for (auto g = headGlyphs.rbegin(); g != headGlyphs.rend() && used + g->columns <= room / 2; ++g) {
            used += g->columns;
            back = g->at;
        }
        return head.substr(0, front) + "\u2026" + head.substr(back) + tail;
    }
    const std::string line = head + tail;
    std::size_t end = 0, used = 0;
    for (const Glyph& g : glyphsOf(line)) {
        if (used + g.columns > columns) break;
        used += g.columns;
        end = g.at + g.length;
    }
    return line.substr(0, end);
}

}  // namespace centroide
