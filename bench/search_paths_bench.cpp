// The search's kernel on each path the processor has, beside a plain loop of the same double
// square roots on the widest unit, and the named workloads searched on a path and a number of
// threads, for timing from outside (/usr/bin/time, taskset).
//
//   build/bench/search_paths_bench kernel
//   build/bench/search_paths_bench pass          (the optimum's pass over 10^6 points on each kernel)
//   build/bench/search_paths_bench uniform|clusters [THREADS [wide|vector|portable]]

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "compute/distance_kernel.h"
#include "compute/fast_search.h"
#include "compute/optimum_pass.h"
#include "support/search_problems.h"

using namespace centroide;
using testing::twoClusters;
using testing::uniformSquare;

namespace {

struct KernelSet {
    std::vector<SingleReal> x, y;
    std::vector<double> xd, yd, dx2;
    KernelPoints points() const { return {x.data(), y.data(), xd.data(), yd.data(), static_cast<int>(x.size())}; }
};

KernelSet kernelSet(SingleReal gx) {
    KernelSet set;
    for (const auto& [px, py] : uniformSquare(999, 1000, 4)) {
        set.x.push_back(px);
        set.y.push_back(py);
        set.xd.push_back(px);
        set.yd.push_back(py);
        set.dx2.push_back((gx - static_cast<double>(px)) * (gx - static_cast<double>(px)));
    }
    return set;
}

constexpr int kColumns = 150000;  // about a second on the slowest path: a rate that holds
constexpr SingleReal kGx = 500.25f;

void rowsOf(int column, SingleReal* gy) {
    for (int l = 0; l < kKernelLanes; ++l) gy[l] = 400.0f + 0.01f * static_cast<SingleReal>(column * kKernelLanes + l);
}

/// The reference: per point a double difference, square, sum and root on eight lanes, rounded to
/// single and added, with nothing else (no doubtful lane looked for, no early stop).
__attribute__((target("avx512f,avx512dq,avx512vl"))) double plainAvx512(const KernelSet& set, double& checksum) {
    const int count = static_cast<int>(set.x.size());
    const auto start = std::chrono::steady_clock::now();
    alignas(64) double gyd[kKernelLanes];
    SingleReal gy[kKernelLanes];
    alignas(32) SingleReal out[kKernelLanes];
    for (int column = 0; column < kColumns; ++column) {
        rowsOf(column, gy);
        for (int l = 0; l < kKernelLanes; ++l) gyd[l] = gy[l];
        const __m512d g = _mm512_load_pd(gyd);
        __m256 sum = _mm256_setzero_ps();
        for (int i = 0; i < count; ++i) {
            const __m512d dy = _mm512_sub_pd(g, _mm512_set1_pd(set.yd[static_cast<std::size_t>(i)]));
            const __m512d d =
                _mm512_maskz_sqrt_pd(0xFF, _mm512_add_pd(_mm512_set1_pd(set.dx2[static_cast<std::size_t>(i)]), _mm512_mul_pd(dy, dy)));
            sum = _mm256_add_ps(_mm512_maskz_cvtpd_ps(0xFF, d), sum);
        }
        _mm256_store_ps(out, sum);
        checksum += out[0];
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double kernelSeconds(const KernelSet& set, double& checksum) {
    const KernelPoints points = set.points();
    SingleReal gy[kKernelLanes], sums[kKernelLanes];
    std::uint64_t evaluated = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int column = 0; column < kColumns; ++column) {
        rowsOf(column, gy);
        columnSums(points, set.dx2.data(), kGx, gy, kKernelLanes, std::numeric_limits<SingleReal>::infinity(), sums, evaluated);
        checksum += sums[0];
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const char* nameOf(KernelPath path) { return path == KernelPath::wide ? "wide" : path == KernelPath::vector ? "vector" : "portable"; }

/// The kernel on each path beside the plain loop, in rounds that alternate the two: on a
/// shared machine the speed drifts, and a ratio within one round holds where rates do not.
void kernelRates() {
    const KernelSet set = kernelSet(kGx);
    const double distances = static_cast<double>(kColumns) * kKernelLanes * static_cast<double>(set.x.size());
    const bool haveAvx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    constexpr int kRounds = 9;
    for (const KernelPath path : {KernelPath::wide, KernelPath::vector, KernelPath::portable}) {
        const KernelPath before = useKernelPath(path);
        if (kernelPath() != path) {
            useKernelPath(before);
            continue;
        }
        std::vector<double> rates, ratios;
        double checksum = 0;
        kernelSeconds(set, checksum);  // warm
        for (int round = 0; round < kRounds; ++round) {
            const double reference = haveAvx512 ? distances / plainAvx512(set, checksum) : 0;
            const double rate = distances / kernelSeconds(set, checksum);
            rates.push_back(rate);
            if (reference > 0) ratios.push_back(rate / reference);
        }
        std::sort(rates.begin(), rates.end());
        std::sort(ratios.begin(), ratios.end());
        std::printf("%-24s %.3g distances a second (median of %d rounds)", (std::string("kernel, ") + nameOf(path)).c_str(),
                    rates[kRounds / 2], kRounds);
        if (!ratios.empty()) {
            std::printf("  %.2f x the plain AVX-512 loop (rounds %.2f to %.2f)", ratios[kRounds / 2], ratios.front(), ratios.back());
        }
        std::printf("  checksum %.6g\n", checksum);
        useKernelPath(before);
    }
}

/// The optimum's pass over a million weighted points in the plane, on each kernel the processor
/// has: milliseconds a pass, and whether every kernel gave the portable sum's bits.
void passRates() {
    constexpr std::size_t kPoints = 1000000;
    std::mt19937_64 random(9);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::vector<double> x(kPoints), y(kPoints), w(kPoints);
    for (std::size_t i = 0; i < kPoints; ++i) x[i] = unit(random), y[i] = unit(random), w[i] = 1.5 + unit(random);
    PassInput input;
    input.x = x.data();
    input.y = y.data();
    input.weight = w.data();
    input.count = kPoints;
    input.at[0] = 0.01;
    input.at[1] = -0.02;
    const double portableSum = optimumPass(input, PassKernel::Portable).sum;
    for (const PassKernel kernel : {PassKernel::Avx512, PassKernel::Avx2, PassKernel::Portable}) {
        if (!hasPassKernel(kernel)) continue;
        constexpr int kPasses = 50;
        double sum = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < kPasses; ++k) sum = optimumPass(input, kernel).sum;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-40s %7.3f ms a pass over 10^6 points, %s\n",
                    kernel == PassKernel::Avx512 ? "optimum's pass, AVX-512"
                    : kernel == PassKernel::Avx2 ? "optimum's pass, AVX2"
                                                 : "optimum's pass, portable",
                    1e3 * seconds / kPasses, sum == portableSum ? "the portable bits" : "BITS DIFFER");
    }
}

int workload(const std::string& name, int threads, const char* path) {
    SearchProblem problem;
    if (name == "uniform") problem = testing::problemOf(uniformSquare(999, 1000, 2), 0.001f);
    else if (name == "clusters") problem = testing::problemOf(twoClusters(), 0.001f);
    else {
        std::fprintf(stderr, "unknown workload %s\n", name.c_str());
        return 2;
    }
    if (path != nullptr) {
        const KernelPath wanted = std::strcmp(path, "portable") == 0 ? KernelPath::portable
                                  : std::strcmp(path, "vector") == 0 ? KernelPath::vector
                                                                     : KernelPath::wide;
        useKernelPath(wanted);
    }
    std::uint16_t code = 0;
    const auto start = std::chrono::steady_clock::now();
    const SearchResult result = fastSearch(problem, kPlanarSearchCodes, code, nullptr, threads);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s on %s, %d threads: %.3f s, grid %.3g, %.3g distances, best (%.9g, %.9g) %.9g, ties %llu\n", name.c_str(),
                nameOf(kernelPath()), threads, seconds, static_cast<double>(result.gridPoints),
                static_cast<double>(result.distanceEvaluations), static_cast<double>(result.bestX), static_cast<double>(result.bestY),
                static_cast<double>(result.bestSum), static_cast<unsigned long long>(result.ties.count));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "kernel") == 0) {
        kernelRates();
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "pass") == 0) {
        passRates();
        return 0;
    }
    if (argc > 1) return workload(argv[1], argc > 2 ? std::atoi(argv[2]) : 0, argc > 3 ? argv[3] : nullptr);
    std::fprintf(stderr, "usage: search_paths_bench kernel | pass | uniform|clusters [THREADS [wide|vector|portable]]\n");
    return 2;
}
