#include "compute/search.h"

#include "compute/fast_search.h"

namespace centroide {

SingleReal distanceSum(const SearchProblem& problem, SingleReal x, SingleReal y, const SearchCodes& codes,
                       std::uint16_t& locationCode) {
    SingleReal sum = 0;
    for (int i = 0; i < problem.points.count; ++i) {
        locationCode = codes.centroidDistance;
        const SingleReal d = pointDistance(problem.points, x, y, i);
        locationCode = codes.centroidSum;
        sum = addSingle(d, sum);
    }
    return sum;
}

EquidistantSearch plainSearch(const SearchProblem& problem, const SearchCodes& codes, std::uint16_t& locationCode,
                         SearchObserver* observer) {
    const PointColumns& points = problem.points;
    EquidistantSearch result;
    result.centroidSum = result.bestSum = distanceSum(problem, problem.centroidX, problem.centroidY, codes, locationCode);
    result.bestX = problem.centroidX;
    result.bestY = problem.centroidY;

    const SingleReal step = problem.increment;
    for (SingleReal gridX = problem.minX; gridX <= problem.maxX;) {
        for (SingleReal gridY = problem.minY; gridY <= problem.maxY;) {
            SingleReal runningSum = 0;
            for (int i = 0; i < points.count; ++i) {
                locationCode = codes.gridDistance;
                const SingleReal d = pointDistance(points, gridX, gridY, i);
                locationCode = codes.gridSum;
                runningSum = addSingle(d, runningSum);
                ++result.distanceEvaluations;
                // Sums never shrink: once above the best, this point cannot win.
                if (result.bestSum < runningSum) break;
            }
            if (result.bestSum > runningSum) {
                result.bestSum = runningSum;
                result.bestX = gridX;
                result.bestY = gridY;
                result.improved = true;
            }
            ++result.gridPoints;
            if (observer) observer->gridPointDone(result.bestSum, gridX, gridY);
            if (!advanceCoordinate(gridY, step, problem.maxY, result.cutShort)) break;
        }
        if (!advanceCoordinate(gridX, step, problem.maxX, result.cutShort)) break;
    }
    return result;
}

SearchProblem searchProblemOf(const RunContext& run, const PointStatistics& statistics) {
    SearchProblem problem;
    const int count = toInteger16(run.state.pointCount);
    problem.points.count = count;
    for (int i = 0; i < count; ++i) {
        problem.points.x[static_cast<std::size_t>(i)] = run.table.get(i + 1, 1);
        problem.points.y[static_cast<std::size_t>(i)] = run.table.get(i + 1, 2);
    }
    problem.centroidX = run.table.get(0, 1);
    problem.centroidY = run.table.get(0, 2);
    problem.minX = statistics.minX;
    problem.maxX = statistics.maxX;
    problem.minY = statistics.minY;
    problem.maxY = statistics.maxY;
    problem.increment = run.state.increment;
    return problem;
}

namespace {

constexpr std::string_view kBlank15 = "               ";
constexpr std::string_view kCutShort = "ricerca interrotta: coordinate troppo grandi per il passo scelto";

// A shorter number written over a longer one would leave old digits behind, so each
// value's cells are blanked first.
void writeValueAt(Console& console, int row, int column, SingleReal value, bool newLine) {
    console.moveCursor(row, column);
    console.writeText(kBlank15);
    console.moveCursor(row, column);
    console.writeNumber(value);
    if (newLine) console.endLine();
}

class SearchDisplay final : public SearchObserver {
public:
    explicit SearchDisplay(Console& console) : console_(console) {}
    void gridPointDone(SingleReal bestSum, SingleReal gridX, SingleReal gridY) override {
        writeValueAt(console_, 24, 65, bestSum, false);
        writeValueAt(console_, 14, 30, gridX, true);
        writeValueAt(console_, 14, 45, gridY, true);
        console_.showProgress();
    }

private:
    Console& console_;
};

}  // namespace

void searchEquidistantPoint(RunContext& run, const PointStatistics& statistics) {
    Console& console = run.console;
    run.locationCode = 600;
    console.moveCursor(24, 55);
    console.writeText("min dist =");

    const SearchProblem problem = searchProblemOf(run, statistics);
    const SearchCodes& codes =
        run.state.kind == PointSetKind::Bidimensional ? kPlanarSearchCodes : kSpatialSearchCodes;
    SearchDisplay display(console);
    const EquidistantSearch result = fastSearch(problem, codes, run.locationCode, &display, 0, run.threadStarter);

    run.locationCode = 750;
    writeValueAt(console, 24, 65, result.bestSum, false);
    writeValueAt(console, 14, 30, result.bestX, true);
    writeValueAt(console, 14, 45, result.bestY, true);
    if (result.cutShort) {
        console.moveCursor(20, 5);
        console.writeText(kCutShort);
    }
}

}  // namespace centroide
