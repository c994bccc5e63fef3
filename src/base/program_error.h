#pragma once
// Failures travel as error numbers; only the error trap of the analysis driver catches them.

namespace centroide {

/// A failure of the program, carrying the error number that the error report shows.
struct ProgramError {
    int number;
};

[[noreturn]] inline void raiseError(int number) { throw ProgramError{number}; }

/// Not a failure: the way out of the program from wherever it decides to end
/// (the closing prompt, the error report, a too-short file, a break request).
/// main() catches it after the run context has been unwound.
struct ProgramEnd {
    int exitStatus;
};

namespace error {
inline constexpr int kIllegalCall = 5;
inline constexpr int kOverflow = 6;
inline constexpr int kSubscript = 9;
inline constexpr int kOutOfMemory = 14;
inline constexpr int kTextTooLong = 15;
inline constexpr int kBadFileNumber = 52;
inline constexpr int kFileNotFound = 53;
/// The point file's bytes changed between two passes over it (rewritten in place).
inline constexpr int kFileChanged = 54;
inline constexpr int kFileAlreadyOpen = 55;
inline constexpr int kDeviceIo = 57;
inline constexpr int kDiskFull = 61;
inline constexpr int kInputPastEnd = 62;
inline constexpr int kBadFileName = 64;
inline constexpr int kTooManyFiles = 67;
inline constexpr int kDeviceUnavailable = 68;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kDiskNotReady = 71;
inline constexpr int kDiskMedia = 72;
inline constexpr int kPathAccess = 75;
inline constexpr int kPathNotFound = 76;
}  // namespace error

}  // namespace centroide
