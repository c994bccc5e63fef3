#include "compute/distance_kernel.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>

#include "compute/rounding.h"
#include "compute/search.h"

namespace centroide {

namespace {

// Why the double path is safe: each of dx, dx^2, dy, dy^2, their sum and the root adds at most
// one rounding of 2^-53 (relative), so the double distance is within 3 * 2^-53 of the exact one,
// and the extended one within 3 * 2^-64. Both therefore lie within 6.1 double units (ulp) of
// each other, and they round to the same single unless a midpoint between two singles lies
// within that distance. A double has 29 bits below a single's 24-bit significand: the midpoint
// is at 2^28 of those 29 bits, and keeping 16 units away from it leaves a margin of 2.6.
// Distances below 2^-100 (subnormal singles near) go the extended way too; 0 is exact.
constexpr std::uint64_t kMidpoint = std::uint64_t{1} << 28;
constexpr std::uint64_t kMargin = 16;
constexpr std::uint64_t kLowBits = (std::uint64_t{1} << 29) - 1;
constexpr double kTiny = 0x1p-100;

}  // namespace

SingleReal storedDistance(SingleReal x, SingleReal y, SingleReal px, SingleReal py) {
    return static_cast<SingleReal>(extendedDistance(x, y, px, py));
}

bool needsExtendedDistance(double d) {
    const std::uint64_t low = std::bit_cast<std::uint64_t>(d) & kLowBits;
    return (low - (kMidpoint - kMargin) <= 2 * kMargin) || (d < kTiny && d != 0);
}

SingleReal repeatedSum(SingleReal t, SingleReal s, int times) {
    // binadeSteps for sums and values of one sign, the value's part taken apart once: the block
    // bounds call this for every run of every block.
    const auto sBits = std::bit_cast<std::uint32_t>(s);
    const std::uint32_t sExponent = sBits >> 23;  // 255 and above: not finite, or negative
    if (std::signbit(t) || sExponent >= 255) return afterAdditions(t, s, times > 0 ? static_cast<std::uint64_t>(times) : 0);
    constexpr std::uint32_t kTop = (1u << 24) - 1;
    const std::uint32_t sScale = sExponent == 0 ? 1 : sExponent;
    const std::uint32_t significand = sBits - ((sScale - 1) << 23);
    int left = times;
    if (t == 0) {  // from 0 the rule takes none of the first two, and a few more are quicker done
        for (const int plain = std::min(left, 8); left > times - plain; --left) t = s + t;
    }
    while (left > 0) {
        const auto tBits = std::bit_cast<std::uint32_t>(t);
        const std::uint32_t tExponent = tBits >> 23;
        const std::uint32_t tScale = tExponent == 0 ? 1 : tExponent;
        if (tExponent == 255) return t;  // infinite (or not a number): every addition leaves it so
        if (left < 4 || tScale < sScale) {
            t = s + t;
            --left;
            continue;
        }
        const std::uint32_t units = tBits - ((tScale - 1) << 23);
        const std::uint32_t shift = tScale - sScale < 25 ? tScale - sScale : 25;
        const std::uint32_t whole = significand >> shift, full = 1u << shift, rest = significand & (full - 1);
        std::uint32_t first = 0, then = 0;
        if (2 * rest == full) {
            first = whole + ((units + whole) & 1);
            then = whole + (whole & 1);
        } else {
            first = then = whole + (2 * rest > full ? 1 : 0);
        }
        if (first == 0) return t;  // no addition moves t, nor ever will
        if (units + first <= kTop) {
            const std::uint32_t space = kTop - units - first;
            std::uint32_t room = 1;
            if (then != 0) {
                room = static_cast<std::uint64_t>(left - 1) * then <= space ? static_cast<std::uint32_t>(left)
                                                                             : 1 + space / then;
            }
            const std::uint32_t taken = std::min(room, static_cast<std::uint32_t>(left));
            t = std::bit_cast<SingleReal>(tBits + first + (taken - 1) * then);
            left -= static_cast<int>(taken);
            if (left == 0) break;
        }
        t = s + t;  // into the next binade
        --left;
    }
    return t;
}

/// While a sum stays at or below `bound`, each later addition rounds its result down by at most
/// half a unit of the binade of `bound` (h), and the distances left add at least the tail T: a
/// sum that ends at or below `bound` is at least t + T - r h after the partial sum t with r
/// additions left. So t > bound + r h - T means it ends above `bound`. The limit is made in
/// double, where r h is exact (h is a power of two), the sum and the difference round once each:
/// raising bound + r h by 2^-50 of itself before the difference covers the three roundings. It
/// is then rounded up to single, so that a single above it is above the limit itself.
SingleReal exitLimit(SingleReal bound, const double* tail, int summed, int count) {
    const double half = rounding::halfUnitOfSingleBinade(static_cast<double>(bound));
    const double limit = (bound + static_cast<double>(count - summed) * half) * (1 + 0x1p-50) - tail[summed];
    if (!(limit < bound)) return bound;  // an infinite bound included
    if (limit < 0) return -1;            // sums are never negative: every one ends above
    const auto single = static_cast<SingleReal>(limit);
    return static_cast<double>(single) < limit ? std::bit_cast<SingleReal>(std::bit_cast<std::uint32_t>(single) + 1) : single;
}

namespace {

int columnSumsPortable(const KernelPoints& points, const double* dx2, SingleReal gx, const SingleReal* gy, int lanes,
                       SingleReal bound, SingleReal* sums, std::uint64_t& evaluated, const SingleReal* limits) {
    double gyd[kKernelLanes];
    for (int l = 0; l < lanes; ++l) {
        gyd[l] = gy[l];
        sums[l] = 0;
    }
    for (int i = 0; i < points.count; ++i) {
        bool allAbove = true;
        for (int l = 0; l < lanes; ++l) {
            const double dy = gyd[l] - points.yd[i];
            const double d = std::sqrt(dx2[i] + dy * dy);
            const SingleReal stored = needsExtendedDistance(d) ? storedDistance(gx, gy[l], points.x[i], points.y[i])
                                                               : static_cast<SingleReal>(d);
            sums[l] = stored + sums[l];
        }
        evaluated += static_cast<std::uint64_t>(lanes);
        const bool checked = limits != nullptr && (i + 1) % kExitEvery == 0;
        const SingleReal limit = checked ? std::min(bound, limits[(i + 1) / kExitEvery - 1]) : bound;
        for (int l = 0; l < lanes; ++l) allAbove = allAbove && limit < sums[l];
        if (allAbove) return i + 1;
    }
    return points.count;
}

struct Doubtfulness {
    __m256i lowBits, nearFrom, nearTo;
    __m256d tiny, zero;
};

__attribute__((target("avx2"))) inline Doubtfulness doubtfulnessTest() {
    return {_mm256_set1_epi64x(static_cast<long long>(kLowBits)),
            _mm256_set1_epi64x(static_cast<long long>(kMidpoint - kMargin - 1)),
            _mm256_set1_epi64x(static_cast<long long>(kMidpoint + kMargin + 1)), _mm256_set1_pd(kTiny),
            _mm256_setzero_pd()};
}

// Four lanes: the double distances from their squares, their singles, and the rare lanes that
// the extended evaluation has to decide.
__attribute__((target("avx2"))) inline __m128 storedOfSquares(__m256d squared, const Doubtfulness& test, SingleReal px,
                                                              SingleReal pyf, SingleReal gx, const SingleReal* gyf) {
    const __m256d d = _mm256_sqrt_pd(squared);
    __m128 stored = _mm256_cvtpd_ps(d);
    const __m256i low = _mm256_and_si256(_mm256_castpd_si256(d), test.lowBits);
    const __m256i nearMidpoint =
        _mm256_and_si256(_mm256_cmpgt_epi64(low, test.nearFrom), _mm256_cmpgt_epi64(test.nearTo, low));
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

__attribute__((target("avx2"))) inline __m128 halfOfTheLanes(__m256d gy, __m256d dxSquared, __m256d py,
                                                             const Doubtfulness& test, SingleReal px, SingleReal pyf,
                                                             SingleReal gx, const SingleReal* gyf) {
    const __m256d dy = _mm256_sub_pd(gy, py);
    return storedOfSquares(_mm256_add_pd(dxSquared, _mm256_mul_pd(dy, dy)), test, px, pyf, gx, gyf);
}

__attribute__((target("avx2"))) int columnSumsAvx2(const KernelPoints& points, const double* dx2, SingleReal gx,
                                                   const SingleReal* gy, int lanes, SingleReal bound,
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
            const __m128 limit = _mm_set1_ps(limits != nullptr ? std::min(bound, limits[(i + 1) / kExitEvery - 1]) : bound);
            const int above = _mm_movemask_ps(_mm_cmplt_ps(limit, sumLow)) | (_mm_movemask_ps(_mm_cmplt_ps(limit, sumHigh)) << 4);
            if (above == 0xFF) return finish(i + 1);
        }
    }
    return finish(count);
}

// The same eight lanes in one AVX-512 register: the same operations on each lane (a double
// square, a sum, a root, its single and the doubtful lanes' extended evaluation), so the same
// bits, one instruction for the eight where AVX2 needs two.
__attribute__((target("avx2,avx512f,avx512dq,avx512vl"))) int columnSumsAvx512(const KernelPoints& points, const double* dx2,
                                                                          SingleReal gx, const SingleReal* gy, int lanes,
                                                                          SingleReal bound, SingleReal* sums,
                                                                          std::uint64_t& evaluated, const SingleReal* limits) {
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
            const __m256 limit = _mm256_set1_ps(limits != nullptr ? std::min(bound, limits[(i + 1) / kExitEvery - 1]) : bound);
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

__attribute__((target("avx2"))) inline StepConstants stepConstants(__m256 values) {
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
__attribute__((target("avx2"))) inline void startFromZero(__m256& t, __m256i& left, __m256 s, int times) {
    constexpr int kPlain = 32;
    const int plain = std::min(times, kPlain);
    const __m256 zero = _mm256_cmp_ps(t, _mm256_setzero_ps(), _CMP_EQ_OQ);
    if (_mm256_movemask_ps(zero) == 0) return;
    __m256 sum = t;
    for (int k = 0; k < plain; ++k) sum = _mm256_add_ps(s, sum);
    t = _mm256_blendv_ps(t, sum, zero);
    left = _mm256_sub_epi32(left, _mm256_and_si256(_mm256_castps_si256(zero), _mm256_set1_epi32(plain)));
}

/// One binade of every lane; false when no lane had additions left.
__attribute__((target("avx2"))) inline bool stepLanes(__m256& t, __m256i& left, const StepConstants& c) {
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi32(1);
    const __m256i active = _mm256_cmpgt_epi32(left, zero);
    if (_mm256_testz_si256(active, active)) return false;
    const __m256i tBits = _mm256_castps_si256(t);
    const __m256i tExponent = _mm256_srli_epi32(tBits, 23);
    const __m256i tScale = _mm256_max_epi32(tExponent, one);
    const __m256i units = _mm256_sub_epi32(tBits, _mm256_slli_epi32(_mm256_sub_epi32(tScale, one), 23));
    const __m256i difference = _mm256_sub_epi32(tScale, c.scale);
    // Not covered: t not finite, s not finite, s from a higher binade than t.
    const __m256i bad =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(tExponent, _mm256_set1_epi32(254)), c.bad),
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
    const __m256 quotient =
        _mm256_div_ps(_mm256_cvtepi32_ps(space), _mm256_cvtepi32_ps(_mm256_max_epi32(then, one)));
    const __m256i room = _mm256_add_epi32(_mm256_andnot_si256(thenZero, _mm256_cvttps_epi32(quotient)), one);
    const __m256i none = _mm256_or_si256(_mm256_or_si256(bad, stuck), _mm256_cmpgt_epi32(zero, space));
    const __m256i taken = _mm256_andnot_si256(none, _mm256_min_epi32(room, left));
    const __m256i moved = _mm256_and_si256(_mm256_cmpgt_epi32(taken, zero),
                                           _mm256_add_epi32(first, _mm256_mullo_epi32(_mm256_sub_epi32(taken, one), then)));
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
__attribute__((target("avx2"))) void addRepeated(__m256* t, const __m256* s, int vectors, int times) {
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

__attribute__((target("avx2"))) void repeatedSumsAvx2(SingleReal* sums, const SingleReal* values, int times, int groups) {
    constexpr int kMostVectors = kRunColumns * kRunRows / kKernelLanes;
    for (int done = 0; done < groups; done += kMostVectors) {
        const int vectors = std::min(kMostVectors, groups - done);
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
__attribute__((target("avx2"))) void runSumsAvx2(std::span<const PointRun> runs, const SingleReal* gx, int columns,
                                                 const SingleReal* gy, int rows, SingleReal bound, SingleReal* sums,
                                                 std::uint64_t& evaluated) {
    constexpr int kMostVectors = kRunColumns * kRunRows / kKernelLanes;
    static_assert(kRunRows == 2 * kKernelLanes, "a column is two vectors");
    const int halves = (rows + kKernelLanes - 1) / kKernelLanes;
    const int lanesOfHalf[2] = {std::min(rows, kKernelLanes), rows - kKernelLanes};
    alignas(32) double gyd[kRunRows];
    alignas(32) SingleReal gyf[kRunRows];
    for (int r = 0; r < kRunRows; ++r) {
        gyf[r] = gy[std::min(r, rows - 1)];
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
    for (const PointRun& run : runs) {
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
            const __m128 low = storedOfSquares(_mm256_add_pd(dxSquared, dySquared[2 * half]), doubtfulness, run.x, run.y,
                                               gx[column], rowsf);
            const __m128 high = storedOfSquares(_mm256_add_pd(dxSquared, dySquared[2 * half + 1]), doubtfulness, run.x,
                                                run.y, gx[column], rowsf + 4);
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

const bool haveAvx2 = __builtin_cpu_supports("avx2");
const bool haveAvx512 = haveAvx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                        __builtin_cpu_supports("avx512vl");
/// The path in use: 0 portable, 1 AVX2, 2 AVX2 with the column sums on AVX-512.
std::atomic<int> pathInUse{haveAvx512 ? 2 : (haveAvx2 ? 1 : 0)};

bool onVectorPath() { return pathInUse.load(std::memory_order_relaxed) >= 1; }
bool onWidePath() { return pathInUse.load(std::memory_order_relaxed) == 2; }

}  // namespace

KernelPath kernelPath() {
    const int path = pathInUse.load(std::memory_order_relaxed);
    return path == 2 ? KernelPath::wide : (path == 1 ? KernelPath::vector : KernelPath::portable);
}

KernelPath useKernelPath(KernelPath path) {
    const KernelPath before = kernelPath();
    const int wanted = path == KernelPath::wide ? (haveAvx512 ? 2 : (haveAvx2 ? 1 : 0))
                       : path == KernelPath::vector ? (haveAvx2 ? 1 : 0)
                                                    : 0;
    pathInUse.store(wanted, std::memory_order_relaxed);
    return before;
}

void repeatedSums(SingleReal* sums, const SingleReal* values, int times, int groups) {
    if (onVectorPath()) {
        repeatedSumsAvx2(sums, values, times, groups);
        return;
    }
    for (int l = 0; l < groups * kKernelLanes; ++l) sums[l] = repeatedSum(sums[l], values[l], times);
}

void runSums(std::span<const PointRun> runs, const SingleReal* gx, int columns, const SingleReal* gy, int rows,
             SingleReal bound, SingleReal* sums, std::uint64_t& evaluated) {
    if (onVectorPath()) {
        runSumsAvx2(runs, gx, columns, gy, rows, bound, sums, evaluated);
        return;
    }
    for (int c = 0; c < columns; ++c) {
        const double gxd = gx[c];
        for (int r = 0; r < rows; ++r) {
            const double gyd = gy[r];
            SingleReal sum = 0;
            for (const PointRun& run : runs) {
                const double dx = gxd - run.xd, dy = gyd - run.yd;
                const double d = std::sqrt(dx * dx + dy * dy);
                const SingleReal stored = needsExtendedDistance(d) ? storedDistance(gx[c], gy[r], run.x, run.y)
                                                                   : static_cast<SingleReal>(d);
                sum = repeatedSum(sum, stored, run.count);
                ++evaluated;
                if (bound < sum) break;  // sums only grow
            }
            sums[c * kRunRows + r] = sum;
        }
    }
}

int columnSums(const KernelPoints& points, const double* dx2, SingleReal gx, const SingleReal* gy, int lanes,
               SingleReal bound, SingleReal* sums, std::uint64_t& evaluated, const SingleReal* limits) {
    if (onWidePath()) return columnSumsAvx512(points, dx2, gx, gy, lanes, bound, sums, evaluated, limits);
    if (onVectorPath()) return columnSumsAvx2(points, dx2, gx, gy, lanes, bound, sums, evaluated, limits);
    return columnSumsPortable(points, dx2, gx, gy, lanes, bound, sums, evaluated, limits);
}

}  // namespace centroide
