// The search side by side: the plain loop (where it can finish) and the fast exact search, on
// deterministic point sets, with the distances each evaluated and the peak memory.
//
//   build/bench/search_bench [--quick]
//   build/bench/search_bench --target kernel|uniform|clusters|clusters-coarse|far-diagonal|overflow|band [THREADS]

#include <sys/resource.h>

#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>
#include <random>
#include <string>
#include <thread>

#include "compute/distance_kernel.h"
#include "compute/fast_search.h"
#include "compute/optimum.h"
#include "report/svg_picture.h"
#include "support/search_problems.h"

using namespace centroide;
using testing::twoClusters;
using testing::uniformSquare;

namespace {

/// 998 points in the unit square (or on X = 0) and one far away at Y = 1E20, first in the file.
testing::PointList farPoint(bool oneColumn) {
    // Squaring 1e20 gives 1e40, beyond the largest single of about 3.4e38, so a squared distance
    // to this point fits only in a double.
    testing::PointList points = {{oneColumn ? 0.0f : 0.5f, 1e20f}};
    // With oneColumn set, the drawn X is replaced by 0 and the Y values are kept, so both variants
    // share the same heights and differ only in the width of their box.
    for (const auto& [x, y] : uniformSquare(998, 1, 3)) points.emplace_back(oneColumn ? 0.0f : x, y);
    return points;
}

/// Two clusters of 499 points each within 1E-3 of (0, 0) and of (side, side): nearly every grid
/// point along the segment between them ties within rounding, and nothing is pruned there.
testing::PointList jitteredClusters(double side) {
    // The seed is fixed, so repeated runs, and runs with different thread counts, search the same
    // points.
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> jitter(0, 1e-3);
    testing::PointList points;
    for (int i = 0; i < 998; ++i) {
        const double at = i < 499 ? 0 : side;
        // The jitter is added in double and only then rounded to single. At side 300 neighbouring
        // singles are about 3.05e-5 apart, so the 1e-3 jitter still spreads over some 33 distinct
        // values; a much larger side would collapse the second cluster onto fewer of them.
        points.emplace_back(static_cast<SingleReal>(at + jitter(random)), static_cast<SingleReal>(at + jitter(random)));
    }
    return points;
}

// One search's result with its wall-clock seconds, so that a run can be reported and compared
// after the clock has stopped.
struct Timed {
    SearchResult result;
    double seconds;
};

// Runs the callable exactly once, without warm-up or averaging, so it suits searches long enough
// to time singly. The steady clock cannot jump when the system time is adjusted.
template <typename Search>
Timed timed(Search search) {
    const auto start = std::chrono::steady_clock::now();
    SearchResult result = search();
    return {result, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

// The figure is the process's high-water mark, which Linux gives in KiB. It does not fall when
// memory is released, so a call covers everything run before it, not just the latest workload.
long peakMemoryKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Searches the problem with the fast search and, if runPlain is set, again with the plain loop as
// a reference for both speed and answer. A threads value of 0 stands for all cores, as the labels
// in main use it.
void report(const char* name, const SearchProblem& problem, bool runPlain, int threads) {
    std::uint16_t code = 0;
    const Timed fast = timed([&] { return fastSearch(problem, kPlanarSearchCodes, code, nullptr, threads); });
    std::printf("%-44s grid %.3g  fast %8.3f s  %.3g distances  best (%.7g, %.7g) %.8g\n", name,
                static_cast<double>(fast.result.gridPoints), fast.seconds, static_cast<double>(fast.result.distanceEvaluations),
                fast.result.bestX, fast.result.bestY, fast.result.bestSum);
    std::printf("%-44s ties %.3g, counted in the same pass\n", "", static_cast<double>(fast.result.ties.count));
    if (!runPlain) return;
    const Timed plain = timed([&] { return plainSearch(problem, kPlanarSearchCodes, code, nullptr); });
    // The sums are compared bit for bit, which is stricter than ==: 0 and -0 would count as
    // different. The coordinates are compared by value.
    const bool same = std::bit_cast<std::uint32_t>(plain.result.bestSum) == std::bit_cast<std::uint32_t>(fast.result.bestSum) &&
                      plain.result.bestX == fast.result.bestX && plain.result.bestY == fast.result.bestY;
    // The ratio is plain time over fast time, so 12 s against 0.5 s prints 24x.
    std::printf("%-44s plain %8.3f s  %.3g distances  ratio %.0fx  %s\n", "", plain.seconds,
                static_cast<double>(plain.result.distanceEvaluations), plain.seconds / fast.seconds,
                same ? "same result" : "RESULTS DIFFER");
}

/// The kernel alone on one core, where nothing stops a sum early: distances a second.
void kernelRate() {
    const testing::PointList list = uniformSquare(999, 1000, 4);
    std::vector<SingleReal> x, y;
    std::vector<double> xd, yd, dx2;
    for (const auto& [px, py] : list) {
        x.push_back(px);
        y.push_back(py);
        xd.push_back(px);
        yd.push_back(py);
    }
    // KernelPoints is given raw pointers into the four vectors, so it is built only after they are
    // filled; a later push_back could reallocate them and leave the pointers dangling.
    const KernelPoints points{x.data(), y.data(), xd.data(), yd.data(), static_cast<int>(x.size())};
    const SingleReal gx = 500.25f;
    // The squared X differences depend only on gx, which stays fixed, so they are computed once,
    // in double, and reused for each column of the loop below.
    for (const double px : xd) dx2.push_back((gx - px) * (gx - px));
    SingleReal gy[kKernelLanes], sums[kKernelLanes];
    std::uint64_t evaluated = 0;
    double checksum = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int column = 0; column < 150000; ++column) {  // about a second: a rate that holds
        // Lanes continue across calls in steps of 0.01: column 0 starts at 400, and column 1 at
        // 400 plus 0.01 times kKernelLanes, so no call simply repeats the previous heights.
        for (int l = 0; l < kKernelLanes; ++l) gy[l] = 400.0f + 0.01f * static_cast<SingleReal>(column * kKernelLanes + l);
        // An infinite limit is one that no finite sum can exceed, which keeps the early stop out
        // of the measured rate.
        columnSums(points, dx2.data(), gx, gy, kKernelLanes, std::numeric_limits<SingleReal>::infinity(), sums, evaluated);
        // Using a sum from each call, and printing the total, keeps the work observable so that it
        // cannot be optimised away.
        checksum += sums[0];
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-44s %.3g distances a second (%.3g in %.3f s, checksum %.6g)\n", "kernel alone, one core, no early stop",
                static_cast<double>(evaluated) / seconds, static_cast<double>(evaluated), seconds, checksum);
}

/// The continuous optimum with its bracket and radius: milliseconds a set.
void optimumRate(const char* name, const SearchProblem& problem, int dimensions) {
    const int repeats = 200;
    ContinuousOptimum optimum;
    const auto start = std::chrono::steady_clock::now();
    // Each round solves the same set afresh; the time is averaged over all rounds, while the
    // printed iterations, width and radius come from the last.
    for (int k = 0; k < repeats; ++k) optimum = continuousOptimum(problem.points, dimensions);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-44s %7.3f ms  %d iterations  width %.2g of the sum  radius %.3g\n", name, 1e3 * seconds / repeats, optimum.iterations,
                (optimum.upper - optimum.lower) / optimum.upper, optimum.radius);
}

/// The picture of an analysis of 999 points: milliseconds.
void pictureRate(const SearchProblem& problem) {
    FileReport report;
    AnalysisResults results;
    results.statistics = {problem.minX, problem.maxX, problem.minY, problem.maxY, 0, 0};
    results.centroid = {problem.centroidX, problem.centroidY, 0};
    // The centroid takes the place of the best grid point, so the picture has a position to work
    // with and no search has to run first.
    results.search.bestX = problem.centroidX;
    results.search.bestY = problem.centroidY;
    report.screens = results;
    // The optimum is computed before the clock starts, so only the drawing is timed.
    report.result.emplace().plane = continuousOptimum(problem.points, 2);
    const int repeats = 20;
    std::size_t size = 0;
    const auto start = std::chrono::steady_clock::now();
    // Adding up the sizes uses each picture's output, and dividing by repeats afterwards gives the
    // bytes of one.
    for (int k = 0; k < repeats; ++k) size += svgPicture(report, problem.points).size();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-44s %7.3f ms  %zu bytes\n", "the picture of 999 points", 1e3 * seconds / repeats, size / repeats);
}

/// 998 points in the unit square and one at (1E20, 1E20), first in the file.
testing::PointList farOnTheDiagonal() {
    // Here both axes stretch to 1e20, whereas farPoint keeps X within the unit square.
    testing::PointList points = {{1e20f, 1e20f}};
    for (const auto& [x, y] : uniformSquare(998, 1, 3)) points.emplace_back(x, y);
    return points;
}

/// One of the named workloads, searched and its ties counted, for timing from outside
/// (/usr/bin/time, taskset): `search_bench --target NAME [THREADS]`.
int target(const std::string& name, int threads) {
    SearchProblem problem;
    if (name == "uniform") problem = testing::problemOf(uniformSquare(999, 1000, 2), 0.001f);
    else if (name == "clusters") problem = testing::problemOf(twoClusters(), 0.001f);
    else if (name == "clusters-coarse") problem = testing::problemOf(twoClusters(), 0.01f);
    else if (name == "far-diagonal") problem = testing::problemOf(farOnTheDiagonal(), 0.001f);
    else if (name == "overflow") problem = testing::problemOf({{0, 0}, {0.5f, 0.5f}, {1.2e38f, 1.2e38f}}, 0.001f);
    else if (name == "band") problem = testing::problemOf(jitteredClusters(300), 0.01f);
    else {
        std::fprintf(stderr, "unknown target %s\n", name.c_str());
        return 2;
    }
    std::uint16_t code = 0;
    // The problem is already built here, so generating the points is not part of the time.
    const auto start = std::chrono::steady_clock::now();
    const SearchResult result = fastSearch(problem, kPlanarSearchCodes, code, nullptr, threads);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Nine significant digits identify a single exactly, so the best sums of two runs can be
    // compared from their printed text.
    std::printf("%s: %.3f s with the ties, grid %.3g, %.3g distances (%.3g a second), best (%.9g, %.9g) %.9g, ties %llu\n", name.c_str(),
                seconds, static_cast<double>(result.gridPoints), static_cast<double>(result.distanceEvaluations),
                static_cast<double>(result.distanceEvaluations) / seconds, result.bestX, result.bestY, result.bestSum,
                static_cast<unsigned long long>(result.ties.count));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The kernel target has to be caught before the general case, because target() does not know
    // that name and would return 2.
    if (argc > 2 && std::strcmp(argv[1], "--target") == 0 && std::strcmp(argv[2], "kernel") == 0) {
        kernelRate();
        return 0;
    }
    // Without a thread count the value is 0, which means all cores.
    if (argc > 2 && std::strcmp(argv[1], "--target") == 0) return target(argv[2], argc > 3 ? std::atoi(argv[3]) : 0);
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    // The first two problems share their points and differ only in step: about 1000 steps a side
    // make 1e6 grid points, and 10000 a side make 1e8. The wide one has about 1e5 a side, or 1e10.
    const SearchProblem small = testing::problemOf(uniformSquare(999, 10, 1), 0.01f);
    const SearchProblem fine = testing::problemOf(uniformSquare(999, 10, 1), 0.001f);
    const SearchProblem wide = testing::problemOf(uniformSquare(999, 1000, 2), 0.01f);

    kernelRate();
    std::puts("workload (999 points, uniform in a square)");
    // Only this workload also runs the plain loop: 1e6 grid points times 999 points is about 1e9
    // distances, and the next finer grid would need a hundred times as many.
    report("10 x 10 at 0.01 (all cores)", small, true, 0);
    report("10 x 10 at 0.01 (2 threads)", small, false, 2);
    report("10 x 10 at 0.001 (2 threads)", fine, false, 2);
    report("10 x 10 at 0.001 (all cores)", fine, false, 0);
    if (!quick) {
        report("1000 x 1000 at 0.01 (2 threads)", wide, false, 2);
        report("1000 x 1000 at 0.01 (all cores)", wide, false, 0);
    }
    std::puts("worst cases: where rounding covers the grid, nothing prunes by the exact sums");
    report("far point, one column (1.8e7 grid, 2 threads)", testing::problemOf(farPoint(true), 0.1f), false, 2);
    report("far point, unit square (1.8e8 grid, 2 threads)", testing::problemOf(farPoint(false), 0.1f), false, 2);
    report("three points, one at 1.2E38 (2 threads)", testing::problemOf({{0, 0}, {0.5f, 0.5f}, {1.2e38f, 1.2e38f}}, 0.1f), false, 2);
    if (!quick) report("two clusters of 499, 1000 apart (2 threads)", testing::problemOf(twoClusters(), 0.01f), false, 2);
    std::puts("continuous optimum, bracket and radius (one core)");
    // Only the points of a problem enter here, so its grid step has no effect on these timings.
    optimumRate("999 points in 1000 x 1000", wide, 2);
    optimumRate("999 points in 10 x 10", small, 2);
    optimumRate("far point over the unit square", testing::problemOf(farPoint(false), 0.1f), 2);
    optimumRate("three points, one at 1.2E38", testing::problemOf({{0, 0}, {0.5f, 0.5f}, {1.2e38f, 1.2e38f}}, 0.1f), 2);
    pictureRate(wide);
    std::puts("sharing: where the work cannot be pruned (jittered clusters 300 apart, step 0.01)");
    const SearchProblem band = testing::problemOf(jitteredClusters(300), 0.01f);
    double single = 0;
    // The list must start with 1, since that run sets the time the others are divided by, and must
    // ascend, since the first count above the hardware's threads ends the loop.
    for (const int threads : {1, 2, 4, 8, 15}) {
        if (threads > static_cast<int>(std::thread::hardware_concurrency())) break;
        std::uint16_t code = 0;
        const Timed run = timed([&] { return fastSearch(band, kPlanarSearchCodes, code, nullptr, threads); });
        if (threads == 1) single = run.seconds;
        // If one thread takes 8 s and four take 2.5 s, the row shows a speed-up of 3.20 and 0.80 a
        // thread; 1.00 a thread would be perfect sharing.
        std::printf("%2d threads %8.3f s  speed-up %5.2f (%.2f a thread)  %.3g distances, %.3g a second\n", threads, run.seconds,
                    single / run.seconds, single / run.seconds / threads, static_cast<double>(run.result.distanceEvaluations),
                    static_cast<double>(run.result.distanceEvaluations) / run.seconds);
    }
    // Printed last, so that the peak covers all the workloads above.
    std::printf("peak memory %ld KiB\n", peakMemoryKiB());
    return 0;
}
