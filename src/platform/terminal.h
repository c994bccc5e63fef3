#pragma once
// The real terminal: shows the screen model through ncursesw and reads the keyboard.

#include <chrono>
#include <string>

#include "console/console_face.h"
#include "base/cp437.h"
#include "platform/key_table.h"

namespace centroide {

/// True when the standard error is a terminal, where a progress line may be redrawn in place.
bool standardErrorIsTerminal();

/// From here on a write to a closed pipe or socket, or past the file size limit, fails
/// instead of ending the process.
void ignoreFailingWrites();

class TerminalFace final : public ConsoleFace {
public:
    /// Why this process cannot run on its terminal (no tty, no TERM, no UTF-8 locale);
    /// empty when it can. Call after setlocale.
    static std::string unsupportedReason();

    /// Takes the terminal: alternate screen, key modes, signal handlers.
    TerminalFace();
    /// Gives the terminal back as it was found.
    ~TerminalFace() override;
    TerminalFace(const TerminalFace&) = delete;
    TerminalFace& operator=(const TerminalFace&) = delete;

    /// False when the terminal library could not start on this terminal.
    bool started() const { return started_; }
    void restore();

    void present(const ScreenModel& screen, bool now) override;
    KeyText takeKey(const ScreenModel& screen, bool wait) override;
    int breakStatus() const override;

private:
    void draw(const ScreenModel& screen);
    /// Repaints now; the cursor is shown only where the program waits for a key.
    void paint(const ScreenModel& screen, bool showCursor);
    /// The terminal is gone: end as on a hang-up, and write nothing more to it.
    void loseTerminal();
    void drawTooSmallNotice();
    void followResize();
    /// Ctrl+Z (SIGTSTP) as the program's own handler heard it: the terminal given back, the
    /// process stopped, and once it goes on the screen taken again and drawn whole.
    void followStop();
    bool readKey(KeyText& key, const ScreenModel& screen);

    bool started_ = false;
    bool lost_ = false;
    bool alternateScreen_ = true;  // false where the terminal keeps the last screen after the end
    Utf8Decoder utf8_;
    bool colours_ = false;
    bool tooSmall_ = false;
    bool needFullRedraw_ = true;
    std::uint64_t drawnVersion_ = 0;
    std::chrono::steady_clock::time_point lastPresent_{};
};

}  // namespace centroide
