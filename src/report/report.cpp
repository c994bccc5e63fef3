#include "report/report.h"

#include <cerrno>
#include <chrono>
#include <new>

#include "analysis/dialog.h"
#include "analysis/driver.h"
#include "base/cp437.h"
#include "base/error_messages.h"
#include "base/number_format.h"
#include "compute/engine.h"
#include "pointfile/extraction.h"
#include "pointfile/file_hints.h"
#include "pointfile/scan_preview.h"
#include "report/field_report.h"
#include "report/report_output.h"
#include "report/svg_picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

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

/// The standard input as a byte source.
class InputSource final : public ByteSource {
public:
    explicit InputSource(std::FILE* in) : in_(in) {}
    long read(unsigned char* buffer, std::size_t capacity) override {
        errno = 0;
        const std::size_t got = std::fread(buffer, 1, capacity, in_);
        if (got > 0 || !std::ferror(in_)) return static_cast<long>(got);
        std::clearerr(in_);
        return errno == EINTR ? kInterrupted : -error::kDeviceIo;
    }

private:
    std::FILE* in_;
};

/// A stream read once, for passes that each read it from the start: the first pass to get
/// somewhere reads the stream itself, and its bytes are kept in a scratch file (in TMPDIR) for
/// the passes after it. Only the first kKept bytes are kept: more than the later passes of a
/// file that passed the first can use (a header and 1000 lines of at most 32750 characters), so
/// that a long stream, which fails in the first pass as a file does, costs no more than a file.
class Spool {
public:
    static constexpr std::uint64_t kKept = 40u << 20;

    Spool(std::unique_ptr<ByteSource> source, FileSystem& scratchFrom) : source_(std::move(source)), scratchFrom_(scratchFrom) {}

    /// The errno of a kept copy that could not be made or written, 0 while none.
    int keepingFailure() const { return keepingFailure_; }

    long readAt(std::uint64_t at, unsigned char* buffer, std::size_t capacity) {
        if (at < keptSize_) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, keptSize_ - at));
            if (kept_->readAt(at, buffer, n) != static_cast<long>(n)) return -error::kDeviceIo;
            return static_cast<long>(n);
        }
        // Bytes that were read and not kept: the later passes have no use for them.
        if (ended_ || at != consumed_) return 0;
        const long got = source_->read(buffer, capacity);
        if (got == 0) ended_ = true;
        if (got <= 0) return got;
        if (keptSize_ == consumed_ && keptSize_ < kKept) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(got), kKept - keptSize_));
            if (!kept_) kept_ = scratchFrom_.makeScratch(keepingFailure_);
            if (kept_ && keepingFailure_ == 0) keepingFailure_ = kept_->append(buffer, n);
            if (!kept_ && keepingFailure_ == 0) keepingFailure_ = EIO;
            if (keepingFailure_ != 0) return -keepingError(keepingFailure_);
            keptSize_ += n;
        }
        consumed_ += static_cast<std::uint64_t>(got);
        return got;
    }

private:
    // The error number of a copy that could not be kept: not the reading's, which did not fail.
    static int keepingError(int errnoValue) {
        switch (errnoValue) {
            case ENOSPC: case EFBIG:
#ifdef EDQUOT
            case EDQUOT:
#endif
                return error::kDiskFull;
            case ENOENT: case ENOTDIR: return error::kPathNotFound;
            case EACCES: case EPERM: case EROFS: return error::kPathAccess;
            default: return error::kDeviceIo;
        }
    }

    std::unique_ptr<ByteSource> source_;
    FileSystem& scratchFrom_;
    std::unique_ptr<ScratchFile> kept_;
    int keepingFailure_ = 0;
    std::uint64_t keptSize_ = 0, consumed_ = 0;
    bool ended_ = false;
};

/// One pass's reading of a spool, from its start.
class SpoolSource final : public ByteSource {
public:
    explicit SpoolSource(std::shared_ptr<Spool> spool) : spool_(std::move(spool)) {}
    long read(unsigned char* buffer, std::size_t capacity) override {
        const long got = spool_->readAt(at_, buffer, capacity);
        if (got > 0) at_ += static_cast<std::uint64_t>(got);
        return got;
    }
    int rewind() override {
        at_ = 0;
        return 0;
    }

private:
    std::shared_ptr<Spool> spool_;
    std::uint64_t at_ = 0;
};

/// The files of the command line for a reading of one pass (a field file): opened exactly as
/// named, "-" the standard input; a stream is read as it comes and kept nowhere.
class SinglePassFiles final : public FileSystem {
public:
    SinglePassFiles(FileSystem& files, std::FILE* in) : files_(files), in_(in) {}
    OpenResult openForReading(std::string_view path) override { return openExactly(path); }
    OpenResult openExactly(std::string_view path) override {
        if (path == "-") return {std::make_unique<InputSource>(in_), 0, 0, true};
        return files_.openExactly(path);
    }
    std::unique_ptr<ScratchFile> makeScratch(int& systemError) override { return files_.makeScratch(systemError); }
    std::string scratchFolder() const override { return files_.scratchFolder(); }

private:
    FileSystem& files_;
    std::FILE* in_;
};

/// The files of the command line for the point-file passes: whatever name a stage opens, it
/// gets the file being analysed, opened exactly as the command line names it. "-" (the
/// standard input) and any file that is a stream (a pipe, /dev/stdin, <(...)) are read once,
/// through a spool.
class CommandLineFiles final : public FileSystem {
public:
    CommandLineFiles(FileSystem& files, std::FILE* in) : files_(files, in), scratchFrom_(files) {}
    void select(std::string path) {
        path_ = std::move(path);
        systemError_ = 0;
    }
    /// The system's reason for the last failed open, 0 when there was none.
    int systemError() const { return systemError_; }
    /// The errno of the selected stream's kept copy that could not be written, 0 when none.
    int keepingFailure() const {
        const auto spool = spools_.find(path_);
        return spool == spools_.end() ? 0 : spool->second->keepingFailure();
    }
    std::string scratchFolder() const override { return scratchFrom_.scratchFolder(); }

    OpenResult openForReading(std::string_view) override { return openExactly(path_); }
    OpenResult openExactly(std::string_view path) override {
        const std::string name(path);
        if (const auto spool = spools_.find(name); spool != spools_.end()) {
            return {std::make_unique<SpoolSource>(spool->second), 0, 0, true};
        }
        OpenResult opened = files_.openExactly(path);
        systemError_ = opened.systemError;
        if (!opened.source || !opened.stream) return opened;
        auto spool = std::make_shared<Spool>(std::move(opened.source), scratchFrom_);
        spools_[name] = spool;
        return {std::make_unique<SpoolSource>(std::move(spool)), 0, 0, true};
    }

private:
    SinglePassFiles files_;
    FileSystem& scratchFrom_;
    std::string path_;
    int systemError_ = 0;
    std::map<std::string, std::shared_ptr<Spool>> spools_;
};

/// The characters of a UTF-8 text with the columns each takes on a terminal: two for the
/// wide scripts (U+1100 and up, roughly: CJK, Hangul, ...), one for any other.
struct Glyph {
    std::size_t at, length, columns;
};
std::vector<Glyph> glyphsOf(std::string_view text) {
    std::vector<Glyph> glyphs;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        length = std::min(length, text.size() - at);
        glyphs.push_back({at, length, lead >= 0xE1 && lead != 0xEF ? 2u : 1u});
        at += length;
    }
    return glyphs;
}

/// The search's progress as one line on the standard error, once a search has taken a second,
/// never wider than the terminal (the name is shortened in its middle), erased when it ends or
/// breaks off. Each report also hears the break here: a break ends the search.
class ProgressLine final : public SearchObserver {
public:
    ProgressLine(const ReportStreams& streams, std::string name, bool show)
        : streams_(streams), name_(std::move(name)), show_(show) {}
    ~ProgressLine() override { erase(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void shareSettled(double share) override { share_ = share; }
    void passDone() override {
        if (const int status = streams_.breakStatus ? streams_.breakStatus() : 0) throw ProgramEnd{status};
    }
    void gridPointDone(SingleReal bestSum, SingleReal, SingleReal) override {
        passDone();
        if (!show_ || std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1)) return;
        char rest[96];
        std::snprintf(rest, sizeof rest, ": ricerca al %.1f%%, min dist =%s", 100 * share_, formatNumber(bestSum).c_str());
        std::fputs(("\r\033[K" + fitted("centroide: " + name_, rest)).c_str(), streams_.err);
        std::fflush(streams_.err);
        shown_ = true;
    }
    void erase() {
        if (!shown_) return;
        std::fputs("\r\033[K", streams_.err);
        std::fflush(streams_.err);
        shown_ = false;
    }

private:
    /// Within the terminal's columns less three: room for the "^C" the terminal echoes at a
    /// break and for a last column that wraps on some terminals, so that the line never wraps
    /// and its erasing takes all of it.
    std::string fitted(const std::string& head, const std::string& tail) const {
        const int reported = streams_.progressColumns ? streams_.progressColumns() : 0;
        return fitToColumns(head, tail, static_cast<std::size_t>(reported > 4 ? reported : 80) - 3);
    }

    const ReportStreams& streams_;
    std::string name_;
    bool show_;
    double share_ = 0;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

/// The engine's result of a point file as the report's record of it.
void takeResult(const RunContext& run, const GroupResult& result, FileReport& report) {
    AnalysisResults& results = report.results.emplace();
    results.kind = run.state.kind;
    results.fileName = run.state.fileName;
    results.increment = run.state.increment;
    results.pointCount = run.state.pointCount;
    results.lineCount = run.state.lineCount;
    results.centroid = result.singles->centroid;
    results.statistics = result.singles->extremes;
    results.search = result.grid->search;
    report.plane = result.plane;
    report.space = result.space;
    report.gridDistance = result.grid->distanceToOptimum;
    report.gridExcess = result.grid->excess;
    report.ties = result.grid->ties;
}

/// The outcome of one file and, when asked for, its picture: the errno of a picture that could
/// not be written, 0 when it was or none was asked for.
FileReport analyseFile(RunContext& run, CommandLineFiles& files, const ReportOptions& options, const std::string& name,
                       const ReportStreams& streams, std::vector<Text>& hints, int& pictureFailure) {
    FileReport report;
    report.name = name;
    report.kind = options.kind;
    report.increment = options.increment;
    resetAnalysis(run.state);
    run.state.kind = options.kind;
    // The stages open whatever name they hold through `files`, which opens `name` itself; the
    // name they hold is only shown.
    files.select(name);
    run.state.fileName = nameInCodePage(name);
    run.state.increment = options.increment;
    run.stderrLines.clear();
    const auto failed = [&](int number) {
        report.locationCode = run.locationCode;
        report.errorNumber = number;
        report.message = errorMessage(number, run.locationCode);
        if (files.systemError() == ENAMETOOLONG) report.message = "nome di file troppo lungo per il sistema";
        if (const int keeping = files.keepingFailure()) {
            // The stream was read well: what failed is the copy of it the later passes need.
            report.message = "impossibile scrivere la copia temporanea in " + files.scratchFolder() + ": " + writeFailure(keeping);
        }
    };
    try {
        // The point-file passes as the screens take them, read without being shown.
        run.state.lineCount = countLines(run, hints);
        readPreview(run, nullptr);
        run.state.pointCount = addSingle(run.state.lineCount, -1);
        const PointGroup points = readPoints(run);
        std::optional<ProgressLine> progress;
        progress.emplace(streams, nameInUtf8(name), options.showProgress);
        EngineOptions engine;
        engine.step = run.state.increment;
        engine.countTies = true;
        engine.progress = progress ? &*progress : nullptr;
        engine.threadStarter = run.threadStarter;
        const int dimensions = run.state.kind == PointSetKind::Bidimensional ? 2 : 3;
        takeResult(run, analyseGroup(points, dimensions, engine, run.locationCode), report);
        progress.reset();
        if (!options.svgFile.empty()) {
            const std::string svg = svgPicture(report, repeatedSingles(points));
            pictureFailure = streams.writeFile ? streams.writeFile(options.svgFile, svg) : ENOSYS;
        }
    } catch (const ProgramError& failure) {
        failed(failure.number);
    } catch (const std::bad_alloc&) {
        failed(error::kOutOfMemory);
    } catch (const ProgramEnd& end) {
        if (end.exitStatus > 128) {  // a break: the file is not finished
            run.pointFile.closeAllFiles();
            run.pointFile.readAnew();
            throw;
        }
        // The file is too short: the preview's own message, without its line end.
        report.locationCode = run.locationCode;
        report.message = cp437ToUtf8(run.stderrLines);
        while (!report.message.empty() && report.message.back() == '\n') report.message.pop_back();
    }
    run.pointFile.closeAllFiles();
    run.pointFile.readAnew();
    return report;
}

}  // namespace

std::string fitToColumns(const std::string& head, const std::string& tail, std::size_t columns) {
    const std::vector<Glyph> headGlyphs = glyphsOf(head);
    std::size_t headColumns = 0, tailColumns = 0;
    for (const Glyph& g : headGlyphs) headColumns += g.columns;
    for (const Glyph& g : glyphsOf(tail)) tailColumns += g.columns;
    if (headColumns + tailColumns <= columns) return head + tail;
    if (tailColumns + 12 <= columns) {
        const std::size_t room = columns - tailColumns - 1;  // 1 for the ellipsis
        std::size_t front = 0, used = 0;
        for (const Glyph& g : headGlyphs) {
            if (used + g.columns > room - room / 2) break;
            used += g.columns;
            front = g.at + g.length;
        }
        std::size_t back = head.size();
        used = 0;
        for (auto g = headGlyphs.rbegin(); g != headGlyphs.rend() && used + g->columns <= room / 2; ++g) {
            used += g->columns;
            back = g->at;
        }
        return head.substr(0, front) + "\u2026" + head.substr(back) + tail;
    }
    const std::string line = head + tail;
    std::size_t end = 0, used = 0;
    for (const Glyph& g : glyphsOf(line)) {
        if (used + g.columns > columns) break;
        used += g.columns;
        end = g.at + g.length;
    }
    return line.substr(0, end);
}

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

std::string writeFailure(int errnoValue) {
    switch (errnoValue) {
        case refusal::kFolder: return "e' una cartella";
        case refusal::kFifo: return "e' una FIFO, non un file normale";
        case refusal::kDevice: return "e' un dispositivo, non un file normale";
        case refusal::kSocket: return "e' un socket, non un file normale";
        case refusal::kStandardOutput: return "e' lo standard output";
        case refusal::kStandardError: return "e' lo standard error";
        case refusal::kUnreachable: return "i collegamenti non portano al file che il percorso apre";
        case ELOOP: return "troppi collegamenti simbolici";
        case ENOSPC: return "dispositivo pieno";
        case EBADF: return "standard output chiuso";
        case EPIPE: return "pipe chiusa dall'altro lato";
        case EIO: return "errore di input/output";
        case EFBIG: return "file troppo grande";
#ifdef EDQUOT
        case EDQUOT: return "quota del disco esaurita";
#endif
        case ENOENT: return "cartella non trovata";
        case EACCES: case EPERM: return "permesso negato";
        case EROFS: return "file system di sola lettura";
        case EISDIR: return "e' una cartella";
        case ENOTDIR: return "una parte del percorso non e' una cartella";
        default: return "errore di sistema " + std::to_string(errnoValue) + " (" + std::strerror(errnoValue) + ")";
    }
}

namespace {

/// The results as they are written: each file's record whole and flushed, the CSV header
/// first, the JSON array opened first and closed last. The first failed write is kept.
class ResultsWriter {
public:
    ResultsWriter(std::FILE* out, ReportFormat format) : out_(out), format_(format) {}

    void begin() {
        if (format_ == ReportFormat::Csv) put(csvHeader());
        if (format_ == ReportFormat::Json) put(kJsonStart);
        flush();
    }
    void record(const FileReport& report) {
        if (format_ == ReportFormat::Text && (report.results || report.field)) put(textReport(report) + "\n");
        if (format_ == ReportFormat::Csv) put(csvRow(report));
        if (format_ == ReportFormat::Json) put(jsonElement(report, records_ == 0));
        ++records_;
        flush();
    }
    void end() {
        if (format_ == ReportFormat::Json) put(jsonEnd(records_ == 0));
        flush();
    }
    /// The errno of the first write that failed; 0 while none has.
    int failure() const { return failure_; }

private:
    // A break's signal may cut a write short (the signals do not restart calls): what is left
    // is written again.
    void put(const std::string& text) {
        for (std::size_t done = 0; failure_ == 0 && done < text.size();) {
            errno = 0;
            done += std::fwrite(text.data() + done, 1, text.size() - done, out_);
            if (done < text.size()) failed();
        }
    }
    void flush() {
        while (failure_ == 0 && (errno = 0, std::fflush(out_) != 0)) failed();
        if (failure_ == 0 && std::ferror(out_)) failure_ = EIO;
    }
    void failed() {
        if (errno == EINTR) {
            std::clearerr(out_);
            return;
        }
        failure_ = errno != 0 ? errno : EIO;
    }

    std::FILE* out_;
    ReportFormat format_;
    std::size_t records_ = 0;
    int failure_ = 0;
};

}  // namespace

int runReport(const ReportOptions& options, FileSystem& fileSystem, Clock& clock, ThreadStarter* threadStarter,
              const ReportStreams& streams) {
    return runReport(options, InputOptions{}, fileSystem, clock, threadStarter, streams);
}

int runReport(const ReportOptions& options, const InputOptions& input, FileSystem& fileSystem, Clock& clock,
              ThreadStarter* threadStarter, const ReportStreams& streams) {
    SilentFace face(streams.breakStatus);
    Console console(face, clock);
    CommandLineFiles files(fileSystem, streams.in);
    SinglePassFiles fieldFiles(fileSystem, streams.in);
    PointFile pointFile(files, [&console] { console.checkBreak(); });
    RunContext run{console, pointFile};
    run.threadStarter = threadStarter;
    startUp(run);

    ResultsWriter writer(streams.out, options.format);
    const auto writeFailed = [&] {
        // A reader that went away (SIGPIPE ignored) ends the program quietly, as the signal would.
        if (writer.failure() == EPIPE) return 128 + 13;
        std::fprintf(streams.err, "centroide: impossibile scrivere i risultati: %s\n", writeFailure(writer.failure()).c_str());
        return 1;
    };
    bool anyFailed = false;
    writer.begin();
    if (writer.failure() != 0) return writeFailed();
    // A break keeps the files finished before it, whole, and ends the output well formed.
    const auto broken = [&](int status) {
        writer.end();
        return status;
    };
    // A break heard by no search (a read, an optimum without a grid) is looked for before a file
    // starts and before its entry is written: a file broken into is left out, the last one too.
    const auto breakStatus = [&] { return streams.breakStatus ? streams.breakStatus() : 0; };
    for (const std::string& name : options.files) {
        if (const int status = breakStatus()) return broken(status);
        if (input.input != ReportInput::Points) {
            FieldFileOutcome outcome;
            try {
                ProgressLine progress(streams, nameInUtf8(name), options.showProgress);
                outcome = analyseFieldFile(options, input, fieldFiles, name, &progress, threadStarter, streams.breakStatus);
            } catch (const ProgramEnd& end) {
                return broken(end.exitStatus);
            }
            if (const int status = breakStatus()) return broken(status);
            const bool drawn = !options.svgFile.empty() && !outcome.failed;
            if (drawn && outcome.entries.size() > kMostPictureGroups) {
                std::fprintf(streams.err, "centroide: %s: --svg distingue al massimo %zu gruppi, il file ne ha %zu\n",
                             nameInUtf8(name).c_str(), kMostPictureGroups, outcome.entries.size());
                return broken(2);
            }
            for (const FileReport& entry : outcome.entries) writer.record(entry);
            if (writer.failure() != 0) return writeFailed();
            reportFieldFailures(outcome, streams.err);
            if (drawn) {
                const std::string svg = svgGroupsPicture(outcome.entries, outcome.groups);
                if (const int failure = streams.writeFile ? streams.writeFile(options.svgFile, svg) : ENOSYS; failure != 0) {
                    anyFailed = true;
                    std::fprintf(streams.err, "centroide: %s: impossibile scrivere la figura: %s\n",
                                 nameInUtf8(options.svgFile).c_str(), writeFailure(failure).c_str());
                }
            }
            if (outcome.usage) return broken(2);
            anyFailed = outcome.failed || anyFailed;
            continue;
        }
        std::vector<Text> hints;
        int pictureFailure = 0;
        FileReport report;
        try {
            report = analyseFile(run, files, options, name, streams, hints, pictureFailure);
        } catch (const ProgramEnd& end) {
            return broken(end.exitStatus);
        }
        if (const int status = breakStatus()) return broken(status);
        if (pictureFailure != 0) {
            anyFailed = true;
            std::fprintf(streams.err, "centroide: %s: impossibile scrivere la figura: %s\n", nameInUtf8(options.svgFile).c_str(),
                         writeFailure(pictureFailure).c_str());
        }
        if (!report.results) {
            anyFailed = true;
            // A file too short to analyse has an error line but no error number (null in JSON).
            const std::string number = report.errorNumber != 0 ? ", error number " + std::to_string(report.errorNumber) : "";
            std::fprintf(streams.err, "centroide: %s: error line %u%s: %s\n", nameInUtf8(name).c_str(),
                         static_cast<unsigned>(report.locationCode), number.c_str(), report.message.c_str());
        }
        writer.record(report);
        if (writer.failure() != 0) return writeFailed();
        // The hints name the file as the stages hold it (code page 437); stderr names it in UTF-8.
        const std::string shownName = "centroide: " + cp437ToUtf8(nameInCodePage(name)) + ": ";
        for (const Text& hint : hints) {
            const std::string line = hint.rfind(shownName, 0) == 0 ? "centroide: " + nameInUtf8(name) + ": " + hint.substr(shownName.size()) : hint;
            std::fprintf(streams.err, "%s\n", line.c_str());
        }
    }
    writer.end();
    if (writer.failure() != 0) return writeFailed();
    // A break that came while the last record or the end was written: every file is whole,
    // but the user asked for the end, and the status says so.
    if (const int status = breakStatus()) return status;
    return anyFailed ? 1 : 0;
}

}  // namespace centroide
