#pragma once
// Texts from outside (file names, cells, column and group names, property values) as the
// outputs show them: whatever bytes they hold, an output stays text, no line of it is forged,
// no terminal sequence is sent, and JSON and XML stay well formed.

#include <cstddef>
#include <string>
#include <string_view>

namespace centroide {

/// The length of the well-formed UTF-8 character at `at` (no overlong form, no surrogate,
/// nothing above U+10FFFF) and its code point; length 0 where there is none.
struct Utf8Character {
    std::size_t length;
    char32_t code;
};
Utf8Character utf8CharacterAt(std::string_view bytes, std::size_t at);

/// A control character (C0, DEL, C1) or one of the two that XML refuses (U+FFFE, U+FFFF).
bool isNoText(char32_t character);

/// A text from outside for CSV, JSON, the picture, the standard error and a field file's text
/// block, in UTF-8: well-formed characters as they are, a backslash as \\, and every byte of a
/// control character (C0, DEL, C1), of U+FFFE or U+FFFF, or of no well-formed character as \xHH
/// (two capital hex digits), so that the written text gives back its bytes.
std::string nameInUtf8(std::string_view bytes);

/// A text from outside for the point file's text block, in code page 437: a character the code
/// page lacks, a control character and a byte of no well-formed UTF-8 character each as '?'.
std::string nameInCodePage(std::string_view bytes);

}  // namespace centroide
