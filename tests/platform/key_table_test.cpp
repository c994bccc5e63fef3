/*
 * Checks the two ways a key becomes the program's key text: curses key codes turn into a zero byte
 * plus a scan code, or into one control character, and typed characters turn into one byte of code
 * page 437. Both give std::nullopt where there is no counterpart, as for KEY_MOUSE or the euro
 * sign.
 */
#include <curses.h>
#include <gtest/gtest.h>

#include "console/console.h"
#include "platform/key_table.h"

namespace centroide {
namespace {

TEST(KeyTable, FunctionKeysBecomeScanCodes) {
    const struct {
        int keyCode;
        int scanCode;
    } cases[] = {
        {KEY_UP, 72}, {KEY_DOWN, 80}, {KEY_LEFT, 75}, {KEY_RIGHT, 77}, {KEY_HOME, 71},  {KEY_END, 79},    {KEY_PPAGE, 73},  {KEY_NPAGE, 81},
        {KEY_IC, 82}, {KEY_DC, 83},   {KEY_F(1), 59}, {KEY_F(5), 63},  {KEY_F(10), 68}, {KEY_F(11), 133}, {KEY_F(12), 134},
    };
    for (const auto& c : cases) {
        // KEY_UP must give the two bytes 0 and 72. The text is built from a character list, since
        // a literal starting with a zero byte would read as empty.
        EXPECT_EQ(keyFromKeyCode(c.keyCode), (KeyText{'\0', static_cast<char>(c.scanCode)})) << c.keyCode;
    }
    EXPECT_EQ(keyFromKeyCode(KEY_BACKSPACE), KeyText(1, key::kBackspace));
    EXPECT_EQ(keyFromKeyCode(KEY_ENTER), KeyText(1, key::kEnter));
    EXPECT_EQ(keyFromKeyCode(KEY_MOUSE), std::nullopt);
}

TEST(KeyTable, TypedCharactersBecomeCodePage437) {
    EXPECT_EQ(keyFromCharacter(U'a'), "a");
    EXPECT_EQ(keyFromCharacter(U'è'), "\x8A");
    EXPECT_EQ(keyFromCharacter(U'É'), "\x90");
    EXPECT_EQ(keyFromCharacter(U'À'), "\x85");        // only à is in code page 437
    EXPECT_EQ(keyFromCharacter(U'€'), std::nullopt);  // not in code page 437
    EXPECT_EQ(keyFromCharacter(U'\n'), "\r");
    EXPECT_EQ(keyFromCharacter(127), "\b");
    EXPECT_EQ(keyFromCharacter(8), "\b");
    EXPECT_EQ(keyFromCharacter(27), "\x1b");
    EXPECT_EQ(keyFromCharacter(0), std::nullopt);
}

}  // namespace
}  // namespace centroide
