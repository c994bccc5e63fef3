#pragma once
// Code page 437: the glyph of every cell code, and the way back from typed Unicode.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace centroide {

/// The Unicode glyph that code page 437 shows for a byte, control codes included
/// (13 is a note, 10 an inverse circle, 27 a left arrow).
char32_t cp437Glyph(std::uint8_t code);

/// The code page 437 byte that shows this character; nothing when the code page lacks it.
std::optional<std::uint8_t> cp437FromUnicode(char32_t character);

/// The code page 437 byte for a typed character: the character itself, or where the code page
/// has a letter in one case only (à but not À, δ but not Δ), the letter in that case, so
/// that a name typed in capitals still matches its file; nothing when neither is there.
std::optional<std::uint8_t> cp437FromTyped(char32_t character);

/// A typed name as the file system wants it: bytes 0x80 and up become their UTF-8 letters.
std::string cp437ToUtf8(std::string_view text);

/// UTF-8 bytes (typed keys, command-line names) to characters, one byte at a time. A byte that cannot stand where it stands
/// (a stray continuation, a bad lead, a lead cut short) is dropped alone; the bytes after it
/// are decoded as they come.
class Utf8Decoder {
public:
    std::optional<char32_t> feed(unsigned char byte);

private:
    char32_t partial_ = 0;
    int missing_ = 0;        // continuation bytes still to come
    char32_t smallest_ = 0;  // below this the sequence was an overlong form
};

/// UTF-8 encoding of one code point.
void appendUtf8(std::string& out, char32_t character);

}  // namespace centroide
