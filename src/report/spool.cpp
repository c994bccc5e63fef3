#include "report/spool.h"

#include <algorithm>
#include <cerrno>

#include "base/program_error.h"

namespace centroide {

namespace {

// The error number of a copy that could not be kept: not the reading's, which did not fail.
int keepingError(int errnoValue) {
    switch (errnoValue) {
        case ENOSPC:
        case EFBIG:
#ifdef EDQUOT
        case EDQUOT:
#endif
            return error::kDiskFull;
        case ENOENT:
        case ENOTDIR:
            return error::kPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
            return error::kPathAccess;
        default:
            return error::kDeviceIo;
    }
}

}  // namespace

long Spool::readAt(std::uint64_t at, unsigned char* buffer, std::size_t capacity) {
    if (at < keptSize_) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, keptSize_ - at));
        if (copy_->readAt(at, buffer, n) != static_cast<long>(n)) return -error::kDeviceIo;
        return static_cast<long>(n);
    }
    // Bytes that were read and not kept: the later passes have no use for them.
    if (ended_ || at != consumed_) return 0;
    const long got = source_->read(buffer, capacity);
    if (got == 0) ended_ = true;
    if (got <= 0) return got;
    if (keepMore_ && keptSize_ == consumed_ && keptSize_ < kept_) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(got), kept_ - keptSize_));
        if (!copy_) copy_ = scratchFrom_.makeScratch(keepingFailure_);
        if (copy_ && keepingFailure_ == 0) keepingFailure_ = copy_->append(buffer, n);
        if (!copy_ && keepingFailure_ == 0) keepingFailure_ = EIO;
        if (keepingFailure_ != 0) return -keepingError(keepingFailure_);
        keptSize_ += n;
    }
    consumed_ += static_cast<std::uint64_t>(got);
    return got;
}

}  // namespace centroide
