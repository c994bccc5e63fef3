// The kernel's own costs: runs of repeated points and the grid axes, alone and inside the
// search, each case by name so that a whole-process timer (/usr/bin/time, taskset -c) can take it.
//
//   build/bench/kernel_bench [CASE...]      (no case: every quick one; `list` names them)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "compute/axis_walk.h"
#include "compute/distance_kernel.h"
#include "compute/fast_search.h"
#include "support/search_problems.h"

using namespace centroide;
using testing::twoClusters;

namespace {

/// 998 points in the unit square and one far away, first in the file.
testing::PointList withFarPoint(SingleReal fx, SingleReal fy) {
    // The seed is fixed, so each call scatters the same 998 points and only the far point differs
    // between cases.
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> unit(0, 1);
    testing::PointList points = {{fx, fy}};
    for (int i = 0; i < 998; ++i) {
        points.emplace_back(static_cast<SingleReal>(unit(random)), static_cast<SingleReal>(unit(random)));
    }
    return points;
}

// Elapsed time on a steady clock, not processor time, so work on two threads counts once. The work
// runs a single time, and callers that repeat it divide the result themselves.
double secondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The two timings depend on each other: the tie count takes the best sum the search has just
// found, so the search must finish first. The best point and sum are printed beside the time so
// that two runs can be compared for their answer as well as their speed.
void search(const char* name, const testing::PointList& points, SingleReal step, int threads) {
    const SearchProblem problem = testing::problemOf(points, step);
    std::uint16_t code = 0;
    SearchResult result;
    const double seconds = secondsOf([&] { result = fastSearch(problem, kPlanarSearchCodes, code, nullptr, threads); });
    std::printf("%-48s %9.4f s  grid %.3g  %.3g distances  best (%.9g, %.9g) %.9g\n", name, seconds, static_cast<double>(result.gridPoints),
                static_cast<double>(result.distanceEvaluations), static_cast<double>(result.bestX), static_cast<double>(result.bestY),
                static_cast<double>(result.bestSum));
    TiedGridPoints ties;
    const double tieSeconds = secondsOf([&] { ties = tiedGridPoints(problem, result.bestSum, 100, threads); });
    std::printf("%-48s %9.4f s  ties %llu\n", "  and its ties counted", tieSeconds, static_cast<unsigned long long>(ties.count));
}

// Builds the same walk five times and prints the mean. The size and the cut-short flag are carried
// out of the timed work and printed, so the walk's results are used.
void axes(const char* name, SingleReal first, SingleReal bound, SingleReal increment) {
    std::uint64_t size = 0;
    bool cutShort = false;
    const int repeats = 5;
    const double seconds = secondsOf([&] {
        for (int k = 0; k < repeats; ++k) {
            const AxisWalk walk(first, bound, increment);
            size = walk.size();
            cutShort = walk.cutShort();
        }
    });
    std::printf("%-48s %9.4f ms an axis  %llu values%s\n", name, 1e3 * seconds / repeats, static_cast<unsigned long long>(size),
                cutShort ? ", cut short" : "");
}

/// Leaves of 8 x 16 grid points over two runs of 499, 1000 apart, as the search sums them:
/// nanoseconds a grid point, on one core.
void repeatedRate() {
    const PointRun runs[] = {{0, 0, 0, 0, 499}, {1000, 1000, 1000, 1000, 499}};
    const int leaves = 100000;
    SingleReal checksum = 0;
    std::uint64_t evaluated = 0;
    const double seconds = secondsOf([&] {
        for (int leaf = 0; leaf < leaves; ++leaf) {
            SingleReal gx[kRunColumns], gy[kRunRows], sums[kRunColumns * kRunRows];
            // The remainder is taken before the product, so leaf 1 starts at the column after leaf
            // 0's last, and leaf 5000 is back at 500. The 100000 leaves cover the same stretch 20
            // times.
            for (int c = 0; c < kRunColumns; ++c) gx[c] = 500.0f + 0.01f * static_cast<SingleReal>(leaf % 5000 * kRunColumns + c);
            // Rows start at the leaf's own first x, so the leaves move along the diagonal joining
            // the two runs.
            for (int r = 0; r < kRunRows; ++r) gy[r] = gx[0] + 0.01f * static_cast<SingleReal>(r);
            runSums(runs, gx, kRunColumns, gy, kRunRows, std::numeric_limits<SingleReal>::infinity(), sums, evaluated);
            // Printing a sum that depends on each leaf keeps the compiler from dropping the work.
            checksum += sums[0] + sums[kRunColumns * kRunRows - 1];
        }
    });
    std::printf("%-48s %9.2f ns a grid point (checksum %.9g)\n", "run sums, two runs of 499, leaves of 8 x 16",
                1e9 * seconds / leaves / (kRunColumns * kRunRows), static_cast<double>(checksum));
}

/// The scalar repeated sum the block bounds take: 499 additions from 0, then 499 more.
void scalarRate() {
    const int calls = 1000000;
    SingleReal checksum = 0;
    const double seconds = secondsOf([&] {
        for (int k = 0; k < calls; ++k) {
            // 1414.2136 is the distance between (0, 0) and (1000, 1000), so the two values are the
            // distances from a point on the segment between them: at k = 0, 700 and 714.2136. The
            // inner sum is the start of the outer one.
            const SingleReal near = 700.0f + 0.001f * static_cast<SingleReal>(k % 100000);
            checksum += repeatedSum(repeatedSum(0, near, 499), 1414.2136f - near, 499);
        }
    });
    std::printf("%-48s %9.2f ns a pair of runs (checksum %.9g)\n", "scalar repeated sums, two runs of 499", 1e9 * seconds / calls,
                static_cast<double>(checksum));
}

// The quick flag matters only when no case is named; a long case runs once asked for by name.
struct Case {
    const char* name;
    bool quick;
    std::function<void()> run;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"repeated", true, repeatedRate},
        {"scalar", true, scalarRate},
        {"axes", true,
         [] {
             // In single precision, adding 0.001 to 32768 changes nothing, since neighbouring
             // values there lie about 0.004 apart; repeated addition alone could not reach this
             // bound.
             axes("axis 0 to 1E20, step 0.001", 0, 1e20f, 0.001f);
             axes("axis -1E20 to 1E20, step 0.1", -1e20f, 1e20f, 0.1f);
             axes("axis 0 to 1000, step 0.001", 0, 1000, 0.001f);
         }},
        {"clusters-0.01", true, [] { search("two clusters of 499, 1000 apart, 0.01 (2 threads)", twoClusters(), 0.01f, 2); }},
        {"clusters-0.001", false, [] { search("two clusters of 499, 1000 apart, 0.001 (2 threads)", twoClusters(), 0.001f, 2); }},
        {"diagonal", true,
         [] {
             for (const SingleReal step : {0.1f, 0.01f, 0.001f}) {
                 // Five characters keep three decimals, 0.1 giving "0.100"; a step below 0.001
                 // would need more to be told apart.
                 const std::string name = "far point (1E20, 1E20), step " + std::to_string(step).substr(0, 5) + " (2 threads)";
                 search(name.c_str(), withFarPoint(1e20f, 1e20f), step, 2);
             }
         }},
        {"overflow", true,
         [] {
             // From the unit square the far point is about 1.7E38 away, which single precision
             // holds, but three such distances added together pass its limit of about 3.4E38.
             for (const SingleReal step : {0.1f, 0.01f, 0.001f}) {
                 const std::string name = "(1.2E38, 1.2E38) over the unit square, " + std::to_string(step).substr(0, 5);
                 search(name.c_str(), withFarPoint(1.2e38f, 1.2e38f), step, 2);
             }
         }},
    };
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> wanted(argv + 1, argv + argc);
    // Only a lone "list" is taken this way; beside other names it is looked up as a case and
    // refused.
    if (wanted.size() == 1 && wanted[0] == "list") {
        for (const Case& c : cases()) std::printf("%s%s\n", c.name, c.quick ? "" : " (long)");
        return 0;
    }
    // Names are all checked before anything runs, so a misspelt last one does not cost a long case
    // first.
    for (const std::string& name : wanted) {
        bool known = false;
        for (const Case& c : cases()) known = known || name == c.name;
        if (!known) {
            std::fprintf(stderr, "kernel_bench: no case %s\n", name.c_str());
            return 2;
        }
    }
    // Cases run in the table's order, whatever the order of the arguments, and a name given twice
    // runs once.
    for (const Case& c : cases()) {
        const bool chosen = wanted.empty() ? c.quick : std::find(wanted.begin(), wanted.end(), c.name) != wanted.end();
        if (chosen) c.run();
    }
    return 0;
}
