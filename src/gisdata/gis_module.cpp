// The entry of the module centroide_gis, which the platform finds by its name once it has
// loaded the module: the only symbol the module shows.

#include "gisdata/gis_functions.h"

extern "C" __attribute__((visibility("default"))) const centroide::GisFunctions* centroide_gis_functions() {
    return &centroide::linkedGisFunctions();
}
