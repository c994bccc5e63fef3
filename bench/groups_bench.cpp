// Many small groups: 10^6 weighted CSV rows in 10^5 groups, each group's centroid and optimum
// with its bracket, one group a thread. The rows are made here, not stored: `--write` writes
// them for timing the whole program, the benchmark analyses the groups of the same rows read
// from memory, on 1, 2 and 15 threads (the reading is not timed).
//
//   build/bench/groups_bench --write FILE [ROWS] [GROUPS]   the CSV for the program
//   build/bench/groups_bench [Google Benchmark options]
//
// The program on that file, as the report runs it:
//   centroide --report --input csv --weight w --group g --format csv FILE

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <random>
#include <streambuf>
#include <string>

#include "fielddata/csv_reader.h"
#include "report/field_entries.h"
#include "report/group_analysis.h"

using namespace centroide;

namespace {

// Coordinates with six decimals over a square of 1000 and a whole weight from 1 to 9; each row
// in a group drawn at random, so that a group's points lie far apart in the file, as a sorted
// export's never would, and the points of its group are gathered from all over the reading.
std::string groupedRows(std::size_t rows, std::size_t groups, unsigned seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> coordinate(0, 1000);
    std::uniform_int_distribution<int> weight(1, 9);
    std::uniform_int_distribution<std::size_t> group(0, groups - 1);
    std::string text = "x,y,w,g\n";
    text.reserve(rows * 36);
    char line[96];
    for (std::size_t i = 0; i < rows; ++i) {
        const double x = coordinate(random), y = coordinate(random);
        const int n = std::snprintf(line, sizeof line, "%.6f,%.6f,%d,g%zu\n", x, y, weight(random), group(random));
        text.append(line, static_cast<std::size_t>(n));
    }
    return text;
}

struct TextBuffer : std::streambuf {
    explicit TextBuffer(const std::string& text) {
        char* const first = const_cast<char*>(text.data());  // only ever read
        setg(first, first, first + text.size());
    }
};

FieldReading readRows(const std::string& text) {
    FieldOptions options;
    options.weight = "w";
    options.group = "g";
    TextBuffer buffer(text);
    std::istream in(&buffer);
    FieldReading reading = readCsv(in, options);
    if (reading.failure) {
        std::fprintf(stderr, "read failed: %s\n", reading.failure->message.c_str());
        std::exit(1);
    }
    return reading;
}

void analyseManyGroups(benchmark::State& state) {
    const std::string text = groupedRows(1'000'000, 100'000, 1);
    GroupRun run;
    run.engine.threads = static_cast<int>(state.range(0));
    std::size_t entries = 0;
    for (auto _ : state) {
        state.PauseTiming();
        FieldReading reading = readRows(text);
        FieldEntries filed(FileReport{});
        state.ResumeTiming();
        const GroupsAnalysed analysed = analyseGroups(reading.points, filed, run);
        entries = filed.size();
        benchmark::DoNotOptimize(analysed.failed);
        state.PauseTiming();  // the reading's memory is given back untimed
        reading = FieldReading{};
        state.ResumeTiming();
    }
    state.counters["groups"] = static_cast<double>(entries);
}

}  // namespace

BENCHMARK(analyseManyGroups)->Arg(1)->Arg(2)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--write") == 0) {
        const std::size_t rows = argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : 1'000'000;
        const std::size_t groups = argc >= 5 ? std::strtoull(argv[4], nullptr, 10) : 100'000;
        if (rows == 0 || groups == 0) return 2;
        const std::string text = groupedRows(rows, groups, 3);
        std::FILE* file = std::fopen(argv[2], "wb");
        if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fclose(file) != 0) return 1;
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory of the benchmark: %.1f MiB\n", usage.ru_maxrss / 1024.0);
}
