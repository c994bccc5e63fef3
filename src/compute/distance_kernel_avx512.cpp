// Built for AVX-512 (F, DQ, VL and BW; see src/CMakeLists.txt) and called only where the
// processor has it: see distance_kernel_paths.h for what this file may call. The same
// operations on each lane as the AVX2 and portable paths, in the same order: a lane is one grid
// point, and only how many share an instruction differs.

// GCC 12 takes the undefined register that the plain AVX-512 forms start from for an
// uninitialised read, in its own headers: the warning says nothing of this code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "compute/distance_kernel_paths.h"

namespace centroide::kernel_paths {

namespace {

inline int least(int a, int b) { return b < a ? b : a; }
inline SingleReal least(SingleReal a, SingleReal b) { return b < a ? b : a; }

/// Sixteen lanes of singles: a whole column of a leaf.
constexpr int kWide = 16;
static_assert(kRunRows == kWide, "a column of the run sums is one vector");

/// Eight lanes: the double distances from their squares, their singles, and the rare lanes
/// that the extended evaluation has to decide (as storedOfSquares does on AVX2).
inline __m256 storedOfSquares(__m512d squared, SingleReal px, SingleReal py, SingleReal gx, const SingleReal* gyf) {
    const __m512i lowBits = _mm512_set1_epi64(static_cast<long long>(kLowBits));
    const __m512i nearFrom = _mm512_set1_epi64(static_cast<long long>(kMidpoint - kMargin - 1));
    const __m512i nearTo = _mm512_set1_epi64(static_cast<long long>(kMidpoint + kMargin + 1));
    // The zero-masked forms: the plain ones start from an undefined register, which GCC 12
    // takes for an uninitialised read.
    const __m512d d = _mm512_maskz_sqrt_pd(0xFF, squared);
    __m256 stored = _mm512_maskz_cvtpd_ps(0xFF, d);
    const __m512i low = _mm512_and_si512(_mm512_castpd_si512(d), lowBits);
    const __mmask8 nearMidpoint = _mm512_cmpgt_epi64_mask(low, nearFrom) & _mm512_cmpgt_epi64_mask(nearTo, low);
    const __mmask8 small =
        _mm512_cmp_pd_mask(d, _mm512_set1_pd(kTiny), _CMP_LT_OQ) & _mm512_cmp_pd_mask(d, _mm512_setzero_pd(), _CMP_NEQ_OQ);
    const unsigned doubtful = static_cast<unsigned>(nearMidpoint | small);
    if (doubtful != 0) [[unlikely]] {
        alignas(32) SingleReal lane[kKernelLanes];
        _mm256_store_ps(lane, stored);
        for (int l = 0; l < kKernelLanes; ++l) {
            if (doubtful & (1u << l)) lane[l] = storedDistance(gx, gyf[l], px, py);
        }
        stored = _mm256_load_ps(lane);
    }
    return stored;
}

// binadeSteps on sixteen lanes, as the AVX2 path takes them on eight (see there for why each
// step is exact): the same integer operations, with masks where AVX2 has lanes of all ones.
struct StepConstants {
    __m512 s;
    __m512i significand, scale;
    __mmask16 bad;
};

inline StepConstants stepConstants(__m512 values) {
    const __m512i one = _mm512_set1_epi32(1);
    StepConstants c;
    c.s = values;
    const __m512i bits = _mm512_castps_si512(values);
    const __m512i exponent = _mm512_srli_epi32(bits, 23);
    c.scale = _mm512_max_epi32(exponent, one);
    c.significand = _mm512_sub_epi32(bits, _mm512_slli_epi32(_mm512_sub_epi32(c.scale, one), 23));
    c.bad = _mm512_cmpgt_epi32_mask(exponent, _mm512_set1_epi32(254));  // infinite or not a number
    return c;
}

/// Where a sum is 0 its first additions are plain ones (as on AVX2).
inline void startFromZero(__m512& t, __m512i& left, __m512 s, int times) {
    constexpr int kPlain = 32;
    const int plain = least(times, kPlain);
    const __mmask16 zero = _mm512_cmp_ps_mask(t, _mm512_setzero_ps(), _CMP_EQ_OQ);
    if (zero == 0) return;
    __m512 sum = t;
    for (int k = 0; k < plain; ++k) sum = _mm512_add_ps(s, sum);
    t = _mm512_mask_blend_ps(zero, t, sum);
    left = _mm512_mask_sub_epi32(left, zero, left, _mm512_set1_epi32(plain));
}

/// One binade of every lane; false when no lane had additions left.
inline bool stepLanes(__m512& t, __m512i& left, const StepConstants& c) {
    const __m512i zero = _mm512_setzero_si512(), one = _mm512_set1_epi32(1);
    if (_mm512_cmpgt_epi32_mask(left, zero) == 0) return false;
    const __m512i tBits = _mm512_castps_si512(t);
    const __m512i tExponent = _mm512_srli_epi32(tBits, 23);
    const __m512i tScale = _mm512_max_epi32(tExponent, one);
    const __m512i units = _mm512_sub_epi32(tBits, _mm512_slli_epi32(_mm512_sub_epi32(tScale, one), 23));
    const __m512i difference = _mm512_sub_epi32(tScale, c.scale);
    // Not covered: t not finite, s not finite, s from a higher binade than t.
    const __mmask16 bad = _mm512_cmpgt_epi32_mask(tExponent, _mm512_set1_epi32(254)) | c.bad | _mm512_cmpgt_epi32_mask(zero, difference);
    const __m512i shift = _mm512_min_epi32(difference, _mm512_set1_epi32(25));
    const __m512i whole = _mm512_srlv_epi32(c.significand, shift);
    const __m512i full = _mm512_sllv_epi32(one, shift);
    const __m512i rest = _mm512_and_si512(c.significand, _mm512_sub_epi32(full, one));
    const __m512i twice = _mm512_add_epi32(rest, rest);
    const __m512i rounded = _mm512_mask_add_epi32(whole, _mm512_cmpgt_epi32_mask(twice, full), whole, one);  // +1 above one half
    const __mmask16 tie = _mm512_cmpeq_epi32_mask(twice, full);
    const __m512i first = _mm512_mask_add_epi32(rounded, tie, rounded, _mm512_and_si512(_mm512_add_epi32(units, whole), one));
    const __m512i then = _mm512_mask_add_epi32(rounded, tie, rounded, _mm512_and_si512(whole, one));
    const __mmask16 stuck = static_cast<__mmask16>(~bad & _mm512_cmpeq_epi32_mask(first, zero));  // no addition moves t
    const __m512i space = _mm512_sub_epi32(_mm512_sub_epi32(_mm512_set1_epi32((1 << 24) - 1), units), first);
    const __mmask16 thenZero = _mm512_cmpeq_epi32_mask(then, zero);
    const __m512 quotient = _mm512_div_ps(_mm512_cvtepi32_ps(space), _mm512_cvtepi32_ps(_mm512_max_epi32(then, one)));
    const __m512i room = _mm512_add_epi32(_mm512_maskz_cvttps_epi32(static_cast<__mmask16>(~thenZero), quotient), one);
    const __mmask16 none = bad | stuck | _mm512_cmpgt_epi32_mask(zero, space);
    const __m512i taken = _mm512_maskz_min_epi32(static_cast<__mmask16>(~none), room, left);
    const __m512i moved =
        _mm512_maskz_add_epi32(_mm512_cmpgt_epi32_mask(taken, zero), first, _mm512_mullo_epi32(_mm512_sub_epi32(taken, one), then));
    const __m512 advanced = _mm512_castsi512_ps(_mm512_add_epi32(tBits, moved));
    __m512i remaining = _mm512_sub_epi32(left, taken);
    const __mmask16 plain = static_cast<__mmask16>(~stuck & _mm512_cmpgt_epi32_mask(remaining, zero));
    t = _mm512_mask_add_ps(advanced, plain, c.s, advanced);
    remaining = _mm512_mask_sub_epi32(remaining, plain, remaining, one);
    left = _mm512_maskz_mov_epi32(static_cast<__mmask16>(~stuck), remaining);
    return true;
}

/// `times` additions of s[v] to t[v] for `vectors` vectors of lanes at once.
void addRepeated(__m512* t, const __m512* s, int vectors, int times) {
    constexpr int kMostVectors = kRunColumns * kRunRows / kWide;
    if (times == 1) {
        for (int v = 0; v < vectors; ++v) t[v] = _mm512_add_ps(s[v], t[v]);
        return;
    }
    StepConstants constants[kMostVectors];
    __m512i left[kMostVectors];
    for (int v = 0; v < vectors; ++v) {
        constants[v] = stepConstants(s[v]);
        left[v] = _mm512_set1_epi32(times);
        startFromZero(t[v], left[v], s[v], times);
    }
    for (bool more = true; more;) {
        more = false;
        for (int v = 0; v < vectors; ++v) more = stepLanes(t[v], left[v], constants[v]) || more;
    }
}

}  // namespace

// The same eight lanes in one AVX-512 register: the same operations on each lane (a double
// square, a sum, a root, its single and the doubtful lanes' extended evaluation), so the same
// bits, one instruction for the eight where AVX2 needs two.
int columnSumsAvx512(const KernelPoints& points, const double* dx2, SingleReal gx, const SingleReal* gy, int lanes, SingleReal bound,
                     SingleReal* sums, std::uint64_t& evaluated, const SingleReal* limits) {
    alignas(64) double gyd[kKernelLanes];
    alignas(32) SingleReal gyf[kKernelLanes];
    for (int l = 0; l < kKernelLanes; ++l) {
        gyf[l] = gy[l < lanes ? l : lanes - 1];  // spare lanes repeat the last grid point
        gyd[l] = gyf[l];
    }
    const __m512d gyv = _mm512_load_pd(gyd);
    const __m512i lowBits = _mm512_set1_epi64(static_cast<long long>(kLowBits));
    const __m512i nearFrom = _mm512_set1_epi64(static_cast<long long>(kMidpoint - kMargin - 1));
    const __m512i nearTo = _mm512_set1_epi64(static_cast<long long>(kMidpoint + kMargin + 1));
    const __m512d tiny = _mm512_set1_pd(kTiny), zero = _mm512_setzero_pd();
    __m256 sum = _mm256_setzero_ps();
    const int count = points.count;
    int summed = count;
    for (int i = 0; i < count; ++i) {
        const __m512d dy = _mm512_sub_pd(gyv, _mm512_set1_pd(points.yd[i]));
        // The zero-masked forms: the plain ones start from an undefined register, which GCC 12
        // takes for an uninitialised read.
        const __m512d d = _mm512_maskz_sqrt_pd(0xFF, _mm512_add_pd(_mm512_set1_pd(dx2[i]), _mm512_mul_pd(dy, dy)));
        __m256 stored = _mm512_maskz_cvtpd_ps(0xFF, d);
        const __m512i low = _mm512_and_si512(_mm512_castpd_si512(d), lowBits);
        const __mmask8 nearMidpoint = _mm512_cmpgt_epi64_mask(low, nearFrom) & _mm512_cmpgt_epi64_mask(nearTo, low);
        const __mmask8 small = _mm512_cmp_pd_mask(d, tiny, _CMP_LT_OQ) & _mm512_cmp_pd_mask(d, zero, _CMP_NEQ_OQ);
        const unsigned doubtful = static_cast<unsigned>(nearMidpoint | small);
        if (doubtful != 0) [[unlikely]] {
            alignas(32) SingleReal lane[kKernelLanes];
            _mm256_store_ps(lane, stored);
            for (int l = 0; l < kKernelLanes; ++l) {
                if (doubtful & (1u << l)) lane[l] = storedDistance(gx, gyf[l], points.x[i], points.y[i]);
            }
            stored = _mm256_load_ps(lane);
        }
        sum = _mm256_add_ps(stored, sum);
        if ((i + 1) % kExitEvery == 0) {
            const __m256 limit = _mm256_set1_ps(limits != nullptr ? least(bound, limits[(i + 1) / kExitEvery - 1]) : bound);
            if (_mm256_movemask_ps(_mm256_cmp_ps(limit, sum, _CMP_LT_OQ)) == 0xFF) {
                summed = i + 1;
                break;
            }
        }
    }
    evaluated += static_cast<std::uint64_t>(lanes) * static_cast<std::uint64_t>(summed);
    alignas(32) SingleReal all[kKernelLanes];
    _mm256_store_ps(all, sum);
    for (int l = 0; l < lanes; ++l) sums[l] = all[l];
    return summed;
}

void repeatedSumsAvx512(SingleReal* sums, const SingleReal* values, int times, int groups) {
    constexpr int kMostVectors = kRunColumns * kRunRows / kWide;
    const int lanes = groups * kKernelLanes;
    // Whole vectors of sixteen, then eight lanes left over in a vector of which half is used.
    for (int done = 0; done < lanes; done += kMostVectors * kWide) {
        const int vectors = least(kMostVectors, (lanes - done + kWide - 1) / kWide);
        __m512 t[kMostVectors], s[kMostVectors];
        for (int v = 0; v < vectors; ++v) {
            const int from = done + v * kWide;
            const __mmask16 used = from + kWide <= lanes ? __mmask16{0xFFFF} : __mmask16{0x00FF};
            t[v] = _mm512_maskz_loadu_ps(used, sums + from);
            s[v] = _mm512_maskz_loadu_ps(used, values + from);
        }
        if (times > 0) addRepeated(t, s, vectors, times);
        for (int v = 0; v < vectors; ++v) {
            const int from = done + v * kWide;
            const __mmask16 used = from + kWide <= lanes ? __mmask16{0xFFFF} : __mmask16{0x00FF};
            _mm512_mask_storeu_ps(sums + from, used, t[v]);
        }
    }
}

/// The block's grid points in vectors of sixteen lanes, one a column (spare lanes repeat the
/// last row); a column whose every lane passed the bound is no longer evaluated.
void runSumsAvx512(const PointRun* runs, std::size_t runCount, const SingleReal* gx, int columns, const SingleReal* gy, int rows,
                   SingleReal bound, SingleReal* sums, std::uint64_t& evaluated) {
    constexpr int kMostVectors = kRunColumns;
    alignas(64) double gyd[kRunRows];
    alignas(64) SingleReal gyf[kRunRows];
    for (int r = 0; r < kRunRows; ++r) {
        gyf[r] = gy[least(r, rows - 1)];
        gyd[r] = gyf[r];
    }
    const __m512d gyLow = _mm512_load_pd(gyd), gyHigh = _mm512_load_pd(gyd + kKernelLanes);
    const __m512 boundVector = _mm512_set1_ps(bound);
    int live[kMostVectors], liveCount = 0;
    __m512 t[kMostVectors], s[kMostVectors];
    for (int c = 0; c < columns; ++c) {
        t[liveCount] = _mm512_setzero_ps();
        live[liveCount++] = c;
    }
    alignas(64) SingleReal all[kMostVectors][kWide];
    for (std::size_t at = 0; at < runCount; ++at) {
        const PointRun& run = runs[at];
        const __m512d py = _mm512_set1_pd(run.yd);
        const __m512d dyLow = _mm512_sub_pd(gyLow, py), dyHigh = _mm512_sub_pd(gyHigh, py);
        const __m512d dySquaredLow = _mm512_mul_pd(dyLow, dyLow), dySquaredHigh = _mm512_mul_pd(dyHigh, dyHigh);
        for (int k = 0; k < liveCount; ++k) {
            const int column = live[k];
            const double dx = static_cast<double>(gx[column]) - run.xd;
            const __m512d dxSquared = _mm512_set1_pd(dx * dx);
            const __m256 low = storedOfSquares(_mm512_add_pd(dxSquared, dySquaredLow), run.x, run.y, gx[column], gyf);
            const __m256 high = storedOfSquares(_mm512_add_pd(dxSquared, dySquaredHigh), run.x, run.y, gx[column], gyf + kKernelLanes);
            s[k] = _mm512_insertf32x8(_mm512_castps256_ps512(low), high, 1);
            evaluated += static_cast<std::uint64_t>(rows);
        }
        addRepeated(t, s, liveCount, run.count);
        // Sums only grow: a vector whose every lane passed the bound cannot hold a winner.
        int kept = 0;
        for (int k = 0; k < liveCount; ++k) {
            if (_mm512_cmp_ps_mask(t[k], boundVector, _CMP_GT_OQ) == 0xFFFF) {
                _mm512_store_ps(all[live[k]], t[k]);
                continue;
            }
            t[kept] = t[k];
            live[kept++] = live[k];
        }
        liveCount = kept;
        if (liveCount == 0) break;
    }
    for (int k = 0; k < liveCount; ++k) _mm512_store_ps(all[live[k]], t[k]);
    for (int c = 0; c < columns; ++c) {
        for (int r = 0; r < rows; ++r) sums[c * kRunRows + r] = all[c][r];
    }
}

}  // namespace centroide::kernel_paths
