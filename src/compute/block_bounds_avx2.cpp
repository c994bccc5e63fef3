// Built with -mavx2 (see src/CMakeLists.txt) and called only where the processor has AVX2:
// see distance_kernel_paths.h for what this file may call. The last runs of a chunk go in a
// vector of which only their lanes are loaded and stored, so every run is made by the same
// instructions.

#include <immintrin.h>

#include "compute/block_bounds_paths.h"

namespace centroide::bound_paths {

namespace {

constexpr int kLanes = 4;

inline __m256d absolute(__m256d v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }

/// The first `used` lanes, as a mask of the loads and stores.
inline __m256i usedLanes(int used) { return _mm256_cmpgt_epi64(_mm256_set1_epi64x(used), _mm256_setr_epi64x(0, 1, 2, 3)); }

/// Each of `count` runs through `lanes(px, py, at, used)`, four at a time; the last vector
/// loads only the runs there are (the other lanes are 0, and never stored).
template <typename Lanes>
inline void forChunk(const double* xs, const double* ys, int count, Lanes lanes) {
    int i = 0;
    for (; i + kLanes <= count; i += kLanes) lanes(_mm256_loadu_pd(xs + i), _mm256_loadu_pd(ys + i), i, kLanes);
    if (i == count) return;
    const __m256i used = usedLanes(count - i);
    lanes(_mm256_maskload_pd(xs + i, used), _mm256_maskload_pd(ys + i, used), i, count - i);
}

/// The first `used` lanes of v to out.
inline void storeLanes(double* out, __m256d v, int used) {
    if (used == kLanes) _mm256_storeu_pd(out, v);
    else _mm256_maskstore_pd(out, usedLanes(used), v);
}

}  // namespace

void farthestDistancesAvx2(const double* xs, const double* ys, int count, const BlockCorners& block, double* out) {
    const __m256d xa = _mm256_set1_pd(block.xa), xb = _mm256_set1_pd(block.xb);
    const __m256d ya = _mm256_set1_pd(block.ya), yb = _mm256_set1_pd(block.yb);
    forChunk(xs, ys, count, [&](__m256d px, __m256d py, int at, int used) {
        const __m256d fx = _mm256_max_pd(absolute(_mm256_sub_pd(px, xa)), absolute(_mm256_sub_pd(px, xb)));
        const __m256d fy = _mm256_max_pd(absolute(_mm256_sub_pd(py, ya)), absolute(_mm256_sub_pd(py, yb)));
        storeLanes(out + at, _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(fx, fx), _mm256_mul_pd(fy, fy))), used);
    });
}

void nearestDistancesAvx2(const double* xs, const double* ys, int count, const BlockCorners& block, double* out) {
    const __m256d xa = _mm256_set1_pd(block.xa), xb = _mm256_set1_pd(block.xb);
    const __m256d ya = _mm256_set1_pd(block.ya), yb = _mm256_set1_pd(block.yb);
    const __m256d zero = _mm256_setzero_pd();
    forChunk(xs, ys, count, [&](__m256d px, __m256d py, int at, int used) {
        // std::max of the three, none a NaN: the largest, whichever order it is taken in.
        const __m256d ex = _mm256_max_pd(_mm256_max_pd(_mm256_sub_pd(xa, px), _mm256_sub_pd(px, xb)), zero);
        const __m256d ey = _mm256_max_pd(_mm256_max_pd(_mm256_sub_pd(ya, py), _mm256_sub_pd(py, yb)), zero);
        storeLanes(out + at, _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(ex, ex), _mm256_mul_pd(ey, ey))), used);
    });
}

void centreDistancesAvx2(const double* xs, const double* ys, int count, double cx, double cy, double* distances, double* inverses) {
    const __m256d centreX = _mm256_set1_pd(cx), centreY = _mm256_set1_pd(cy), one = _mm256_set1_pd(1);
    forChunk(xs, ys, count, [&](__m256d px, __m256d py, int at, int used) {
        const __m256d dx = _mm256_sub_pd(centreX, px), dy = _mm256_sub_pd(centreY, py);
        const __m256d d = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)));
        storeLanes(distances + at, d, used);
        storeLanes(inverses + at, _mm256_div_pd(one, d), used);  // read only where d > 0
    });
}

}  // namespace centroide::bound_paths
