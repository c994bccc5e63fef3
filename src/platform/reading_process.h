#pragma once
// An open file read so that no read can keep the program from a break, nor from its end.

#include <memory>

#include "console/file_system.h"

namespace centroide {

/// Takes over `fd` (open for reading, blocking).
/// - A regular file of a local disk's or memory's file system (ext4, XFS, Btrfs, F2FS, tmpfs,
///   ramfs, overlay) is read where the reads are asked for: nothing there waits past a signal.
/// - A pipe, a terminal, a socket or a device is waited on for at most the display interval
///   before each read: the caller then gets `kInterrupted` and may look at the break.
/// - Any other file (FUSE, NFS, SMB, a file system not named above) is read by a process of its
///   own, which hands the bytes over through a pipe that is waited on in the same way. A read
///   that the kernel holds past every signal, even past the end of the program, then holds only
///   that process: the program ends at once, and the reader when its read returns. Without a
///   process to spare the reads are made where they are asked for.
/// A regular file can be rewound for another pass: from the same open file, and error 54 when
/// its size or its times say that its bytes have changed.
std::unique_ptr<ByteSource> makeDescriptorSource(int fd);

/// Whether the reads of the open file `fd` wait on nothing but the device, never past a
/// signal: a file of a local disk's or of memory's file system (ext4, XFS, Btrfs, F2FS, tmpfs,
/// ramfs, overlay). FUSE, NFS, SMB and any file system not named here may hold a read past
/// every signal.
bool readsWaitOnlyOnTheDevice(int fd);

}  // namespace centroide
