#include "platform/gis_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/real_file_system.h"

namespace centroide {

namespace {

/// The folder of the running program, from the link the kernel keeps to it.
std::string ownFolder() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "";
    const std::string program(path, static_cast<std::size_t>(length));
    return program.substr(0, program.find_last_of('/'));
}

}  // namespace

const GisFunctions* gisModule(std::string& why) {
    static const GisFunctions* table = nullptr;
    static std::string failure;
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        // Beside the program in the build folder; installed, in ../lib/centroide from its folder,
        // whatever the prefix (the install rules put it there).
        const std::string folder = ownFolder();
        const std::vector<std::string> places{folder + "/" + kGisModuleName, folder + "/../lib/centroide/" + kGisModuleName};
        for (const std::string& place : places) {
            // Every symbol bound now: a module that lacks one fails here, not in mid-reading.
            void* module = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (module == nullptr) continue;
            using Entry = const GisFunctions* (*)();
            const auto entry = reinterpret_cast<Entry>(::dlsym(module, kGisEntryName));
            const GisFunctions* found = entry != nullptr ? entry() : nullptr;
            if (found == nullptr || found->version != kGisFunctionsVersion) {
                failure = std::string("il modulo ") + place + " e' di un'altra versione del programma";
                continue;
            }
            table = found;  // never closed: GDAL's libraries stay to the end
            return;
        }
        if (failure.empty()) failure = std::string("il modulo ") + kGisModuleName + " non c'e' o non si carica (GDAL manca?)";
    });
    if (table == nullptr) why = failure;
    return table;
}

FileMoves gisFileMoves() {
    FileMoves moves;
    moves.target = [](const std::string& path) {
        const WriteTarget target = writeTarget(path);
        return std::pair<std::string, int>(target.path, target.refused);
    };
    // Within one folder, so that the rename replaces the old file at once.
    moves.rename = [](const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno; };
    moves.remove = [](const std::string& path) { ::unlink(path.c_str()); };
    moves.sameFile = sameFile;
    return moves;
}

}  // namespace centroide
