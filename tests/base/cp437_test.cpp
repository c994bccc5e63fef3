#include <gtest/gtest.h>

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
        {"\xc3\xa8" "x", U"\u00e8x"},           // è
        {"\xc3.csv", U".csv"},                 // a lead cut short takes nothing with it
        {"\x80\xbf" "A", U"A"},                  // stray continuations
        {"\xe2\x82\xac\xc0\xaf" "Z", U"\u20acZ"},  // €, then an overlong '/'
        {"\xed\xa0\x80" "Q", U"Q"},             // a surrogate is no character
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

}  // namespace
}  // namespace centroide
