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
//
// Also the groups' table alone, as the readers fill it: 10^6 names looked up over 10^5 groups,
// one point each, and the join of 240 pieces of about 4000 rows each, as a reader on many
// threads makes them, into the groups of the file (the pieces are made untimed); every group
// taken after the joins, and the shared columns settled group by group as a reading ends.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <random>
#include <span>
#include <streambuf>
#include <string>
#include <vector>

#include "compute/pass_pool.h"
#include "fielddata/csv_reader.h"
#include "fielddata/field_reading.h"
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

// The names of 10^6 rows over 10^5 groups, drawn at random as groupedRows draws them, and
// each row's point.
struct Rows {
    std::vector<std::string> names;
    std::vector<std::array<double, 3>> points;  // x, y, weight
};

const Rows& manyRows() {
    static const Rows rows = [] {
        Rows made;
        std::mt19937_64 random(5);
        std::uniform_real_distribution<double> coordinate(0, 1000);
        std::uniform_int_distribution<std::size_t> group(0, 99'999);
        for (std::size_t i = 0; i < 1'000'000; ++i) {
            made.names.push_back("g" + std::to_string(group(random)));
            made.points.push_back({coordinate(random), coordinate(random), static_cast<double>(1 + i % 9)});
        }
        return made;
    }();
    return rows;
}

// Rows [from, to) filed into `points`, as a reader files them.
void fileRows(GroupedPoints& points, const Rows& rows, std::size_t from, std::size_t to) {
    const std::array<SingleReal, 3> noSingles{};  // kept only for the grid
    for (std::size_t i = from; i < to; ++i) {
        const std::size_t g = points.groupOf(rows.names[i], GroupKind::Text);
        points.add(g, rows.points[i].data(), noSingles.data(), rows.points[i][2]);
    }
}

// 10^6 rows filed in order by one thread, the table growing from empty.
void fileManyRows(benchmark::State& state) {
    const Rows& rows = manyRows();
    for (auto _ : state) {
        GroupedPoints points(2, true, false);
        fileRows(points, rows, 0, rows.names.size());
        benchmark::DoNotOptimize(points.size());
        state.PauseTiming();
        points = GroupedPoints{};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows.names.size()));
}

// 10^6 names looked up in a table that holds them all already.
void lookUpManyNames(benchmark::State& state) {
    const Rows& rows = manyRows();
    GroupedPoints points(2, true, false);
    for (const std::string& name : rows.names) points.groupOf(name, GroupKind::Text);
    for (auto _ : state) {
        std::size_t sum = 0;
        for (const std::string& name : rows.names) sum += points.groupOf(name, GroupKind::Text);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows.names.size()));
}

// The pieces of the rows after the first quarter, as the reader's threads make them; the first
// quarter read in order beforehand, as the reader reads the file's head.
constexpr std::size_t kPieces = 240;

std::vector<GroupedPoints> pieces(const Rows& rows) {
    std::vector<GroupedPoints> made;
    const std::size_t head = rows.names.size() / 4, each = (rows.names.size() - head + kPieces - 1) / kPieces;
    for (std::size_t from = head; from < rows.names.size(); from += each) {
        fileRows(made.emplace_back(2, true, false), rows, from, std::min(from + each, rows.names.size()));
    }
    return made;
}

// The pieces joined one after the other, each into the file's groups.
void joinPiecesInOrder(benchmark::State& state) {
    const Rows& rows = manyRows();
    const std::vector<GroupedPoints> parts = pieces(rows);
    for (auto _ : state) {
        state.PauseTiming();
        GroupedPoints points(2, true, false);
        fileRows(points, rows, 0, rows.names.size() / 4);
        state.ResumeTiming();
        for (const GroupedPoints& part : parts) points.append(part);
        benchmark::DoNotOptimize(points.size());
        state.PauseTiming();
        points = GroupedPoints{};
        state.ResumeTiming();
    }
}

// The pieces joined a block at a time, as the reader on 15 threads cuts a block (four pieces
// a thread), each block's on `threads` threads at once.
void joinPiecesAtOnce(benchmark::State& state) {
    const Rows& rows = manyRows();
    const std::vector<GroupedPoints> parts = pieces(rows);
    std::vector<const GroupedPoints*> all;
    for (const GroupedPoints& part : parts) all.push_back(&part);
    PassPool pool(static_cast<int>(state.range(0)), nullptr);
    const RunAtOnce onThreads = [&](std::size_t count, const std::function<void(std::size_t)>& work) { pool.run(count, work); };
    constexpr std::size_t kBlock = 60;
    for (auto _ : state) {
        state.PauseTiming();
        GroupedPoints points(2, true, false);
        fileRows(points, rows, 0, rows.names.size() / 4);
        state.ResumeTiming();
        for (std::size_t from = 0; from < all.size(); from += kBlock) {
            points.append(std::span<const GroupedPoints* const>(all).subspan(from, std::min(kBlock, all.size() - from)), onThreads);
        }
        benchmark::DoNotOptimize(points.size());
        state.PauseTiming();
        points = GroupedPoints{};
        state.ResumeTiming();
    }
}

// The rows' head filed in order and the pieces joined, one piece after the other (0) or a block
// of pieces at once (1, 2).
GroupedPoints joinedRows(const Rows& rows, bool atOnce) {
    const std::vector<GroupedPoints> parts = pieces(rows);
    std::vector<const GroupedPoints*> all;
    for (const GroupedPoints& part : parts) all.push_back(&part);
    constexpr std::size_t kBlock = 60;
    GroupedPoints joined(2, true, false);
    fileRows(joined, rows, 0, rows.names.size() / 4);
    for (std::size_t from = 0; from < all.size(); from += kBlock) {
        const auto block = std::span<const GroupedPoints* const>(all).subspan(from, std::min(kBlock, all.size() - from));
        if (atOnce) {
            joined.append(block, RunAtOnce{});
        } else {
            for (const GroupedPoints* part : block) joined.append(*part);
        }
    }
    return joined;
}

// Every group taken as the engine takes it, one after the other on one thread, from the rows
// joined one piece after the other (0) or a block of pieces at once (1): the points of a group
// are gathered from wherever the join left them; or joined at once and settled, as a reading
// leaves them (2): each group's points one stretch, the groups in order.
void takeEveryGroup(benchmark::State& state) {
    const Rows& rows = manyRows();
    GroupedPoints joined = joinedRows(rows, state.range(0) >= 1);
    if (state.range(0) == 2) joined.settle();
    PointGroup scratch;
    for (auto _ : state) {
        double sum = 0;
        for (std::size_t g = 0; g < joined.size(); ++g) sum += joined.take(g, scratch).x.back();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows.names.size()));
}

// The shared columns of the rows joined at once settled, group by group (the copy of the
// joined rows is not timed).
void settleJoinedGroups(benchmark::State& state) {
    const Rows& rows = manyRows();
    const GroupedPoints joined = joinedRows(rows, true);
    for (auto _ : state) {
        state.PauseTiming();
        GroupedPoints points = joined;
        state.ResumeTiming();
        points.settle();
        benchmark::DoNotOptimize(points.pointCount(0));
        state.PauseTiming();
        points = GroupedPoints{};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows.names.size()));
}

}  // namespace

BENCHMARK(takeEveryGroup)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(settleJoinedGroups)->Unit(benchmark::kMillisecond);
BENCHMARK(joinPiecesAtOnce)->Arg(1)->Arg(2)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(fileManyRows)->Unit(benchmark::kMillisecond);
BENCHMARK(lookUpManyNames)->Unit(benchmark::kMillisecond);
BENCHMARK(joinPiecesInOrder)->Unit(benchmark::kMillisecond);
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
