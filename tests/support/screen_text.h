#pragma once
// Screens in tests read like screens: rows as UTF-8 glyph text, whole screens against
// golden files.

#include <string>

#include "analysis/driver.h"
#include "support/headless.h"
#include "support/memory_file_system.h"
#include "console/screen_model.h"

namespace centroide::testing {

/// Row `row` as the terminal shows it, trailing blanks dropped.
std::string row(const ScreenModel& screen, int row);
/// The 25 rows joined by new lines.
std::string screenText(const ScreenModel& screen);
/// One letter a cell: 'n' normal (7 on 0), 'r' reverse (0 on 7), '?' anything else.
std::string rowColours(const ScreenModel& screen, int row);
/// Compares with tests/golden/NAME.txt; CENTROIDE_UPDATE_GOLDEN=1 writes it instead.
void expectGolden(const ScreenModel& screen, const std::string& name);
/// Compares `actual` with the file tests/golden/PATH; CENTROIDE_UPDATE_GOLDEN=1 writes it instead.
void expectGoldenFile(const std::string& actual, const std::string& path);

/// A whole program run against scripted keys, a fixed clock and files in memory.
struct HeadlessRun {
    ScriptedFace face;
    FixedClock clock{(9 * 3600 + 5 * 60 + 7) * 100};
    MemoryFileSystem files;
    RunOutcome outcome;

    HeadlessRun& type(std::string_view keys) {
        face.type(keys);
        return *this;
    }
    HeadlessRun& file(std::string name, std::string bytes) {
        files.add(std::move(name), std::move(bytes));
        return *this;
    }
    RunOutcome& run() {
        outcome = analysisDriver(face, clock, files);
        return outcome;
    }
    /// The screen at the k-th wait for a key (0 first).
    const ScreenModel& wait(std::size_t k) const { return face.waits().at(k); }
    const ScreenModel& lastWait() const { return face.waits().back(); }
};

/// One stage run on its own: a console, a point file and the run context over them.
struct StageRig {
    ScriptedFace face;
    FixedClock clock;
    MemoryFileSystem files;
    Console console{face, clock};
    PointFile pointFile{files};
    RunContext run{console, pointFile};

    /// The error number a stage fails with (0 when it does not), and the code it names.
    template <typename Call>
    std::pair<int, int> failure(Call call) {
        try {
            call();
        } catch (const ProgramError& e) {
            return {e.number, run.locationCode};
        }
        return {0, 0};
    }
};

/// Lines joined with CR LF, the file ending with CR LF.
std::string crlfFile(std::initializer_list<std::string_view> lines);

}  // namespace centroide::testing
