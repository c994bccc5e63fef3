#pragma once
// From what the terminal library reads to the keys the program sees: characters of code
// page 437, or code 0 and a scan code. A pure table, so it can be tested without a terminal.

#include <optional>

#include "console/console_face.h"

namespace centroide {

/// A function-key code of the terminal library (KEY_UP, KEY_F(1), ...) as a key; nothing for
/// the codes the program has no use for.
std::optional<KeyText> keyFromKeyCode(int keyCode);
/// A typed character (Unicode) as a key; nothing when code page 437 lacks it.
std::optional<KeyText> keyFromCharacter(char32_t character);

/// Typed bytes to characters, one byte at a time. A byte that cannot stand where it stands
/// (a stray continuation, a bad lead, a lead cut short) is dropped alone; the bytes after it
/// are decoded as they come.
class Utf8Decoder {
public:
    std::optional<char32_t> feed(unsigned char byte);

private:
    char32_t partial_ = 0;
    int missing_ = 0;  // continuation bytes still to come
    char32_t smallest_ = 0;  // below this the sequence was an overlong form
};

}  // namespace centroide
