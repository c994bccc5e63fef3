// The field files measured: reading a CSV, reading and analysing weighted points (centroid and
// optimum with its bracket), many small groups; and the files for timing the real program.
//
//   build/bench/fielddata_bench [--points N]
//   build/bench/fielddata_bench --write FILE N [GROUPS] [SIDE]   a weighted CSV for the program

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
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

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

FieldReading readAll(const std::string& text, bool grouped) {
    FieldOptions options;
    options.weight = "w";
    if (grouped) options.group = "g";
    std::istringstream in(text);
    FieldReading reading = readCsv(in, options);
    if (reading.failure) {
        std::fprintf(stderr, "read failed: %s\n", reading.failure->message.c_str());
        std::exit(1);
    }
    return reading;
}

void benchRead(std::size_t count) {
    const std::string text = weightedCsv(count, 1, 1000, 1);
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const FieldReading reading = readAll(text, false);
        best = std::min(best, secondsSince(start));
        if (reading.points.groups.at(0).x.size() != count) std::exit(1);
    }
    std::printf("read %zu-point CSV (%.1f MB): %.3f s, %.0f MB/s (best of 5, one thread)\n", count, text.size() / 1e6, best,
                text.size() / 1e6 / best);
}

void benchAnalyse(std::size_t count, std::size_t groups) {
    const std::string text = weightedCsv(count, groups, 1000, 2);
    double best = 1e9;
    double lower = 0;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const FieldReading reading = readAll(text, groups > 1);
        std::uint16_t code = 0;
        const EngineResult result = analysePointSet(reading.points, EngineOptions{}, code);
        best = std::min(best, secondsSince(start));
        lower = result.groups.at(0).plane.lower;
        if (result.groups.size() != groups) std::exit(1);
    }
    std::printf("read + centroid + optimum with bracket, %zu weighted points in %zu group%s: %.3f s (best of 3; first lower %.6g)\n",
                count, groups, groups == 1 ? "" : "s", best, lower);
}

}  // namespace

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
    std::size_t count = 1'000'000;
    if (argc >= 3 && std::strcmp(argv[1], "--points") == 0) count = std::strtoull(argv[2], nullptr, 10);
    benchRead(count);
    benchAnalyse(count, 1);
    benchAnalyse(1'000'000, 10'000);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory of the benchmark: %.1f MiB\n", usage.ru_maxrss / 1024.0);
}
