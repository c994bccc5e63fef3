// The readers of the field files at the sizes that show their speed: 10^7 weighted CSV rows,
// 10^6 GeoJSON Point features, 10^6 CSV rows in 10^5 groups. The files are made here, not
// stored: `--write` writes one for timing the whole program, the benchmarks read the same text
// from memory.
//
//   build/bench/reading_bench --write csv|geojson|groups FILE [N]   a file for the program
//   build/bench/reading_bench --read csv|geojson|groups FILE [THREADS [stream]]   one reading of the
//                                                    file: its time and the process's peak memory; a
//                                                    CSV file's bytes read at their offsets by the
//                                                    threads, as the program reads a local file, or
//                                                    with `stream` through one std::ifstream
//   build/bench/reading_bench [--points N] [--threads T] [Google Benchmark options]

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <random>
#include <streambuf>
#include <string>

#include "fielddata/csv_reader.h"
#include "fielddata/geojson_reader.h"

using namespace centroide;

namespace {

enum class Shape { Csv, GeoJson, Groups };

// Coordinates with six decimals over a square of 1000, as a survey in metres writes them, and a
// whole weight from 1 to 9; the groups are drawn at random, so that neighbouring rows seldom
// share theirs and the groups' table is what is measured.
std::string fieldText(Shape shape, std::size_t count, unsigned seed) {
    constexpr std::size_t kGroups = 100'000;
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> coordinate(0, 1000);
    std::uniform_int_distribution<int> weight(1, 9);
    std::uniform_int_distribution<std::size_t> group(0, kGroups - 1);
    std::string text = shape == Shape::GeoJson  ? "{\"type\":\"FeatureCollection\",\"features\":[\n"
                       : shape == Shape::Groups ? "x,y,w,g\n"
                                                : "x,y,w\n";
    text.reserve(count * (shape == Shape::GeoJson ? 112 : 36));
    char line[192];
    for (std::size_t i = 0; i < count; ++i) {
        const double x = coordinate(random), y = coordinate(random);
        const int w = weight(random);
        int n = 0;
        if (shape == Shape::GeoJson) {
            n = std::snprintf(line, sizeof line,
                              "%s{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":[%.6f,%.6f]},"
                              "\"properties\":{\"w\":%d}}\n",
                              i == 0 ? "" : ",", x, y, w);
        } else if (shape == Shape::Groups) {
            n = std::snprintf(line, sizeof line, "%.6f,%.6f,%d,g%zu\n", x, y, w, group(random));
        } else {
            n = std::snprintf(line, sizeof line, "%.6f,%.6f,%d\n", x, y, w);
        }
        text.append(line, static_cast<std::size_t>(n));
    }
    if (shape == Shape::GeoJson) text += "]}\n";
    return text;
}

// The text read in place, as the program reads a file through the reader's blocks.
struct TextBuffer : std::streambuf {
    explicit TextBuffer(const std::string& text) {
        char* const first = const_cast<char*>(text.data());  // only ever read
        setg(first, first, first + text.size());
    }
};

// A file read at its offsets, by whichever thread asks.
struct FileAtOffsets final : CsvFileBytes {
    explicit FileAtOffsets(const char* path) : fd(::open(path, O_RDONLY | O_CLOEXEC)) {
        struct stat info {};
        if (fd >= 0 && ::fstat(fd, &info) == 0) bytes = static_cast<std::uint64_t>(info.st_size);
    }
    ~FileAtOffsets() override {
        if (fd >= 0) ::close(fd);
    }
    std::uint64_t size() const override { return bytes; }
    std::size_t readAt(std::uint64_t at, char* buffer, std::size_t capacity) override {
        const ssize_t got = ::pread(fd, buffer, capacity, static_cast<off_t>(at));
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    int fd;
    std::uint64_t bytes = 0;
};

std::size_t pointsArgument = 0;  // 0: each shape's own size
int threadsArgument = 1;

FieldReading readText(Shape shape, const std::string& text) {
    FieldOptions options;
    options.weight = "w";
    if (shape == Shape::Groups) options.group = "g";
    options.threads = threadsArgument;
    options.fileBytes = text.size();
    TextBuffer buffer(text);
    std::istream in(&buffer);
    FieldReading reading = shape == Shape::GeoJson ? readGeoJson(in, options) : readCsv(in, options);
    if (reading.failure) {
        std::fprintf(stderr, "read failed: %s\n", reading.failure->message.c_str());
        std::exit(1);
    }
    return reading;
}

void readShape(benchmark::State& state, Shape shape, std::size_t size) {
    const std::string text = fieldText(shape, pointsArgument != 0 ? pointsArgument : size, 1);
    for (auto _ : state) {
        const FieldReading reading = readText(shape, text);
        benchmark::DoNotOptimize(reading.points.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

void readWeightedCsv(benchmark::State& state) { readShape(state, Shape::Csv, 10'000'000); }
void readGeoJsonPoints(benchmark::State& state) { readShape(state, Shape::GeoJson, 1'000'000); }
void readGroupedCsv(benchmark::State& state) { readShape(state, Shape::Groups, 1'000'000); }

}  // namespace

BENCHMARK(readWeightedCsv)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(readGeoJsonPoints)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(readGroupedCsv)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--write") == 0) {
        const std::string kind = argv[2];
        const Shape shape = kind == "geojson" ? Shape::GeoJson : kind == "groups" ? Shape::Groups : Shape::Csv;
        if (kind != "csv" && kind != "geojson" && kind != "groups") return 2;
        const std::size_t count = argc >= 5 ? std::strtoull(argv[4], nullptr, 10) : shape == Shape::Csv ? 10'000'000 : 1'000'000;
        const std::string text = fieldText(shape, count, 3);
        std::FILE* file = std::fopen(argv[3], "wb");
        if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fclose(file) != 0) return 1;
        return 0;
    }
    if (argc >= 4 && std::strcmp(argv[1], "--read") == 0) {
        const std::string kind = argv[2];
        FieldOptions options;
        options.weight = "w";
        if (kind == "groups") options.group = "g";
        options.threads = argc >= 5 ? std::atoi(argv[4]) : 1;
        const bool stream = kind == "geojson" || (argc >= 6 && std::strcmp(argv[5], "stream") == 0);
        std::ifstream in;
        FileAtOffsets file(argv[3]);
        if (stream) in.open(argv[3], std::ios::binary);
        if (stream ? !in : file.fd < 0) return 1;
        const auto start = std::chrono::steady_clock::now();
        const FieldReading reading = kind == "geojson" ? readGeoJson(in, options) : stream ? readCsv(in, options) : readCsv(file, options);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("%s: %zu groups, %.3f s, peak %.1f MiB\n", reading.failure ? reading.failure->message.c_str() : "read",
                    reading.points.size(), took.count(), usage.ru_maxrss / 1024.0);
        return reading.failure ? 1 : 0;
    }
    for (bool more = true; more && argc >= 3;) {
        more = false;
        if (std::strcmp(argv[1], "--points") == 0) pointsArgument = std::strtoull(argv[2], nullptr, 10), more = true;
        if (std::strcmp(argv[1], "--threads") == 0) threadsArgument = std::atoi(argv[2]), more = true;
        if (more) {
            argv[2] = argv[0];
            argc -= 2;
            argv += 2;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory of the benchmark: %.1f MiB\n", usage.ru_maxrss / 1024.0);
}
