// Never built: the include check must refuse this file (see tests/CMakeLists.txt).
#include "compute/points.h"
#include "../compute/points.h"
