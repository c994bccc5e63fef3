#include "report/progress_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/program_error.h"

namespace centroide {
namespace {

/// The standard error in memory, read back whole.
struct CaughtStream {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&text, &size);
    ~CaughtStream() {
        std::fclose(file);
        std::free(text);
    }
    std::string written() {
        std::fflush(file);
        return std::string(text, size);
    }
};

// Nothing in the first second; then the share, the sum and the time left, on a line of its
// own that the next one writes over and the end erases.
TEST(ProgressLine, ShownAfterASecondAndErasedAtTheEnd) {
    CaughtStream err;
    const std::function<int()> noBreak, columns;
    auto now = std::chrono::steady_clock::time_point{};
    {
        ProgressLine line(err.file, noBreak, columns, "f.csv", true, [&] { return now; });
        line.shareSettled(0.5);
        now += std::chrono::milliseconds(900);
        line.gridPointDone(8.5f, 0, 0);
        EXPECT_EQ(err.written(), "");
        now += std::chrono::milliseconds(2100);
        line.gridPointDone(8.5f, 0, 0);
        EXPECT_EQ(err.written(), "\r\033[Kcentroide: f.csv: ricerca al 50.0%, min dist = 8.5, mancano ~3 s");
    }
    EXPECT_EQ(err.written(), "\r\033[Kcentroide: f.csv: ricerca al 50.0%, min dist = 8.5, mancano ~3 s\r\033[K");
}

// Where the standard error is no terminal nothing is written, and the break is heard all the same.
TEST(ProgressLine, UnshownItStillHearsTheBreak) {
    CaughtStream err;
    int status = 0;
    const std::function<int()> breakStatus = [&] { return status; }, columns;
    auto now = std::chrono::steady_clock::time_point{};
    ProgressLine line(err.file, breakStatus, columns, "f.csv", false, [&] { return now; });
    now += std::chrono::seconds(5);
    line.gridPointDone(1, 0, 0);
    line.passDone();
    status = 130;
    EXPECT_THROW(line.passDone(), ProgramEnd);
    EXPECT_THROW(line.gridPointDone(1, 0, 0), ProgramEnd);
    line.erase();
    EXPECT_EQ(err.written(), "");
}

}  // namespace
}  // namespace centroide
