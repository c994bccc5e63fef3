/*
 * Serves the point file's bytes from a small buffer and keeps the file between passes. An open
 * file sits in source_, and closing moves it to held_, from where an open by the same name takes
 * it back and rewinds it. atEnd and readChar both go through fill, while readRest empties the
 * buffer and then reads the source directly.
 */
#include "console/point_file.h"

#include <algorithm>
#include <vector>

#include "base/program_error.h"

namespace centroide {

void PointFile::openForReading(std::string_view name) {
    if (source_) raiseError(error::kFileAlreadyOpen);
    if (held_ && heldName_ == name) {
        // Taken out of held_ before the rewind, so that a failed one closes the file and the next
        // open starts afresh.
        std::unique_ptr<ByteSource> again = std::move(held_);
        if (const int failure = again->rewind(); failure != 0) raiseError(failure);
        source_ = std::move(again);
    } else {
        held_.reset();
        OpenResult opened = fileSystem_.openForReading(name.substr(0, kMaxFileName));
        if (!opened.source) raiseError(opened.errorNumber != 0 ? opened.errorNumber : error::kDeviceIo);
        source_ = std::move(opened.source);
        stream_ = opened.stream;
        heldName_ = name;
    }
    // Bytes buffered by the previous pass must go, or this pass would begin with them.
    position_ = 0;
    filled_ = 0;
    exhausted_ = false;
    fill();  // the first block is read when the file is opened
}

void PointFile::checkUnchanged() const {
    if (source_ && source_->changed()) raiseError(error::kFileChanged);
}

bool PointFile::fill() {
    if (position_ < filled_) return true;
    if (exhausted_) return false;
    long got = source_->read(buffer_.data(), buffer_.size());
    // kInterrupted is negative too, so it has to be handled before the error test below.
    while (got == ByteSource::kInterrupted) {
        if (heedBreak_) heedBreak_();
        got = source_->read(buffer_.data(), buffer_.size());
    }
    if (got < 0) raiseError(static_cast<int>(-got));
    position_ = 0;
    filled_ = static_cast<std::size_t>(got);
    // Remembered so that a source which has reported its end is not read again.
    if (got == 0) exhausted_ = true;
    return got > 0;
}

bool PointFile::atEnd() {
    if (!source_) raiseError(error::kBadFileNumber);
    // The mark is only looked at, not consumed, so asking again gives the same answer.
    return !fill() || buffer_[position_] == kEndOfFileMark;
}

unsigned char PointFile::readChar() {
    if (atEnd()) raiseError(error::kInputPastEnd);
    return buffer_[position_++];
}

void PointFile::readRest(const std::function<void(const unsigned char*, std::size_t)>& take) {
    if (!source_) raiseError(error::kBadFileNumber);
    // True while no mark has been met.
    const auto serve = [&take](const unsigned char* bytes, std::size_t count) {
        const unsigned char* mark = std::find(bytes, bytes + count, kEndOfFileMark);
        if (mark != bytes) take(bytes, static_cast<std::size_t>(mark - bytes));
        return mark == bytes + count;
    };
    // The buffered bytes were already taken from the source, so they must be handed over first.
    bool more = serve(buffer_.data() + position_, filled_ - position_);
    position_ = filled_ = 0;
    std::vector<unsigned char> block(std::size_t{1} << 16);
    while (more && !exhausted_) {
        long got = source_->read(block.data(), block.size());
        while (got == ByteSource::kInterrupted) {
            if (heedBreak_) heedBreak_();
            got = source_->read(block.data(), block.size());
        }
        if (got < 0) raiseError(static_cast<int>(-got));
        if (got == 0) break;
        more = serve(block.data(), static_cast<std::size_t>(got));
    }
    // Also set when the mark stopped the loop; with the buffer empty, atEnd then stays true
    // although bytes may follow the mark.
    exhausted_ = true;
}

}  // namespace centroide
