#pragma once
// Point files as named byte strings in memory: tests and fuzzing need no files on disk.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "console/file_system.h"

namespace centroide {

/// Named byte strings; a name can also be given an open error.
class MemoryFileSystem final : public FileSystem {
public:
    /// A file of that name, new: files opened before under the name keep what they had.
    void add(std::string name, std::string bytes) {
        versions_[name] = std::make_shared<int>(0);
        files_[std::move(name)] = std::move(bytes);
    }
    /// The file's bytes written over in place: files opened before under the name see the change
    /// (error 54 when they go back to their start).
    void rewrite(const std::string& name, std::string bytes) {
        files_[name] = std::move(bytes);
        ++*versions_.at(name);
    }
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
    /// The bytes read from every file so far.
    std::size_t bytesRead() const { return *bytesRead_; }

    OpenResult openForReading(std::string_view name) override;
    /// The name as it is: no name rule, only an exact match.
    OpenResult openExactly(std::string_view path) override;

private:
    std::map<std::string, std::string, std::less<>> files_;
    std::map<std::string, std::shared_ptr<int>, std::less<>> versions_;
    std::map<std::string, int, std::less<>> failures_;
    std::size_t readLimit_ = 0;
    int interruptions_ = 0;
    std::shared_ptr<std::function<void()>> onInterrupt_;
    int openCount_ = 0;
    std::shared_ptr<int> live_ = std::make_shared<int>(0);
    std::shared_ptr<std::size_t> bytesRead_ = std::make_shared<std::size_t>(0);
};

}  // namespace centroide
