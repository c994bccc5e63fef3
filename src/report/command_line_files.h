#pragma once
// The files of the command line as the report's readers open them: exactly as named, "-" the
// standard input, and a stream read once, through a spool, by the point-file passes that each
// read it from its start.

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "console/file_system.h"
#include "report/spool.h"

namespace centroide {

/// The standard input as a byte source.
class InputSource final : public ByteSource {
public:
    explicit InputSource(std::FILE* in) : in_(in) {}
    long read(unsigned char* buffer, std::size_t capacity) override {
        errno = 0;
        const std::size_t got = std::fread(buffer, 1, capacity, in_);
        if (got > 0 || !std::ferror(in_)) return static_cast<long>(got);
        std::clearerr(in_);
        return errno == EINTR ? kInterrupted : -error::kDeviceIo;
    }

private:
    std::FILE* in_;
};

/// A file the point-file passes read, shared with a reading of the same open file after them.
class SharedSource final : public ByteSource {
public:
    explicit SharedSource(std::shared_ptr<ByteSource> source) : source_(std::move(source)) {}
    long read(unsigned char* buffer, std::size_t capacity) override { return source_->read(buffer, capacity); }
    int rewind() override { return source_->rewind(); }
    bool changed() const override { return source_->changed(); }

private:
    std::shared_ptr<ByteSource> source_;
};

/// The files of the command line for a reading of one pass (a field file): opened exactly as
/// named, "-" the standard input; a stream is read as it comes and kept nowhere.
class SinglePassFiles final : public FileSystem {
public:
    SinglePassFiles(FileSystem& files, std::FILE* in) : files_(files), in_(in) {}
    OpenResult openForReading(std::string_view path) override { return openExactly(path); }
    OpenResult openExactly(std::string_view path) override {
        if (path == "-") return {std::make_unique<InputSource>(in_), 0, 0, true};
        return files_.openExactly(path);
    }
    std::unique_ptr<ScratchFile> makeScratch(int& systemError) override { return files_.makeScratch(systemError); }
    std::string scratchFolder() const override { return files_.scratchFolder(); }

private:
    FileSystem& files_;
    std::FILE* in_;
};

/// The files of the command line for the point-file passes: whatever name a stage opens, it
/// gets the file being analysed, opened exactly as the command line names it. "-" (the
/// standard input) and any file that is a stream (a pipe, /dev/stdin, <(...)) are read once,
/// through a spool.
class CommandLineFiles final : public FileSystem {
public:
    CommandLineFiles(FileSystem& files, std::FILE* in) : files_(files, in), scratchFrom_(files) {}
    void select(std::string path) {
        path_ = std::move(path);
        systemError_ = 0;
        opened_.reset();
    }
    /// The system's reason for the last failed open, 0 when there was none.
    int systemError() const { return systemError_; }
    /// The selected file is read no more: closed, unless a pass still holds it.
    void release() { opened_.reset(); }
    /// The errno of the selected stream's kept copy that could not be written, 0 when none.
    int keepingFailure() const {
        const auto spool = spools_.find(path_);
        return spool == spools_.end() ? 0 : spool->second->keepingFailure();
    }
    std::string scratchFolder() const override { return scratchFrom_.scratchFolder(); }

    /// The selected file once more from its start, for a reading after the passes: the file
    /// they opened (error 54 when its bytes have changed since), or the stream's kept bytes and
    /// the rest of it (no source and no error number when more was read than kept).
    OpenResult again() {
        if (const auto spool = spools_.find(path_); spool != spools_.end()) {
            if (!spool->second->keptWhole()) return {nullptr, 0, 0, true};  // no error number: the caller says why
            spool->second->keepNoMore();
            return {std::make_unique<SpoolSource>(spool->second), 0, 0, true};
        }
        if (!opened_) return {nullptr, error::kBadFileNumber};
        if (const int failure = opened_->rewind(); failure != 0) return {nullptr, failure};
        return {std::make_unique<SharedSource>(opened_), 0, 0, false};
    }

    OpenResult openForReading(std::string_view) override { return openExactly(path_); }
    OpenResult openExactly(std::string_view path) override {
        const std::string name(path);
        if (const auto spool = spools_.find(name); spool != spools_.end()) {
            return {std::make_unique<SpoolSource>(spool->second), 0, 0, true};
        }
        OpenResult opened = files_.openExactly(path);
        systemError_ = opened.systemError;
        if (!opened.source) return opened;
        if (!opened.stream) {
            opened_ = std::move(opened.source);
            opened.source = std::make_unique<SharedSource>(opened_);
            return opened;
        }
        auto spool = std::make_shared<Spool>(std::move(opened.source), scratchFrom_);
        spools_[name] = spool;
        return {std::make_unique<SpoolSource>(std::move(spool)), 0, 0, true};
    }

private:
    SinglePassFiles files_;
    FileSystem& scratchFrom_;
    std::string path_;
    int systemError_ = 0;
    std::map<std::string, std::shared_ptr<Spool>> spools_;
    /// The selected file as the passes opened it (not a stream).
    std::shared_ptr<ByteSource> opened_;
};

}  // namespace centroide
