/*
 * Opens named byte strings as sources that can be read in short pieces, interrupted or refused.
 * Each source reads its own copy of the bytes taken at opening, but shares counters with the file
 * system: sources alive, bytes read, and a version per name. A later overwrite thus leaves the
 * data being read untouched and shows up through the version alone.
 */
#include "support/memory_file_system.h"

#include <algorithm>
#include <cstring>

#include "base/program_error.h"

namespace centroide {

namespace {

class MemorySource final : public ByteSource {
public:
    MemorySource(std::string bytes, std::size_t limit, int interruptions, std::shared_ptr<std::function<void()>> onInterrupt,
                 std::shared_ptr<int> live, std::shared_ptr<std::size_t> bytesRead, std::shared_ptr<int> version)
        : bytes_(std::move(bytes)),
          limit_(limit),
          interruptions_(interruptions),
          onInterrupt_(std::move(onInterrupt)),
          live_(std::move(live)),
          bytesRead_(std::move(bytesRead)),
          version_(std::move(version)),
          opened_(*version_) {
        ++*live_;
    }
    ~MemorySource() override { --*live_; }
    // A copy would skip the increment above, yet its destructor would still lower the live count.
    MemorySource(const MemorySource&) = delete;
    MemorySource& operator=(const MemorySource&) = delete;

    long read(unsigned char* buffer, std::size_t capacity) override {
        // With two interruptions set, calls one and two return kInterrupted, call three delivers
        // bytes and resets the count, and call four is interrupted again.
        if (interrupted_ < interruptions_) {
            ++interrupted_;
            if (onInterrupt_ && *onInterrupt_) (*onInterrupt_)();
            return kInterrupted;
        }
        interrupted_ = 0;
        // At the end this gives 0. Ten bytes under a limit of 4 arrive as 4, 4, 2, then 0; a limit
        // of 0 means no limit.
        std::size_t n = std::min(capacity, bytes_.size() - at_);
        if (limit_ != 0) n = std::min(n, limit_);
        std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        *bytesRead_ += n;
        return static_cast<long>(n);
    }
    int rewind() override {
        // A refused rewind leaves the position alone, so reading can go on through the old copy.
        if (changed()) return error::kFileChanged;
        at_ = 0;
        return 0;
    }
    bool changed() const override { return *version_ != opened_; }

private:
    std::string bytes_;
    std::size_t at_ = 0;
    std::size_t limit_;
    int interruptions_;
    int interrupted_ = 0;
    std::shared_ptr<std::function<void()>> onInterrupt_;
    std::shared_ptr<int> live_;
    std::shared_ptr<std::size_t> bytesRead_;
    std::shared_ptr<int> version_;
    // Must stay declared after version_, because its initializer reads the counter through that
    // member.
    int opened_;
};

}  // namespace

OpenResult MemoryFileSystem::openForReading(std::string_view name) {
    ++openCount_;
    if (const int bad = badNameError(name)) return {nullptr, bad};
    // Checked before the lookup, so a set failure applies whether or not the file exists.
    if (const auto failure = failures_.find(name); failure != failures_.end()) return {nullptr, failure->second};
    const auto file = files_.find(name);
    if (file == files_.end()) return {nullptr, error::kFileNotFound};
    return {std::make_unique<MemorySource>(file->second, readLimit_, interruptions_, onInterrupt_, live_, bytesRead_,
                                           versions_.find(file->first)->second),
            0};
}

OpenResult MemoryFileSystem::openExactly(std::string_view path) {
    ++openCount_;
    if (path.empty()) return {nullptr, error::kBadFileName};
    if (const auto failure = failures_.find(path); failure != failures_.end()) return {nullptr, failure->second};
    const auto file = files_.find(path);
    if (file == files_.end()) return {nullptr, error::kFileNotFound};
    return {std::make_unique<MemorySource>(file->second, readLimit_, interruptions_, onInterrupt_, live_, bytesRead_,
                                           versions_.find(file->first)->second),
            0};
}

}  // namespace centroide
