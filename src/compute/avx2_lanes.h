#pragma once
// The four double lanes of AVX2, as the optimum's pass keeps its sums in them: for the files
// built for AVX2 or AVX-512 alone. In an unnamed namespace, so that each such file has a copy
// of its own that the linker never shares with code built for another processor.

#include <immintrin.h>

namespace centroide {
namespace {

struct FourLanes {
    using V = __m256d;
    using M = __m256d;
    static V all(double a) { return _mm256_set1_pd(a); }
    static V iota() { return _mm256_setr_pd(0, 1, 2, 3); }
    static V load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, V a) { _mm256_storeu_pd(p, a); }
    static V sqrt(V a) { return _mm256_sqrt_pd(a); }
    static V abs(V a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
    static V max(V a, V b) { return _mm256_max_pd(a, b); }
    static V min(V a, V b) { return _mm256_min_pd(a, b); }
    static M equal(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    static M less(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static M atLeast(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
    static M both(M a, M b) { return _mm256_and_pd(a, b); }
    static M andNot(M a, M b) { return _mm256_andnot_pd(a, b); }
    static V select(M m, V a, V b) { return _mm256_blendv_pd(b, a, m); }
};

}  // namespace
}  // namespace centroide
