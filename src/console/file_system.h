#pragma once
// The file system behind the point file, as the program sees it: named files opened read-only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/program_error.h"

namespace centroide {

/// An open file, read from its start.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    /// A read woken by a signal before it got anything: try again once the break is looked at.
    static constexpr long kInterrupted = -1'000'000;
    /// Up to `capacity` bytes; 0 at the end; kInterrupted; else minus an error number.
    virtual long read(unsigned char* buffer, std::size_t capacity) = 0;
    /// Back to the start of the same open file, for another pass over the bytes the first pass
    /// read: 0, or an error number (54 when the file's bytes changed since it was opened; a
    /// stream, whose bytes come once, cannot go back).
    virtual int rewind() { return error::kIllegalCall; }
    /// The file's bytes changed since it was opened (rewritten in place); false for a stream.
    virtual bool changed() const { return false; }
    /// A regular file whose reads wait on nothing but the device: its size when it was opened,
    /// and readAt gives its bytes. None for a stream, and for a file whose reads may wait past
    /// every signal (they are made by a process of their own).
    virtual std::optional<std::uint64_t> sizeForReadAt() const { return std::nullopt; }
    /// Up to `capacity` bytes from byte `at` of the file, wherever read() is: how many (0 at
    /// the end), or minus an error number. Several threads may ask at once; only where
    /// sizeForReadAt gives a size.
    virtual long readAt(std::uint64_t /*at*/, unsigned char* /*buffer*/, std::size_t /*capacity*/) { return -error::kIllegalCall; }
};

/// Bytes kept aside for the passes after the first over a stream: a temporary file that only
/// the program sees, gone with it.
class ScratchFile {
public:
    virtual ~ScratchFile() = default;
    /// Adds the bytes at the end: 0, or the errno of the failure.
    virtual int append(const unsigned char* bytes, std::size_t count) = 0;
    /// Up to `capacity` bytes from `at`: how many, or minus the errno of the failure.
    virtual long readAt(std::uint64_t at, unsigned char* buffer, std::size_t capacity) = 0;
};

struct OpenResult {
    std::unique_ptr<ByteSource> source;  // null when the open failed
    int errorNumber = 0;
    /// The system's own reason (an errno value) where the open failed there; else 0.
    int systemError = 0;
    /// Not a regular file (a pipe, a terminal): its bytes can be read only once.
    bool stream = false;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    /// Opens read-only the file the user named (code page 437 text).
    virtual OpenResult openForReading(std::string_view name) = 0;
    /// Opens read-only the file at `path`, byte for byte as given (a command-line name): no
    /// conversion, no length cut, no name rule, no letter-case matching. A file that is not a
    /// regular one (a pipe, a terminal) is read as a stream.
    virtual OpenResult openExactly(std::string_view path) = 0;
    /// A new scratch file, or null with the errno of the failure in `systemError`. In memory
    /// unless the file system has a folder for them.
    virtual std::unique_ptr<ScratchFile> makeScratch(int& systemError);
    /// Where the scratch files are made, as a message names it.
    virtual std::string scratchFolder() const { return "memoria"; }
};

/// Why a file the program writes may not take the place of what its path leads to: negative,
/// beside the errno values of a failed write.
namespace refusal {
inline constexpr int kFolder = -1;
inline constexpr int kFifo = -2;
inline constexpr int kDevice = -3;
inline constexpr int kSocket = -4;
inline constexpr int kStandardOutput = -5;
inline constexpr int kStandardError = -6;
/// The path's links do not lead to the file the path opens (a file deleted while open, a
/// link the system makes up).
inline constexpr int kUnreachable = -7;
}  // namespace refusal

/// The error number for a name that cannot name a file at all (empty, * or ?), else 0.
int badNameError(std::string_view name);

}  // namespace centroide
