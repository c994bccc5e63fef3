#include "platform/report_terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

namespace centroide {

namespace {

std::atomic<int> caughtBreak{0};

extern "C" void onReportBreak(int signalNumber) {
    int expected = 0;
    caughtBreak.compare_exchange_strong(expected, 128 + signalNumber);
}

}  // namespace

void catchReportBreaks() {
    struct sigaction action{};
    action.sa_handler = onReportBreak;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a read blocked on a pipe returns and the break is heard
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal the caller ignores (a job started with nohup, or in the background of a
        // script) stays ignored.
        struct sigaction before{};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

int reportBreakStatus() { return caughtBreak.load(std::memory_order_relaxed); }

int standardErrorColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

}  // namespace centroide
