#pragma once
// A stream (the standard input, a pipe, a process substitution) read once by passes that each
// read it from the start: the first pass to get somewhere reads the stream itself, and its bytes
// are kept in a scratch file (in TMPDIR) for the passes after it.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "console/file_system.h"

namespace centroide {

/// Only the first `kept` bytes are kept: more than the later passes of a file that passed the
/// first can use (a header and 1000 lines of at most 32750 characters), so that a long stream,
/// which fails in the first pass as a file does, costs no more than a file.
class Spool {
public:
    static constexpr std::uint64_t kKept = 40u << 20;

    Spool(std::unique_ptr<ByteSource> source, FileSystem& scratchFrom, std::uint64_t kept = kKept)
        : source_(std::move(source)), scratchFrom_(scratchFrom), kept_(kept) {}

    /// The errno of a kept copy that could not be made or written, 0 while none.
    int keepingFailure() const { return keepingFailure_; }
    /// Every byte read so far is kept: a reading from the start gets the stream whole.
    bool keptWhole() const { return keepingFailure_ == 0 && keptSize_ == consumed_; }
    /// The reading from here on is the last: what it reads beyond the kept bytes is not kept.
    void keepNoMore() { keepMore_ = false; }

    /// The bytes at `at`: kept ones, or the stream's next ones when `at` is where it stands; 0
    /// (the end) for bytes read and not kept. A negative error number as ByteSource::read gives.
    long readAt(std::uint64_t at, unsigned char* buffer, std::size_t capacity);

private:
    std::unique_ptr<ByteSource> source_;
    FileSystem& scratchFrom_;
    std::uint64_t kept_;
    std::unique_ptr<ScratchFile> copy_;
    int keepingFailure_ = 0;
    std::uint64_t keptSize_ = 0, consumed_ = 0;
    bool ended_ = false;
    bool keepMore_ = true;
};

/// One pass's reading of a spool, from its start.
class SpoolSource final : public ByteSource {
public:
    explicit SpoolSource(std::shared_ptr<Spool> spool) : spool_(std::move(spool)) {}
    long read(unsigned char* buffer, std::size_t capacity) override {
        const long got = spool_->readAt(at_, buffer, capacity);
        if (got > 0) at_ += static_cast<std::uint64_t>(got);
        return got;
    }
    int rewind() override {
        at_ = 0;
        return 0;
    }

private:
    std::shared_ptr<Spool> spool_;
    std::uint64_t at_ = 0;
};

}  // namespace centroide
