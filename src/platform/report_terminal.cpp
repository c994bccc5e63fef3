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

// The kernel tells the process itself of a write past a closed pipe or past the file size
// limit, and the write then fails with EPIPE or EFBIG: the report says so, or ends quietly, as
// it does for a full device. The same signal sent by another process ends the program as its
// default would.
extern "C" void onOwnWriteSignal(int signalNumber, siginfo_t* info, void*) {
    if (info != nullptr && info->si_code == SI_USER && info->si_pid == ::getpid()) return;
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

}  // namespace

void catchReportBreaks() {
    struct sigaction action {};
    action.sa_handler = onReportBreak;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a read blocked on a pipe returns and the break is heard
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal the caller ignores (a job started with nohup, or in the background of a
        // script) stays ignored.
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
    struct sigaction ownWrite {};
    ownWrite.sa_sigaction = onOwnWriteSignal;
    sigemptyset(&ownWrite.sa_mask);
    ownWrite.sa_flags = SA_SIGINFO | SA_RESTART;
    for (const int signal : {SIGPIPE, SIGXFSZ}) {
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal, &ownWrite, nullptr);
    }
}

int reportBreakStatus() { return caughtBreak.load(std::memory_order_relaxed); }

int standardErrorColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

}  // namespace centroide
