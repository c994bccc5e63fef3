#pragma once
// The pass itself, written once over a lane type L and compiled twice: with the portable lanes
// in optimum_pass.cpp and with AVX2 in optimum_pass_avx2.cpp (a file built for AVX2 alone, which
// holds nothing shared with the rest of the program). Internal to those two files.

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

/// The lanes' high and low parts added in order, with Neumaier's compensation: within 2u of the
/// total more than the lanes' own.
template <class L>
inline double laneTotal(typename L::V high, typename L::V low) {
    double h[4], l[4];
    L::store(h, high);
    L::store(l, low);
    double sum = 0, correction = 0;
    for (int k = 0; k < 4; ++k) rounding::compensatedAdd(sum, correction, h[k]);
    for (int k = 0; k < 4; ++k) correction += l[k];
    return sum + correction;
}

/// Every point of the input to step(x, y, z, w), four at a time and scaled as read, with fold()
/// after each block of kBlock a lane. The last points go with copies of the position of weight
/// 0 in the lanes left over (they add nothing to any sum); beforeLast(x, y, z, real) sees those
/// last lanes first, `real` of them points of the set.
template <class L, bool kSpace, bool kWeighted, bool kScaled, class Step, class Fold, class BeforeLast>
inline void walkPoints(const PassInput& in, Step&& step, Fold&& fold, BeforeLast&& beforeLast) {
    const typename L::V zero = L::all(0), one = L::all(1);
    const typename L::V scale = L::all(in.scale), weightScale = L::all(in.weightScale);
    const std::size_t n = in.count;
    std::size_t i = 0;
    while (n - i >= 4) {
        const std::size_t whole = i + 4 * ((n - i) / 4);
        const std::size_t end = whole - i > 4 * kBlock ? i + 4 * kBlock : whole;
        for (; i < end; i += 4) {
            if constexpr (kScaled) {
                step(L::load(in.x + i) * scale, L::load(in.y + i) * scale, kSpace ? L::load(in.z + i) * scale : zero,
                     kWeighted ? L::load(in.weight + i) * weightScale : one);
            } else {
                step(L::load(in.x + i), L::load(in.y + i), kSpace ? L::load(in.z + i) : zero,
                     kWeighted ? L::load(in.weight + i) : one);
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

template <class L, bool kSpace, bool kWeighted, bool kMeasure, bool kScaled>
PassSums runPass(const PassInput& in) {
    using V = typename L::V;
    using M = typename L::M;
    const V zero = L::all(0), one = L::all(1), infinity = L::all(__builtin_inf()), tiny = L::all(in.nearSquare);
    const V ax = L::all(in.at[0]), ay = L::all(in.at[1]), az = L::all(in.at[2]);
    const V four = L::all(4);
    Accumulators<L> high = zeroAccumulators<L>(), low = zeroAccumulators<L>(), part = zeroAccumulators<L>();
    V coincident = zero, near = zero, farthest = zero, closest = infinity, bestSquare = infinity;
    V bestIndex = L::all(-1), index = L::iota();
    V smallest = infinity;
    const auto measure = [&](V p) { smallest = L::min(smallest, L::select(L::equal(p, zero), infinity, L::abs(p))); };

    bool measuring = kMeasure;
    const auto step = [&](V px, V py, V pz, V w) {
        const V dx = ax - px, dy = ay - py;
        V s = dx * dx + dy * dy;
        if (kMeasure && measuring) {
            measure(px);
            measure(py);
            if constexpr (kSpace) measure(pz);
        }
        M atX = L::both(L::equal(dx, zero), L::equal(dy, zero));
        V dz = zero;
        if constexpr (kSpace) {
            dz = az - pz;
            s = s + dz * dz;
            atX = L::both(atX, L::equal(dz, zero));
        }
        const V d = L::sqrt(s);
        const M away = L::atLeast(s, tiny);
        coincident = coincident + L::select(atX, w, zero);
        near = near + L::select(L::andNot(atX, L::less(s, tiny)), w, zero);
        const V r = one / L::select(away, d, one);
        const V q = L::select(away, w * r, zero);
        const V ux = dx * r, uy = dy * r;
        const V qx = q * ux, qy = q * uy;
        part.sum = part.sum + L::select(away, w * d, zero);
        part.gx = part.gx + q * dx;
        part.gy = part.gy + q * dy;
        part.q = part.q + q;
        part.sxx = part.sxx + qx * ux;
        part.syy = part.syy + qy * uy;
        part.sxy = part.sxy + qx * uy;
        if constexpr (kSpace) {
            const V uz = dz * r;
            part.gz = part.gz + q * dz;
            part.szz = part.szz + (q * uz) * uz;
            part.sxz = part.sxz + qx * uz;
            part.syz = part.syz + qy * uz;
        }
        farthest = L::max(farthest, d);
        closest = L::min(closest, L::select(away, d, infinity));
        const V candidate = L::select(atX, infinity, s);
        const M better = L::less(candidate, bestSquare);
        bestSquare = L::select(better, candidate, bestSquare);
        bestIndex = L::select(better, index, bestIndex);
        index = index + four;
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

    walkPoints<L, kSpace, kWeighted, kScaled>(in, step, fold, [&](const double* bx, const double* by, const double* bz, std::size_t real) {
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
    out.sum = laneTotal<L>(high.sum, low.sum);
    out.gradient[0] = laneTotal<L>(high.gx, low.gx);
    out.gradient[1] = laneTotal<L>(high.gy, low.gy);
    out.q = laneTotal<L>(high.q, low.q);
    out.s[0] = laneTotal<L>(high.sxx, low.sxx);
    out.s[1] = laneTotal<L>(high.syy, low.syy);
    out.s[3] = laneTotal<L>(high.sxy, low.sxy);
    if constexpr (kSpace) {
        out.gradient[2] = laneTotal<L>(high.gz, low.gz);
        out.s[2] = laneTotal<L>(high.szz, low.szz);
        out.s[4] = laneTotal<L>(high.sxz, low.sxz);
        out.s[5] = laneTotal<L>(high.syz, low.syz);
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

template <class L, bool kSpace, bool kWeighted, bool kScaled>
ChangeSums runChange(const PassInput& in, const double to[3]) {
    using V = typename L::V;
    const V zero = L::all(0), one = L::all(1);
    const V ax = L::all(in.at[0]), ay = L::all(in.at[1]), az = L::all(in.at[2]);
    const V bx = L::all(to[0]), by = L::all(to[1]), bz = L::all(to[2]);
    const V hx = L::all(to[0] - in.at[0]), hy = L::all(to[1] - in.at[1]), hz = L::all(to[2] - in.at[2]);
    V highChange = zero, lowChange = zero, partChange = zero;
    V highSize = zero, lowSize = zero, partSize = zero;

    const auto step = [&](V px, V py, V pz, V w) {
        const V fx = ax - px, fy = ay - py, tx = bx - px, ty = by - py;
        V fs = fx * fx + fy * fy, ts = tx * tx + ty * ty;
        V along = hx * (tx + fx) + hy * (ty + fy);
        if constexpr (kSpace) {
            const V fz = az - pz, tz = bz - pz;
            fs = fs + fz * fz;
            ts = ts + tz * tz;
            along = along + hz * (tz + fz);
        }
        const V sum = L::sqrt(fs) + L::sqrt(ts);
        const V term = L::select(L::less(zero, sum), w * along / L::select(L::less(zero, sum), sum, one), zero);
        partChange = partChange + term;
        partSize = partSize + L::max(term, zero - term);
    };
    const auto fold = [&] {
        foldInto<L>(highChange, lowChange, partChange);
        foldInto<L>(highSize, lowSize, partSize);
        partChange = partSize = zero;
    };
    walkPoints<L, kSpace, kWeighted, kScaled>(in, step, fold, [](const double*, const double*, const double*, std::size_t) {});
    return {laneTotal<L>(highChange, lowChange), laneTotal<L>(highSize, lowSize)};
}

template <class L, bool kScaled>
ChangeSums changeWith(const PassInput& in, const double to[3]) {
    if (in.z != nullptr) {
        return in.weight != nullptr ? runChange<L, true, true, kScaled>(in, to) : runChange<L, true, false, kScaled>(in, to);
    }
    return in.weight != nullptr ? runChange<L, false, true, kScaled>(in, to) : runChange<L, false, false, kScaled>(in, to);
}

template <class L>
ChangeSums changeWith(const PassInput& in, const double to[3]) {
    return in.scale != 1 || in.weightScale != 1 ? changeWith<L, true>(in, to) : changeWith<L, false>(in, to);
}

template <class L, bool kMeasure, bool kScaled>
PassSums passWith(const PassInput& in) {
    if (in.z != nullptr) {
        return in.weight != nullptr ? runPass<L, true, true, kMeasure, kScaled>(in) : runPass<L, true, false, kMeasure, kScaled>(in);
    }
    return in.weight != nullptr ? runPass<L, false, true, kMeasure, kScaled>(in) : runPass<L, false, false, kMeasure, kScaled>(in);
}

template <class L>
PassSums passWith(const PassInput& in) {
    const bool scaled = in.scale != 1 || in.weightScale != 1;
    if (in.measure) return scaled ? passWith<L, true, true>(in) : passWith<L, true, false>(in);
    return scaled ? passWith<L, false, true>(in) : passWith<L, false, false>(in);
}

}  // namespace
}  // namespace centroide
