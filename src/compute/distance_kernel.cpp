#include "compute/distance_kernel.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>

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
    return afterAdditions(t, s, times > 0 ? static_cast<std::uint64_t>(times) : 0);
}

namespace {

int columnSumsPortable(const KernelPoints& points, const double* dx2, SingleReal gx, const SingleReal* gy, int lanes,
                       SingleReal bound, SingleReal* sums, std::uint64_t& evaluated) {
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
            allAbove = allAbove && bound < sums[l];
        }
        evaluated += static_cast<std::uint64_t>(lanes);
        if (allAbove) return i + 1;
    }
    return points.count;
}

struct Doubtfulness {
    __m256i lowBits, nearFrom, nearTo;
    __m256d tiny, zero;
};

// Four lanes: the double distances, their singles, and the rare lanes that the extended
// evaluation has to decide.
__attribute__((target("avx2"))) inline __m128 halfOfTheLanes(__m256d gy, __m256d dxSquared, __m256d py,
                                                             const Doubtfulness& test, const KernelPoints& points,
                                                             int i, SingleReal gx, const SingleReal* gyf) {
    const __m256d dy = _mm256_sub_pd(gy, py);
    const __m256d d = _mm256_sqrt_pd(_mm256_add_pd(dxSquared, _mm256_mul_pd(dy, dy)));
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
            if (doubtful & (1 << l)) lanes[l] = storedDistance(gx, gyf[l], points.x[i], points.y[i]);
        }
        stored = _mm_load_ps(lanes);
    }
    return stored;
}

__attribute__((target("avx2"))) int columnSumsAvx2(const KernelPoints& points, const double* dx2, SingleReal gx,
                                                   const SingleReal* gy, int lanes, SingleReal bound,
                                                   SingleReal* sums, std::uint64_t& evaluated) {
    alignas(32) double gyd[kKernelLanes];
    alignas(16) SingleReal gyf[kKernelLanes];
    for (int l = 0; l < kKernelLanes; ++l) {
        gyf[l] = gy[l < lanes ? l : lanes - 1];  // spare lanes repeat the last grid point
        gyd[l] = gyf[l];
    }
    const __m256d gyLow = _mm256_load_pd(gyd), gyHigh = _mm256_load_pd(gyd + 4);
    const Doubtfulness doubtfulness{_mm256_set1_epi64x(static_cast<long long>(kLowBits)),
                                    _mm256_set1_epi64x(static_cast<long long>(kMidpoint - kMargin - 1)),
                                    _mm256_set1_epi64x(static_cast<long long>(kMidpoint + kMargin + 1)),
                                    _mm256_set1_pd(kTiny), _mm256_setzero_pd()};
    const __m128 boundVector = _mm_set1_ps(bound);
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
        sumLow = _mm_add_ps(halfOfTheLanes(gyLow, dxSquared, py, doubtfulness, points, i, gx, gyf), sumLow);
        sumHigh = _mm_add_ps(halfOfTheLanes(gyHigh, dxSquared, py, doubtfulness, points, i, gx, gyf + 4), sumHigh);
        if ((i & 15) == 15) {
            const int above = _mm_movemask_ps(_mm_cmplt_ps(boundVector, sumLow)) |
                              (_mm_movemask_ps(_mm_cmplt_ps(boundVector, sumHigh)) << 4);
            if (above == 0xFF) return finish(i + 1);
        }
    }
    return finish(count);
}

// The steps of repeatedSum on eight lanes; each lane takes its own steps, and the loop goes
// on while any lane has additions left. The room of a binade is the integer part of a quotient
// of integers below 2^24, which the double quotient has exactly (it is never within 2^-48 of an
// integer it is not); a product of such integers below 2^24 is exact in single.
struct LaneSums {
    __m256 t, s;
    __m256i sBits, sSignificand, sScale, sBad, left;
};

__attribute__((target("avx2"))) inline LaneSums startLanes(const SingleReal* sums, const SingleReal* values, int times) {
    const __m256i mantissa = _mm256_set1_epi32((1 << 23) - 1), hidden = _mm256_set1_epi32(1 << 23);
    LaneSums lanes;
    lanes.t = _mm256_loadu_ps(sums);
    lanes.s = _mm256_loadu_ps(values);
    lanes.sBits = _mm256_castps_si256(lanes.s);
    const __m256i sExponent = _mm256_srli_epi32(lanes.sBits, 23);
    const __m256i sSubnormal = _mm256_cmpeq_epi32(sExponent, _mm256_setzero_si256());
    lanes.sSignificand = _mm256_or_si256(_mm256_and_si256(lanes.sBits, mantissa), _mm256_andnot_si256(sSubnormal, hidden));
    lanes.sScale = _mm256_max_epi32(sExponent, _mm256_set1_epi32(1));
    lanes.sBad = _mm256_cmpgt_epi32(sExponent, _mm256_set1_epi32(254));  // infinite or not a number
    lanes.left = _mm256_set1_epi32(times);
    return lanes;
}

__attribute__((target("avx2"))) inline __m256d quotients(__m256i dividend, __m256i divisor, int half) {
    const __m128i a = half == 0 ? _mm256_castsi256_si128(dividend) : _mm256_extracti128_si256(dividend, 1);
    const __m128i b = half == 0 ? _mm256_castsi256_si128(divisor) : _mm256_extracti128_si256(divisor, 1);
    return _mm256_div_pd(_mm256_cvtepi32_pd(a), _mm256_cvtepi32_pd(b));
}

/// One step of every lane; false when no lane had additions left.
__attribute__((target("avx2"))) inline bool stepLanes(LaneSums& lanes) {
    const __m256i mantissa = _mm256_set1_epi32((1 << 23) - 1), hidden = _mm256_set1_epi32(1 << 23);
    const __m256i one = _mm256_set1_epi32(1), zero = _mm256_setzero_si256(), three = _mm256_set1_epi32(3);
    const __m256i active = _mm256_cmpgt_epi32(lanes.left, zero);
    if (_mm256_testz_si256(active, active)) return false;
    const __m256i tBits = _mm256_castps_si256(lanes.t);
    const __m256i tExponent = _mm256_srli_epi32(tBits, 23);
    // One plain addition: fewer than four left, t zero, subnormal or not finite, or t below s.
    __m256i single = _mm256_or_si256(_mm256_cmpgt_epi32(three, lanes.left), _mm256_cmpeq_epi32(lanes.left, three));
    single = _mm256_or_si256(single, _mm256_cmpeq_epi32(tExponent, zero));
    single = _mm256_or_si256(single, _mm256_cmpgt_epi32(tExponent, _mm256_set1_epi32(254)));
    single = _mm256_or_si256(single, _mm256_or_si256(lanes.sBad, _mm256_cmpgt_epi32(lanes.sBits, tBits)));
    const __m256i units = _mm256_or_si256(hidden, _mm256_and_si256(tBits, mantissa));
    const __m256i shift = _mm256_sub_epi32(tExponent, lanes.sScale);
    const __m256i half = _mm256_sllv_epi32(one, _mm256_sub_epi32(shift, one));
    const __m256i rest = _mm256_and_si256(lanes.sSignificand, _mm256_sub_epi32(_mm256_add_epi32(half, half), one));
    // No rounding up where the shift is 0 (s is a whole number of units) or past 25 (s is below
    // half a unit, and so is every rest).
    const __m256i plain = _mm256_or_si256(_mm256_cmpeq_epi32(shift, zero), _mm256_cmpgt_epi32(shift, _mm256_set1_epi32(25)));
    __m256i step = _mm256_srlv_epi32(lanes.sSignificand, shift);
    step = _mm256_sub_epi32(step, _mm256_andnot_si256(plain, _mm256_cmpgt_epi32(rest, half)));  // +1 above half
    single = _mm256_or_si256(single, _mm256_andnot_si256(plain, _mm256_cmpeq_epi32(rest, half)));  // a tie
    const __m256i stepZero = _mm256_andnot_si256(single, _mm256_cmpeq_epi32(step, zero));
    const __m256i divisor = _mm256_blendv_epi8(step, one, _mm256_cmpeq_epi32(step, zero));
    const __m256i dividend = _mm256_sub_epi32(_mm256_set1_epi32((1 << 24) - 1), units);
    const __m128i roomLow = _mm256_cvttpd_epi32(quotients(dividend, divisor, 0));
    const __m128i roomHigh = _mm256_cvttpd_epi32(quotients(dividend, divisor, 1));
    const __m256i room = _mm256_inserti128_si256(_mm256_castsi128_si256(roomLow), roomHigh, 1);
    single = _mm256_or_si256(single, _mm256_andnot_si256(stepZero, _mm256_cmpeq_epi32(room, zero)));
    const __m256i taken = _mm256_min_epi32(room, lanes.left);
    const __m256i fast = _mm256_andnot_si256(_mm256_or_si256(single, stepZero), active);
    const __m256i moved = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(taken), _mm256_cvtepi32_ps(step)));
    const __m256i advanced =
        _mm256_or_si256(_mm256_slli_epi32(tExponent, 23), _mm256_and_si256(_mm256_add_epi32(units, moved), mantissa));
    const __m256i singleActive = _mm256_and_si256(single, active);
    lanes.t = _mm256_blendv_ps(lanes.t, _mm256_add_ps(lanes.s, lanes.t), _mm256_castsi256_ps(singleActive));
    lanes.t = _mm256_blendv_ps(lanes.t, _mm256_castsi256_ps(advanced), _mm256_castsi256_ps(fast));
    lanes.left = _mm256_sub_epi32(lanes.left, _mm256_and_si256(singleActive, one));
    lanes.left = _mm256_sub_epi32(lanes.left, _mm256_and_si256(fast, taken));
    lanes.left = _mm256_andnot_si256(_mm256_and_si256(stepZero, active), lanes.left);  // s no longer moves t
    // The binade is full: the next addition leaves it, one plain addition at once.
    const __m256i crossing = _mm256_and_si256(fast, _mm256_cmpgt_epi32(lanes.left, zero));
    lanes.t = _mm256_blendv_ps(lanes.t, _mm256_add_ps(lanes.s, lanes.t), _mm256_castsi256_ps(crossing));
    lanes.left = _mm256_sub_epi32(lanes.left, _mm256_and_si256(crossing, one));
    return true;
}

__attribute__((target("avx2"))) void repeatedSumsAvx2(SingleReal* sums, const SingleReal* values, int times, int groups) {
    LaneSums first = startLanes(sums, values, times);
    if (groups == 1) {
        while (stepLanes(first)) {
        }
        _mm256_storeu_ps(sums, first.t);
        return;
    }
    // Two groups step together: each step waits on its own last one, so two keep the units busy.
    LaneSums second = startLanes(sums + kKernelLanes, values + kKernelLanes, times);
    for (bool more = true; more;) {
        const bool a = stepLanes(first);
        const bool b = stepLanes(second);
        more = a || b;
    }
    _mm256_storeu_ps(sums, first.t);
    _mm256_storeu_ps(sums + kKernelLanes, second.t);
}

const bool haveAvx2 = __builtin_cpu_supports("avx2");

}  // namespace

void repeatedSums(SingleReal* sums, const SingleReal* values, int times, int groups) {
    if (haveAvx2) {
        repeatedSumsAvx2(sums, values, times, groups);
        return;
    }
    for (int l = 0; l < groups * kKernelLanes; ++l) sums[l] = repeatedSum(sums[l], values[l], times);
}

int columnSums(const KernelPoints& points, const double* dx2, SingleReal gx, const SingleReal* gy, int lanes,
               SingleReal bound, SingleReal* sums, std::uint64_t& evaluated) {
    if (haveAvx2) return columnSumsAvx2(points, dx2, gx, gy, lanes, bound, sums, evaluated);
    return columnSumsPortable(points, dx2, gx, gy, lanes, bound, sums, evaluated);
}

}  // namespace centroide
