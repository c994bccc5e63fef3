#pragma once
// The file system behind the point file: a real one and an in-memory one for tests.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace centroide {

/// An open file, read from its start.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    /// A read woken by a signal before it got anything: try again once the break is looked at.
    static constexpr long kInterrupted = -1'000'000;
    /// Up to `capacity` bytes; 0 at the end; kInterrupted; else minus an error number.
    virtual long read(unsigned char* buffer, std::size_t capacity) = 0;
};

struct OpenResult {
    std::unique_ptr<ByteSource> source;  // null when the open failed
    int errorNumber = 0;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    /// Opens read-only the file the user named (code page 437 text).
    virtual OpenResult openForReading(std::string_view name) = 0;
};

/// The platform's files, opened read-only; letter case in names does not matter.
class RealFileSystem final : public FileSystem {
public:
    OpenResult openForReading(std::string_view name) override;
};

/// Named byte strings, for tests and fuzzing; a name can also be given an open error.
class MemoryFileSystem final : public FileSystem {
public:
    void add(std::string name, std::string bytes) { files_[std::move(name)] = std::move(bytes); }
    void remove(const std::string& name) { files_.erase(name); }
    void failOpen(std::string name, int errorNumber) { failures_[std::move(name)] = errorNumber; }
    /// Bytes read per read call at most, to exercise buffer refills.
    void limitReads(std::size_t bytes) { readLimit_ = bytes; }
    /// Every read of every file is first interrupted this many times, as a blocked read woken
    /// by a signal is; `onInterrupt` is that signal's doing.
    void interruptReads(int times, std::function<void()> onInterrupt = {}) {
        interruptions_ = times;
        onInterrupt_ = std::make_shared<std::function<void()>>(std::move(onInterrupt));
    }
    int openCount() const { return openCount_; }
    int liveSources() const { return *live_; }

    OpenResult openForReading(std::string_view name) override;

private:
    std::map<std::string, std::string, std::less<>> files_;
    std::map<std::string, int, std::less<>> failures_;
    std::size_t readLimit_ = 0;
    int interruptions_ = 0;
    std::shared_ptr<std::function<void()>> onInterrupt_;
    int openCount_ = 0;
    std::shared_ptr<int> live_ = std::make_shared<int>(0);
};

/// The error number for a name that cannot name a file at all (empty, * or ?), else 0.
int badNameError(std::string_view name);
/// The error number of a failed open or read, from errno.
int errorNumberFromErrno(int errnoValue);

}  // namespace centroide
