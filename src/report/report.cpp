#include "report/report.h"

#include <cerrno>
#include <cmath>
#include <new>

#include "analysis/dialog.h"
#include "analysis/driver.h"
#include "base/cp437.h"
#include "base/error_messages.h"
#include "base/location_codes.h"
#include "base/number_format.h"
#include "compute/engine.h"
#include "pointfile/extraction.h"
#include "pointfile/file_hints.h"
#include "pointfile/scan_preview.h"
#include "report/checked_writer.h"
#include "report/command_line_files.h"
#include "report/field_report.h"
#include "report/gis_report.h"
#include "report/read_as_it_is.h"
#include "report/report_input.h"
#include "report/report_output.h"
#include "report/svg_picture.h"

namespace centroide {

namespace {

/// The console of the report, for the point-file passes' reading: nothing is shown, and no
/// question is ever asked.
class SilentFace final : public ConsoleFace {
public:
    explicit SilentFace(const std::function<int()>& breakStatus) : breakStatus_(breakStatus) {}
    void present(const ScreenModel&, bool) override {}
    KeyText takeKey(const ScreenModel&, bool) override { raiseError(error::kIllegalCall); }
    int breakStatus() const override { return breakStatus_ ? breakStatus_() : 0; }

private:
    const std::function<int()>& breakStatus_;
};

/// The point-file passes as the screens take them, on a console that shows nothing, over the
/// files of the command line.
struct PointFileReading {
    PointFileReading(FileSystem& fileSystem, Clock& clock, const ReportStreams& streams, ThreadStarter* threadStarter)
        : face(streams.breakStatus),
          console(face, clock),
          files(fileSystem, streams.in),
          pointFile(files, [this] { console.checkBreak(); }),
          run{console, pointFile} {
        run.threadStarter = threadStarter;
        startUp(run);
    }
    PointFileReading(const PointFileReading&) = delete;
    PointFileReading& operator=(const PointFileReading&) = delete;

    SilentFace face;
    Console console;
    CommandLineFiles files;
    PointFile pointFile;
    RunContext run;
};

/// What the passes over one point file gave: its entry (its results, or why it has none), its
/// hints, its picture when one is asked for; `misfit`, when asked for, says why the passes read
/// the file no further (the file stays selected for a reading as it is).
struct PointFilePasses {
    FileReport entry;
    std::vector<Text> hints;
    PointFileMisfit misfit = PointFileMisfit::None;
    std::optional<std::string> picture;
};

/// The engine's result of a point file as the report's entry: beside it, the screens' rows.
void takeResult(const RunContext& run, GroupResult result, FileReport& entry) {
    AnalysisResults& screens = entry.screens.emplace();
    screens.kind = run.state.kind;
    screens.fileName = run.state.fileName;
    screens.increment = run.state.increment;
    screens.pointCount = run.state.pointCount;
    screens.lineCount = run.state.lineCount;
    screens.centroid = result.singles->centroid;
    screens.statistics = result.singles->extremes;
    screens.search = result.grid->search;
    entry.result = std::move(result);
}

/// The first pass's hints say that the point-file reading would read other numbers than the
/// file holds. A stream whose copy could not be kept fails for that, whatever its bytes.
bool misfitIn(const PointFileReading& reading, PointFilePasses& passes, bool asked) {
    if (!asked || reading.files.keepingFailure() != 0) return false;
    for (const Text& hint : passes.hints) {
        if ((passes.misfit = misfitOf(hint)) != PointFileMisfit::None) return true;
    }
    return false;
}

/// The passes, the engine and the picture; they throw as the screens' stages do. A file too
/// short to analyse is an entry that says so.
void runPasses(PointFileReading& reading, const ReportSession& session, const std::string& name, PointFilePasses& passes,
               bool misfitAsked) {
    RunContext& run = reading.run;
    try {
        run.state.lineCount = countLines(run, passes.hints);
    } catch (const ProgramError&) {
        if (!misfitIn(reading, passes, misfitAsked)) throw;
    }
    if (misfitIn(reading, passes, misfitAsked)) return;
    if (const Text tooShort = tooShortMessage(run.state.lineCount); !tooShort.empty()) {
        passes.entry.locationCode = location::kTooShort;
        passes.entry.message = cp437ToUtf8(tooShort);
        return;
    }
    readPreview(run, nullptr);
    run.state.pointCount = addSingle(run.state.lineCount, -1);
    const PointGroup points = readPoints(run);
    GroupResult result;
    {
        ProgressLine progress = session.progressLine(name);
        EngineOptions engine;
        engine.step = run.state.increment;
        engine.countTies = true;
        engine.progress = &progress;
        engine.threadStarter = run.threadStarter;
        const int dimensions = run.state.kind == PointSetKind::Bidimensional ? 2 : 3;
        result = analyseGroup(points, dimensions, engine, run.locationCode);
    }
    takeResult(run, std::move(result), passes.entry);
    if (!session.options.svgFile.empty()) passes.picture = svgPicture(passes.entry, repeatedSingles(points));
}

/// The failure of a step of the passes, as the screens would report it.
void passFailed(const PointFileReading& reading, FileReport& entry, int number) {
    entry.locationCode = reading.run.locationCode;
    entry.errorNumber = number;
    entry.message = errorMessage(number, reading.run.locationCode);
    if (reading.files.systemError() == ENAMETOOLONG) entry.message = "nome di file troppo lungo per il sistema";
    if (const int keeping = reading.files.keepingFailure()) {
        // The stream was read well: what failed is the copy of it the later passes need.
        entry.message = "impossibile scrivere la copia temporanea in " + reading.files.scratchFolder() + ": " + writeFailure(keeping);
    }
}

/// One point file through the passes, its files closed after them whatever happens.
PointFilePasses passesOver(PointFileReading& reading, const ReportSession& session, const std::string& name, bool misfitAsked) {
    PointFilePasses passes;
    passes.entry.name = name;
    passes.entry.kind = session.options.kind;
    passes.entry.increment = session.options.increment;
    RunContext& run = reading.run;
    resetAnalysis(run.state);
    run.state.kind = session.options.kind;
    // The stages open whatever name they hold through `files`, which opens `name` itself; the
    // name they hold is only shown.
    reading.files.select(name);
    run.state.fileName = nameInCodePage(name);
    run.state.increment = session.options.increment;
    struct Closing {
        RunContext& run;
        ~Closing() {
            run.pointFile.closeAllFiles();
            run.pointFile.readAnew();
        }
    } closing{run};
    try {
        runPasses(reading, session, name, passes, misfitAsked);
    } catch (const ProgramError& failure) {
        passFailed(reading, passes.entry, failure.number);
    } catch (const std::bad_alloc&) {
        passFailed(reading, passes.entry, error::kOutOfMemory);
    }
    return passes;
}

/// A point file read by the passes and analysed, or, given without --input and shown by its
/// first pass to be no point file, read as it is.
InputOutcome analysePointFile(PointFileReading& reading, const ReportSession& session, const std::string& name, const InputOptions& input) {
    PointFilePasses passes = passesOver(reading, session, name, input.input == ReportInput::Auto);
    if (passes.misfit != PointFileMisfit::None) {
        // The point-file reading's hints are of a reading that did not take place.
        InputOutcome outcome = readAsItIs(session, reading.files, name, passes.misfit, input);
        reading.files.release();
        return outcome;
    }
    reading.files.release();
    InputOutcome outcome;
    const FileReport& entry = passes.entry;
    if (!entry.result) {
        // A file too short to analyse has an error line but no error number (null in JSON).
        const std::string number = entry.errorNumber != 0 ? ", error number " + std::to_string(entry.errorNumber) : "";
        outcome.before.push_back("centroide: " + nameInUtf8(name) + ": error line " + std::to_string(entry.locationCode) + number + ": " +
                                 entry.message);
        outcome.failed = true;
    }
    // The hints name the file as the stages hold it (code page 437); stderr names it in UTF-8.
    const std::string shownName = "centroide: " + cp437ToUtf8(nameInCodePage(name)) + ": ";
    for (const Text& hint : passes.hints) {
        outcome.last.push_back(hint.rfind(shownName, 0) == 0 ? "centroide: " + nameInUtf8(name) + ": " + hint.substr(shownName.size())
                                                             : hint);
    }
    outcome.picture = std::move(passes.picture);
    outcome.entry = std::move(passes.entry);
    return outcome;
}

/// The analysis of one input by its kind. A break, before the input starts or while it is
/// analysed, is its outcome: a break heard by no search (a read, an optimum without a grid) is
/// looked for before a file starts.
InputOutcome analyseInput(PointFileReading& reading, const ReportSession& session, const std::string& name, InputOptions input) {
    InputOutcome broken;
    if ((broken.brokenBy = session.breakStatus()) != 0) return broken;
    if (input.input == ReportInput::Auto && namedAsGeoJson(name)) input.input = ReportInput::GeoJson;
    if (input.input == ReportInput::Auto && namedAsGisLayer(name)) input.input = ReportInput::Gdal;
    try {
        switch (input.input) {
            case ReportInput::Csv:
            case ReportInput::GeoJson:
                return analyseFieldFile(session, name, input);
            case ReportInput::Gdal:
                return analyseGisLayer(session, name, input);
            case ReportInput::Auto:
            case ReportInput::Points:
                return analysePointFile(reading, session, name, input);
        }
    } catch (const ProgramEnd& end) {
        broken.brokenBy = end.exitStatus;
    }
    return broken;
}

/// The outcomes written as they come, and the report's status. Every break is acted on here:
/// the inputs finished before it stay, whole, and the output ends well formed.
class OutcomeWriter {
public:
    OutcomeWriter(const ReportOptions& options, const ReportStreams& streams)
        : options_(options), streams_(streams), writer_(streams.out, options.format, options.csvSemicolon) {}

    /// The output's start; a status when it cannot be written.
    std::optional<int> begin() {
        writer_.begin();
        if (writer_.failure() != 0) return writeFailed();
        return std::nullopt;
    }

    /// One input's outcome; a status when the report ends with it.
    std::optional<int> write(const InputOutcome& outcome) {
        // A file broken into is left out, the last one too.
        if (const int status = outcome.brokenBy != 0 ? outcome.brokenBy : breakStatus()) return ended(status);
        say(outcome.before);
        if (outcome.entry) writer_.record(*outcome.entry);
        for (const FileReport& entry : outcome.entries) writer_.record(entry);
        if (writer_.failure() != 0) return writeFailed();
        say(outcome.after);
        if (outcome.entriesSayFailures) reportFieldFailures(outcome, streams_.err);
        if (!outcome.pictureRefused.empty()) {
            anyFailed_ = true;
            std::fprintf(streams_.err, "%s\n", outcome.pictureRefused.c_str());
        }
        if (outcome.picture) writePicture(*outcome.picture);
        say(outcome.last);
        if (outcome.usage) return ended(2);
        anyFailed_ = anyFailed_ || outcome.failed;
        return std::nullopt;
    }

    /// The output's end, and the report's status.
    int end() {
        writer_.end();
        if (writer_.failure() != 0) return writeFailed();
        // A break that came while the last record or the end was written: every file is whole,
        // but the user asked for the end, and the status says so.
        if (const int status = breakStatus()) return status;
        return anyFailed_ ? 1 : 0;
    }

private:
    int breakStatus() const { return streams_.breakStatus ? streams_.breakStatus() : 0; }
    int ended(int status) {
        writer_.end();
        return status;
    }
    int writeFailed() {
        // A reader that went away (SIGPIPE ignored) ends the program quietly, as the signal would.
        if (writer_.failure() == EPIPE) return 128 + 13;
        std::fprintf(streams_.err, "centroide: impossibile scrivere i risultati: %s\n", writeFailure(writer_.failure()).c_str());
        return 1;
    }
    void say(const std::vector<std::string>& lines) {
        for (const std::string& line : lines) std::fprintf(streams_.err, "%s\n", line.c_str());
    }
    void writePicture(const std::string& svg) {
        const int failure = streams_.writeFile ? streams_.writeFile(options_.svgFile, svg) : ENOSYS;
        if (failure == 0) return;
        anyFailed_ = true;
        std::fprintf(streams_.err, "centroide: %s: impossibile scrivere la figura: %s\n", nameInUtf8(options_.svgFile).c_str(),
                     writeFailure(failure).c_str());
    }

    const ReportOptions& options_;
    const ReportStreams& streams_;
    CheckedWriter writer_;
    bool anyFailed_ = false;
};

}  // namespace

std::optional<SingleReal> stepFromText(std::string_view text) {
    // A plain decimal and nothing else: digits with at most one point (a digit at least), then
    // perhaps E and a whole exponent. The dialog's reading, which stops where the number does
    // and takes D for E, is for typed answers only.
    const auto digitsFrom = [&](std::size_t& at) {
        const std::size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        return at - start;
    };
    std::size_t at = 0;
    std::size_t digits = digitsFrom(at);
    if (at < text.size() && text[at] == '.') digits += digitsFrom(++at);
    if (digits == 0) return std::nullopt;
    if (at < text.size() && (text[at] == 'E' || text[at] == 'e')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        if (digitsFrom(at) == 0) return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    const Extended typed = numericValue(text);
    const auto step = static_cast<SingleReal>(typed);
    if (!std::isfinite(step) || !isAcceptedIncrement(step)) return std::nullopt;
    return step;
}

int runReport(const ReportOptions& options, FileSystem& fileSystem, Clock& clock, ThreadStarter* threadStarter,
              const ReportStreams& streams) {
    return runReport(options, InputOptions{}, fileSystem, clock, threadStarter, streams);
}

int runReport(const ReportOptions& options, const InputOptions& input, FileSystem& fileSystem, Clock& clock, ThreadStarter* threadStarter,
              const ReportStreams& streams) {
    PointFileReading reading(fileSystem, clock, streams, threadStarter);
    SinglePassFiles files(fileSystem, streams.in);
    const ReportSession session{options, streams, &files, threadStarter};
    OutcomeWriter writer(options, streams);
    if (const std::optional<int> status = writer.begin()) return *status;
    for (const std::string& name : options.files) {
        if (const std::optional<int> status = writer.write(analyseInput(reading, session, name, input))) return *status;
    }
    return writer.end();
}

}  // namespace centroide
