#pragma once
// The test face of the console: keys from a script, the screen kept as a model only.

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "console/console_face.h"

namespace centroide {

class ScriptedFace final : public ConsoleFace {
public:
    /// Every byte of `text` as one key ("\r" is Enter).
    ScriptedFace& type(std::string_view text);
    /// An extended key: code 0 and the scan code.
    ScriptedFace& press(int scanCode);
    /// Asks for the break after `keys` more keys have been taken.
    ScriptedFace& breakAfter(std::size_t keys);
    /// Asks for the break after this many progress repaints: a user who stops a long search.
    ScriptedFace& breakAfterProgress(std::size_t repaints) {
        progressBudget_ = static_cast<long>(repaints);
        return *this;
    }

    void present(const ScreenModel& screen, bool now) override;
    KeyText takeKey(const ScreenModel& screen, bool wait) override;
    int breakStatus() const override { return breakStatus_; }

    /// The screen each time the program waited for a key, in order.
    const std::vector<ScreenModel>& waits() const { return waits_; }
    std::size_t keysLeft() const { return keys_.size(); }
    /// Long runs (the soak, the fuzzers) do not keep every screen.
    void keepScreens(bool keep) { recordWaits_ = keep; }
    /// The screen as last shown at once (the program shows its last screen as it ends).
    const ScreenModel& shown() const { return shown_; }

private:
    std::deque<KeyText> keys_;
    std::vector<ScreenModel> waits_;
    long breakCountdown_ = -1;
    long progressBudget_ = -1;
    int breakStatus_ = 0;
    ScreenModel shown_;
    bool recordWaits_ = true;
    std::uint64_t presentedVersion_ = 0;
};

/// A clock that stands still unless a test moves it.
class FixedClock final : public Clock {
public:
    explicit FixedClock(long hundredths = 0) : now_(hundredths) {}
    long hundredthsSinceMidnight() override { return now_; }
    void set(long hundredths) { now_ = hundredths; }

private:
    long now_;
};

}  // namespace centroide
