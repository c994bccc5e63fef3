#include "platform/real_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/cp437.h"
#include "base/program_error.h"
#include "platform/reading_process.h"

namespace centroide {

bool descriptorIsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

void holdClosedDescriptor(int fd) {
    if (descriptorIsOpen(fd)) return;
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || null == fd) return;
    ::dup2(null, fd);  // dup2 does not carry O_CLOEXEC over: the held descriptor stays a plain one
    ::close(null);
}

bool sameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat first {
    }, second{};
    const auto status = [](const std::string& path, struct stat& info) {
        return path == "-" ? ::fstat(STDIN_FILENO, &info) == 0 : ::stat(path.c_str(), &info) == 0;
    };
    return status(a, first) && status(b, second) && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

namespace {

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool sameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

WriteTarget writeTarget(const std::string& path) {
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (exists) {
        // A standard stream first: /dev/stdout is a device, a pipe or a file, as the stream is.
        struct stat stream {};
        if (::fstat(STDOUT_FILENO, &stream) == 0 && sameInode(stream, existing)) return {path, refusal::kStandardOutput};
        if (::fstat(STDERR_FILENO, &stream) == 0 && sameInode(stream, existing)) return {path, refusal::kStandardError};
        if (S_ISDIR(existing.st_mode)) return {path, refusal::kFolder};
        if (S_ISFIFO(existing.st_mode)) return {path, refusal::kFifo};
        if (S_ISSOCK(existing.st_mode)) return {path, refusal::kSocket};
        if (!S_ISREG(existing.st_mode)) return {path, refusal::kDevice};
    }
    // The links followed by hand, so that the new file is made beside the file they end at and
    // renamed over it, and the links stay as they are.
    std::string at = path;
    for (int hops = 0;; ++hops) {
        struct stat link {};
        if (::lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
        if (hops == 40) return {at, ELOOP};  // the system's own bound on a chain of links
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(at.c_str(), target.data(), target.size());
        if (length < 0) return {at, errno};
        if (static_cast<std::size_t>(length) == target.size()) return {at, ENAMETOOLONG};
        target.resize(static_cast<std::size_t>(length));
        at = target.front() == '/' ? target : folderOf(at) + "/" + target;
    }
    struct stat reached {};
    if (exists && (::stat(at.c_str(), &reached) != 0 || !sameInode(reached, existing))) return {at, refusal::kUnreachable};
    return {at, 0};
}

int replaceFile(const std::string& path, std::string_view bytes) {
    const WriteTarget target = writeTarget(path);
    if (target.refused != 0) return target.refused;
    std::string temporary = folderOf(target.path) + "/.centroide-XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return errno;
    // mkstemp makes the file private; the picture gets the mode a new file would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    int failure = ::fchmod(fd, 0666 & ~mask) == 0 ? 0 : errno;
    for (std::size_t done = 0; failure == 0 && done < bytes.size();) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno != EINTR) failure = errno;
        if (wrote > 0) done += static_cast<std::size_t>(wrote);
    }
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(temporary.c_str(), target.path.c_str()) != 0) failure = errno;
    if (failure != 0) ::unlink(temporary.c_str());
    return failure;
}

namespace {

class TemporaryFile final : public ScratchFile {
public:
    explicit TemporaryFile(int fd) : fd_(fd) {}
    ~TemporaryFile() override { ::close(fd_); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int append(const unsigned char* bytes, std::size_t count) override {
        for (std::size_t done = 0; done < count;) {
            const ssize_t wrote = ::pwrite(fd_, bytes + done, count - done, static_cast<off_t>(size_ + done));
            if (wrote < 0 && errno != EINTR) return errno;
            if (wrote > 0) done += static_cast<std::size_t>(wrote);
        }
        size_ += count;
        return 0;
    }
    long readAt(std::uint64_t at, unsigned char* buffer, std::size_t capacity) override {
        for (;;) {
            const ssize_t got = ::pread(fd_, buffer, capacity, static_cast<off_t>(at));
            if (got >= 0) return got;
            if (errno != EINTR) return -errno;
        }
    }

private:
    const int fd_;
    std::uint64_t size_ = 0;
};

}  // namespace

std::string RealFileSystem::scratchFolder() const {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

std::unique_ptr<ScratchFile> RealFileSystem::makeScratch(int& systemError) {
    systemError = 0;
    const std::string folder = scratchFolder();
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string path = folder + "/.centroide-XXXXXX";
        fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(path.c_str());
    }
    if (fd < 0) {
        systemError = errno;
        return nullptr;
    }
    return std::make_unique<TemporaryFile>(fd);
}

int errorNumberFromErrno(int errnoValue) {
    switch (errnoValue) {
        case ENOENT:
            return error::kFileNotFound;
        case ENOTDIR:
            return error::kPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
            return error::kPathAccess;
        case EMFILE:
        case ENFILE:
            return error::kTooManyFiles;
        case ETXTBSY:
        case EBUSY:
        case EWOULDBLOCK:
            return error::kPermissionDenied;
        case ENXIO:
        case ENODEV:
            return error::kDeviceUnavailable;
        case ENOMEDIUM:
            return error::kDiskNotReady;
        case EIO:
        case EMEDIUMTYPE:
            return error::kDiskMedia;
        default:
            return error::kDeviceIo;
    }
}

namespace {

// Letters of either case match: ASCII and the Latin-1 letters code page 437 has in both cases.
// Names are compared a whole character at a time: a byte that is no part of a well-formed
// UTF-8 character stands for itself and never swallows the bytes after it.
std::u32string foldedCodePoints(std::string_view utf8) {
    std::u32string out;
    constexpr char32_t kRawByte = 0x110000;  // above every code point: a raw byte never equals a letter
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::size_t length = 1;
        char32_t c = lead;
        if (lead >= 0xC2 && lead <= 0xDF) {
            c = lead & 0x1F;
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            c = lead & 0x0F;
            length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            c = lead & 0x07;
            length = 4;
        } else if (lead >= 0x80) {
            c = kRawByte + lead;
        }
        bool wellFormed = i + length <= utf8.size();
        for (std::size_t k = 1; wellFormed && k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            wellFormed = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        if (!wellFormed) {
            c = kRawByte + lead;
            length = 1;
        }
        i += length;
        if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) c += 0x20;
        out.push_back(c);
    }
    return out;
}

std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

struct Resolved {
    std::string path;
    int errorNumber = 0;
};

// Walks the path a component at a time, taking each as it stands when it exists, else the
// first entry of its folder in byte order that matches it but for letter case. A component
// that nothing matches is a missing file (the last) or a missing folder (any other). Where a
// folder cannot be looked into, the rest stays as typed, so that opening it fails exactly as
// opening the typed name in its right case would.
Resolved resolveIgnoringCase(const std::string& path) {
    std::vector<std::string> components;
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start) components.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    std::string resolved = path.front() == '/' ? "/" : "";
    for (std::size_t i = 0; i < components.size(); ++i) {
        const std::string& component = components[i];
        struct stat info {};
        if (component == "." || component == ".." || ::lstat(joined(resolved, component).c_str(), &info) == 0) {
            resolved = joined(resolved, component);
            continue;
        }
        DIR* dir = errno == ENOENT ? ::opendir(resolved.empty() ? "." : resolved.c_str()) : nullptr;
        if (dir == nullptr) {
            for (std::size_t rest = i; rest < components.size(); ++rest) resolved = joined(resolved, components[rest]);
            return {resolved, 0};
        }
        const std::u32string wanted = foldedCodePoints(component);
        std::optional<std::string> match;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (foldedCodePoints(name) == wanted && (!match || name < *match)) match = name;
        }
        ::closedir(dir);
        if (!match) return {"", i + 1 == components.size() ? error::kFileNotFound : error::kPathNotFound};
        resolved = joined(resolved, *match);
    }
    return {resolved, 0};
}

/// A local regular file whose bytes the reading threads also read each at its own offset;
/// the passes read it through the source it was opened as.
class FileReadAtOffsets final : public ByteSource {
public:
    FileReadAtOffsets(std::unique_ptr<ByteSource> source, int fd, std::uint64_t size) : source_(std::move(source)), fd_(fd), size_(size) {}
    long read(unsigned char* buffer, std::size_t capacity) override { return source_->read(buffer, capacity); }
    int rewind() override { return source_->rewind(); }
    bool changed() const override { return source_->changed(); }
    std::optional<std::uint64_t> sizeForReadAt() const override { return size_; }
    long readAt(std::uint64_t at, unsigned char* buffer, std::size_t capacity) override {
        if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
        for (;;) {
            const ssize_t got = ::pread(fd_, buffer, capacity, static_cast<off_t>(at));
            if (got >= 0) return got;
            // A local file's read waits on nothing a signal would end: it is simply asked again.
            if (errno != EINTR) return -errorNumberFromErrno(errno);
        }
    }

private:
    const std::unique_ptr<ByteSource> source_;  // owns the descriptor
    const int fd_;
    const std::uint64_t size_;
};

int openReadOnly(const std::string& path) {
    // O_NONBLOCK keeps a FIFO from hanging the open; only regular files are read.
    return ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

OpenResult RealFileSystem::openForReading(std::string_view name) {
    if (const int bad = badNameError(name)) return {nullptr, bad};
    const std::string path = cp437ToUtf8(name);

    int fd = openReadOnly(path);
    if (fd < 0 && errno == ENOENT) {
        const Resolved resolved = resolveIgnoringCase(path);
        if (resolved.errorNumber != 0) return {nullptr, resolved.errorNumber};
        fd = openReadOnly(resolved.path);
    }
    if (fd < 0) return {nullptr, errorNumberFromErrno(errno)};

    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {nullptr, error::kPathAccess};  // a folder or a device is no point file
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return {makeDescriptorSource(fd), 0};
}

OpenResult RealFileSystem::openExactly(std::string_view path) {
    if (path.empty()) return {nullptr, error::kBadFileName};
    const int fd = ::open(std::string(path).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int reason = errno;
        // The system refuses the name itself: it is not the name of some other file.
        return {nullptr, reason == ENAMETOOLONG ? error::kBadFileName : errorNumberFromErrno(reason), reason};
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int reason = errno;
        ::close(fd);
        return {nullptr, error::kPathAccess, S_ISDIR(info.st_mode) ? EISDIR : reason};
    }
    std::unique_ptr<ByteSource> source = makeDescriptorSource(fd);
    if (S_ISREG(info.st_mode) && readsWaitOnlyOnTheDevice(fd)) {
        source = std::make_unique<FileReadAtOffsets>(std::move(source), fd, static_cast<std::uint64_t>(info.st_size));
    }
    return {std::move(source), 0, 0, !S_ISREG(info.st_mode)};
}

}  // namespace centroide
