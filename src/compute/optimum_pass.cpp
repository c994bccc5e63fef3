#include "compute/optimum_pass.h"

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

#define CENTROIDE_LANEWISE(op)                                             \
    inline PortableLanes::V operator op(PortableLanes::V a, PortableLanes::V b) { \
        for (int k = 0; k < 4; ++k) a.v[k] = a.v[k] op b.v[k];             \
        return a;                                                          \
    }
CENTROIDE_LANEWISE(+)
CENTROIDE_LANEWISE(-)
CENTROIDE_LANEWISE(*)
CENTROIDE_LANEWISE(/)
#undef CENTROIDE_LANEWISE

}  // namespace

PassSums optimumPassPortable(const PassInput& input) { return passWith<PortableLanes>(input); }

ChangeSums sumChangePortable(const PassInput& input, const double to[3]) { return changeWith<PortableLanes>(input, to); }

PassKernel bestPassKernel() {
    static const PassKernel best = __builtin_cpu_supports("avx2") ? PassKernel::Avx2 : PassKernel::Portable;
    return best;
}

PassSums optimumPass(const PassInput& input, PassKernel kernel) {
    return kernel == PassKernel::Avx2 ? optimumPassAvx2(input) : optimumPassPortable(input);
}

ChangeSums sumChange(const PassInput& input, const double to[3], PassKernel kernel) {
    return kernel == PassKernel::Avx2 ? sumChangeAvx2(input, to) : sumChangePortable(input, to);
}

}  // namespace centroide
