/*
 * Fills the GIS function table once, from the functions linked beside it here.
 */
#include "gisdata/gis_functions.h"

namespace centroide {

const GisFunctions& linkedGisFunctions() {
    static const GisFunctions table{kGisFunctionsVersion, readGisLayer, writeCentreLayer, coordinateSystemOf};
    return table;
}

}  // namespace centroide
