#include "report/progress_line.h"

#include <algorithm>
#include <cmath>

#include "base/number_format.h"
#include "base/program_error.h"
#include "report/fit_to_columns.h"

namespace centroide {

std::string timeLeftText(double elapsedSeconds, double share) {
    // Too little settled, or too soon, and the rate says nothing yet: the first blocks of a
    // search are the ones its bounds settle fastest.
    if (!(share >= 0.01 && share < 1 && elapsedSeconds >= 2)) return {};
    const double left = elapsedSeconds * (1 - share) / share;
    char text[64];
    // An estimate: seconds while they are few, then whole minutes, then hours and minutes.
    if (left < 99.5) std::snprintf(text, sizeof text, ", mancano ~%.0f s", std::max(1.0, left));
    else if (left < 99.5 * 60) std::snprintf(text, sizeof text, ", mancano ~%.0f min", left / 60);
    else std::snprintf(text, sizeof text, ", mancano ~%.0f h %02.0f min", std::floor(left / 3600), std::floor(std::fmod(left, 3600) / 60));
    return text;
}

ProgressLine::ProgressLine(std::FILE* err, const std::function<int()>& breakStatus, const std::function<int()>& columns, std::string name,
                           bool show, Clock now)
    : err_(err), breakStatus_(breakStatus), columns_(columns), name_(std::move(name)), show_(show), now_(std::move(now)), start_(now_()) {}

void ProgressLine::passDone() {
    if (const int status = breakStatus_ ? breakStatus_() : 0) throw ProgramEnd{status};
}

void ProgressLine::gridPointDone(SingleReal bestSum, SingleReal, SingleReal) {
    passDone();
    const std::chrono::duration<double> elapsed = now_() - start_;
    if (!show_ || elapsed < std::chrono::seconds(1)) return;
    char rest[96];
    std::string sum = formatNumber(bestSum);
    while (!sum.empty() && sum.back() == ' ') sum.pop_back();  // the console's blank after a number
    std::snprintf(rest, sizeof rest, ": ricerca al %.1f%%, min dist =%s", 100 * share_, sum.c_str());
    // Within the terminal's columns less three: room for the "^C" the terminal echoes at a
    // break and for a last column that wraps on some terminals, so that the line never wraps
    // and its erasing takes all of it.
    const int reported = columns_ ? columns_() : 0;
    const std::size_t room = static_cast<std::size_t>(reported > 4 ? reported : 80) - 3;
    std::fputs(("\r\033[K" + fitToColumns("centroide: " + name_, rest + timeLeftText(elapsed.count(), share_), room)).c_str(), err_);
    std::fflush(err_);
    shown_ = true;
}

void ProgressLine::erase() {
    if (!shown_) return;
    std::fputs("\r\033[K", err_);
    std::fflush(err_);
    shown_ = false;
}

}  // namespace centroide
