// A caller's cost of the optimum through the library: median() and the whole analysis on points
// in memory, 10^3 to 10^6 of them, beside nothing else (no process, no file). One core.
//
//   taskset -c 3 build/bench/library_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "centroide/centroide.h"

namespace {

struct Set {
    std::vector<double> x, y, weight;
};

const Set& setOf(std::size_t count) {
    static std::vector<std::pair<std::size_t, Set>> sets;
    for (const auto& [n, set] : sets) {
        if (n == count) return set;
    }
    Set set;
    std::mt19937_64 random(count);
    std::uniform_real_distribution<double> unit(0, 1000), weight(0.5, 20);
    for (std::size_t i = 0; i < count; ++i) {
        set.x.push_back(unit(random));
        set.y.push_back(unit(random));
        set.weight.push_back(weight(random));
    }
    return sets.emplace_back(count, std::move(set)).second;
}

void Median(benchmark::State& state) {
    const Set& set = setOf(static_cast<std::size_t>(state.range(0)));
    const bool weighted = state.range(1) != 0;
    const centroide::lib::Points points{set.x, set.y, {}, weighted ? std::span<const double>(set.weight) : std::span<const double>(), {}};
    for (auto _ : state) benchmark::DoNotOptimize(centroide::lib::median(points));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Median)->ArgsProduct({{1000, 100000, 1000000}, {0, 1}})->Unit(benchmark::kMillisecond);

// The report's whole row: the columns copied into the engine's group, the centroid, the
// extremes and the optimum.
void Analyse(benchmark::State& state) {
    const Set& set = setOf(static_cast<std::size_t>(state.range(0)));
    const centroide::lib::Points points{set.x, set.y, {}, set.weight, {}};
    for (auto _ : state) benchmark::DoNotOptimize(centroide::lib::analyse(points));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Analyse)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
