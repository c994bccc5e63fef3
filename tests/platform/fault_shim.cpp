// Preloaded into the program by the end-to-end fault tests: it makes happen, at one exact
// moment, what a user or another program could do at any moment. Each behaviour is asked for
// by an environment variable, and happens once:
//   CENTROIDE_CHANGE_AT_END=FILE:SOURCE  when a read of FILE first finds its end, FILE is
//                                        rewritten in place with the bytes of SOURCE (a change
//                                        between two passes over it);
//   CENTROIDE_REPLACE_AT_END=FILE:SOURCE the same, but a copy of SOURCE is renamed over FILE;
//   CENTROIDE_BREAK_IN_WRITE=TEXT        a write to the standard output holding TEXT first
//                                        sends the program SIGINT (a break as the last output
//                                        is written);
//   CENTROIDE_STOP_IN_WRITE=TEXT         a write to a terminal holding TEXT first sends the
//                                        program SIGTSTP (Ctrl+Z while the screen is drawn).
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

std::atomic<bool> changed{false}, replaced{false}, broken{false}, stopped{false};

bool isNamedFile(int fd, const char* wanted) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    if (length < 0) return false;
    path[length] = '\0';
    const char* name = std::strrchr(path, '/');
    return name != nullptr && std::strcmp(name + 1, wanted) == 0;
}

using Write = ssize_t (*)(int, const void*, size_t);
Write realWrite() {
    static const auto real = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "write"));
    return real;
}

// FILE:SOURCE; the file is named by its last component, as /proc shows it.
void changeAtEnd(int fd, const char* variable, std::atomic<bool>& done, bool replace) {
    const char* asked = std::getenv(variable);
    if (asked == nullptr || done) return;
    const char* colon = std::strchr(asked, ':');
    if (colon == nullptr) return;
    char file[4096];
    std::snprintf(file, sizeof file, "%.*s", static_cast<int>(colon - asked), asked);
    const char* base = std::strrchr(file, '/');
    if (!isNamedFile(fd, base != nullptr ? base + 1 : file) || done.exchange(true)) return;
    char bytes[1 << 16];
    char copy[4200];
    std::snprintf(copy, sizeof copy, "%s.new", file);
    const int from = ::open(colon + 1, O_RDONLY);
    const int to = replace ? ::open(copy, O_WRONLY | O_CREAT | O_TRUNC, 0644) : ::open(file, O_WRONLY | O_TRUNC);
    using Read = ssize_t (*)(int, void*, size_t);
    static const auto realRead = reinterpret_cast<Read>(::dlsym(RTLD_NEXT, "read"));
    for (ssize_t got; from >= 0 && to >= 0 && (got = realRead(from, bytes, sizeof bytes)) > 0;) {
        if (realWrite()(to, bytes, static_cast<size_t>(got)) != got) break;
    }
    if (from >= 0) ::close(from);
    if (to >= 0) ::close(to);
    if (replace) ::rename(copy, file);
}

void changesAtEnd(int fd) {
    changeAtEnd(fd, "CENTROIDE_CHANGE_AT_END", changed, false);
    changeAtEnd(fd, "CENTROIDE_REPLACE_AT_END", replaced, true);
}

bool holds(const void* data, size_t size, const char* variable) {
    const char* text = std::getenv(variable);
    return text != nullptr && *text != '\0' && std::string_view(static_cast<const char*>(data), size).find(text) != std::string_view::npos;
}

void signalsBefore(int fd, const void* data, size_t size) {
    if (fd == STDOUT_FILENO && !broken && holds(data, size, "CENTROIDE_BREAK_IN_WRITE") && !broken.exchange(true)) {
        ::kill(::getpid(), SIGINT);
    }
    if (::isatty(fd) == 1 && !stopped && holds(data, size, "CENTROIDE_STOP_IN_WRITE") && !stopped.exchange(true)) {
        ::kill(::getpid(), SIGTSTP);
    }
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    using Read = ssize_t (*)(int, void*, size_t);
    static const auto realRead = reinterpret_cast<Read>(::dlsym(RTLD_NEXT, "read"));
    const ssize_t got = realRead(fd, buffer, count);
    if (got == 0 && count > 0) changesAtEnd(fd);
    return got;
}

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t at) {
    using Pread = ssize_t (*)(int, void*, size_t, off_t);
    static const auto realPread = reinterpret_cast<Pread>(::dlsym(RTLD_NEXT, "pread"));
    const ssize_t got = realPread(fd, buffer, count, at);
    if (got == 0 && count > 0) changesAtEnd(fd);
    return got;
}

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    signalsBefore(fd, data, size);
    return realWrite()(fd, data, size);
}

extern "C" size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    using Fwrite = size_t (*)(const void*, size_t, size_t, FILE*);
    static const auto realFwrite = reinterpret_cast<Fwrite>(::dlsym(RTLD_NEXT, "fwrite"));
    signalsBefore(::fileno(stream), data, size * count);
    return realFwrite(data, size, count, stream);
}
