#include "results/search_stage.h"

#include "compute/fast_search.h"

namespace centroide {

SearchProblem searchProblemOf(const RunContext& run, const PointStatistics& statistics) {
    SearchProblem problem;
    problem.points = pointColumnsOf(run);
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

/// The best sum after "min dist =" and a grid point on the equidistant row: the point in hand
/// while the search runs, the winner at its end.
void showSearchValues(Console& console, SingleReal sum, SingleReal x, SingleReal y) {
    writeValueAt(console, 24, 65, sum, false);
    writeValueAt(console, 14, 30, x, true);
    writeValueAt(console, 14, 45, y, true);
}

class SearchDisplay final : public SearchObserver {
public:
    SearchDisplay(Console& console, SearchObserver* watcher) : console_(console), watcher_(watcher) {}
    void gridPointDone(SingleReal bestSum, SingleReal gridX, SingleReal gridY) override {
        showSearchValues(console_, bestSum, gridX, gridY);
        console_.showProgress();
        if (watcher_) watcher_->gridPointDone(bestSum, gridX, gridY);
    }
    void shareSettled(double share) override {
        if (watcher_) watcher_->shareSettled(share);
    }

private:
    Console& console_;
    SearchObserver* watcher_;
};

}  // namespace

SearchResult searchEquidistantPoint(RunContext& run, const PointStatistics& statistics, SearchObserver* watcher) {
    Console& console = run.console;
    run.locationCode = 600;
    console.moveCursor(24, 55);
    console.writeText("min dist =");

    const SearchProblem problem = searchProblemOf(run, statistics);
    const SearchCodes& codes =
        run.state.kind == PointSetKind::Bidimensional ? kPlanarSearchCodes : kSpatialSearchCodes;
    SearchDisplay display(console, watcher);
    const SearchResult result = fastSearch(problem, codes, run.locationCode, &display, 0, run.threadStarter);

    run.locationCode = 750;
    showSearchValues(console, result.bestSum, result.bestX, result.bestY);
    if (result.cutShort) {
        console.moveCursor(20, 5);
        console.writeText(kCutShort);
    }
    return result;
}

}  // namespace centroide
