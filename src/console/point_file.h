#pragma once
// The point file: file number 1, opened read-only and read byte by byte through a
// 128-byte buffer. Byte 26 marks the end of the data.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "console/file_system.h"

namespace centroide {

class PointFile {
public:
    static constexpr std::size_t kBufferSize = 128;
    static constexpr unsigned char kEndOfFileMark = 26;

    /// `heedBreak` is called when a read was interrupted by a signal; it ends the program
    /// when the user asked for it, and the read is tried again when it returns.
    explicit PointFile(FileSystem& fileSystem, std::function<void()> heedBreak = {})
        : fileSystem_(fileSystem), heedBreak_(std::move(heedBreak)) {}

    /// Error 55 when a file is open already; the file system's error when it cannot open. The
    /// file is opened once for all the passes of an analysis: a later pass over the same name
    /// goes back to the start of the file the first pass opened, so that every pass reads the
    /// same file (one replaced meanwhile is not looked at), and fails with error 54 if its bytes
    /// have changed.
    void openForReading(std::string_view name);
    /// The next open opens the file anew: a new analysis, which must see the file as it is now.
    /// The file the passes kept is closed.
    void readAnew() {
        source_.reset();
        held_.reset();
    }
    /// Error 54 when the open file's bytes have changed since the first pass opened it: the
    /// last pass looks once it has read what it needs.
    void checkUnchanged() const;
    /// The next byte; error 52 when closed, 62 past the end or at the end-of-file mark.
    unsigned char readChar();
    /// True when no byte is left or the next one is the mark. Looks ahead; error 52 when closed.
    bool atEnd();
    /// The bytes left before the mark or the end, handed to `take` a block at a time and read
    /// in large blocks: the rest of a file costs what a plain read of it costs. The file is at
    /// its end afterwards. Error 52 when closed; the file system's error.
    void readRest(const std::function<void(const unsigned char*, std::size_t)>& take);
    /// Ends a pass: the file is kept for the next pass of the analysis, which goes back to its
    /// start.
    void closePointFile() {
        if (source_) held_ = std::move(source_);
    }
    /// Closes every open file; the point file is the only one the program opens.
    void closeAllFiles() { closePointFile(); }
    bool isOpen() const { return source_ != nullptr; }
    /// True when the open file is a stream (a pipe, a device): its bytes come once, and its
    /// end may never come.
    bool isStream() const { return source_ != nullptr && stream_; }

private:
    /// True when a byte is in the buffer, refilling it when used up.
    bool fill();

    FileSystem& fileSystem_;
    std::function<void()> heedBreak_;
    std::unique_ptr<ByteSource> source_;
    /// The file of the passes before, closed between two of them, and the name it was opened by.
    std::unique_ptr<ByteSource> held_;
    std::string heldName_;
    std::array<unsigned char, kBufferSize> buffer_{};
    std::size_t position_ = 0;
    std::size_t filled_ = 0;
    bool exhausted_ = false;
    bool stream_ = false;
};

/// The longest file name taken from what the user typed.
inline constexpr std::size_t kMaxFileName = 255;

}  // namespace centroide
