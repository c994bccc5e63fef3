#include "support/headless.h"

namespace centroide {

ScriptedFace& ScriptedFace::type(std::string_view text) {
    for (const char c : text) keys_.emplace_back(1, c);
    return *this;
}

ScriptedFace& ScriptedFace::press(int scanCode) {
    keys_.push_back(KeyText{'\0', static_cast<char>(scanCode)});
    return *this;
}

ScriptedFace& ScriptedFace::breakAfter(std::size_t keys) {
    breakCountdown_ = static_cast<long>(keys);
    if (keys == 0) breakStatus_ = 130;
    return *this;
}

void ScriptedFace::present(const ScreenModel& screen, bool now) {
    if (now) shown_ = screen;
    // Only a repaint that shows something new counts: a long read repaints an unchanged screen.
    const bool changed = screen.version() != presentedVersion_;
    presentedVersion_ = screen.version();
    if (!now && changed && progressBudget_ > 0 && --progressBudget_ == 0) breakStatus_ = 130;
}

KeyText ScriptedFace::takeKey(const ScreenModel& screen, bool wait) {
    if (wait && recordWaits_) waits_.push_back(screen);
    if (keys_.empty()) {
        // A script that runs out is a user who walks away: the run ends as on Ctrl+C.
        if (wait) breakStatus_ = 130;
        return {};
    }
    KeyText key = std::move(keys_.front());
    keys_.pop_front();
    if (breakCountdown_ > 0 && --breakCountdown_ == 0) breakStatus_ = 130;
    return key;
}

}  // namespace centroide
