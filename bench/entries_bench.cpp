// The report's writing of many entries: 10^5 groups of ten weighted points analysed once (not
// timed), then their entries filed, read back, and written in each format to /dev/null on 1, 2
// and 15 threads, as the report writes a field file of that many groups after its analysis.
//
//   build/bench/entries_bench [Google Benchmark options]

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fielddata/field_reading.h"
#include "report/checked_writer.h"
#include "report/field_entries.h"
#include "report/group_analysis.h"

using namespace centroide;

namespace {

constexpr std::size_t kGroups = 100'000;
constexpr std::size_t kPointsEach = 10;

// Scratch files in memory, as a file system with a folder for them would give them on disk.
class ScratchOnly final : public FileSystem {
public:
    OpenResult openForReading(std::string_view) override { return {}; }
    OpenResult openExactly(std::string_view) override { return {}; }
};

// The groups' results and names, analysed once for every benchmark.
struct Analysed {
    std::vector<std::string> names;
    std::vector<GroupResult> results;
};

const Analysed& analysed() {
    static const Analysed kept = [] {
        std::mt19937_64 random(5);
        std::uniform_real_distribution<double> coordinate(0, 1000);
        std::uniform_int_distribution<int> weight(1, 9);
        GroupedPoints points(2, true, false);
        for (std::size_t g = 0; g < kGroups; ++g) {
            const std::size_t group = points.groupOf("g" + std::to_string(g), GroupKind::Text);
            for (std::size_t i = 0; i < kPointsEach; ++i) {
                // Z and the singles unread: a planar set without them.
                const double xy[3] = {coordinate(random), coordinate(random), 0};
                const SingleReal unread[3] = {};
                points.add(group, xy, unread, weight(random));
            }
        }
        Analysed out;
        for (std::size_t g = 0; g < kGroups; ++g) out.names.emplace_back(points.name(g));
        GroupRun run;
        run.filed = [&out](const GroupResult& result) { out.results.push_back(result); };
        FieldEntries ignored(FileReport{});
        analyseGroups(points, ignored, run);
        return out;
    }();
    return kept;
}

FileReport sharedPart() {
    FileReport shared;
    shared.name = "/work/scratch/data/g6.csv";
    shared.grouped = true;
    return shared;
}

void fileEntries(FieldEntries& entries) {
    const Analysed& a = analysed();
    for (std::size_t g = 0; g < a.results.size(); ++g) entries.addResult(a.names[g], a.results[g]);
}

// Every result filed as an entry, the scratch file taking all but the first mebibyte.
void fileManyEntries(benchmark::State& state) {
    analysed();
    ScratchOnly scratch;
    for (auto _ : state) {
        FieldEntries entries(sharedPart(), &scratch);
        fileEntries(entries);
        benchmark::DoNotOptimize(entries.size());
        state.PauseTiming();  // their memory given back untimed
        entries = FieldEntries();
        state.ResumeTiming();
    }
}

// The entries read back in order, as the report's list of failures reads them.
void readManyEntries(benchmark::State& state) {
    ScratchOnly scratch;
    FieldEntries entries(sharedPart(), &scratch);
    fileEntries(entries);
    for (auto _ : state) {
        std::size_t failed = 0;
        for (const FileReport& entry : entries) failed += entry.result ? 0 : 1;
        benchmark::DoNotOptimize(failed);
    }
}

// The entries written in one format (0 text, 1 CSV, 2 JSON) to /dev/null, their texts made on
// so many threads.
void writeManyEntries(benchmark::State& state) {
    ScratchOnly scratch;
    FieldEntries entries(sharedPart(), &scratch);
    fileEntries(entries);
    entries.makeTextsOn(nullptr, static_cast<int>(state.range(1)));
    const auto format = static_cast<ReportFormat>(state.range(0));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen("/dev/null", "w"), std::fclose);
    for (auto _ : state) {
        CheckedWriter writer(out.get(), format, false);
        writer.begin();
        for (const FileReport& entry : entries) writer.record(entry);
        writer.end();
        if (writer.failure() != 0) state.SkipWithError("the write failed");
    }
}

}  // namespace

BENCHMARK(fileManyEntries)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(readManyEntries)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(writeManyEntries)
    ->ArgNames({"format", "threads"})
    ->ArgsProduct({{0, 1, 2}, {1, 2, 15}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory of the benchmark: %.1f MiB\n", usage.ru_maxrss / 1024.0);
}
