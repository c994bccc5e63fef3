// Built for AVX-512 (see src/CMakeLists.txt) and called only where the processor has it:
// see distance_kernel_paths.h for what this file may call. The last runs of a chunk go in a
// vector of which only their lanes are loaded and stored, so every run is made by the same
// instructions.

// GCC 12 takes the undefined register that the plain AVX-512 forms start from for an
// uninitialised read, in its own headers: the warning says nothing of this code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "compute/block_bounds_paths.h"

namespace centroide::bound_paths {

namespace {

constexpr int kLanes = 8;

inline __m512d absolute(__m512d v) { return _mm512_andnot_pd(_mm512_set1_pd(-0.0), v); }

/// Each of `count` runs through `lanes(px, py, at, used)`, eight at a time; the last vector
/// loads only the runs there are (the other lanes are 0, and never stored).
template <typename Lanes>
inline void forChunk(const double* xs, const double* ys, int count, Lanes lanes) {
    int i = 0;
    for (; i + kLanes <= count; i += kLanes) lanes(_mm512_loadu_pd(xs + i), _mm512_loadu_pd(ys + i), i, kLanes);
    if (i == count) return;
    const auto used = static_cast<__mmask8>((1u << (count - i)) - 1);
    lanes(_mm512_maskz_loadu_pd(used, xs + i), _mm512_maskz_loadu_pd(used, ys + i), i, count - i);
}

/// The first `used` lanes of v to out.
inline void storeLanes(double* out, __m512d v, int used) { _mm512_mask_storeu_pd(out, static_cast<__mmask8>((1u << used) - 1), v); }

}  // namespace

void farthestDistancesAvx512(const double* xs, const double* ys, int count, const BlockCorners& block, double* out) {
    const __m512d xa = _mm512_set1_pd(block.xa), xb = _mm512_set1_pd(block.xb);
    const __m512d ya = _mm512_set1_pd(block.ya), yb = _mm512_set1_pd(block.yb);
    forChunk(xs, ys, count, [&](__m512d px, __m512d py, int at, int used) {
        const __m512d fx = _mm512_max_pd(absolute(_mm512_sub_pd(px, xa)), absolute(_mm512_sub_pd(px, xb)));
        const __m512d fy = _mm512_max_pd(absolute(_mm512_sub_pd(py, ya)), absolute(_mm512_sub_pd(py, yb)));
        storeLanes(out + at, _mm512_maskz_sqrt_pd(0xFF, _mm512_add_pd(_mm512_mul_pd(fx, fx), _mm512_mul_pd(fy, fy))), used);
    });
}

void nearestDistancesAvx512(const double* xs, const double* ys, int count, const BlockCorners& block, double* out) {
    const __m512d xa = _mm512_set1_pd(block.xa), xb = _mm512_set1_pd(block.xb);
    const __m512d ya = _mm512_set1_pd(block.ya), yb = _mm512_set1_pd(block.yb);
    const __m512d zero = _mm512_setzero_pd();
    forChunk(xs, ys, count, [&](__m512d px, __m512d py, int at, int used) {
        // std::max of the three, none a NaN: the largest, whichever order it is taken in.
        const __m512d ex = _mm512_max_pd(_mm512_max_pd(_mm512_sub_pd(xa, px), _mm512_sub_pd(px, xb)), zero);
        const __m512d ey = _mm512_max_pd(_mm512_max_pd(_mm512_sub_pd(ya, py), _mm512_sub_pd(py, yb)), zero);
        storeLanes(out + at, _mm512_maskz_sqrt_pd(0xFF, _mm512_add_pd(_mm512_mul_pd(ex, ex), _mm512_mul_pd(ey, ey))), used);
    });
}

void centreDistancesAvx512(const double* xs, const double* ys, int count, double cx, double cy, double* distances, double* inverses) {
    const __m512d centreX = _mm512_set1_pd(cx), centreY = _mm512_set1_pd(cy), one = _mm512_set1_pd(1);
    forChunk(xs, ys, count, [&](__m512d px, __m512d py, int at, int used) {
        const __m512d dx = _mm512_sub_pd(centreX, px), dy = _mm512_sub_pd(centreY, py);
        const __m512d d = _mm512_maskz_sqrt_pd(0xFF, _mm512_add_pd(_mm512_mul_pd(dx, dx), _mm512_mul_pd(dy, dy)));
        storeLanes(distances + at, d, used);
        storeLanes(inverses + at, _mm512_div_pd(one, d), used);  // read only where d > 0
    });
}

}  // namespace centroide::bound_paths
