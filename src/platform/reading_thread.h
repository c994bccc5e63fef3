#pragma once
// An open file read on a thread of its own, so that no read can keep the program from a break.

#include <memory>

#include "console/file_system.h"

namespace centroide {

/// Takes over `fd` (open for reading, blocking). A regular file of a local disk's or memory's
/// file system (ext4, XFS, Btrfs, F2FS, tmpfs, ramfs, overlay) is read where the reads are asked
/// for: nothing there waits past a signal. Any other file's reads run on a thread with every signal
/// blocked, a block ahead of the caller; the caller never waits longer than the display
/// interval before it gets `kInterrupted` and may look at the break. A read that the file
/// system does not let a signal wake (FUSE, a hard network mount) then holds only that thread,
/// which the end of the process takes with it. Without a thread to spare the reads are made
/// where they are asked for, as a signal leaves them.
std::unique_ptr<ByteSource> makeDescriptorSource(int fd);

}  // namespace centroide
