#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/cp437.h"

namespace centroide {
namespace {

TEST(Utf8Decoder, BadBytesInABurstAreDroppedAlone) {
    const struct {
        std::string bytes;
        std::u32string characters;
    } cases[] = {
        {"\x41\xff\x42\x43\x44", U"ABCD"},
        {"\xc3\xa8"
         "x",
         U"\u00e8x"},           // è
        {"\xc3.csv", U".csv"},  // a lead cut short takes nothing with it
        {"\x80\xbf"
         "A",
         U"A"},  // stray continuations
        {"\xe2\x82\xac\xc0\xaf"
         "Z",
         U"\u20acZ"},  // €, then an overlong '/'
        {"\xed\xa0\x80"
         "Q",
         U"Q"},  // a surrogate is no character
    };
    for (const auto& c : cases) {
        Utf8Decoder decoder;
        std::u32string got;
        for (const char byte : c.bytes) {
            if (const auto character = decoder.feed(static_cast<unsigned char>(byte))) got += *character;
        }
        EXPECT_EQ(got, c.characters) << c.bytes;
    }
}

TEST(Cp437FromTyped, ALetterMissingInOneCaseIsTakenInTheOther) {
    const struct {
        char32_t typed;
        std::optional<std::uint8_t> code;
    } cases[] = {
        {U'a', 'a'},
        {U'\u00e9', 0x82},
        {U'\u00c9', 0x90},  // é and É: both there, as typed
        {U'\u00c0', 0x85},
        {U'\u00cc', 0x8D},
        {U'\u00d2', 0x95},  // À Ì Ò: only à ì ò
        {U'\u00d9', 0x97},
        {U'\u00d3', 0xA2},
        {U'\u00da', 0xA3},  // Ù Ó Ú
        {U'\u0178', 0x98},
        {U'\u1e9e', 0xE1},  // Ÿ ẞ
        {U'\u0394', 0xEB},
        {U'\u03b3', 0xE2},
        {U'\u03c2', 0xE4},  // Δ γ ς: δ Γ Σ
        {U'\u00c3', std::nullopt},
        {U'\u00e3', std::nullopt},  // Ã ã: neither case
        {U'\u20ac', std::nullopt},
        {U'\u00d7', std::nullopt},  // € ×: no letters
    };
    for (const auto& c : cases) EXPECT_EQ(cp437FromTyped(c.typed), c.code) << std::hex << static_cast<std::uint32_t>(c.typed);
}

}  // namespace
}  // namespace centroide
