#include "console/file_system.h"

#include "base/program_error.h"

namespace centroide {

int badNameError(std::string_view name) {
    if (name.empty() || name.find_first_of("*?") != std::string_view::npos) return error::kBadFileName;
    if (name.find('\0') != std::string_view::npos) return error::kBadFileName;
    return 0;
}

}  // namespace centroide
