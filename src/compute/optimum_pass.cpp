#include "compute/optimum_pass.h"

#include <cmath>

#include "compute/optimum_pass_body.h"

namespace centroide {

namespace {

/// Four doubles, each operation rounded as the AVX2 instruction rounds it.
struct PortableLanes {
    struct V {
        double v[4];
    };
    struct M {
        bool m[4];
    };
    static V all(double a) { return {{a, a, a, a}}; }
    static V iota() { return {{0, 1, 2, 3}}; }
    static V load(const double* p) { return {{p[0], p[1], p[2], p[3]}}; }
    static void store(double* p, V a) {
        for (int k = 0; k < 4; ++k) p[k] = a.v[k];
    }
    static V sqrt(V a) {
        for (double& x : a.v) x = __builtin_sqrt(x);
        return a;
    }
    static V abs(V a) {
        for (double& x : a.v) x = __builtin_fabs(x);
        return a;
    }
    // As MAXPD and MINPD: the second operand unless the first is strictly beyond it.
    static V max(V a, V b) {
        for (int k = 0; k < 4; ++k) a.v[k] = a.v[k] > b.v[k] ? a.v[k] : b.v[k];
        return a;
    }
    static V min(V a, V b) {
        for (int k = 0; k < 4; ++k) a.v[k] = a.v[k] < b.v[k] ? a.v[k] : b.v[k];
        return a;
    }
    static M equal(V a, V b) { return {{a.v[0] == b.v[0], a.v[1] == b.v[1], a.v[2] == b.v[2], a.v[3] == b.v[3]}}; }
    static M less(V a, V b) { return {{a.v[0] < b.v[0], a.v[1] < b.v[1], a.v[2] < b.v[2], a.v[3] < b.v[3]}}; }
    static M atLeast(V a, V b) { return {{a.v[0] >= b.v[0], a.v[1] >= b.v[1], a.v[2] >= b.v[2], a.v[3] >= b.v[3]}}; }
    static M both(M a, M b) { return {{a.m[0] && b.m[0], a.m[1] && b.m[1], a.m[2] && b.m[2], a.m[3] && b.m[3]}}; }
    static M andNot(M a, M b) { return {{!a.m[0] && b.m[0], !a.m[1] && b.m[1], !a.m[2] && b.m[2], !a.m[3] && b.m[3]}}; }
    static V select(M m, V a, V b) {
        for (int k = 0; k < 4; ++k) a.v[k] = m.m[k] ? a.v[k] : b.v[k];
        return a;
    }
};

#define CENTROIDE_LANEWISE(op)                                                    \
    inline PortableLanes::V operator op(PortableLanes::V a, PortableLanes::V b) { \
        for (int k = 0; k < 4; ++k) a.v[k] = a.v[k] op b.v[k];                    \
        return a;                                                                 \
    }
CENTROIDE_LANEWISE(+)
CENTROIDE_LANEWISE(-)
CENTROIDE_LANEWISE(*)
CENTROIDE_LANEWISE(/)
#undef CENTROIDE_LANEWISE

}  // namespace

PassSums optimumPassPortable(const PassInput& input) { return passWith<PortableLanes>(input); }

ChangeSums sumChangePortable(const PassInput& input, const double to[3]) { return changeWith<PortableLanes>(input, to); }

std::size_t passPieces(std::size_t count) { return count <= kPassPiece ? 1 : (count + kPassPiece - 1) / kPassPiece; }

bool hasPassKernel(PassKernel kernel) {
    switch (kernel) {
        case PassKernel::Avx512:
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                   __builtin_cpu_supports("avx512vl");
        case PassKernel::Avx2:
            return __builtin_cpu_supports("avx2");
        case PassKernel::Portable:
            return true;
    }
    return false;
}

PassKernel bestPassKernel() {
    static const PassKernel best = hasPassKernel(PassKernel::Avx512) ? PassKernel::Avx512
                                   : hasPassKernel(PassKernel::Avx2) ? PassKernel::Avx2
                                                                     : PassKernel::Portable;
    return best;
}

namespace {

/// The input as given, the position divided by the scale, where that is exact and the scales
/// are modest; false where the pass must multiply every point.
bool unscaledInput(const PassInput& input, PassInput& unscaled) {
    // Each scale's exponent from -60 to 60: the scale itself from 2^-60 to below 2^61.
    const auto modest = [](double scale) { return std::fabs(scale) >= 0x1p-60 && std::fabs(scale) < 0x1p61; };
    if (!modest(input.scale) || !modest(input.weightScale)) return false;
    // An away distance is at least 2^-450 at the pass's scale. Where a light weight times it, or
    // the weight alone, would fall below 2^-1000 in the set as given, its products there are
    // rounded to units of 2^-1074 that the scaled set's are not: the same bits no longer.
    if (input.lightest * 0x1p-450 / (input.scale * input.weightScale) < 0x1p-1000) return false;
    if (input.lightest / input.weightScale < 0x1p-1000) return false;
    unscaled = input;
    // Dividing by a power of two within these exponents is multiplying by its inverse, also a
    // power of two: both round the same exact quotient, without a division's wait.
    const double inverse = 1 / input.scale;
    for (double& c : unscaled.at) {
        const double given = c * inverse;
        if (given * input.scale != c) return false;
        c = given;
    }
    unscaled.scale = unscaled.weightScale = 1;
    unscaled.nearSquare = input.nearSquare * inverse * inverse;
    return true;
}

}  // namespace

PassSums optimumPass(const PassInput& input, PassKernel kernel) {
    const auto run = [kernel](const PassInput& in) {
        switch (kernel) {
            case PassKernel::Avx512:
                return optimumPassAvx512(in);
            case PassKernel::Avx2:
                return optimumPassAvx2(in);
            case PassKernel::Portable:
                break;
        }
        return optimumPassPortable(in);
    };
    PassInput unscaled;
    if (!unscaledInput(input, unscaled)) return run(input);
    PassSums out = run(unscaled);
    // Back at the set's own scale: lengths times s, weights times v, and so on; exact.
    const double s = input.scale, v = input.weightScale;
    out.sum *= s * v;
    for (double& g : out.gradient) g *= v;
    out.q *= v / s;
    for (double& t : out.s) t *= v / s;
    out.coincident *= v;
    out.near *= v;
    out.farthest *= s;
    out.closest *= s;
    out.nearestSquare *= s * s;
    if (input.measure) out.smallest *= s;
    return out;
}

ChangeSums sumChange(const PassInput& input, const double to[3], PassKernel kernel) {
    const auto run = [kernel](const PassInput& in, const double* target) {
        switch (kernel) {
            case PassKernel::Avx512:
                return sumChangeAvx512(in, target);
            case PassKernel::Avx2:
                return sumChangeAvx2(in, target);
            case PassKernel::Portable:
                break;
        }
        return sumChangePortable(in, target);
    };
    PassInput unscaled;
    double target[3];
    bool exact = unscaledInput(input, unscaled);
    for (int k = 0; k < 3 && exact; ++k) {
        target[k] = to[k] * (1 / input.scale);  // a power of two, as in unscaledInput
        exact = target[k] * input.scale == to[k];
    }
    if (!exact) return run(input, to);
    ChangeSums out = run(unscaled, target);
    out.change *= input.scale * input.weightScale;
    out.size *= input.scale * input.weightScale;
    return out;
}

}  // namespace centroide
