// Built with -mavx2 (see src/CMakeLists.txt) and called only where the processor has AVX2:
// see distance_kernel_paths.h for what this file may call.

#include <immintrin.h>

#include "compute/distance_kernel_paths.h"

namespace centroide::kernel_paths {

namespace {

inline int least(int a, int b) { return b < a ? b : a; }
inline SingleReal least(SingleReal a, SingleReal b) { return b < a ? b : a; }

struct Doubtfulness {
    __m256i lowBits, nearFrom, nearTo;
    __m256d tiny, zero;
};

inline Doubtfulness doubtfulnessTest() {
    return {_mm256_set1_epi64x(static_cast<long long>(kLowBits)), _mm256_set1_epi64x(static_cast<long long>(kMidpoint - kMargin - 1)),
            _mm256_set1_epi64x(static_cast<long long>(kMidpoint + kMargin + 1)), _mm256_set1_pd(kTiny), _mm256_setzero_pd()};
}

// Four lanes: the double distances from their squares, their singles, and the rare lanes that
// the extended evaluation has to decide.
inline __m128 storedOfSquares(__m256d squared, const Doubtfulness& test, SingleReal px, SingleReal pyf, SingleReal gx,
                              const SingleReal* gyf) {
    const __m256d d = _mm256_sqrt_pd(squared);
    __m128 stored = _mm256_cvtpd_ps(d);
    const __m256i low = _mm256_and_si256(_mm256_castpd_si256(d), test.lowBits);
    const __m256i nearMidpoint = _mm256_and_si256(_mm256_cmpgt_epi64(low, test.nearFrom), _mm256_cmpgt_epi64(test.nearTo, low));
    const __m256d small = _mm256_and_pd(_mm256_cmp_pd(d, test.tiny, _CMP_LT_OQ), _mm256_cmp_pd(d, test.zero, _CMP_NEQ_OQ));
    const int doubtful = _mm256_movemask_pd(_mm256_or_pd(_mm256_castsi256_pd(nearMidpoint), small));
    if (doubtful != 0) [[unlikely]] {
        alignas(16) SingleReal lanes[4];
        _mm_store_ps(lanes, stored);
        for (int l = 0; l < 4; ++l) {
            if (doubtful & (1 << l)) lanes[l] = storedDistance(gx, gyf[l], px, pyf);
        }
        stored = _mm_load_ps(lanes);
    }
    return stored;
}

inline __m128 halfOfTheLanes(__m256d gy, __m256d dxSquared, __m256d py, const Doubtfulness& test, SingleReal px, SingleReal pyf,
                             SingleReal gx, const SingleReal* gyf) {
    const __m256d dy = _mm256_sub_pd(gy, py);
    return storedOfSquares(_mm256_add_pd(dxSquared, _mm256_mul_pd(dy, dy)), test, px, pyf, gx, gyf);
}

// binadeSteps on eight lanes of sums t >= +0 (each lane takes its own steps): the additions of
// the rule taken at once, then one plain addition (the one that leaves the binade, or one the
// rule leaves alone), until no lane has additions left. The room of a binade is the integer
// part of a quotient of integers D < 2^24 and E < 2^24, which the single quotient has exactly:
// it is within 2^-24 of D / E relatively, less than 1 / E, and D / E is an integer or at least
// 1 / E from the next one. A product of two of these integers below 2^24 is exact in 32 bits.
struct StepConstants {
    __m256 s;
    __m256i significand, scale, bad;
};

inline StepConstants stepConstants(__m256 values) {
    const __m256i one = _mm256_set1_epi32(1);
    StepConstants c;
    c.s = values;
    const __m256i bits = _mm256_castps_si256(values);
    const __m256i exponent = _mm256_srli_epi32(bits, 23);
    c.scale = _mm256_max_epi32(exponent, one);
    c.significand = _mm256_sub_epi32(bits, _mm256_slli_epi32(_mm256_sub_epi32(c.scale, one), 23));
    c.bad = _mm256_cmpgt_epi32(exponent, _mm256_set1_epi32(254));  // infinite or not a number
    return c;
}

/// Where a sum is 0 (every first run) its first additions are plain ones: until the sum is 32
/// times the value a binade holds few of them, and adding them costs less than counting them.
inline void startFromZero(__m256& t, __m256i& left, __m256 s, int times) {
    constexpr int kPlain = 32;
    const int plain = least(times, kPlain);
    const __m256 zero = _mm256_cmp_ps(t, _mm256_setzero_ps(), _CMP_EQ_OQ);
    if (_mm256_movemask_ps(zero) == 0) return;
    __m256 sum = t;
    for (int k = 0; k < plain; ++k) sum = _mm256_add_ps(s, sum);
    t = _mm256_blendv_ps(t, sum, zero);
    left = _mm256_sub_epi32(left, _mm256_and_si256(_mm256_castps_si256(zero), _mm256_set1_epi32(plain)));
}

/// One binade of every lane; false when no lane had additions left.
inline bool stepLanes(__m256& t, __m256i& left, const StepConstants& c) {
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi32(1);
    const __m256i active = _mm256_cmpgt_epi32(left, zero);
    if (_mm256_testz_si256(active, active)) return false;
    const __m256i tBits = _mm256_castps_si256(t);
    const __m256i tExponent = _mm256_srli_epi32(tBits, 23);
    const __m256i tScale = _mm256_max_epi32(tExponent, one);
    const __m256i units = _mm256_sub_epi32(tBits, _mm256_slli_epi32(_mm256_sub_epi32(tScale, one), 23));
    const __m256i difference = _mm256_sub_epi32(tScale, c.scale);
    // Not covered: t not finite, s not finite, s from a higher binade than t.
    const __m256i bad = _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(tExponent, _mm256_set1_epi32(254)), c.bad),
                                        _mm256_cmpgt_epi32(zero, difference));
    const __m256i shift = _mm256_min_epi32(difference, _mm256_set1_epi32(25));
    const __m256i whole = _mm256_srlv_epi32(c.significand, shift);
    const __m256i full = _mm256_sllv_epi32(one, shift);
    const __m256i rest = _mm256_and_si256(c.significand, _mm256_sub_epi32(full, one));
    const __m256i twice = _mm256_add_epi32(rest, rest);
    const __m256i rounded = _mm256_sub_epi32(whole, _mm256_cmpgt_epi32(twice, full));  // +1 above one half
    const __m256i tie = _mm256_cmpeq_epi32(twice, full);
    const __m256i first = _mm256_add_epi32(rounded, _mm256_and_si256(tie, _mm256_and_si256(_mm256_add_epi32(units, whole), one)));
    const __m256i then = _mm256_add_epi32(rounded, _mm256_and_si256(tie, _mm256_and_si256(whole, one)));
    const __m256i stuck = _mm256_andnot_si256(bad, _mm256_cmpeq_epi32(first, zero));  // no addition moves t
    const __m256i space = _mm256_sub_epi32(_mm256_sub_epi32(_mm256_set1_epi32((1 << 24) - 1), units), first);
    const __m256i thenZero = _mm256_cmpeq_epi32(then, zero);
    const __m256 quotient = _mm256_div_ps(_mm256_cvtepi32_ps(space), _mm256_cvtepi32_ps(_mm256_max_epi32(then, one)));
    const __m256i room = _mm256_add_epi32(_mm256_andnot_si256(thenZero, _mm256_cvttps_epi32(quotient)), one);
    const __m256i none = _mm256_or_si256(_mm256_or_si256(bad, stuck), _mm256_cmpgt_epi32(zero, space));
    const __m256i taken = _mm256_andnot_si256(none, _mm256_min_epi32(room, left));
    const __m256i moved =
        _mm256_and_si256(_mm256_cmpgt_epi32(taken, zero), _mm256_add_epi32(first, _mm256_mullo_epi32(_mm256_sub_epi32(taken, one), then)));
    const __m256 advanced = _mm256_castsi256_ps(_mm256_add_epi32(tBits, moved));
    __m256i remaining = _mm256_sub_epi32(left, taken);
    const __m256i plain = _mm256_andnot_si256(stuck, _mm256_cmpgt_epi32(remaining, zero));
    t = _mm256_blendv_ps(advanced, _mm256_add_ps(c.s, advanced), _mm256_castsi256_ps(plain));
    remaining = _mm256_sub_epi32(remaining, _mm256_and_si256(plain, one));
    left = _mm256_andnot_si256(stuck, remaining);
    return true;
}

/// `times` additions of s[v] to t[v] for `vectors` vectors of lanes at once: the steps of one
/// wait on the one before, those of different vectors do not, so many keep the units busy.
void addRepeated(__m256* t, const __m256* s, int vectors, int times) {
    constexpr int kMostVectors = kRunColumns * kRunRows / kKernelLanes;
    if (times == 1) {
        for (int v = 0; v < vectors; ++v) t[v] = _mm256_add_ps(s[v], t[v]);
        return;
    }
    StepConstants constants[kMostVectors];
    __m256i left[kMostVectors];
    for (int v = 0; v < vectors; ++v) {
        constants[v] = stepConstants(s[v]);
        left[v] = _mm256_set1_epi32(times);
        startFromZero(t[v], left[v], s[v], times);
    }
    for (bool more = true; more;) {
        more = false;
        for (int v = 0; v < vectors; ++v) more = stepLanes(t[v], left[v], constants[v]) || more;
    }
}

}  // namespace

int columnSumsAvx2(const KernelPoints& points, const double* dx2, SingleReal gx, const SingleReal* gy, int lanes, SingleReal bound,
                   SingleReal* sums, std::uint64_t& evaluated, const SingleReal* limits) {
    alignas(32) double gyd[kKernelLanes];
    alignas(16) SingleReal gyf[kKernelLanes];
    for (int l = 0; l < kKernelLanes; ++l) {
        gyf[l] = gy[l < lanes ? l : lanes - 1];  // spare lanes repeat the last grid point
        gyd[l] = gyf[l];
    }
    const __m256d gyLow = _mm256_load_pd(gyd), gyHigh = _mm256_load_pd(gyd + 4);
    const Doubtfulness doubtfulness = doubtfulnessTest();
    __m128 sumLow = _mm_setzero_ps(), sumHigh = _mm_setzero_ps();

    const auto finish = [&](int summed) {
        evaluated += static_cast<std::uint64_t>(lanes) * static_cast<std::uint64_t>(summed);
        alignas(16) SingleReal all[kKernelLanes];
        _mm_store_ps(all, sumLow);
        _mm_store_ps(all + 4, sumHigh);
        for (int l = 0; l < lanes; ++l) sums[l] = all[l];
        return summed;
    };

    const int count = points.count;
    for (int i = 0; i < count; ++i) {
        const __m256d dxSquared = _mm256_set1_pd(dx2[i]);
        const __m256d py = _mm256_set1_pd(points.yd[i]);
        const SingleReal px = points.x[i], pyf = points.y[i];
        sumLow = _mm_add_ps(halfOfTheLanes(gyLow, dxSquared, py, doubtfulness, px, pyf, gx, gyf), sumLow);
        sumHigh = _mm_add_ps(halfOfTheLanes(gyHigh, dxSquared, py, doubtfulness, px, pyf, gx, gyf + 4), sumHigh);
        if ((i + 1) % kExitEvery == 0) {
            const __m128 limit = _mm_set1_ps(limits != nullptr ? least(bound, limits[(i + 1) / kExitEvery - 1]) : bound);
            const int above = _mm_movemask_ps(_mm_cmplt_ps(limit, sumLow)) | (_mm_movemask_ps(_mm_cmplt_ps(limit, sumHigh)) << 4);
            if (above == 0xFF) return finish(i + 1);
        }
    }
    return finish(count);
}

void repeatedSumsAvx2(SingleReal* sums, const SingleReal* values, int times, int groups) {
    constexpr int kMostVectors = kRunColumns * kRunRows / kKernelLanes;
    for (int done = 0; done < groups; done += kMostVectors) {
        const int vectors = least(kMostVectors, groups - done);
        __m256 t[kMostVectors], s[kMostVectors];
        for (int v = 0; v < vectors; ++v) {
            t[v] = _mm256_loadu_ps(sums + (done + v) * kKernelLanes);
            s[v] = _mm256_loadu_ps(values + (done + v) * kKernelLanes);
        }
        if (times > 0) addRepeated(t, s, vectors, times);
        for (int v = 0; v < vectors; ++v) _mm256_storeu_ps(sums + (done + v) * kKernelLanes, t[v]);
    }
}

/// The block's grid points in vectors of eight lanes: vector 2c + h holds column c, rows
/// 8h..8h+7 (spare lanes repeat the last row); only the halves the rows reach are used.
void runSumsAvx2(const PointRun* runs, std::size_t runCount, const SingleReal* gx, int columns, const SingleReal* gy, int rows,
                 SingleReal bound, SingleReal* sums, std::uint64_t& evaluated) {
    constexpr int kMostVectors = kRunColumns * kRunRows / kKernelLanes;
    static_assert(kRunRows == 2 * kKernelLanes, "a column is two vectors");
    const int halves = (rows + kKernelLanes - 1) / kKernelLanes;
    const int lanesOfHalf[2] = {least(rows, kKernelLanes), rows - kKernelLanes};
    alignas(32) double gyd[kRunRows];
    alignas(32) SingleReal gyf[kRunRows];
    for (int r = 0; r < kRunRows; ++r) {
        gyf[r] = gy[least(r, rows - 1)];
        gyd[r] = gyf[r];
    }
    const Doubtfulness doubtfulness = doubtfulnessTest();
    const __m256 boundVector = _mm256_set1_ps(bound);
    // Live vectors, packed: the others have every lane above the bound.
    int live[kMostVectors], liveCount = 0;
    __m256 t[kMostVectors], s[kMostVectors];
    for (int c = 0; c < columns; ++c) {
        for (int h = 0; h < halves; ++h) {
            t[liveCount] = _mm256_setzero_ps();
            live[liveCount++] = 2 * c + h;
        }
    }
    alignas(32) SingleReal all[kMostVectors][kKernelLanes];
    for (std::size_t at = 0; at < runCount; ++at) {
        const PointRun& run = runs[at];
        const __m256d py = _mm256_set1_pd(run.yd);
        __m256d dySquared[kRunRows / 4];
        for (int q = 0; q < 2 * halves; ++q) {
            const __m256d dy = _mm256_sub_pd(_mm256_load_pd(gyd + 4 * q), py);
            dySquared[q] = _mm256_mul_pd(dy, dy);
        }
        for (int k = 0; k < liveCount; ++k) {
            const int column = live[k] >> 1, half = live[k] & 1;
            const double dx = static_cast<double>(gx[column]) - run.xd;
            const __m256d dxSquared = _mm256_set1_pd(dx * dx);
            const SingleReal* rowsf = gyf + half * kKernelLanes;
            const __m128 low =
                storedOfSquares(_mm256_add_pd(dxSquared, dySquared[2 * half]), doubtfulness, run.x, run.y, gx[column], rowsf);
            const __m128 high =
                storedOfSquares(_mm256_add_pd(dxSquared, dySquared[2 * half + 1]), doubtfulness, run.x, run.y, gx[column], rowsf + 4);
            s[k] = _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
            evaluated += static_cast<std::uint64_t>(lanesOfHalf[half]);
        }
        addRepeated(t, s, liveCount, run.count);
        // Sums only grow: a vector whose every lane passed the bound cannot hold a winner.
        int kept = 0;
        for (int k = 0; k < liveCount; ++k) {
            if (_mm256_movemask_ps(_mm256_cmp_ps(t[k], boundVector, _CMP_GT_OQ)) == 0xFF) {
                _mm256_store_ps(all[live[k]], t[k]);
                continue;
            }
            t[kept] = t[k];
            live[kept++] = live[k];
        }
        liveCount = kept;
        if (liveCount == 0) break;
    }
    for (int k = 0; k < liveCount; ++k) _mm256_store_ps(all[live[k]], t[k]);
    for (int c = 0; c < columns; ++c) {
        for (int r = 0; r < rows; ++r) sums[c * kRunRows + r] = all[2 * c + r / kKernelLanes][r % kKernelLanes];
    }
}

}  // namespace centroide::kernel_paths
