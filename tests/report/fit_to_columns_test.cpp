#include "report/fit_to_columns.h"

#include <gtest/gtest.h>

#include <string>

namespace centroide {
namespace {

// The edges of the three forms: whole up to the last column, the head shortened in its middle
// (the ellipsis one column, a letter of two bytes one, the back half no longer than the front),
// and beyond that the whole cut, never inside a character.
TEST(FitToColumns, TheLineTakesAtMostItsColumns) {
    const struct {
        std::string head, tail;
        std::size_t columns;
        std::string expected;
    } cases[] = {
        {"abcdef", "123456", 12, "abcdef123456"},
        {"abcdefghijklmnop", "123", 15, "abcdef\u2026lmnop123"},
        {"\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8", "12", 14,
         "\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\u2026\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8"
         "12"},
        {"abc", "12345678901", 12, "abc123456789"},
        {"ab", "\xE6\x97\xA5\xE6\x97\xA5", 5, "ab\xE6\x97\xA5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head + c.tail + " in " + std::to_string(c.columns));
        EXPECT_EQ(fitToColumns(c.head, c.tail, c.columns), c.expected);
    }
}

}  // namespace
}  // namespace centroide
