// The field files measured: reading a CSV, reading and analysing weighted points (centroid and
// optimum with its bracket), many small groups; and the files for timing the real program.
//
//   build/bench/fielddata_bench [--points N] [Google Benchmark options]
//   build/bench/fielddata_bench --write FILE N [GROUPS] [SIDE]   a weighted CSV for the program

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <istream>
#include <streambuf>
#include <string>

#include "compute/engine.h"
#include "fielddata/csv_reader.h"

using namespace centroide;

namespace {

// N points of x, y, a whole weight and (with groups) a group name, about 30 bytes a line.
std::string weightedCsv(std::size_t count, std::size_t groups, double side, unsigned seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> coordinate(0, side);
    std::uniform_int_distribution<int> weight(1, 9);
    std::string text = groups > 1 ? "x,y,w,g\n" : "x,y,w\n";
    text.reserve(count * 32);
    char line[96];
    for (std::size_t i = 0; i < count; ++i) {
        int n = std::snprintf(line, sizeof line, "%.6f,%.6f,%d", coordinate(random), coordinate(random), weight(random));
        if (groups > 1) n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), ",g%zu", i / (count / groups));
        line[n++] = '\n';
        text.append(line, static_cast<std::size_t>(n));
    }
    return text;
}

// The text read in place, as the program reads a file into the reader's block: an
// istringstream would first copy the whole text, a cost of the benchmark, not of the reader.
struct TextBuffer : std::streambuf {
    explicit TextBuffer(const std::string& text) {
        char* const first = const_cast<char*>(text.data());  // only ever read
        setg(first, first, first + text.size());
    }
};

FieldReading readAll(const std::string& text, bool grouped) {
    FieldOptions options;
    options.weight = "w";
    if (grouped) options.group = "g";
    TextBuffer buffer(text);
    std::istream in(&buffer);
    FieldReading reading = readCsv(in, options);
    if (reading.failure) {
        std::fprintf(stderr, "read failed: %s\n", reading.failure->message.c_str());
        std::exit(1);
    }
    return reading;
}

std::size_t pointsArgument = 1'000'000;

// Reading alone: bytes a second of the CSV text.
void readCsvText(benchmark::State& state) {
    const std::string text = weightedCsv(pointsArgument, 1, 1000, 1);
    for (auto _ : state) {
        const FieldReading reading = readAll(text, false);
        benchmark::DoNotOptimize(reading.points.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

// Read, then the weighted centroid and the optimum with its bracket of every group.
void readAndAnalyse(benchmark::State& state) {
    const auto groups = static_cast<std::size_t>(state.range(0));
    const std::string text = weightedCsv(pointsArgument, groups, 1000, 2);
    for (auto _ : state) {
        FieldReading reading = readAll(text, groups > 1);
        if (reading.points.size() != groups) state.SkipWithError("groups lost");
        // Group by group, as the report takes them.
        PointGroup scratch;
        double lower = 0;
        for (std::size_t g = 0; g < reading.points.size(); ++g) {
            std::uint16_t code = 0;
            lower += analyseGroup(reading.points.take(g, scratch), reading.points.dimensions(), EngineOptions{}, code).plane.lower;
        }
        benchmark::DoNotOptimize(lower);
    }
    state.counters["points"] = static_cast<double>(pointsArgument);
}

}  // namespace

BENCHMARK(readCsvText)->Unit(benchmark::kMillisecond);
BENCHMARK(readAndAnalyse)->Arg(1)->Arg(10'000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--write") == 0) {
        const std::size_t count = std::strtoull(argv[3], nullptr, 10);
        const std::size_t groups = argc >= 5 ? std::strtoull(argv[4], nullptr, 10) : 1;
        const double side = argc >= 6 ? std::strtod(argv[5], nullptr) : 1000;
        const std::string text = weightedCsv(count, groups, side, 3);
        std::FILE* file = std::fopen(argv[2], "wb");
        if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fclose(file) != 0) return 1;
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "--points") == 0) {
        pointsArgument = std::strtoull(argv[2], nullptr, 10);
        argc -= 2;
        argv += 2;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory of the benchmark: %.1f MiB\n", usage.ru_maxrss / 1024.0);
}
