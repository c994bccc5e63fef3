#pragma once
// Reading a point file whole, and the error number a call fails with.

#include <functional>
#include <string>

#include "base/program_error.h"
#include "console/point_file.h"

namespace centroide::testing {

/// The error number `call` fails with; 0 when it does not fail.
inline int errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const ProgramError& e) {
        return e.number;
    }
    return 0;
}

inline std::string readAll(PointFile& file) {
    std::string out;
    while (!file.atEnd()) out.push_back(static_cast<char>(file.readChar()));
    return out;
}

}  // namespace centroide::testing
