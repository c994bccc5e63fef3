#pragma once
// What shows the screen model and feeds keys: the real terminal or the test console.

#include <string>

#include "console/screen_model.h"

namespace centroide {

/// A key as pollKey hands it out: one character, or code 0 followed by a scan code.
using KeyText = std::string;

class ConsoleFace {
public:
    virtual ~ConsoleFace() = default;
    /// Shows the model. With `now` false a face may skip the repaint to keep a bounded rate.
    virtual void present(const ScreenModel& screen, bool now) = 0;
    /// The next key; the empty text when none is waiting. With `wait` it may block until a key
    /// comes or a break is requested, and it shows the screen before it blocks.
    virtual KeyText takeKey(const ScreenModel& screen, bool wait) = 0;
    /// Non-zero once the user asked the program to stop: the exit status to end with.
    virtual int breakStatus() const = 0;
};

/// The time of day, in hundredths of a second since midnight.
class Clock {
public:
    virtual ~Clock() = default;
    virtual long hundredthsSinceMidnight() = 0;
};

}  // namespace centroide
