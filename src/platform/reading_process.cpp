#include "platform/reading_process.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <vector>

#include "base/display_rate.h"
#include "platform/real_file_system.h"

namespace centroide {

namespace {

// Large enough that the hand-over through the pipe costs nothing against the read itself.
constexpr std::size_t kBlockSize = 64 * 1024;
constexpr int kWaitMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kDisplayInterval).count());

long failedRead(int errnoValue) { return errnoValue == EINTR ? ByteSource::kInterrupted : -errorNumberFromErrno(errnoValue); }

/// Readable within the display interval; false when the caller should look at the break first.
bool readableSoon(int fd) {
    pollfd wanted{fd, POLLIN, 0};
    return ::poll(&wanted, 1, kWaitMs) > 0;
}

/// The size and the modification time of a regular file as it was opened: a write changes
/// them. (Not the change time, which a rename over the file's name changes too, though that
/// leaves the open file as it was.)
bool sameBytes(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

/// A regular file, which the passes read from its start each: what it was when it was opened.
class RegularFile : public ByteSource {
public:
    RegularFile(int fd, const struct stat& opened) : fd_(fd), opened_(opened) {}
    ~RegularFile() override { ::close(fd_); }
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool changed() const override {
        struct stat now {};
        return ::fstat(fd_, &now) != 0 || !sameBytes(now, opened_);
    }

protected:
    const int fd_;

private:
    const struct stat opened_;
};

/// A local disk's regular file, read where the reads are asked for.
class LocalFile final : public RegularFile {
public:
    using RegularFile::RegularFile;
    long read(unsigned char* buffer, std::size_t capacity) override {
        const ssize_t got = ::pread(fd_, buffer, capacity, at_);
        if (got < 0) return failedRead(errno);
        at_ += got;
        return got;
    }
    int rewind() override {
        if (changed()) return error::kFileChanged;
        at_ = 0;
        return 0;
    }

private:
    off_t at_ = 0;
};

/// A pipe, a terminal, a socket, a device: its bytes come once, when they come.
class StreamFile final : public ByteSource {
public:
    explicit StreamFile(int fd) : fd_(fd) {}
    ~StreamFile() override { ::close(fd_); }
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;

    long read(unsigned char* buffer, std::size_t capacity) override {
        if (!readableSoon(fd_)) return kInterrupted;
        const ssize_t got = ::read(fd_, buffer, capacity);
        return got >= 0 ? got : failedRead(errno);
    }

private:
    const int fd_;
};

// The reader process: the file's bytes from its start into `data`, then into `status` 0 or
// the errno of the read that failed. Only calls that a signal handler may make: the program
// may have had other threads, whose locks the copy of its memory holds.
[[noreturn]] void readIntoPipe(unsigned char* block) {
    constexpr int kFile = 0, kData = 1, kStatus = 2;
    off_t at = 0;
    int failure = 0;
    for (;;) {
        const ssize_t got = ::pread(kFile, block, kBlockSize, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failure = errno;
        if (got <= 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t wrote = ::write(kData, block + done, static_cast<std::size_t>(got - done));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote < 0) ::_exit(0);  // the program no longer reads: it has ended, or passed on
            done += wrote;
        }
        at += got;
    }
    const ssize_t told = ::write(kStatus, &failure, sizeof failure);
    static_cast<void>(told);
    ::_exit(0);
}

/// A file whose reads may wait past every signal, read in a process of its own.
class ProcessFile final : public RegularFile {
public:
    ProcessFile(int fd, const struct stat& opened) : RegularFile(fd, opened), block_(kBlockSize) {}
    ~ProcessFile() override { stop(); }
    ProcessFile(const ProcessFile&) = delete;
    ProcessFile& operator=(const ProcessFile&) = delete;

    /// Starts the reader at the start of the file; without a process to spare, the reads are
    /// made where they are asked for.
    void start() {
        int data[2], status[2];
        if (::pipe2(data, O_CLOEXEC) != 0) return;
        if (::pipe2(status, O_CLOEXEC) != 0) {
            ::close(data[0]);
            ::close(data[1]);
            return;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            // The reader is the child's child: nothing waits for it, and it outlives the program
            // only while a read holds it. It keeps the file and its two pipes as 0, 1 and 2, and
            // no other descriptor, so that no pipe the program writes stays open for its reader.
            if (::fork() != 0) ::_exit(0);
            sigset_t all;
            sigfillset(&all);
            ::sigprocmask(SIG_SETMASK, &all, nullptr);  // a break or a stop is the program's, not the reader's
            const int file = ::fcntl(fd_, F_DUPFD, 3), into = ::fcntl(data[1], F_DUPFD, 3), told = ::fcntl(status[1], F_DUPFD, 3);
            if (file < 0 || into < 0 || told < 0 || ::dup2(file, 0) < 0 || ::dup2(into, 1) < 0 || ::dup2(told, 2) < 0) ::_exit(0);
            ::close_range(3, ~0u, 0);
            readIntoPipe(block_.data());
        }
        ::close(data[1]);
        ::close(status[1]);
        if (child < 0) {
            ::close(data[0]);
            ::close(status[0]);
            return;
        }
        int ignored = 0;
        while (::waitpid(child, &ignored, 0) < 0 && errno == EINTR) {}
        data_ = data[0];
        status_ = status[0];
        end_.reset();
    }

    long read(unsigned char* buffer, std::size_t capacity) override {
        if (data_ < 0) {  // no process could be had: read where asked
            const ssize_t got = ::pread(fd_, buffer, capacity, at_);
            if (got < 0) return failedRead(errno);
            at_ += got;
            return got;
        }
        if (end_) return *end_;
        if (!readableSoon(data_)) return kInterrupted;
        const ssize_t got = ::read(data_, buffer, capacity);
        if (got > 0) return got;
        if (got < 0) return failedRead(errno);
        // The reader has ended: it said how before its end closed the pipe, or it was killed.
        int failure = EIO;
        if (::read(status_, &failure, sizeof failure) != static_cast<ssize_t>(sizeof failure)) failure = EIO;
        end_ = failure == 0 ? 0 : -errorNumberFromErrno(failure);
        return *end_;
    }

    int rewind() override {
        if (changed()) return error::kFileChanged;
        stop();  // the reader in hand ends at its next write
        at_ = 0;
        start();
        return 0;
    }

private:
    void stop() {
        if (data_ >= 0) ::close(data_);
        if (status_ >= 0) ::close(status_);
        data_ = status_ = -1;
    }

    std::vector<unsigned char> block_;  // made before the fork: the reader allocates nothing
    int data_ = -1, status_ = -1;
    off_t at_ = 0;  // read where asked: without a process
    std::optional<long> end_;
};

}  // namespace

// A process for these reads would cost more than the read: a report of a thousand small files
// reads three thousand times.
bool readsWaitOnlyOnTheDevice(int fd) {
    struct statfs where {};
    if (::fstatfs(fd, &where) != 0) return false;
    switch (static_cast<unsigned long>(where.f_type)) {
        case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case RAMFS_MAGIC:
        case OVERLAYFS_SUPER_MAGIC:
            return true;
        default:
            return false;
    }
}

std::unique_ptr<ByteSource> makeDescriptorSource(int fd) {
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || (!S_ISREG(opened.st_mode) && !S_ISBLK(opened.st_mode))) {
        return std::make_unique<StreamFile>(fd);
    }
    if (S_ISREG(opened.st_mode) && readsWaitOnlyOnTheDevice(fd)) return std::make_unique<LocalFile>(fd, opened);
    auto file = std::make_unique<ProcessFile>(fd, opened);
    file->start();
    return file;
}

}  // namespace centroide
