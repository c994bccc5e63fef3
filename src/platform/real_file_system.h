#pragma once
// The machine's own files behind the point file.

#include <string>
#include <string_view>

#include "console/file_system.h"

namespace centroide {

/// The platform's files, opened read-only: a typed name with its letter case ignored, or a
/// command-line path exactly.
class RealFileSystem final : public FileSystem {
public:
    OpenResult openForReading(std::string_view name) override;
    OpenResult openExactly(std::string_view path) override;
    /// A file of no name in TMPDIR (else /tmp), gone when it is closed.
    std::unique_ptr<ScratchFile> makeScratch(int& systemError) override;
    std::string scratchFolder() const override;
};

/// Whether the file descriptor is open (a closed standard output would be reused by the next
/// file opened).
bool descriptorIsOpen(int fd);

/// A closed descriptor given /dev/null, so that no file opened later takes it (a picture
/// opened as a closed stderr would get the messages written into it).
void holdClosedDescriptor(int fd);

/// Whether two command-line paths name one file: the same path, or the same device and inode
/// ("-" is the standard input's file).
bool sameFile(const std::string& a, const std::string& b);

/// Where a file written at `path` goes: the path itself or, through its symbolic links, the
/// file they lead to (which may not exist yet). `refused`: 0, or why nothing may be written
/// there (a refusal:: code): what exists there is not a regular file, or is the standard
/// output or error.
struct WriteTarget {
    std::string path;
    int refused = 0;
};
WriteTarget writeTarget(const std::string& path);

/// The one way the program writes a file: `bytes` to the target of `path` (writeTarget), whole
/// or not at all, into a new file beside the target, then renamed over it, so that a failure
/// leaves an existing file as it was and a link stays a link. 0, a refusal:: code, or the errno
/// of the failure.
int replaceFile(const std::string& path, std::string_view bytes);

/// The error number of a failed open or read, from errno.
int errorNumberFromErrno(int errnoValue);

}  // namespace centroide
