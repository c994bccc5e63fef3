// Built with -mavx2 (see src/CMakeLists.txt) and called only where the processor has AVX2:
// nothing here may be shared with other files (every function is internal), or the linker
// could keep an AVX2 copy of it for the whole program.

#include <immintrin.h>

#include "compute/avx2_lanes.h"
#include "compute/optimum_pass.h"
#include "compute/optimum_pass_body.h"

namespace centroide {

PassSums optimumPassAvx2(const PassInput& input) { return passWith<FourLanes>(input); }

ChangeSums sumChangeAvx2(const PassInput& input, const double to[3]) { return changeWith<FourLanes>(input, to); }

}  // namespace centroide
