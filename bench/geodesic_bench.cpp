// The optimum on the Earth with its proved bracket and radius, on one core: 10^4 and 10^6
// geographic points, a metropolitan area (clusters a few kilometres wide over 100 km) and a
// continent (uniform over 3000 km), with and without weights.
//
//   taskset -c 3 build/bench/geodesic_bench [--benchmark_repetitions=5]

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "compute/geodesic_optimum.h"

using namespace centroide;

namespace {

enum Shape { kMetropolis = 0, kContinent = 1 };

struct Set {
    std::vector<double> longitude, latitude, weight;
};

/// Around Milan: eight clusters of very different sizes (0.5 to 12 km) within 100 km; or
/// uniform over Europe, 27 degrees of latitude by 40 of longitude. Weights between 0.5 and 20.
const Set& setOf(std::size_t count, int shape) {
    static std::map<std::pair<std::size_t, int>, Set> sets;
    Set& set = sets[{count, shape}];
    if (!set.longitude.empty()) return set;
    std::mt19937_64 random(count * 2 + static_cast<std::size_t>(shape));
    std::uniform_real_distribution<double> unit(0, 1);
    std::uniform_real_distribution<double> weight(0.5, 20);
    // Centre (degrees east, north) and spread (km) of each cluster, and its share of the points.
    const double centres[8][3] = {{9.19, 45.46, 3}, {9.67, 45.70, 1},  {8.62, 45.45, 12}, {9.12, 45.19, 0.5},
                                  {9.27, 45.58, 5}, {10.22, 45.54, 8}, {8.82, 45.82, 2},  {9.50, 45.10, 4}};
    const double shares[8] = {0.4, 0.2, 0.12, 0.1, 0.08, 0.05, 0.03, 0.02};
    constexpr double kKilometre = 1 / 111.2;  // degrees of latitude
    for (std::size_t i = 0; i < count; ++i) {
        double lon, lat;
        if (shape == kContinent) {
            lat = 36 + 27 * unit(random);
            lon = -10 + 40 * unit(random);
        } else {
            double pick = unit(random);
            int c = 0;
            while (c < 7 && pick > shares[c]) pick -= shares[c++];
            std::normal_distribution<double> spread(0, centres[c][2] * kKilometre);
            lat = centres[c][1] + spread(random);
            lon = centres[c][0] + spread(random) / std::cos(centres[c][1] * M_PI / 180);
        }
        set.longitude.push_back(lon);
        set.latitude.push_back(lat);
        set.weight.push_back(weight(random));
    }
    return set;
}

void geodesicMedian(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const int shape = static_cast<int>(state.range(1));
    const bool weighted = state.range(2) != 0;
    const Set& set = setOf(count, shape);
    const GeographicPoints points{set.longitude, set.latitude, weighted ? std::span<const double>(set.weight) : std::span<const double>()};
    GeodesicOptimum result;
    for (auto _ : state) {
        result = geodesicOptimum(points);
        benchmark::DoNotOptimize(result);
    }
    state.counters["narrow"] = result.bracket == GeodesicBracket::Narrow ? 1 : 0;
    state.counters["width"] = (result.upper - result.lower) / result.upper;
    state.counters["radius_m"] = result.radius;
    state.counters["geodesic_passes"] = result.geodesicPasses;
    state.counters["cheap_passes"] = result.cheapPasses;
    state.SetItemsProcessed(static_cast<long>(state.iterations() * count));
}

void arguments(benchmark::internal::Benchmark* b) {
    for (const long count : {10000L, 1000000L}) {
        for (const long shape : {0L, 1L}) {
            for (const long weighted : {0L, 1L}) b->Args({count, shape, weighted});
        }
    }
}

}  // namespace

BENCHMARK(geodesicMedian)->Apply(arguments)->ArgNames({"points", "continent", "weighted"})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
