#pragma once
// The GIS module (GDAL and its hundred libraries), loaded the first time a layer is read or
// written, so that no other start of the program pays for it.

#include <string>

#include "gisdata/gis_functions.h"

namespace centroide {

/// The module's table of functions, loaded once: from the program's own folder (a build), else
/// from ../lib/centroide beside it (installed); none, and why (in Italian), where it cannot be
/// loaded.
const GisFunctions* gisModule(std::string& why);

}  // namespace centroide
