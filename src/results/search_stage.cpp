#include "results/search_stage.h"

#include "base/location_codes.h"

namespace centroide {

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

SearchResult searchEquidistantPoint(RunContext& run, const SearchProblem& problem, SearchObserver* watcher) {
    Console& console = run.console;
    run.locationCode = location::kSearch;
    console.moveCursor(24, 55);
    console.writeText("min dist =");

    SearchDisplay display(console, watcher);
    EngineOptions options;
    options.progress = &display;
    options.threadStarter = run.threadStarter;
    const int dimensions = run.state.kind == PointSetKind::Bidimensional ? 2 : 3;
    const SearchResult result = gridSearch(problem, dimensions, options, run.locationCode);

    run.locationCode = location::kSearchDone;
    showSearchResult(console, result);
    return result;
}

void showSearchResult(Console& console, const SearchResult& result) {
    showSearchValues(console, result.bestSum, result.bestX, result.bestY);
    if (result.cutShort) {
        console.moveCursor(20, 5);
        console.writeText(kCutShort);
    }
}

}  // namespace centroide
