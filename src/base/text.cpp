/*
 * Small operations on texts and numbers that check their arguments and raise program errors where
 * these are out of range.
 */
#include "base/text.h"

#include <cfenv>
#include <cmath>

namespace centroide {

void appendChar(Text& text, char c) {
    // Tested before the append, so a full text is unchanged when the error leaves.
    if (text.size() >= kMaxTextLength) raiseError(error::kTextTooLong);
    text.push_back(c);
}

int textLength(std::string_view text) { return static_cast<int>(text.size()); }

int charCode(std::string_view text) {
    if (text.empty()) raiseError(error::kIllegalCall);
    // Through unsigned char, so byte 0xE0 gives 224 and not a negative code.
    return static_cast<unsigned char>(text.front());
}

Text substring(std::string_view text, int start, int count) {
    if (start < 1 || count < 0) raiseError(error::kIllegalCall);
    const auto from = static_cast<std::size_t>(start - 1);
    if (from >= text.size()) return {};
    // substr cuts the count at the end: substring("abc", 2, 5) gives "bc".
    return Text(text.substr(from, static_cast<std::size_t>(count)));
}

Text lastChars(std::string_view text, int count) {
    if (count < 0) raiseError(error::kIllegalCall);
    const auto n = static_cast<std::size_t>(count);
    if (n >= text.size()) return Text(text);
    return Text(text.substr(text.size() - n));
}

int toInteger16(Extended value) {
    // nearbyintl rounds in the current mode, which the program never leaves: to nearest, ties even.
    const Extended rounded = std::nearbyintl(value);
    // Negated so that a NaN, which fails both comparisons, raises the error too. 32767.5 rounds to
    // 32768 and fails.
    if (!(rounded >= -32768.0L && rounded <= 32767.0L)) raiseError(error::kOverflow);
    return static_cast<int>(rounded);
}

Extended floorOf(Extended value) { return std::floor(value); }

}  // namespace centroide
