/*
 * Supplies the default scratch store, a growing byte vector owned by the returned object and freed
 * with it, and the check that turns down unusable file names.
 */
#include "console/file_system.h"

#include "base/program_error.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace centroide {

namespace {

class MemoryScratch final : public ScratchFile {
public:
    int append(const unsigned char* bytes, std::size_t count) override {
        kept_.insert(kept_.end(), bytes, bytes + count);
        return 0;
    }
    long readAt(std::uint64_t at, unsigned char* buffer, std::size_t capacity) override {
        // Must come before the subtraction below, which is unsigned and would wrap for a position
        // past the end.
        if (at >= kept_.size()) return 0;
        const std::size_t n = std::min<std::size_t>(capacity, kept_.size() - static_cast<std::size_t>(at));
        std::memcpy(buffer, kept_.data() + at, n);
        return static_cast<long>(n);
    }

private:
    std::vector<unsigned char> kept_;
};

}  // namespace

std::unique_ptr<ScratchFile> FileSystem::makeScratch(int& systemError) {
    systemError = 0;
    return std::make_unique<MemoryScratch>();
}

int badNameError(std::string_view name) {
    if (name.empty() || name.find_first_of("*?") != std::string_view::npos) return error::kBadFileName;
    // A string_view can carry a zero byte, where a C string would end early and name another file.
    if (name.find('\0') != std::string_view::npos) return error::kBadFileName;
    return 0;
}

}  // namespace centroide
