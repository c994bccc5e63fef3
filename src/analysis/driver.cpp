/*
 * Runs the whole console program: start-up, then one analysis after another until the user stops
 * or an error ends it. analysisDriver owns the console, the point file and the RunContext that the
 * steps share; analysisLoop takes each file through dialog, scan, preview, extraction and
 * computation. Steps keep run.locationCode up to date, because the error trap reports it together
 * with the error number. An ending, normal or not, reaches analysisDriver as a ProgramEnd, where
 * the files are closed and the outcome is gathered.
 */
#include "analysis/driver.h"

#include <new>

#include "analysis/dialog.h"
#include "base/location_codes.h"
#include "results/search_stage.h"
#include "results/statistics_stage.h"
#include "pointfile/extraction.h"
#include "pointfile/scan_preview.h"
#include "screen/frame.h"

namespace centroide {

namespace {

constexpr std::string_view kExplanation[] = {
    "Qui trovate i valori del centroide della distribuzione (cioe' i valori",
    "della media aritmetica) e il calcolo di un punto virtuale a distanza",
    "minima da tutti gli altri della distribuzione. Il calcolo e' svolto",
    "con il metodo della forza bruta analizzando tutti i punti dato il passo",
};
constexpr std::string_view kNewFilePrompt = "dopo che avete scritto i dati qui riportati si continua con nuovo file, Y/N";

// Removes blanks only, not tabs or line ends; reportError uses it to take the padding off
// formatted numbers.
Text trimmed(Text text) {
    while (!text.empty() && text.front() == ' ') text.erase(text.begin());
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

/// A failure with no error trap to take it: "Error" and the number on a new line.
[[noreturn]] void reportUntrapped(RunContext& run, int number) {
    // Appended, not assigned, so that a report already begun by reportError is kept in front of
    // it.
    run.stderrLines += "Error " + std::to_string(number) + "\n";
    run.console.endLine();
    run.console.writeText("Error " + std::to_string(number));
    endProgram(run, 1);
}

void analysisLoop(RunContext& run, std::vector<AnalysisResults>& results, std::vector<FileRead>& filesRead) {
    for (;;) {
        resetAnalysis(run.state);
        const StageOutcome outcome = runParameterDialog(run);
        if (outcome == StageOutcome::Quit) break;
        if (outcome == StageOutcome::Restart) continue;
        // Recorded before the scan, so that a file whose reading fails is still listed in the
        // outcome. The scan writes into the hints of this last element, so nothing may be added to
        // filesRead while it runs.
        filesRead.push_back({run.state.fileName, run.state.kind});
        scanFile(run, filesRead.back().hints);
        // A refused preview goes straight back to the first question, without a result and without
        // the new-file prompt.
        if (!previewFile(run)) continue;
        const PointGroup points = extractPoints(run);
        // Added only once the computation has finished; an analysis broken off by an error leaves
        // no partial entry.
        results.push_back(runComputation(run, points));
        if (!askNewFile(run)) break;
    }
    endProgram(run, 0);
}

}  // namespace

void startUp(RunContext& run) {
    run.locationCode = location::kStartUp;
    run.console.prepareConsole();
    run.console.clearScreen();
}

// Replaces the whole state, so that no answer or count of the previous file survives and a newly
// added field is reset without further work.
void resetAnalysis(AnalysisState& state) { state = AnalysisState{}; }

AnalysisResults runComputation(RunContext& run, const PointGroup& points) {
    Console& console = run.console;
    run.locationCode = location::kComputation;
    showColumnHeadings(console, run.state.kind);
    console.moveCursor(22, 1);
    console.writeText(console.timeOfDay());
    AnalysisResults results;
    // Copied out of run.state because the next round of analysisLoop clears it.
    results.kind = run.state.kind;
    results.fileName = run.state.fileName;
    results.increment = run.state.increment;
    results.pointCount = run.state.pointCount;
    results.lineCount = run.state.lineCount;
    PointColumns columns = repeatedSingles(points);
    const SingleStatistics statistics = computeStatistics(run, columns);
    results.centroid = statistics.centroid;
    results.statistics = statistics.extremes;
    // The columns are moved into the search here, so computeStatistics has to come first and
    // nothing after this line may use them.
    results.search = searchEquidistantPoint(run, searchProblemOf(std::move(columns), statistics, run.state.increment));
    run.locationCode = location::kComputationDone;
    // The finishing time goes at the right end of row 22, where the starting time already stands
    // at column 1.
    console.moveCursor(22, 72);
    console.writeText(console.timeOfDay());
    return results;
}

bool askNewFile(RunContext& run) {
    Console& console = run.console;
    run.locationCode = location::kNewFilePrompt;
    // The four lines take rows 16 to 19, which leaves row 20 free above the prompt on row 21.
    int row = 16;
    for (const std::string_view line : kExplanation) {
        console.moveCursor(row++, 5);
        console.writeText(line);
        console.endLine();
    }
    writeCentred(console, 21, kNewFilePrompt);
    return waitForYesNo(console);
}

void reportError(RunContext& run, std::uint16_t code, int number) {
    run.stderrLines = "error line " + trimmed(formatNumber(code, kLongDigits)) + "\nerror number " + trimmed(formatNumber(number)) + "\n";
    try {
        run.console.writeText("error line");
        run.console.writeNumber(code, kLongDigits);
        run.console.endLine();
        run.console.writeText("error number");
        run.console.writeNumber(number);
        run.console.endLine();
    } catch (const ProgramError& failure) {
        reportUntrapped(run, failure.number);
    }
    endProgram(run, 1);
}

RunOutcome analysisDriver(ConsoleFace& face, Clock& clock, FileSystem& fileSystem, ThreadStarter* threadStarter) {
    // Must be declared before pointFile, whose callback holds a reference to it.
    Console console(face, clock);
    // A read still in hand: the terminal catches up (a resize, a terminal gone) and the break is heard.
    PointFile pointFile(fileSystem, [&console] {
        console.showProgress();
        console.checkBreak();
    });
    RunContext run{console, pointFile};
    run.threadStarter = threadStarter;
    std::vector<AnalysisResults> results;
    std::vector<FileRead> filesRead;
    // Moves the results and the file list out, so it can serve only once, as the return value.
    const auto outcomeWith = [&](int exitStatus) {
        return RunOutcome{exitStatus, run.stderrLines, std::move(results), std::move(filesRead)};
    };
    try {
        // The inner handlers turn a failure into a report and an end of program; the outer one
        // receives that end, also when it is thrown from inside those handlers. Start-up has its
        // own handler because its failures get the short "Error" line without a location code.
        try {
            startUp(run);
        } catch (const ProgramError& failure) {
            reportUntrapped(run, failure.number);
        }
        // The error trap: from here on every failure ends in the report.
        try {
            analysisLoop(run, results, filesRead);
        } catch (const ProgramError& failure) {
            reportError(run, run.locationCode, failure.number);
        } catch (const std::bad_alloc&) {
            reportError(run, run.locationCode, error::kOutOfMemory);
        }
    } catch (const ProgramEnd& end) {
        // Done for every ProgramEnd, whatever its status, so an error in the middle of a file also
        // closes it and brings the last screen up to date.
        pointFile.closeAllFiles();
        pointFile.readAnew();
        console.showNow();
        return outcomeWith(end.exitStatus);
    }
    return outcomeWith(0);
}

}  // namespace centroide
