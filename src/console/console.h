#pragma once
// The console services the rest of the program uses: output to the screen model, line input,
// the key poll, the clock text and the break request.

#include <string_view>

#include "console/console_face.h"
#include "base/number_format.h"
#include "console/screen_model.h"
#include "base/text.h"

namespace centroide {

/// Extended keys: code 0, then one of these scan codes.
namespace scan {
inline constexpr int kHome = 71, kUp = 72, kPageUp = 73, kLeft = 75, kRight = 77, kEnd = 79, kDown = 80, kPageDown = 81, kInsert = 82,
                     kDelete = 83, kF1 = 59, kF10 = 68, kF11 = 133, kF12 = 134;
}
namespace key {
inline constexpr char kBackspace = 8, kEnter = 13, kEscape = 27;
}
/// The longest line that line input takes.
inline constexpr std::size_t kMaxInputLine = 255;

class Console {
public:
    Console(ConsoleFace& face, Clock& clock) : face_(face), clock_(clock) {}

    /// The program's 80 x 25 mode with row 25 free: the model is that screen from the start,
    /// so only the colours are set to the normal ones.
    void prepareConsole() { screen_.setColours(7, 0); }
    void clearScreen() { screen_.clear(); }
    void moveCursor(int row, int column) { screen_.moveCursor(row, column); }
    void setColours(int foreground, int background) { screen_.setColours(foreground, background); }
    void writeText(std::string_view text);
    void writeNumber(Extended value, int significantDigits = kSingleDigits);
    void endLine() { screen_.endLine(); }

    /// "? ", one typed line with echo, then the text rule.
    Text inputText();
    /// "? ", one typed line with echo, then its numeric value.
    Extended inputNumber();
    /// Never waits; "" when no key is waiting.
    KeyText pollKey();
    /// Waits for the next key without using the processor.
    KeyText waitKey();
    /// hh:mm:ss, seconds rounded from the hundredths.
    Text timeOfDay();

    /// Ends the program (status of the break) when the user asked for it.
    void checkBreak() const {
        if (const int status = face_.breakStatus()) throw ProgramEnd{status};
    }
    /// Lets the terminal catch up during a long computation, at its bounded rate.
    void showProgress() { face_.present(screen_, false); }
    /// Shows the screen as it is now.
    void showNow() { face_.present(screen_, true); }

    const ScreenModel& screen() const { return screen_; }

private:
    Text readLine();

    ConsoleFace& face_;
    Clock& clock_;
    ScreenModel screen_;
};

/// Waits for y/Y (true) or n/N (false); every other key, extended ones included, is dropped.
bool waitForYesNo(Console& console);
/// The text rule of inputText applied to a typed line.
Text answerText(std::string_view line);
/// hh:mm:ss of a time of day given in hundredths.
Text clockText(long hundredthsSinceMidnight);

}  // namespace centroide
