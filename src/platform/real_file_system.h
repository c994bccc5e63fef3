#pragma once
// The machine's own files behind the point file.

#include "console/file_system.h"

namespace centroide {

/// The platform's files, opened read-only: a typed name with its letter case ignored, or a
/// command-line path exactly.
class RealFileSystem final : public FileSystem {
public:
    OpenResult openForReading(std::string_view name) override;
    OpenResult openExactly(std::string_view path) override;
};

/// Whether the file descriptor is open (a closed standard output would be reused by the next
/// file opened).
bool descriptorIsOpen(int fd);

/// The error number of a failed open or read, from errno.
int errorNumberFromErrno(int errnoValue);

}  // namespace centroide
