#pragma once
// GDAL as the program reaches it: through a table of functions. GDAL brings a hundred shared
// libraries, some 40 ms and hundreds of megabytes of address space to every start of the
// program that links it, which a CSV or a point file must not pay: so the program holds no
// GDAL, and the table comes from the module centroide_gis, loaded (by the platform) the first
// time a layer is read or written. Tests and benchmarks link the same functions directly.

#include <string>
#include <vector>

#include "gisdata/gis_reader.h"
#include "gisdata/gis_writer.h"

namespace centroide {

struct GisFunctions {
    /// kGisFunctionsVersion of the module that filled it: a module of another build is refused.
    int version = 0;
    GisReading (*readLayer)(const std::string& path, const GisOptions& options) = nullptr;
    std::string (*writeLayer)(const std::string& path, const CentreLayer& layer, const std::vector<std::string>& inputs,
                              const FileMoves& moves) = nullptr;
    CoordinateSystem (*systemOf)(const std::string& code) = nullptr;
};

/// Changed whenever the table or a record it passes changes.
inline constexpr int kGisFunctionsVersion = 1;

/// The module's file name, and the name of its entry: a C function of no arguments that gives
/// the table (`const GisFunctions*`).
inline constexpr const char* kGisModuleName = "libcentroide_gis.so";
inline constexpr const char* kGisEntryName = "centroide_gis_functions";

/// The table of the functions linked in (where GDAL is linked: the module, tests, benchmarks).
const GisFunctions& linkedGisFunctions();

}  // namespace centroide
