#pragma once
// The search's progress as one line on the standard error, and the time it has left.

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "compute/search.h"

namespace centroide {

/// ", mancano ~..." for a search `share` of whose grid is settled after `elapsedSeconds`,
/// once that is enough to estimate the time left from the rate so far; else empty.
std::string timeLeftText(double elapsedSeconds, double share);

/// The line, once a search has taken a second, never wider than the terminal (the name is
/// shortened in its middle), erased when it ends or breaks off. Each search also hears the
/// break here: a break (`breakStatus` not 0) ends it with ProgramEnd.
class ProgressLine final : public SearchObserver {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    /// `show`: the line is written (the standard error is a terminal); `columns`: the
    /// terminal's, 0 or empty for 80.
    ProgressLine(std::FILE* err, const std::function<int()>& breakStatus, const std::function<int()>& columns, std::string name, bool show,
                 Clock now = std::chrono::steady_clock::now);
    ~ProgressLine() override { erase(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void shareSettled(double share) override { share_ = share; }
    void passDone() override;
    void gridPointDone(SingleReal bestSum, SingleReal, SingleReal) override;
    void erase();

private:
    std::FILE* err_;
    const std::function<int()>& breakStatus_;
    const std::function<int()>& columns_;
    std::string name_;
    bool show_;
    Clock now_;
    std::chrono::steady_clock::time_point start_;
    double share_ = 0;
    bool shown_ = false;
};

}  // namespace centroide
