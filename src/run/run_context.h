#pragma once
// The records every stage of an analysis works on, and the one run context that the driver
// owns and hands down.

#include <array>
#include <cstdint>

#include "console/console.h"
#include "console/point_file.h"
#include "base/program_error.h"
#include "base/single_real.h"
#include "base/text.h"
#include "base/thread_starter.h"

namespace centroide {

enum class PointSetKind { Bidimensional, Tridimensional };

enum class StageOutcome { Proceed, Restart, Quit };

/// The values of the current analysis, shown (all but the last) in the status box.
struct AnalysisState {
    PointSetKind kind = PointSetKind::Bidimensional;
    Text fileName = "12345678.abc";
    SingleReal increment = 0;
    SingleReal pointCount = 0;
    SingleReal lineCount = 0;
    Text lastLineText = "a";
};

/// Rows 0..999 by columns 0..3; row 0 holds the centroid, row j point j (X, Y, Z in 1..3): the
/// screens' record of an analysis, which bounds a point file to 999 points. Values travel as
/// values; nothing reads them back from here.
/// Never cleared during a run.
class PointTable {
public:
    static constexpr int kLastRow = 999;
    static constexpr int kLastColumn = 3;

    SingleReal get(int row, int column) const { return cells_[checkedIndex(row, column)]; }
    void set(int row, int column, SingleReal value) { cells_[checkedIndex(row, column)] = value; }

private:
    static std::size_t checkedIndex(int row, int column) {
        if (row < 0 || row > kLastRow || column < 0 || column > kLastColumn) raiseError(error::kSubscript);
        return static_cast<std::size_t>(row * (kLastColumn + 1) + column);
    }
    std::array<SingleReal, (kLastRow + 1) * (kLastColumn + 1)> cells_{};
};

/// What one run of the program holds: the console, the point file, the analysis values,
/// the point table and the code of the step in progress, which the error report names.
struct RunContext {
    Console& console;
    PointFile& pointFile;
    AnalysisState state{};
    PointTable table{};
    std::uint16_t locationCode = 0;
    /// Starts the search's workers; null for plain std::thread.
    ThreadStarter* threadStarter = nullptr;
    /// Lines to repeat on the standard error once the terminal is given back, so that a
    /// report that the restored screen wipes away can still be read.
    Text stderrLines{};
};

/// Ends the program: every open file is closed, then the run unwinds to main.
[[noreturn]] inline void endProgram(RunContext& run, int exitStatus = 0) {
    run.pointFile.closeAllFiles();
    throw ProgramEnd{exitStatus};
}

}  // namespace centroide
