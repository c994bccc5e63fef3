#include "console/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "console/cp437.h"
#include "console/program_error.h"

namespace centroide {

int badNameError(std::string_view name) {
    if (name.empty() || name.find_first_of("*?") != std::string_view::npos) return error::kBadFileName;
    if (name.find('\0') != std::string_view::npos) return error::kBadFileName;
    return 0;
}

int errorNumberFromErrno(int errnoValue) {
    switch (errnoValue) {
        case ENOENT: return error::kFileNotFound;
        case ENOTDIR: return error::kPathNotFound;
        case EACCES: case EPERM: case EISDIR: return error::kPathAccess;
        case EMFILE: case ENFILE: return error::kTooManyFiles;
        case ETXTBSY: case EBUSY: case EWOULDBLOCK: return error::kPermissionDenied;
        case ENXIO: case ENODEV: return error::kDeviceUnavailable;
        case ENOMEDIUM: return error::kDiskNotReady;
        case EIO: case EMEDIUMTYPE: return error::kDiskMedia;
        default: return error::kDeviceIo;
    }
}

namespace {

class DescriptorSource final : public ByteSource {
public:
    explicit DescriptorSource(int fd) : fd_(fd) {}
    ~DescriptorSource() override { ::close(fd_); }
    DescriptorSource(const DescriptorSource&) = delete;
    DescriptorSource& operator=(const DescriptorSource&) = delete;

    long read(unsigned char* buffer, std::size_t capacity) override {
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, capacity);
            if (got >= 0) return got;
            if (errno != EINTR) return -errorNumberFromErrno(errno);
        }
    }

private:
    int fd_;
};

// Letters of either case match: ASCII and the Latin-1 letters code page 437 has in both cases.
std::u32string foldedCodePoints(std::string_view utf8) {
    std::u32string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        char32_t c = lead;
        std::size_t length = 1;
        if (lead >= 0xC0 && lead < 0xE0) { c = lead & 0x1F; length = 2; }
        else if (lead >= 0xE0 && lead < 0xF0) { c = lead & 0x0F; length = 3; }
        else if (lead >= 0xF0 && lead < 0xF8) { c = lead & 0x07; length = 4; }
        if (i + length > utf8.size()) length = 1, c = lead;
        for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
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

// The entry of `folder` that matches `component` exactly, else the first in byte order that
// matches it but for letter case.
std::optional<std::string> matchEntry(const std::string& folder, const std::string& component) {
    struct stat info{};
    if (::lstat(joined(folder, component).c_str(), &info) == 0) return component;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return std::nullopt;
    const std::u32string wanted = foldedCodePoints(component);
    std::vector<std::string> matches;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (foldedCodePoints(name) == wanted) matches.push_back(name);
    }
    ::closedir(dir);
    if (matches.empty()) return std::nullopt;
    return *std::min_element(matches.begin(), matches.end());
}

struct Resolved {
    std::string path;
    int errorNumber = 0;
};

// Walks the path a component at a time, matching each without regard to letter case.
Resolved resolveIgnoringCase(const std::string& path) {
    std::string resolved = path.front() == '/' ? "/" : "";
    std::vector<std::string> components;
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start) components.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    for (std::size_t i = 0; i < components.size(); ++i) {
        const std::string& component = components[i];
        std::string step = component;
        if (component != "." && component != "..") {
            const auto match = matchEntry(resolved, component);
            if (!match) return {"", i + 1 == components.size() ? error::kFileNotFound : error::kPathNotFound};
            step = *match;
        }
        resolved = joined(resolved, step);
    }
    return {resolved, 0};
}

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

    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {nullptr, error::kPathAccess};  // a folder or a device is no point file
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return {std::make_unique<DescriptorSource>(fd), 0};
}

namespace {

class MemorySource final : public ByteSource {
public:
    MemorySource(std::string bytes, std::size_t limit, std::shared_ptr<int> live)
        : bytes_(std::move(bytes)), limit_(limit), live_(std::move(live)) { ++*live_; }
    ~MemorySource() override { --*live_; }
    MemorySource(const MemorySource&) = delete;
    MemorySource& operator=(const MemorySource&) = delete;

    long read(unsigned char* buffer, std::size_t capacity) override {
        std::size_t n = std::min(capacity, bytes_.size() - at_);
        if (limit_ != 0) n = std::min(n, limit_);
        std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        return static_cast<long>(n);
    }

private:
    std::string bytes_;
    std::size_t at_ = 0;
    std::size_t limit_;
    std::shared_ptr<int> live_;
};

}  // namespace

OpenResult MemoryFileSystem::openForReading(std::string_view name) {
    ++openCount_;
    if (const int bad = badNameError(name)) return {nullptr, bad};
    if (const auto failure = failures_.find(name); failure != failures_.end()) return {nullptr, failure->second};
    const auto file = files_.find(name);
    if (file == files_.end()) return {nullptr, error::kFileNotFound};
    return {std::make_unique<MemorySource>(file->second, readLimit_, live_), 0};
}

}  // namespace centroide
