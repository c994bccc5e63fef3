#include "platform/reading_thread.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/display_rate.h"
#include "platform/real_file_system.h"

namespace centroide {

namespace {

// Large enough that the hand-over between the threads costs nothing against the read itself,
// small enough that reading one block ahead wastes nothing that matters.
constexpr std::size_t kBlockSize = 64 * 1024;

long readNow(int fd, unsigned char* buffer, std::size_t capacity) {
    const ssize_t got = ::read(fd, buffer, capacity);
    if (got >= 0) return got;
    return errno == EINTR ? ByteSource::kInterrupted : -errorNumberFromErrno(errno);
}

/// What the reading thread and the source share. The last of the two to let go closes the
/// file, so that a descriptor is never closed under a read in hand.
struct Reading {
    explicit Reading(int descriptor) : fd(descriptor), ahead(kBlockSize) {}
    ~Reading() { ::close(fd); }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    std::mutex mutex;
    std::condition_variable changed;
    const int fd;
    std::vector<unsigned char> ahead;  // the block the thread reads into
    bool wanted = false;  // the source asked for the next block
    bool ready = false;  // the block is read; `result` says how it went
    long result = 0;
    bool closed = false;  // the source is gone: the thread ends after the read in hand
};

// Reads a block ahead of the source until the end of the file or a failure, after which
// nothing is left that could hang: the thread ends, and the source reads on its own.
void readBlocks(std::shared_ptr<Reading> reading) {
    std::unique_lock lock(reading->mutex);
    for (;;) {
        reading->changed.wait(lock, [&] { return reading->wanted || reading->closed; });
        if (reading->closed) return;
        reading->wanted = false;
        lock.unlock();
        long got;
        do {
            got = readNow(reading->fd, reading->ahead.data(), reading->ahead.size());
        } while (got == ByteSource::kInterrupted);
        lock.lock();
        reading->result = got;
        reading->ready = true;
        reading->changed.notify_all();
        if (got <= 0) return;
    }
}

class ThreadedSource final : public ByteSource {
public:
    /// Without a thread (none is needed, or none could be started) the reads are made where
    /// they are asked for.
    ThreadedSource(std::shared_ptr<Reading> reading, bool threaded)
        : reading_(std::move(reading)), current_(threaded ? kBlockSize : 0), threadDone_(!threaded) {
        if (!threaded) return;
        const std::lock_guard lock(reading_->mutex);
        reading_->wanted = true;  // the first block is on its way before the first read
        reading_->changed.notify_all();
    }
    ~ThreadedSource() override {
        const std::lock_guard lock(reading_->mutex);
        reading_->closed = true;
        reading_->changed.notify_all();
    }
    ThreadedSource(const ThreadedSource&) = delete;
    ThreadedSource& operator=(const ThreadedSource&) = delete;

    long read(unsigned char* buffer, std::size_t capacity) override {
        if (position_ == length_) {
            if (threadDone_) return readNow(reading_->fd, buffer, capacity);
            std::unique_lock lock(reading_->mutex);
            if (!reading_->changed.wait_for(lock, kDisplayInterval, [&] { return reading_->ready; })) {
                return kInterrupted;  // still reading: the caller looks at the break, then asks again
            }
            reading_->ready = false;
            const long got = reading_->result;
            if (got <= 0) {
                threadDone_ = true;
                return got;
            }
            std::swap(current_, reading_->ahead);
            position_ = 0;
            length_ = static_cast<std::size_t>(got);
            reading_->wanted = true;  // the next block is read while this one is taken
            reading_->changed.notify_all();
        }
        const std::size_t taken = std::min(capacity, length_ - position_);
        std::memcpy(buffer, current_.data() + position_, taken);
        position_ += taken;
        return static_cast<long>(taken);
    }

private:
    std::shared_ptr<Reading> reading_;
    std::vector<unsigned char> current_;  // the block the caller is given bytes from
    std::size_t position_ = 0;
    std::size_t length_ = 0;
    bool threadDone_;  // the thread met the end or a failure and has ended, or never was
};

/// A regular file of a local disk's or of memory's file system: its reads wait on nothing but
/// the device, and a thread for them would cost more than the read (a report of a thousand
/// small files opens three thousand). A pipe, a device, FUSE, NFS, SMB and any file system not
/// named here may hold a read past every signal.
bool readsPromptly(int fd) {
    struct stat file{};
    struct statfs where{};
    if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || ::fstatfs(fd, &where) != 0) return false;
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

}  // namespace

std::unique_ptr<ByteSource> makeDescriptorSource(int fd) {
    auto reading = std::make_shared<Reading>(fd);
    if (readsPromptly(fd)) return std::make_unique<ThreadedSource>(std::move(reading), false);
    // The thread inherits the mask it is started under: with every signal blocked there, each
    // one goes to a thread that acts on it.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    bool started = true;
    try {
        std::thread(readBlocks, reading).detach();
    } catch (const std::system_error&) {
        started = false;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return std::make_unique<ThreadedSource>(std::move(reading), started);
}

}  // namespace centroide
