#include <gtest/gtest.h>

#include <string>

#include "base/escaping.h"

namespace centroide {
namespace {

// Every text from outside reaches every output but the text block of a point file as UTF-8 with
// the bytes that are no text written \xHH: whatever the file holds, no line is forged, no
// terminal sequence sent, and the JSON and the picture stay well formed. The written text gives
// the bytes back.
TEST(Escaping, BytesThatAreNoTextAreWrittenAsTheirHexDigits) {
    const struct {
        std::string bytes, utf8, codePage;
    } cases[] = {
        {"clienti.csv", "clienti.csv", "clienti.csv"},
        {"Quantit\xe0", "Quantit\\xE0", "Quantit?"},            // Windows-1252
        {"Quantit\xc3\xa0", "Quantit\xc3\xa0", "Quantit\x85"},  // the same in UTF-8
        {"\xff", "\\xFF", "?"},
        {"a\\b", "a\\\\b", "a\\b"},
        {"x\nmedia pesata 0 0", "x\\x0Amedia pesata 0 0", "x?media pesata 0 0"},
        {"bad\x1b]0;TITLE\x07\x1b[2J\n.csv", "bad\\x1B]0;TITLE\\x07\\x1B[2J\\x0A.csv", "bad?]0;TITLE??[2J?.csv"},
        {"tab\there\r", "tab\\x09here\\x0D", "tab?here?"},
        {std::string("nul\0!", 5), "nul\\x00!", "nul?!"},
        {"\x01\x1f\x7f", "\\x01\\x1F\\x7F", "???"},                                                     // C0 and DEL
        {"\xc2\x85\xc2\x9f\xc2\xa0", "\\xC2\\x85\\xC2\\x9F\xc2\xa0", "??\xff"},                         // C1, then a no-break space
        {"\xef\xbf\xbe\xef\xbf\xbf\xef\xbf\xbd", "\\xEF\\xBF\\xBE\\xEF\\xBF\\xBF\xef\xbf\xbd", "???"},  // U+FFFE, U+FFFF: no XML
        {"\xe6\x97\xa5", "\xe6\x97\xa5", "?"},                                                          // a character code page 437 lacks
        {"\xe2\x82", "\\xE2\\x82", "??"},                                                               // a character cut short
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nameInUtf8(c.bytes), c.utf8) << c.bytes;
        EXPECT_EQ(nameInCodePage(c.bytes), c.codePage) << c.bytes;
    }
}

}  // namespace
}  // namespace centroide
