/*
 * Translates between code page 437 bytes and Unicode characters, and between those and UTF-8.
 * cp437Glyph defines the page from two tables and plain ASCII, and the reverse lookup searches
 * through that same function, so the directions cannot disagree about a glyph. Typed characters
 * get a second chance in the other letter case. UTF-8 is written a whole character at a time but
 * decoded byte by byte, with the decoder keeping its state between calls.
 */
#include "base/cp437.h"

#include <array>

namespace centroide {

namespace {

// Indexed by the code itself. Code 0 is drawn as a space, which matters to the reverse search in
// cp437FromUnicode.
constexpr std::array<char32_t, 32> kControlGlyphs = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022', U'\u25D8', U'\u25CB', U'\u25D9',
    U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C', U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7',
    U'\u25AC', U'\u21A8', U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC'};

// Indexed by the code minus 128; each comment gives the code of the first entry after it, sixteen
// entries to a group.
constexpr std::array<char32_t, 128> kHighGlyphs = {
    // 0x80
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7', U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF',
    U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    // 0x90
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9', U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2',
    U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    // 0xA0
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA', U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD',
    U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    // 0xB0
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556', U'\u2555', U'\u2563', U'\u2551', U'\u2557',
    U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    // 0xC0
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F', U'\u255A', U'\u2554', U'\u2569', U'\u2566',
    U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    // 0xD0
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B', U'\u256A', U'\u2518', U'\u250C', U'\u2588',
    U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    // 0xE0
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4', U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4',
    U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    // 0xF0
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248', U'\u00B0', U'\u2219', U'\u00B7', U'\u221A',
    U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0'};

}  // namespace

char32_t cp437Glyph(std::uint8_t code) {
    if (code < 32) return kControlGlyphs[code];
    // Code 127 lies outside both tables and has its own glyph; 32 to 126 are the same in Unicode.
    if (code == 127) return U'\u2302';
    if (code < 128) return code;
    return kHighGlyphs[code - 128];
}

std::optional<std::uint8_t> cp437FromUnicode(char32_t character) {
    // Control characters pass through as they are, so code 7 is reached both from U+0007 here and
    // from its glyph U+2022 in the search below.
    if (character < 128) return static_cast<std::uint8_t>(character);
    // Starts at 1 because code 0 shares its glyph with the space, which has already been returned
    // as 32. The printable ASCII codes are skipped for the same reason.
    for (int code = 1; code < 256; ++code) {
        if (code >= 32 && code < 127) continue;
        if (cp437Glyph(static_cast<std::uint8_t>(code)) == character) return static_cast<std::uint8_t>(code);
    }
    return std::nullopt;
}

namespace {

// The same letter in the other case, for the alphabets the code page draws from: Latin-1,
// Greek and the capital sharp s; the character itself for anything else.
char32_t otherCase(char32_t c) {
    // Capital and small letters lie 0x20 apart in these ranges: É 0xC9 and é 0xE9. The exceptions
    // are the signs × 0xD7 and ÷ 0xF7, the unassigned 0x3A2, and the final sigma 0x3C2, which the
    // switch handles.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9 && c != 0x3A2)) return c + 0x20;
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2)) return c - 0x20;
    switch (c) {
        case 0xFF:
            return 0x178;  // ÿ Ÿ
        case 0x178:
            return 0xFF;
        case 0x3C2:
            return 0x3A3;  // final sigma: the capital Σ
        case 0x1E9E:
            return 0xDF;  // ẞ ß
        default:
            return c;
    }
}

}  // namespace

std::optional<std::uint8_t> cp437FromTyped(char32_t character) {
    // The exact character comes first, so É keeps its own code. À is not in the page and becomes
    // à, code 0x85. A character found in neither case gives nullopt.
    if (const auto exact = cp437FromUnicode(character)) return exact;
    const char32_t other = otherCase(character);
    if (other == character) return std::nullopt;
    return cp437FromUnicode(other);
}

// The lead byte carries the length and the top bits, each following byte six more: é U+00E9
// becomes 0xC3 0xA9. The value is not checked, so surrogates and anything above 0x10FFFF are for
// the caller to keep out.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string cp437ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Through an unsigned byte, because char may be signed and a code above 127 would then
        // turn negative and pass the test below as ASCII.
        const auto code = static_cast<std::uint8_t>(c);
        // Names keep their ASCII bytes, control codes included; only the letters above 127 change.
        appendUtf8(out, code < 128 ? char32_t{code} : cp437Glyph(code));
    }
    return out;
}

// Returns a character only on the byte that completes it; nullopt means either that more bytes are
// awaited or that something was dropped. For 0xC3 0xA9 the first call keeps 3 and waits for one
// byte, the second returns 3 << 6 | 0x29 = 0xE9.
std::optional<char32_t> Utf8Decoder::feed(unsigned char byte) {
    if (missing_ > 0) {
        if ((byte & 0xC0) == 0x80) {
            partial_ = partial_ << 6 | (byte & 0x3F);
            if (--missing_ > 0) return std::nullopt;
            // The length alone does not make a sequence valid: E0 80 80 would give 0, below the
            // 0x800 that needs three bytes, and F4 90 80 80 would give 0x110000, beyond Unicode.
            // Surrogates are dropped too.
            const bool valid = partial_ >= smallest_ && partial_ <= 0x10FFFF && (partial_ < 0xD800 || partial_ > 0xDFFF);
            return valid ? std::optional<char32_t>(partial_) : std::nullopt;
        }
        missing_ = 0;  // the sequence was cut short: it goes, this byte starts afresh
    }
    if (byte < 0x80) return byte;
    // 0xC0 and 0xC1 are left out because they could only start a two-byte form of a character
    // below 0x80.
    if (byte >= 0xC2 && byte <= 0xDF) {
        partial_ = byte & 0x1F, missing_ = 1, smallest_ = 0x80;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        partial_ = byte & 0x0F, missing_ = 2, smallest_ = 0x800;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        partial_ = byte & 0x07, missing_ = 3, smallest_ = 0x10000;
    }
    return std::nullopt;  // a lead waits for its continuation; any other byte is dropped
}

}  // namespace centroide
