#pragma once
// The pass itself, written once over a lane type L of four doubles and compiled three times:
// with the portable lanes in optimum_pass.cpp, with AVX2 in optimum_pass_avx2.cpp and with
// AVX-512 in optimum_pass_avx512.cpp (files built for their instructions alone, which hold
// nothing shared with the rest of the program). Internal to those files. Every lane adds the
// points k, k + 4, k + 8, ... of its sums in that order on every path: a wider type W makes the
// terms of eight points at once, and its two halves join the four lanes' sums one after the
// other, so that the bits are the same however wide the unit.

#include <cstddef>

#include "compute/optimum_pass.h"
#include "compute/rounding.h"

namespace centroide {
namespace {

/// Points a lane adds in one block before the block joins the running two-sum.
constexpr std::size_t kBlock = 32;

template <class L>
struct Accumulators {
    typename L::V sum, gx, gy, gz, q, sxx, syy, szz, sxy, sxz, syz;
};

template <class L>
inline Accumulators<L> zeroAccumulators() {
    const typename L::V zero = L::all(0);
    return {zero, zero, zero, zero, zero, zero, zero, zero, zero, zero, zero};
}

/// high + low += part, exactly but for the rounding of low.
template <class L>
inline void foldInto(typename L::V& high, typename L::V& low, typename L::V part) {
    const typename L::V sum = high + part;
    const typename L::V partVirtual = sum - high, highVirtual = sum - partVirtual;
    low = low + ((high - highVirtual) + (part - partVirtual));
    high = sum;
}

/// Each sum's lanes, high and low parts, added in order with Neumaier's compensation: within 2u of
/// the total more than the lanes' own. Four sums at a time on the lanes of L, each lane doing to
/// its sum what rounding::compensatedAdd does, the same operations in the same order on every
/// path, with the compensation's choice a blend rather than a branch the data would mispredict.
template <class L, std::size_t N>
inline void laneTotals(const typename L::V* const (&highs)[N], const typename L::V* const (&lows)[N], double* const (&out)[N]) {
    using V = typename L::V;
    constexpr std::size_t kRows = 4 * ((N + 3) / 4);
    double h[kRows][4] = {}, l[kRows][4] = {};
    for (std::size_t k = 0; k < N; ++k) {
        L::store(h[k], *highs[k]);
        L::store(l[k], *lows[k]);
    }
    for (std::size_t r = 0; r < kRows; r += 4) {
        const auto column = [r](const double(&m)[kRows][4], int j) {
            const double c[4] = {m[r][j], m[r + 1][j], m[r + 2][j], m[r + 3][j]};
            return L::load(c);
        };
        V sum = L::all(0), correction = L::all(0);
        for (int j = 0; j < 4; ++j) {
            const V value = column(h, j), t = sum + value;
            correction = correction + L::select(L::atLeast(L::abs(sum), L::abs(value)), (sum - t) + value, (value - t) + sum);
            sum = t;
        }
        for (int j = 0; j < 4; ++j) correction = correction + column(l, j);
        double total[4];
        L::store(total, sum + correction);
        for (std::size_t k = r; k < r + 4 && k < N; ++k) *out[k] = total[k - r];
    }
}

/// Every point of the input to step(x, y, z, w), four at a time (or to wide(x, y, z, w), eight at
/// a time, where W is wider than L) and scaled as read, with fold() after each block of kBlock a
/// lane. The last points go with copies of the position of weight 0 in the lanes left over (they
/// add nothing to any sum); beforeLast(x, y, z, real) sees those last lanes first, `real` of them
/// points of the set.
template <class L, class W, bool kSpace, bool kWeighted, bool kScaled, class Step, class Wide, class Fold, class BeforeLast>
inline void walkPoints(const PassInput& in, Step&& step, Wide&& wide, Fold&& fold, BeforeLast&& beforeLast) {
    const typename L::V zero = L::all(0), one = L::all(1);
    const typename L::V scale = L::all(in.scale), weightScale = L::all(in.weightScale);
    const typename W::V wideZero = W::all(0), wideOne = W::all(1);
    const typename W::V wideScale = W::all(in.scale), wideWeightScale = W::all(in.weightScale);
    constexpr std::size_t kWide = W::kLanes;
    const std::size_t n = in.count;
    std::size_t i = 0;
    while (n - i >= 4) {
        const std::size_t whole = i + 4 * ((n - i) / 4);
        const std::size_t end = whole - i > 4 * kBlock ? i + 4 * kBlock : whole;
        if constexpr (kWide > 4) {
            for (; i + kWide <= end; i += kWide) {
                if constexpr (kScaled) {
                    wide(W::load(in.x + i) * wideScale, W::load(in.y + i) * wideScale, kSpace ? W::load(in.z + i) * wideScale : wideZero,
                         kWeighted ? W::load(in.weight + i) * wideWeightScale : wideOne);
                } else {
                    wide(W::load(in.x + i), W::load(in.y + i), kSpace ? W::load(in.z + i) : wideZero,
                         kWeighted ? W::load(in.weight + i) : wideOne);
                }
            }
        }
        for (; i < end; i += 4) {
            if constexpr (kScaled) {
                step(L::load(in.x + i) * scale, L::load(in.y + i) * scale, kSpace ? L::load(in.z + i) * scale : zero,
                     kWeighted ? L::load(in.weight + i) * weightScale : one);
            } else {
                step(L::load(in.x + i), L::load(in.y + i), kSpace ? L::load(in.z + i) : zero, kWeighted ? L::load(in.weight + i) : one);
            }
        }
        fold();
    }
    if (i == n) return;
    double bx[4], by[4], bz[4], bw[4];
    for (std::size_t k = 0; k < 4; ++k) {
        const bool real = i + k < n;
        bx[k] = real ? in.x[i + k] * in.scale : in.at[0];
        by[k] = real ? in.y[i + k] * in.scale : in.at[1];
        bz[k] = real && kSpace ? in.z[i + k] * in.scale : in.at[2];
        bw[k] = real ? (kWeighted ? in.weight[i + k] * in.weightScale : 1.0) : 0.0;
    }
    beforeLast(bx, by, bz, n - i);
    step(L::load(bx), L::load(by), L::load(bz), L::load(bw));
    fold();
}

/// What one point adds to each of the pass's sums, on the lanes of T.
template <class T>
struct PassTerms {
    typename T::V at, near, sum, gx, gy, gz, q, sxx, syy, szz, sxy, sxz, syz, d, closest, candidate;
};

template <class T, bool kSpace>
inline PassTerms<T> passTerms(const PassInput& in, typename T::V px, typename T::V py, typename T::V pz, typename T::V w) {
    using V = typename T::V;
    using M = typename T::M;
    const V zero = T::all(0), one = T::all(1), infinity = T::all(__builtin_inf()), tiny = T::all(in.nearSquare);
    const V dx = T::all(in.at[0]) - px, dy = T::all(in.at[1]) - py;
    V s = dx * dx + dy * dy;
    M atX = T::both(T::equal(dx, zero), T::equal(dy, zero));
    V dz = zero;
    if constexpr (kSpace) {
        dz = T::all(in.at[2]) - pz;
        s = s + dz * dz;
        atX = T::both(atX, T::equal(dz, zero));
    }
    PassTerms<T> t;
    t.d = T::sqrt(s);
    const M away = T::atLeast(s, tiny);
    t.at = T::select(atX, w, zero);
    t.near = T::select(T::andNot(atX, T::less(s, tiny)), w, zero);
    const V r = one / T::select(away, t.d, one);
    const V q = T::select(away, w * r, zero);
    const V ux = dx * r, uy = dy * r;
    const V qx = q * ux, qy = q * uy;
    t.sum = T::select(away, w * t.d, zero);
    t.gx = q * dx;
    t.gy = q * dy;
    t.q = q;
    t.sxx = qx * ux;
    t.syy = qy * uy;
    t.sxy = qx * uy;
    if constexpr (kSpace) {
        const V uz = dz * r;
        t.gz = q * dz;
        t.szz = (q * uz) * uz;
        t.sxz = qx * uz;
        t.syz = qy * uz;
    } else {
        t.gz = t.szz = t.sxz = t.syz = zero;
    }
    t.closest = T::select(away, t.d, infinity);
    t.candidate = T::select(atX, infinity, s);
    return t;
}

/// The terms of eight points as those of their first four and of their last four.
template <class L, class W>
inline void halvesOf(const PassTerms<W>& wide, PassTerms<L>& low, PassTerms<L>& high) {
    const auto split = [](typename W::V v, typename L::V& lo, typename L::V& hi) {
        lo = W::low(v);
        hi = W::high(v);
    };
    split(wide.at, low.at, high.at);
    split(wide.near, low.near, high.near);
    split(wide.sum, low.sum, high.sum);
    split(wide.gx, low.gx, high.gx);
    split(wide.gy, low.gy, high.gy);
    split(wide.gz, low.gz, high.gz);
    split(wide.q, low.q, high.q);
    split(wide.sxx, low.sxx, high.sxx);
    split(wide.syy, low.syy, high.syy);
    split(wide.szz, low.szz, high.szz);
    split(wide.sxy, low.sxy, high.sxy);
    split(wide.sxz, low.sxz, high.sxz);
    split(wide.syz, low.syz, high.syz);
    split(wide.d, low.d, high.d);
    split(wide.closest, low.closest, high.closest);
    split(wide.candidate, low.candidate, high.candidate);
}

/// A lane type that is L itself: no wider unit.
template <class L>
struct NoWider : L {
    static constexpr std::size_t kLanes = 4;
    static typename L::V low(typename L::V v) { return v; }
    static typename L::V high(typename L::V v) { return v; }
};

template <class L, class W, bool kSpace, bool kWeighted, bool kMeasure, bool kScaled>
PassSums runPass(const PassInput& in) {
    using V = typename L::V;
    using M = typename L::M;
    const V zero = L::all(0), infinity = L::all(__builtin_inf());
    const V four = L::all(4);
    Accumulators<L> high = zeroAccumulators<L>(), low = zeroAccumulators<L>(), part = zeroAccumulators<L>();
    V coincident = zero, near = zero, farthest = zero, closest = infinity, bestSquare = infinity;
    V bestIndex = L::all(-1), index = L::iota();
    V smallest = infinity;
    const auto measure = [&](V p) { smallest = L::min(smallest, L::select(L::equal(p, zero), infinity, L::abs(p))); };

    bool measuring = kMeasure;
    // Four points' terms into the lanes' sums, in point order.
    const auto add = [&](const PassTerms<L>& t) {
        coincident = coincident + t.at;
        near = near + t.near;
        part.sum = part.sum + t.sum;
        part.gx = part.gx + t.gx;
        part.gy = part.gy + t.gy;
        part.q = part.q + t.q;
        part.sxx = part.sxx + t.sxx;
        part.syy = part.syy + t.syy;
        part.sxy = part.sxy + t.sxy;
        if constexpr (kSpace) {
            part.gz = part.gz + t.gz;
            part.szz = part.szz + t.szz;
            part.sxz = part.sxz + t.sxz;
            part.syz = part.syz + t.syz;
        }
        farthest = L::max(farthest, t.d);
        closest = L::min(closest, t.closest);
        const M better = L::less(t.candidate, bestSquare);
        bestSquare = L::select(better, t.candidate, bestSquare);
        bestIndex = L::select(better, index, bestIndex);
        index = index + four;
    };
    const auto step = [&](V px, V py, V pz, V w) {
        if (kMeasure && measuring) {
            measure(px);
            measure(py);
            if constexpr (kSpace) measure(pz);
        }
        add(passTerms<L, kSpace>(in, px, py, pz, w));
    };
    const auto wide = [&](typename W::V px, typename W::V py, typename W::V pz, typename W::V w) {
        if (kMeasure && measuring) {
            // Written out: a list of vectors would have its functions emitted weak in an unoptimised
            // build, where the linker could share them with files built for another processor.
            measure(W::low(px));
            measure(W::high(px));
            measure(W::low(py));
            measure(W::high(py));
            if constexpr (kSpace) {
                measure(W::low(pz));
                measure(W::high(pz));
            }
        }
        PassTerms<L> first, second;
        halvesOf<L, W>(passTerms<W, kSpace>(in, px, py, pz, w), first, second);
        add(first);
        add(second);
    };
    const auto fold = [&] {
        foldInto<L>(high.sum, low.sum, part.sum);
        foldInto<L>(high.gx, low.gx, part.gx);
        foldInto<L>(high.gy, low.gy, part.gy);
        foldInto<L>(high.q, low.q, part.q);
        foldInto<L>(high.sxx, low.sxx, part.sxx);
        foldInto<L>(high.syy, low.syy, part.syy);
        foldInto<L>(high.sxy, low.sxy, part.sxy);
        if constexpr (kSpace) {
            foldInto<L>(high.gz, low.gz, part.gz);
            foldInto<L>(high.szz, low.szz, part.szz);
            foldInto<L>(high.sxz, low.sxz, part.sxz);
            foldInto<L>(high.syz, low.syz, part.syz);
        }
        part = zeroAccumulators<L>();
    };

    walkPoints<L, W, kSpace, kWeighted, kScaled>(in, step, wide, fold,
                                                 [&](const double* bx, const double* by, const double* bz, std::size_t real) {
                                                     // Measured apart, the lanes left over holding copies of the first of these points:
                                                     // the position they hold for the sums is no point of the set.
                                                     if constexpr (kMeasure) {
                                                         double mx[4], my[4], mz[4];
                                                         for (std::size_t k = 0; k < 4; ++k) {
                                                             const std::size_t at = k < real ? k : 0;
                                                             mx[k] = bx[at];
                                                             my[k] = by[at];
                                                             mz[k] = bz[at];
                                                         }
                                                         measure(L::load(mx));
                                                         measure(L::load(my));
                                                         if constexpr (kSpace) measure(L::load(mz));
                                                     }
                                                     measuring = false;
                                                 });
    const std::size_t n = in.count;

    PassSums out{};
    if constexpr (kSpace) {
        laneTotals<L, 11>(
            {&high.sum, &high.gx, &high.gy, &high.q, &high.sxx, &high.syy, &high.sxy, &high.gz, &high.szz, &high.sxz, &high.syz},
            {&low.sum, &low.gx, &low.gy, &low.q, &low.sxx, &low.syy, &low.sxy, &low.gz, &low.szz, &low.sxz, &low.syz},
            {&out.sum, &out.gradient[0], &out.gradient[1], &out.q, &out.s[0], &out.s[1], &out.s[3], &out.gradient[2], &out.s[2], &out.s[4],
             &out.s[5]});
    } else {
        laneTotals<L, 7>({&high.sum, &high.gx, &high.gy, &high.q, &high.sxx, &high.syy, &high.sxy},
                         {&low.sum, &low.gx, &low.gy, &low.q, &low.sxx, &low.syy, &low.sxy},
                         {&out.sum, &out.gradient[0], &out.gradient[1], &out.q, &out.s[0], &out.s[1], &out.s[3]});
    }
    if constexpr (kMeasure) {
        double m[4];
        L::store(m, smallest);
        out.smallest = m[0];
        for (int k = 1; k < 4; ++k) out.smallest = m[k] < out.smallest ? m[k] : out.smallest;
    }
    double c[4], nw[4], f[4], cl[4], bs[4], bi[4];
    L::store(c, coincident);
    L::store(nw, near);
    L::store(f, farthest);
    L::store(cl, closest);
    L::store(bs, bestSquare);
    L::store(bi, bestIndex);
    out.closest = cl[0];
    out.nearest = n;
    double best = __builtin_inf();
    for (int k = 0; k < 4; ++k) {
        out.coincident += c[k];
        out.near += nw[k];
        out.farthest = f[k] > out.farthest ? f[k] : out.farthest;
        out.closest = cl[k] < out.closest ? cl[k] : out.closest;
        if (bi[k] >= 0 && (bs[k] < best || (bs[k] == best && static_cast<std::size_t>(bi[k]) < out.nearest))) {
            best = bs[k];
            out.nearest = static_cast<std::size_t>(bi[k]);
        }
    }
    out.nearestSquare = best;
    return out;
}

/// What one point adds to the change of the sum, on the lanes of T.
template <class T, bool kSpace>
inline typename T::V changeTerm(const PassInput& in, const double to[3], typename T::V px, typename T::V py, typename T::V pz,
                                typename T::V w) {
    using V = typename T::V;
    const V zero = T::all(0), one = T::all(1);
    const V fx = T::all(in.at[0]) - px, fy = T::all(in.at[1]) - py, tx = T::all(to[0]) - px, ty = T::all(to[1]) - py;
    V fs = fx * fx + fy * fy, ts = tx * tx + ty * ty;
    V along = T::all(to[0] - in.at[0]) * (tx + fx) + T::all(to[1] - in.at[1]) * (ty + fy);
    if constexpr (kSpace) {
        const V fz = T::all(in.at[2]) - pz, tz = T::all(to[2]) - pz;
        fs = fs + fz * fz;
        ts = ts + tz * tz;
        along = along + T::all(to[2] - in.at[2]) * (tz + fz);
    }
    const V sum = T::sqrt(fs) + T::sqrt(ts);
    return T::select(T::less(zero, sum), w * along / T::select(T::less(zero, sum), sum, one), zero);
}

template <class L, class W, bool kSpace, bool kWeighted, bool kScaled>
ChangeSums runChange(const PassInput& in, const double to[3]) {
    using V = typename L::V;
    const V zero = L::all(0);
    V highChange = zero, lowChange = zero, partChange = zero;
    V highSize = zero, lowSize = zero, partSize = zero;

    const auto add = [&](V term) {
        partChange = partChange + term;
        partSize = partSize + L::max(term, zero - term);
    };
    const auto step = [&](V px, V py, V pz, V w) { add(changeTerm<L, kSpace>(in, to, px, py, pz, w)); };
    const auto wide = [&](typename W::V px, typename W::V py, typename W::V pz, typename W::V w) {
        const typename W::V term = changeTerm<W, kSpace>(in, to, px, py, pz, w);
        add(W::low(term));
        add(W::high(term));
    };
    const auto fold = [&] {
        foldInto<L>(highChange, lowChange, partChange);
        foldInto<L>(highSize, lowSize, partSize);
        partChange = partSize = zero;
    };
    walkPoints<L, W, kSpace, kWeighted, kScaled>(in, step, wide, fold, [](const double*, const double*, const double*, std::size_t) {});
    ChangeSums out;
    laneTotals<L, 2>({&highChange, &highSize}, {&lowChange, &lowSize}, {&out.change, &out.size});
    return out;
}

template <class L, class W, bool kScaled>
ChangeSums changeWith(const PassInput& in, const double to[3]) {
    if (in.z != nullptr) {
        return in.weight != nullptr ? runChange<L, W, true, true, kScaled>(in, to) : runChange<L, W, true, false, kScaled>(in, to);
    }
    return in.weight != nullptr ? runChange<L, W, false, true, kScaled>(in, to) : runChange<L, W, false, false, kScaled>(in, to);
}

/// The change of the sum on the lanes of L, its terms made on those of W.
template <class L, class W = NoWider<L>>
ChangeSums changeWith(const PassInput& in, const double to[3]) {
    return in.scale != 1 || in.weightScale != 1 ? changeWith<L, W, true>(in, to) : changeWith<L, W, false>(in, to);
}

template <class L, class W, bool kMeasure, bool kScaled>
PassSums passWith(const PassInput& in) {
    if (in.z != nullptr) {
        return in.weight != nullptr ? runPass<L, W, true, true, kMeasure, kScaled>(in) : runPass<L, W, true, false, kMeasure, kScaled>(in);
    }
    return in.weight != nullptr ? runPass<L, W, false, true, kMeasure, kScaled>(in) : runPass<L, W, false, false, kMeasure, kScaled>(in);
}

/// The pass on the lanes of L, its terms made on those of W.
template <class L, class W = NoWider<L>>
PassSums passWith(const PassInput& in) {
    const bool scaled = in.scale != 1 || in.weightScale != 1;
    if (in.measure) return scaled ? passWith<L, W, true, true>(in) : passWith<L, W, true, false>(in);
    return scaled ? passWith<L, W, false, true>(in) : passWith<L, W, false, false>(in);
}

}  // namespace
}  // namespace centroide
