// The continuous optimum with its proved bracket and radius, on one core: uniform and clustered
// sets of 10^3, 10^5 and 10^6 points, with and without weights, on the AVX2 and the portable
// pass. The engine is called directly (the point file holds at most 999 points).
//
//   taskset -c 3 build/bench/optimum_bench [--benchmark_filter=...]
//
// Also the engine's whole work on a group (its weight, centroid, extremes and optimum): 10^7
// weighted points on 1, 2 and every thread, and 10^5 groups of 10 one after another on one
// thread, as the report analyses small groups, one a thread.
//
//   build/bench/optimum_bench --benchmark_filter=Group

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "compute/engine.h"
#include "compute/optimum.h"

using namespace centroide;

namespace {

enum Shape { kUniform = 0, kClustered = 1 };

struct Set {
    std::vector<double> x, y, weight;
};

/// Uniform in a square of side 1000; or eight clusters of very different sizes and spreads.
/// Coordinates are singles, as the point file stores them; weights between 0.5 and 20.
const Set& setOf(std::size_t count, int shape) {
    static std::map<std::pair<std::size_t, int>, Set> sets;
    Set& set = sets[{count, shape}];
    if (!set.x.empty()) return set;
    std::mt19937_64 random(count * 2 + static_cast<std::size_t>(shape));
    std::uniform_real_distribution<double> unit(0, 1);
    std::uniform_real_distribution<double> weight(0.5, 20);
    const double centres[8][3] = {{100, 200, 5}, {800, 150, 40}, {450, 900, 2},   {300, 500, 80},
                                  {950, 950, 1}, {20, 980, 15},  {600, 600, 0.5}, {700, 50, 120}};
    const double shares[8] = {0.4, 0.2, 0.12, 0.1, 0.08, 0.05, 0.03, 0.02};
    for (std::size_t i = 0; i < count; ++i) {
        double px, py;
        if (shape == kUniform) {
            px = 1000 * unit(random);
            py = 1000 * unit(random);
        } else {
            double pick = unit(random);
            int c = 0;
            while (c < 7 && pick > shares[c]) pick -= shares[c++];
            std::normal_distribution<double> spread(0, centres[c][2]);
            px = centres[c][0] + spread(random);
            py = centres[c][1] + spread(random);
        }
        set.x.push_back(static_cast<float>(px));
        set.y.push_back(static_cast<float>(py));
        set.weight.push_back(weight(random));
    }
    return set;
}

void optimum(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const int shape = static_cast<int>(state.range(1));
    const bool weighted = state.range(2) != 0;
    const PassKernel kernel = state.range(3) != 0 ? PassKernel::Avx2 : PassKernel::Portable;
    if (kernel == PassKernel::Avx2 && bestPassKernel() != PassKernel::Avx2) {
        state.SkipWithError("no AVX2 here");
        return;
    }
    const Set& set = setOf(count, shape);
    const OptimumPoints points{2, set.x.data(), set.y.data(), nullptr, weighted ? set.weight.data() : nullptr, count};
    ContinuousOptimum result;
    for (auto _ : state) {
        result = continuousOptimum(points, kernel);
        benchmark::DoNotOptimize(result);
    }
    state.counters["passes"] = result.iterations;
    state.counters["width"] = (result.upper - result.lower) / result.upper;
    state.counters["radius"] = result.radius;
    state.SetItemsProcessed(static_cast<long>(state.iterations() * count));
}

void arguments(benchmark::internal::Benchmark* b) {
    for (const long count : {1000L, 100000L, 1000000L}) {
        for (const long shape : {kUniform, kClustered}) {
            for (const long weighted : {0L, 1L}) b->Args({count, shape, weighted, 1});
        }
    }
    for (const long count : {1000L, 1000000L}) b->Args({count, kUniform, 0, 0});  // the portable pass
    b->ArgNames({"points", "clustered", "weighted", "avx2"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(optimum)->Apply(arguments);

/// A group of the uniform set's first `count` points, weighted.
PointGroup groupOf(const Set& set, std::size_t from, std::size_t count) {
    PointGroup group;
    const auto first = static_cast<long>(from), last = static_cast<long>(from + count);
    group.x.assign(set.x.begin() + first, set.x.begin() + last);
    group.y.assign(set.y.begin() + first, set.y.begin() + last);
    group.weight.assign(set.weight.begin() + first, set.weight.begin() + last);
    return group;
}

void largeGroup(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    PointGroup group = groupOf(setOf(count, kUniform), 0, count);
    if (state.range(2) != 0) {
        for (double& w : group.weight) w = std::ceil(w);  // whole weights, as a count of each point
    }
    EngineOptions options;
    options.threads = static_cast<int>(state.range(1));
    GroupResult result;
    for (auto _ : state) {
        std::uint16_t code = 0;
        result = analyseGroup(group, 2, options, code);
        benchmark::DoNotOptimize(result);
    }
    state.counters["passes"] = result.plane.iterations;
    state.SetItemsProcessed(static_cast<long>(state.iterations() * count));
}

BENCHMARK(largeGroup)
    ->ArgsProduct({{10000000}, {1, 2, 0}, {0, 1}})
    ->ArgNames({"points", "threads", "whole"})
    ->Unit(benchmark::kMillisecond);

void smallGroups(benchmark::State& state) {
    const auto groups = static_cast<std::size_t>(state.range(0)), size = static_cast<std::size_t>(state.range(1));
    const Set& set = setOf(groups * size, kUniform);
    std::vector<PointGroup> all;
    for (std::size_t g = 0; g < groups; ++g) all.push_back(groupOf(set, g * size, size));
    EngineOptions options;
    options.threads = 1;  // as the report runs a group of one piece
    double sum = 0;
    for (auto _ : state) {
        for (const PointGroup& group : all) {
            std::uint16_t code = 0;
            sum += analyseGroup(group, 2, options, code).plane.point[0];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<long>(state.iterations() * groups));
}

BENCHMARK(smallGroups)->Args({100000, 10})->ArgNames({"groups", "size"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
