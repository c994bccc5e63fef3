// Preloaded into the program by the end-to-end tests: a file named lento.csv is on a FUSE
// file system (as fstatfs tells it), and every read of it (read or pread) first sleeps through every signal
// for a few seconds, as a read on a FUSE file system that does not honour interruption does.
#include <dlfcn.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kBlockedSeconds = 5;

bool isSlowFile(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    if (length < 0) return false;
    path[length] = '\0';
    const char* name = std::strrchr(path, '/');
    return name != nullptr && std::strcmp(name + 1, "lento.csv") == 0;
}

void sleepThroughSignals() {
    timespec until{};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += kBlockedSeconds;
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {}
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    using Read = ssize_t (*)(int, void*, size_t);
    static const auto realRead = reinterpret_cast<Read>(::dlsym(RTLD_NEXT, "read"));
    if (isSlowFile(fd)) sleepThroughSignals();
    return realRead(fd, buffer, count);
}

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t at) {
    using Pread = ssize_t (*)(int, void*, size_t, off_t);
    static const auto realPread = reinterpret_cast<Pread>(::dlsym(RTLD_NEXT, "pread"));
    if (isSlowFile(fd)) sleepThroughSignals();
    return realPread(fd, buffer, count, at);
}

extern "C" int fstatfs(int fd, struct statfs* info) {
    using Fstatfs = int (*)(int, struct statfs*);
    static const auto realFstatfs = reinterpret_cast<Fstatfs>(::dlsym(RTLD_NEXT, "fstatfs"));
    const int result = realFstatfs(fd, info);
    if (result == 0 && isSlowFile(fd)) info->f_type = FUSE_SUPER_MAGIC;
    return result;
}
