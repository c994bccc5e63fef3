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

/// The platform's part in writing a GIS layer: where a name's links lead (writeTarget), the
/// renames of its files into place, the removal of what a failure leaves, whether two names are
/// one file. `why` is the caller's (the report's words for a failure).
FileMoves gisFileMoves();

}  // namespace centroide
