#pragma once
// From what the terminal library reads to the keys the program sees: characters of code
// page 437, or code 0 and a scan code. A pure table, so it can be tested without a terminal.

#include <optional>

#include "console/console_face.h"

namespace centroide {

/// A function-key code of the terminal library (KEY_UP, KEY_F(1), ...) as a key; nothing for
/// the codes the program has no use for.
std::optional<KeyText> keyFromKeyCode(int keyCode);
/// A typed character (Unicode) as a key, in the other case where code page 437 has the letter
/// only so; nothing when it lacks it in both.
std::optional<KeyText> keyFromCharacter(char32_t character);

}  // namespace centroide
