/*
 * Passes output to the screen model and takes keys from the console face, checking for a break
 * request on the way. A typed line runs from waitKey through readLine, which edits and echoes it,
 * to answerText or numericValue. checkBreak leaves by throwing ProgramEnd, so a break during line
 * input abandons the half-typed line.
 */
#include "console/console.h"

#include <cstdio>

namespace centroide {

void Console::writeText(std::string_view text) {
    checkBreak();
    screen_.writeItem(text);
}

void Console::writeNumber(Extended value, int significantDigits) {
    checkBreak();
    screen_.writeItem(formatNumber(value, significantDigits));
}

KeyText Console::pollKey() {
    checkBreak();
    KeyText key = face_.takeKey(screen_, false);
    checkBreak();
    return key;
}

KeyText Console::waitKey() {
    for (;;) {
        checkBreak();
        KeyText key = face_.takeKey(screen_, true);
        // An empty key can mean that a break ended the wait; going round again lets checkBreak see
        // it.
        if (!key.empty()) {
            checkBreak();
            return key;
        }
    }
}

Text Console::readLine() {
    screen_.writeCharacters("? ");
    Text line;
    for (;;) {
        const KeyText key = waitKey();
        const bool extended = key.size() == 2 && key[0] == '\0';
        const bool erase =
            (key.size() == 1 && key[0] == key::kBackspace) || (extended && static_cast<unsigned char>(key[1]) == scan::kLeft);
        if (key.size() == 1 && key[0] == key::kEnter) break;
        if (erase) {
            if (!line.empty()) {
                line.pop_back();
                // One character dropped, one cell blanked: text and echo must stay in step, or
                // erasing would eat into the prompt.
                screen_.eraseBack();
            }
        } else if (key.size() == 1 && key[0] == key::kEscape) {
            while (!line.empty()) {
                line.pop_back();
                screen_.eraseBack();
            }
        } else if (key.size() == 1 && line.size() < kMaxInputLine) {
            // At 255 characters a further key is neither kept nor echoed, but erase and Enter
            // still work.
            line += key;
            screen_.writeCharacters(key);
        }
        // Other extended keys do nothing while a line is typed.
    }
    screen_.endLine();
    return line;
}

Text answerText(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\n')) ++at;
    if (at < line.size() && line[at] == '"') {
        // The line "a,b",c gives a,b because a comma inside quotes does not cut. Without a closing
        // quote the rest of the line is taken.
        const std::size_t close = line.find('"', at + 1);
        return Text(line.substr(at + 1, close == std::string_view::npos ? std::string_view::npos : close - at - 1));
    }
    const std::size_t comma = line.find(',', at);
    return Text(line.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
}

Text Console::inputText() { return answerText(readLine()); }

Extended Console::inputNumber() { return numericValue(readLine()); }

bool waitForYesNo(Console& console) {
    for (;;) {
        const KeyText key = console.waitKey();
        if (key == "y" || key == "Y") return true;
        if (key == "n" || key == "N") return false;
    }
}

Text clockText(long hundredths) {
    constexpr long kDay = 24L * 60 * 60;
    long seconds = (hundredths + 50) / 100;  // 50 hundredths or more round the second up
    // Rounding can reach a full day: 8639950 hundredths become 86400 seconds, which must show as
    // 00:00:00.
    seconds %= kDay;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return buffer;
}

Text Console::timeOfDay() { return clockText(clock_.hundredthsSinceMidnight()); }

}  // namespace centroide
