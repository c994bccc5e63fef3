#include "platform/key_table.h"

#include <curses.h>

#include <array>
#include <utility>

#include "console/console.h"
#include "base/cp437.h"

namespace centroide {

namespace {

KeyText extended(int scanCode) { return KeyText{'\0', static_cast<char>(scanCode)}; }

constexpr std::array<std::pair<int, int>, 12> kScanCodes = {{
    {KEY_HOME, scan::kHome},
    {KEY_UP, scan::kUp},
    {KEY_PPAGE, scan::kPageUp},
    {KEY_LEFT, scan::kLeft},
    {KEY_RIGHT, scan::kRight},
    {KEY_END, scan::kEnd},
    {KEY_DOWN, scan::kDown},
    {KEY_NPAGE, scan::kPageDown},
    {KEY_IC, scan::kInsert},
    {KEY_DC, scan::kDelete},
    {KEY_F(11), scan::kF11},
    {KEY_F(12), scan::kF12},
}};

}  // namespace

std::optional<KeyText> keyFromKeyCode(int keyCode) {
    if (keyCode == KEY_BACKSPACE) return KeyText(1, key::kBackspace);
    if (keyCode == KEY_ENTER) return KeyText(1, key::kEnter);
    if (keyCode == KEY_A1) return extended(scan::kHome);  // keypad corners, as on a PC keypad
    if (keyCode == KEY_C1) return extended(scan::kEnd);
    // F1 to F10 have consecutive scan codes, as their key codes are.
    if (keyCode >= KEY_F(1) && keyCode <= KEY_F(10)) return extended(scan::kF1 + (keyCode - KEY_F(1)));
    for (const auto& [code, scanCode] : kScanCodes) {
        if (code == keyCode) return extended(scanCode);
    }
    return std::nullopt;
}

std::optional<KeyText> keyFromCharacter(char32_t character) {
    switch (character) {
        case 0:
            return std::nullopt;  // code 0 would read as the start of an extended key
        case '\n':
        case '\r':
            return KeyText(1, key::kEnter);
        case 127:
        case 8:
            return KeyText(1, key::kBackspace);  // the terminals' Backspace forms
        default:
            break;
    }
    const auto code = cp437FromTyped(character);
    if (!code) return std::nullopt;
    return KeyText(1, static_cast<char>(*code));
}

}  // namespace centroide
