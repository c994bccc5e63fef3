#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include "platform/terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/cp437.h"
#include "base/display_rate.h"
#include "platform/key_table.h"

namespace centroide {

namespace {

constexpr int kIdlePollMs = 250;    // a waiting program wakes this often to look at signals
constexpr int kEscapeDelayMs = 50;  // a lone Esc is told from an escape sequence this fast

// Signal handlers only record; the program acts on the flags between two steps.
std::atomic<int> pendingBreak{0};
std::atomic<bool> pendingResize{false};
std::atomic<bool> pendingStop{false};

// What the crash handler writes to give the terminal back; prepared before anything runs.
char crashRestore[256];
std::size_t crashRestoreLength = 0;
termios savedModes{};
bool haveSavedModes = false;

// Where the screens are drawn: the standard output when it is a terminal, else the controlling
// terminal, so that the standard output can take the kept results (centroide > risultati.txt).
int screenFd = -1;
std::FILE* screenStream = nullptr;

bool openScreen() {
    if (screenFd >= 0) return true;
    if (::isatty(STDOUT_FILENO) == 1) {
        screenFd = STDOUT_FILENO;
        screenStream = stdout;
        return true;
    }
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    std::FILE* stream = ::fdopen(fd, "w");
    if (stream == nullptr) {
        ::close(fd);
        return false;
    }
    screenFd = fd;
    screenStream = stream;
    return true;
}

extern "C" void onBreakSignal(int signalNumber) {
    int expected = 0;
    pendingBreak.compare_exchange_strong(expected, 128 + signalNumber);
}

extern "C" void onResizeSignal(int) { pendingResize = true; }

// Ctrl+Z is the program's own, not the library's: the library's handler is set aside for the
// time of every screen update, and a Ctrl+Z that comes then is thrown away. This one only notes
// it, and the program stops at the next repaint or wake-up.
extern "C" void onStopSignal(int) { pendingStop = true; }

// A terminal that has gone away reports a hang-up, or stays readable with nothing to read.
bool reportsHangUp(short revents) { return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0; }

bool terminalHungUp() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    return ::poll(&input, 1, 0) > 0 && reportsHangUp(input.revents);
}

bool readableButEmpty() {
    int waiting = 0;
    return ::ioctl(STDIN_FILENO, FIONREAD, &waiting) != 0 || waiting == 0;
}

extern "C" void onCrashSignal(int signalNumber) {
    // Only async-signal-safe calls: leave the alternate screen, restore the modes, die as before.
    if (crashRestoreLength > 0) {
        const ssize_t written = ::write(screenFd, crashRestore, crashRestoreLength);
        static_cast<void>(written);
    }
    if (haveSavedModes) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// Every signal whose default action ends the process without a core file, Ctrl+\ and the two
// resource limits included: each ends the program through the break, so that the terminal is
// given back on the way out and the status is 128 + its number, as the default would give.
std::vector<int> endingSignals() {
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGPIPE, SIGALRM, SIGTERM,   SIGUSR1, SIGUSR2,
                                SIGPOLL, SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ, SIGSTKFLT, SIGPWR};
    for (int realTime = SIGRTMIN; realTime <= SIGRTMAX; ++realTime) signals.push_back(realTime);
    return signals;
}

// The faults, and the signals whose default is a core file: the terminal is given back and
// the signal is raised again, so the process dies of it as it would have.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// What each signal did before the terminal was taken, put back when it is given back.
struct SavedDisposition {
    int signalNumber;
    struct sigaction previous;
};
std::vector<SavedDisposition> savedDispositions;

enum class Over { Default, AnyHandler };

void installHandler(int signalNumber, void (*handler)(int), Over over = Over::Default) {
    struct sigaction previous {};
    if (::sigaction(signalNumber, nullptr, &previous) != 0) return;
    // A signal ignored by whoever started the program (nohup, a background job) stays ignored;
    // one that something in the process already handles (a profiler's SIGPROF) stays its own.
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) return;
    if (over == Over::Default && ((previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL)) return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocking wait returns at once to look at the flag
    if (::sigaction(signalNumber, &action, nullptr) == 0) savedDispositions.push_back({signalNumber, previous});
}

void restoreDispositions() {
    for (const SavedDisposition& saved : savedDispositions) ::sigaction(saved.signalNumber, &saved.previous, nullptr);
    savedDispositions.clear();
    ignoreFailingWrites();
}

void appendCapability(const char* name) {
    const char* value = ::tigetstr(const_cast<char*>(name));
    if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return;
    const std::size_t length = std::strlen(value);
    if (crashRestoreLength + length >= sizeof crashRestore) return;
    std::memcpy(crashRestore + crashRestoreLength, value, length);
    crashRestoreLength += length;
}

// CGA colour numbers (blue = 1, red = 4) in ANSI order (red = 1, blue = 4).
constexpr short kAnsiColour[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN, COLOR_RED, COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

}  // namespace

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void ignoreFailingWrites() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

std::string TerminalFace::unsupportedReason() {
    // Keys come from the standard input; the screens go wherever there is a terminal to show them.
    if (::isatty(STDIN_FILENO) != 1) {
        return ::isatty(STDOUT_FILENO) == 1 ? "centroide: va avviato in un terminale (stdin non e' un terminale)"
                                            : "centroide: va avviato in un terminale (stdin e stdout non sono un terminale)";
    }
    if (!openScreen()) {
        return "centroide: stdout non e' un terminale e /dev/tty non si apre";
    }
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0') return "centroide: la variabile TERM non e' impostata";
    if (std::strcmp(::nl_langinfo(CODESET), "UTF-8") != 0) {
        return "centroide: serve una localizzazione UTF-8 (per esempio LANG=C.UTF-8)";
    }
    int status = 0;
    if (::setupterm(nullptr, screenFd, &status) != OK) {
        return std::string("centroide: terminale sconosciuto: ") + term;
    }
    const char* cup = ::tigetstr(const_cast<char*>("cup"));
    const bool canPosition = cup != nullptr && cup != reinterpret_cast<const char*>(-1);
    ::del_curterm(cur_term);
    if (!canPosition) return std::string("centroide: il terminale non sa posizionare il cursore: ") + term;
    return {};
}

TerminalFace::TerminalFace() {
    if (::tcgetattr(STDIN_FILENO, &savedModes) == 0) haveSavedModes = true;
    // Ctrl+\ among them ends the program as SIGTERM does: the terminal given back, no core file.
    for (const int ending : endingSignals()) installHandler(ending, onBreakSignal);
    installHandler(SIGWINCH, onResizeSignal);
    installHandler(SIGTSTP, onStopSignal);  // before the library starts, which then leaves SIGTSTP alone

    ::set_escdelay(kEscapeDelayMs);
    if (!openScreen() || ::newterm(nullptr, screenStream, stdin) == nullptr) return;
    started_ = true;
    crashRestoreLength = 0;
    appendCapability("sgr0");
    appendCapability("cnorm");
    appendCapability("rmkx");
    appendCapability("rmcup");
    const char* enterAlternate = ::tigetstr(const_cast<char*>("smcup"));
    alternateScreen_ = enterAlternate != nullptr && enterAlternate != reinterpret_cast<const char*>(-1);
    // Over a sanitizer's handler too: a crash must give the terminal back before anything.
    for (const int crash : kCrashSignals) installHandler(crash, onCrashSignal, Over::AnyHandler);

    ::cbreak();                  // keys arrive one by one, and Ctrl+C, Ctrl+\ and Ctrl+Z keep their signals
    ::noecho();                  // the screen model echoes what line input takes, nothing else may appear
    ::nonl();                    // Enter comes in as CR, which line input ends on, and output LF is not turned to CR LF
    ::intrflush(stdscr, FALSE);  // a break must not throw away what is waiting to be drawn
    ::keypad(stdscr, TRUE);      // arrows, Del and function keys come as key codes, not escape bytes
    ::nodelay(stdscr, TRUE);     // reads never block: the waits are done with poll
    ::curs_set(0);
    const char* noColour = std::getenv("NO_COLOR");
    colours_ = ::has_colors() && (noColour == nullptr || *noColour == '\0');
    if (colours_) {
        ::start_color();
        ::use_default_colors();
        // One pair for each foreground and background of the eight colours, made once.
        for (int foreground = 0; foreground < 8; ++foreground) {
            for (int background = 0; background < 8; ++background) {
                ::init_pair(static_cast<short>(1 + foreground * 8 + background), kAnsiColour[foreground],
                            background == 0 ? -1 : kAnsiColour[background]);
            }
        }
    }
    followResize();
}

TerminalFace::~TerminalFace() { restore(); }

void TerminalFace::restore() {
    if (!started_) {
        restoreDispositions();
        return;
    }
    started_ = false;
    crashRestoreLength = 0;
    if (!lost_ && !terminalHungUp()) {  // nothing is written to a terminal that is gone
        ::curs_set(1);
        ::endwin();
        if (haveSavedModes) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
        // Without an alternate screen the last screen stays, and the cursor is left on its
        // bottom row: what is written next starts on a line of its own below it.
        if (!alternateScreen_) {
            const ssize_t written = ::write(screenFd, "\r\n", 2);
            static_cast<void>(written);
        }
    }
    // With the terminal given back a signal may end the program as it always does; a stream
    // that breaks now only fails its writes, it does not change the status.
    restoreDispositions();
}

void TerminalFace::loseTerminal() {
    lost_ = true;
    onBreakSignal(SIGHUP);  // the same end as the hang-up signal that may never come
}

int TerminalFace::breakStatus() const { return pendingBreak.load(std::memory_order_relaxed); }

void TerminalFace::followResize() {
    winsize size{};
    if (::ioctl(screenFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        ::resize_term(size.ws_row, size.ws_col);
    }
    tooSmall_ = LINES < ScreenModel::kRows || COLS < ScreenModel::kColumns;
    needFullRedraw_ = true;
    // What the terminal shows after a resize is its own business (it may cut or rewrap the
    // rows): the next refresh clears it and writes every cell, instead of only the cells the
    // library thinks have changed.
    ::clearok(curscr, TRUE);
}

void TerminalFace::drawTooSmallNotice() {
    erase();
    const std::string size = "(ora " + std::to_string(COLS) + " x " + std::to_string(LINES) + ")";
    const std::string notice[] = {"centroide ha bisogno di almeno 80 colonne x 25 righe", size, "allargare la finestra;",
                                  "Ctrl+C termina il programma."};
    for (int row = 0; row < 4 && row < LINES; ++row) mvaddnstr(row, 0, notice[row].c_str(), COLS);
}

void TerminalFace::draw(const ScreenModel& screen) {
    if (needFullRedraw_) erase();
    for (int row = 1; row <= ScreenModel::kRows; ++row) {
        for (int column = 1; column <= ScreenModel::kColumns; ++column) {
            const Cell& cell = screen.cell(row, column);
            const int foreground = cell.foreground & 15;
            const int background = cell.background & 7;
            attr_t attributes = cell.foreground >= 16 ? A_BLINK : A_NORMAL;
            short pair = 0;
            if (foreground == 7 && background == 0) {
                // The normal colours are the terminal's own.
            } else if (foreground == 0 && background == 7) {
                attributes |= A_REVERSE;
            } else if (colours_) {
                pair = static_cast<short>(1 + (foreground & 7) * 8 + background);
                if (foreground >= 8) attributes |= A_BOLD;
            } else {
                if (background != 0) attributes |= A_REVERSE;
                if (foreground >= 8) attributes |= A_BOLD;
            }
            const wchar_t glyph[2] = {static_cast<wchar_t>(cp437Glyph(cell.code)), L'\0'};
            cchar_t shown;
            ::setcchar(&shown, glyph, attributes, pair, nullptr);
            mvadd_wch(row - 1, column - 1, &shown);
        }
    }
    needFullRedraw_ = false;
    drawnVersion_ = screen.version();
}

void TerminalFace::present(const ScreenModel& screen, bool now) {
    if (!started_ || lost_) return;
    const auto time = std::chrono::steady_clock::now();
    if (!now && time - lastPresent_ < kDisplayInterval) return;
    if (terminalHungUp()) {
        loseTerminal();
        return;
    }
    paint(screen, false);
}

void TerminalFace::followStop() {
    if (!pendingStop.exchange(false) || lost_) return;
    ::endwin();  // the shell's screen and modes while the program is stopped
    struct sigaction stopNow {
    }, ours{};
    stopNow.sa_handler = SIG_DFL;
    sigemptyset(&stopNow.sa_mask);
    ::sigaction(SIGTSTP, &stopNow, &ours);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    ::pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    ::kill(::getpid(), SIGTSTP);  // the process stops here, until SIGCONT
    ::sigaction(SIGTSTP, &ours, nullptr);
    followResize();  // the window may have changed meanwhile; every cell is drawn again
}

void TerminalFace::paint(const ScreenModel& screen, bool showCursor) {
    followStop();
    lastPresent_ = std::chrono::steady_clock::now();
    if (pendingResize.exchange(false)) followResize();
    if (tooSmall_) {
        drawTooSmallNotice();
        ::curs_set(0);
    } else {
        if (needFullRedraw_ || screen.version() != drawnVersion_) draw(screen);
        move(screen.cursorRow() - 1, screen.cursorColumn() - 1);
        ::curs_set(showCursor ? 1 : 0);  // the cursor shows only where the program waits for a key
    }
    refresh();
}

bool TerminalFace::readKey(KeyText& key, const ScreenModel& screen) {
    for (;;) {
        // Bytes, decoded here: the library's own decoder drops a whole burst at one bad byte.
        const int code = ::wgetch(stdscr);
        if (code == ERR) return false;
        std::optional<KeyText> mapped;
        if (code >= KEY_MIN) {
            if (code == KEY_RESIZE) {
                followResize();
                paint(screen, true);
                continue;
            }
            mapped = keyFromKeyCode(code);
        } else if (const std::optional<char32_t> character = utf8_.feed(static_cast<unsigned char>(code))) {
            mapped = keyFromCharacter(*character);
        }
        // While the notice asks for a larger window, keys go nowhere.
        if (mapped && !tooSmall_) {
            key = *mapped;
            return true;
        }
    }
}

KeyText TerminalFace::takeKey(const ScreenModel& screen, bool wait) {
    if (!started_ || lost_) return {};
    KeyText key;
    if (!wait) return readKey(key, screen) ? key : KeyText{};
    paint(screen, true);
    int emptyWakes = 0;
    for (;;) {
        if (readKey(key, screen)) return key;
        if (breakStatus() != 0) return {};
        if (pendingStop) paint(screen, true);
        if (pendingResize.exchange(false)) {
            followResize();
            needFullRedraw_ = true;
            paint(screen, true);
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, kIdlePollMs);
        if (ready <= 0) continue;
        // A hung-up terminal reports POLLHUP, or POLLIN for ever with no byte behind it (a read
        // that returns 0 or fails): either way it is gone, and waiting on would spin.
        const bool hungUp = reportsHangUp(input.revents);
        emptyWakes = (input.revents & POLLIN) != 0 && readableButEmpty() ? emptyWakes + 1 : 0;
        if (hungUp || emptyWakes >= 2) {
            loseTerminal();
            return {};
        }
    }
}

}  // namespace centroide
