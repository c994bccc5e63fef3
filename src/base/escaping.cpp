/*
 * Decodes UTF-8 strictly and rewrites byte strings so that they can be shown as text. Both name
 * functions walk the bytes with utf8CharacterAt and step over one byte where it reports length 0,
 * so the walk always advances and resumes at the next character. nameInUtf8 keeps the bytes
 * recoverable; nameInCodePage loses what it replaces with '?'.
 */
#include "base/escaping.h"

#include "base/cp437.h"

namespace centroide {

// Needs at < bytes.size(), since the lead byte is read before any check of the length.
Utf8Character utf8CharacterAt(std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[at + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {1, lead};
    std::size_t length = 0;
    char32_t c = 0, least = 0;
    // C0 and C1 could only start overlong forms, and leads above F4 would pass U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, c = lead & 0x1F, least = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, c = lead & 0x0F, least = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, c = lead & 0x07, least = 0x10000;
    else return {0, 0};
    if (at + length > bytes.size()) return {0, 0};
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return {0, 0};
        c = (c << 6) | (byte(k) & 0x3F);
    }
    // E0 80 AF decodes to 0x2F, below the least 0x800 of three bytes, and is refused.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
    return {length, c};
}

bool isNoText(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFFFE || c == 0xFFFF; }

std::string nameInUtf8(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const auto [length, c] = utf8CharacterAt(bytes, at);
        if (length == 0 || isNoText(c)) {
            for (std::size_t k = 0; k < (length == 0 ? 1 : length); ++k) {
                const auto byte = static_cast<unsigned char>(bytes[at + k]);
                text += "\\x";
                text += kHex[byte >> 4];
                text += kHex[byte & 15];
            }
            at += length == 0 ? 1 : length;
            continue;
        }
        // Doubled, so that a name holding the four characters \x0A differs from an escaped line
        // feed.
        if (c == '\\') text += '\\';
        text.append(bytes.substr(at, length));
        at += length;
    }
    return text;
}

std::string nameInCodePage(std::string_view bytes) {
    std::string text;
    for (std::size_t at = 0; at < bytes.size();) {
        const auto [length, c] = utf8CharacterAt(bytes, at);
        const auto code = length != 0 && !isNoText(c) ? cp437FromUnicode(c) : std::nullopt;
        text.push_back(code ? static_cast<char>(*code) : '?');
        at += length != 0 ? length : 1;
    }
    return text;
}

}  // namespace centroide
