// Built for AVX-512 (see src/CMakeLists.txt) and called only where the processor has it:
// nothing here may be shared with other files (every function is internal), or the linker
// could keep an AVX-512 copy of it for the whole program. The terms of eight points are made in
// one register, and join the four lanes' sums as the other paths join them.

// GCC 12 takes the undefined register that the plain AVX-512 forms start from for an
// uninitialised read, in its own headers: the warning says nothing of this code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "compute/avx2_lanes.h"
#include "compute/optimum_pass.h"
#include "compute/optimum_pass_body.h"

namespace centroide {

namespace {

/// Eight lanes for the terms: points i..i+3 in the low half, i+4..i+7 in the high one.
struct EightLanes {
    static constexpr std::size_t kLanes = 8;
    using V = __m512d;
    using M = __mmask8;
    static V all(double a) { return _mm512_set1_pd(a); }
    static V load(const double* p) { return _mm512_loadu_pd(p); }
    static V sqrt(V a) { return _mm512_maskz_sqrt_pd(0xFF, a); }
    static M equal(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
    static M less(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static M atLeast(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
    static M both(M a, M b) { return static_cast<M>(a & b); }
    static M andNot(M a, M b) { return static_cast<M>(~a & b); }
    static V select(M m, V a, V b) { return _mm512_mask_blend_pd(m, b, a); }
    static __m256d low(V a) { return _mm512_maskz_extractf64x4_pd(0xF, a, 0); }
    static __m256d high(V a) { return _mm512_maskz_extractf64x4_pd(0xF, a, 1); }
};

}  // namespace

PassSums optimumPassAvx512(const PassInput& input) { return passWith<FourLanes, EightLanes>(input); }

ChangeSums sumChangeAvx512(const PassInput& input, const double to[3]) { return changeWith<FourLanes, EightLanes>(input, to); }

}  // namespace centroide
