/*
 * Checks how a point file's bytes are cut into lines and which pair of numbers an unreadable file
 * fails with. The bytes are read through a rig's opened point file, line after line, until the
 * reader flags the last one.
 */
#include <gtest/gtest.h>

#include "pointfile/line_reader.h"
#include "support/screen_text.h"

namespace centroide {
namespace {

std::vector<LineRecord> linesOf(const std::string& bytes) {
    testing::StageRig rig;
    rig.files.add("f", bytes);
    rig.pointFile.openForReading("f");
    std::vector<LineRecord> lines;
    do lines.push_back(readLine(rig.run));
    while (!lines.back().atEnd);
    return lines;
}

// A line feed opens the next line, so "H\r\nA\r\n" gives three, the last a lone "\n", while a
// final "\r" opens none. Byte 0x1A ends the text.
TEST(LineReader, LinesEndAtCarriageReturnsOnly) {
    const struct {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"H\r\nA\r\n", {"H\r", "\nA\r", "\n"}},
        {"H\r\nA", {"H\r", "\nA"}},
        {"H\nA\n", {"H\nA\n"}},
        {"H\rA\r", {"H\r", "A\r"}},
        {"H\r\nA\r\n\x1A"
         "B",
         {"H\r", "\nA\r", "\n"}},
        {"\r", {"\r"}},
        {"x", {"x"}},
    };
    for (const auto& c : cases) {
        const auto lines = linesOf(c.bytes);
        ASSERT_EQ(lines.size(), c.lines.size()) << testing::crlfFile({c.bytes});
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].text, c.lines[i]);
            EXPECT_EQ(lines[i].atEnd, i + 1 == lines.size());
        }
    }
}

// Line feeds end no line, so 40000 of them overflow it as letters do.
TEST(LineReader, FailuresNameTheirStep) {
    const struct {
        std::string bytes;
        int number, code;
    } cases[] = {
        {"", 62, 1440},
        {"\x1A"
         "abc",
         62, 1440},
        {std::string(32751, 'a'), 15, 1480},
        {std::string(40000, '\n'), 15, 1480},
    };
    for (const auto& c : cases) {
        testing::StageRig rig;
        rig.files.add("f", c.bytes);
        rig.pointFile.openForReading("f");
        EXPECT_EQ(rig.failure([&] { readLine(rig.run); }), std::make_pair(c.number, c.code)) << c.bytes.size();
    }
    // The longest line that fits: one character more gives the failure 15 above.
    EXPECT_EQ(linesOf(std::string(32750, 'a')).front().text.size(), 32750u);
}

}  // namespace
}  // namespace centroide
