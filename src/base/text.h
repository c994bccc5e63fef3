#pragma once
// Texts are byte strings of code page 437 characters, at most 32750 bytes long.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/single_real.h"

namespace centroide {

using Text = std::string;

inline constexpr std::size_t kMaxTextLength = 32750;

/// Appends one character; error 15 when the text would pass the longest text there is.
void appendChar(Text& text, char c);

int textLength(std::string_view text);
/// Code of the first character; error 5 for an empty text.
int charCode(std::string_view text);
/// At most `count` characters from position `start` (1-based); empty past the end.
Text substring(std::string_view text, int start, int count);
/// The last `count` characters (the whole text when it is shorter).
Text lastChars(std::string_view text, int count);

/// Nearest integer, halves to even; error 6 outside -32768..32767 (and for NaN).
int toInteger16(Extended value);
Extended floorOf(Extended value);

}  // namespace centroide
