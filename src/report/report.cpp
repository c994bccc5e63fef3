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
#include "fielddata/csv_reader.h"
#include "pointfile/extraction.h"
#include "pointfile/file_hints.h"
#include "pointfile/scan_preview.h"
#include "report/field_report.h"
#include "report/report_output.h"
#include "report/svg_picture.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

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
    /// Every byte read so far is kept: a reading from the start gets the stream whole.
    bool keptWhole() const { return keepingFailure_ == 0 && keptSize_ == consumed_; }
    /// The reading from here on is the last: what it reads beyond the kept bytes is not kept.
    void keepNoMore() { keepMore_ = false; }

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
        if (keepMore_ && keptSize_ == consumed_ && keptSize_ < kKept) {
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
    bool keepMore_ = true;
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

/// A file the point-file passes read, shared with a reading of the same open file after them.
class SharedSource final : public ByteSource {
public:
    explicit SharedSource(std::shared_ptr<ByteSource> source) : source_(std::move(source)) {}
    long read(unsigned char* buffer, std::size_t capacity) override { return source_->read(buffer, capacity); }
    int rewind() override { return source_->rewind(); }
    bool changed() const override { return source_->changed(); }

private:
    std::shared_ptr<ByteSource> source_;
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
        opened_.reset();
    }
    /// The system's reason for the last failed open, 0 when there was none.
    int systemError() const { return systemError_; }
    /// The selected file is read no more: closed, unless a pass still holds it.
    void release() { opened_.reset(); }
    /// The errno of the selected stream's kept copy that could not be written, 0 when none.
    int keepingFailure() const {
        const auto spool = spools_.find(path_);
        return spool == spools_.end() ? 0 : spool->second->keepingFailure();
    }
    std::string scratchFolder() const override { return scratchFrom_.scratchFolder(); }

    /// The selected file once more from its start, for a reading after the passes: the file
    /// they opened (error 54 when its bytes have changed since), or the stream's kept bytes and
    /// the rest of it (no source and no error number when more was read than kept).
    OpenResult again() {
        if (const auto spool = spools_.find(path_); spool != spools_.end()) {
            if (!spool->second->keptWhole()) return {nullptr, 0, 0, true};  // no error number: the caller says why
            spool->second->keepNoMore();
            return {std::make_unique<SpoolSource>(spool->second), 0, 0, true};
        }
        if (!opened_) return {nullptr, error::kBadFileNumber};
        if (const int failure = opened_->rewind(); failure != 0) return {nullptr, failure};
        return {std::make_unique<SharedSource>(opened_), 0, 0, false};
    }

    OpenResult openForReading(std::string_view) override { return openExactly(path_); }
    OpenResult openExactly(std::string_view path) override {
        const std::string name(path);
        if (const auto spool = spools_.find(name); spool != spools_.end()) {
            return {std::make_unique<SpoolSource>(spool->second), 0, 0, true};
        }
        OpenResult opened = files_.openExactly(path);
        systemError_ = opened.systemError;
        if (!opened.source) return opened;
        if (!opened.stream) {
            opened_ = std::move(opened.source);
            opened.source = std::make_unique<SharedSource>(opened_);
            return opened;
        }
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
    /// The selected file as the passes opened it (not a stream).
    std::shared_ptr<ByteSource> opened_;
};

/// The rows of a standard CSV as its bytes stream by, as libcsv reads them: a delimiter or a
/// line end inside quotes is text, a line of blanks is no row, and the lines are counted as the
/// field reader counts them (CR, LF and CR LF each end one, inside quotes too). Kept: the cells
/// of the first row, the first row wider than it, and, when asked for, the texts of the first
/// two rows (trimmed and unquoted, as the reader takes them).
class CsvRows {
public:
    CsvRows(char delimiter, bool keepTexts) : delimiter_(delimiter), keepTexts_(keepTexts) {}

    void take(std::string_view bytes) {
        for (const char c : bytes) {
            const bool secondHalf = c == '\n' && afterReturn_;
            afterReturn_ = c == '\r';
            if (!quoted_ && (c == '\r' || c == '\n')) {
                if (!secondHalf) endRow();
            } else if (!quoted_ && c == delimiter_) {
                endCell();
                ++delimiters_;
            } else {
                if (c == '"') quoted_ = !quoted_;
                if (c != ' ' && c != '\t') rowHasText_ = true;
                if (keepTexts_ && rows_ < 2 && cell_.size() < kLongestKept) cell_.push_back(c);
            }
            if (c == '\r' || (c == '\n' && !secondHalf)) ++line_;
        }
    }
    /// The end of the file: a last row without a line end is a row.
    void finish() { endRow(); }

    std::size_t rows() const { return rows_; }
    std::size_t headerCells() const { return headerCells_; }
    /// The line of the first row with more cells than the first row, 0 when none has; its cells.
    std::uint64_t wideLine() const { return wideLine_; }
    std::size_t wideCells() const { return wideCells_; }
    /// The texts of the first two rows.
    const std::vector<std::vector<std::string>>& texts() const { return texts_; }

private:
    // A header cell is a name: a cell longer than this names nothing the options could name.
    static constexpr std::size_t kLongestKept = 4096;

    void endCell() {
        if (!keepTexts_ || rows_ >= 2) return;
        std::string_view text = cell_;
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
        std::string unquoted;
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
            text = text.substr(1, text.size() - 2);
            for (std::size_t at = 0; at < text.size(); ++at) {
                unquoted.push_back(text[at]);
                if (text[at] == '"' && at + 1 < text.size() && text[at + 1] == '"') ++at;
            }
        } else {
            unquoted.assign(text);
        }
        row_.push_back(std::move(unquoted));
        cell_.clear();
    }
    void endRow() {
        if (delimiters_ == 0 && !rowHasText_) {
            cell_.clear();
            return;
        }
        endCell();
        const std::size_t cells = delimiters_ + 1;
        if (rows_ == 0) headerCells_ = cells;
        else if (cells > headerCells_ && wideLine_ == 0) {
            wideLine_ = line_;
            wideCells_ = cells;
        }
        if (keepTexts_ && rows_ < 2) texts_.push_back(std::move(row_));
        row_.clear();
        ++rows_;
        delimiters_ = 0;
        rowHasText_ = false;
    }

    char delimiter_;
    bool keepTexts_;
    bool quoted_ = false, afterReturn_ = false, rowHasText_ = false;
    std::size_t delimiters_ = 0, rows_ = 0, headerCells_ = 0, wideCells_ = 0;
    std::uint64_t line_ = 1, wideLine_ = 0;
    std::string cell_;
    std::vector<std::string> row_;
    std::vector<std::vector<std::string>> texts_;
};

/// The first bytes of a file read ahead, then the rest of it; each byte also told to the count
/// of its rows, when there is one.
class ReplaySource final : public ByteSource {
public:
    ReplaySource(std::string head, std::unique_ptr<ByteSource> rest, CsvRows* rows)
        : head_(std::move(head)), rest_(std::move(rest)), rows_(rows) {}
    long read(unsigned char* buffer, std::size_t capacity) override {
        long got = 0;
        if (at_ < head_.size()) {
            const std::size_t n = std::min(capacity, head_.size() - at_);
            std::memcpy(buffer, head_.data() + at_, n);
            at_ += n;
            got = static_cast<long>(n);
        } else {
            got = rest_->read(buffer, capacity);
        }
        if (got > 0 && rows_) rows_->take(std::string_view(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got)));
        return got;
    }

private:
    std::string head_;
    std::size_t at_ = 0;
    std::unique_ptr<ByteSource> rest_;
    CsvRows* rows_;
};

/// One file already open, for a reader that opens the file it reads by its name.
class OneOpenFile final : public FileSystem {
public:
    explicit OneOpenFile(OpenResult opened) : opened_(std::move(opened)) {}
    OpenResult openForReading(std::string_view) override { return std::move(opened_); }
    OpenResult openExactly(std::string_view) override { return std::move(opened_); }

private:
    OpenResult opened_;
};

std::string_view misfitWords(PointFileMisfit misfit) {
    switch (misfit) {
        case PointFileMisfit::LineFeedsOnly: return "righe finite solo da LF";
        case PointFileMisfit::Semicolons: return "campi separati da punti e virgola";
        case PointFileMisfit::DecimalCommas: return "piu' virgole del previsto, forse decimali";
        case PointFileMisfit::None: break;
    }
    return {};
}

std::string delimiterWords(char delimiter) { return delimiter == '\t' ? "tab" : std::string("\"") + delimiter + "\""; }

/// A file that is no point file: the first bytes after a byte-order mark and blanks open a
/// JSON object, as a GeoJSON file does and no CSV does.
bool opensAnObject(std::string_view head) {
    if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
    const std::size_t first = head.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && head[first] == '{';
}

/// A name that says GeoJSON: it ends .geojson or .json, in any letter case.
bool namedAsGeoJson(std::string_view name) {
    const auto endsWith = [&](std::string_view suffix) {
        return name.size() > suffix.size() && std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<long>(suffix.size()),
                                                         [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
    };
    return endsWith(".geojson") || endsWith(".json");
}

/// A file read as it is, or the failure that kept it from being read so (an entry as a failing
/// field file's), and the line for the standard error that says how it was read (empty when
/// the failure says it already).
struct ReadAsItIs {
    std::optional<FieldFileOutcome> outcome;
    FileReport failure;
    std::string howRead;
};

ReadAsItIs notRead(const ReportOptions& options, const InputOptions& input, const std::string& name, std::string message,
                   int errorNumber = 0) {
    ReadAsItIs read;
    read.failure.name = name;
    read.failure.kind = input.field.dimensions == 3 ? PointSetKind::Tridimensional : PointSetKind::Bidimensional;
    read.failure.increment = input.stepGiven ? options.increment : 0;
    read.failure.message = std::move(message);
    read.failure.errorNumber = errorNumber;
    return read;
}

/// A file given without --input whose first pass shows that the point-file reading would read
/// other numbers than it holds (`misfit`), read instead as the standard CSV it is, or as
/// GeoJSON when it opens a JSON object: the same open file from its start, the columns told
/// from its first two rows, read as --input csv with those columns reads it.
ReadAsItIs readAsItIs(const ReportOptions& options, const InputOptions& input, CommandLineFiles& files, const std::string& name,
                      PointFileMisfit misfit, SearchObserver* progress, ThreadStarter* threadStarter,
                      const std::function<int()>& breakStatus) {
    InputOptions asItIs;
    asItIs.stepGiven = input.stepGiven;
    asItIs.field.dimensions = options.kind == PointSetKind::Tridimensional ? 3 : 2;
    const std::string notPoints = "non e' un file dei punti (" + std::string(misfitWords(misfit)) + ")";
    OpenResult opened = files.again();
    if (!opened.source && opened.errorNumber != 0) {
        return notRead(options, asItIs, name, std::string(errorMessage(opened.errorNumber, 0)), opened.errorNumber);
    }
    if (!opened.source) {
        return notRead(options, asItIs, name,
                       notPoints + ", e uno stream di piu' di " + std::to_string(Spool::kKept >> 20) +
                           " MiB non si rilegge: --input csv lo legge cosi' com'e', in una lettura sola");
    }
    // The first two rows, which tell the columns (a row of a megabyte tells nothing more).
    constexpr std::size_t kLongestHead = 1 << 20;
    std::string head;
    bool whole = false;
    CsvRows headRows(',', false);  // rows end where lines end outside quotes, whatever the delimiter
    unsigned char block[1 << 16];
    while (headRows.rows() < 2 && head.size() < kLongestHead) {
        const long got = opened.source->read(block, sizeof block);
        if (got == ByteSource::kInterrupted) {
            if (const int status = breakStatus ? breakStatus() : 0) throw ProgramEnd{status};
            continue;
        }
        if (got < 0) return notRead(options, asItIs, name, std::string(errorMessage(static_cast<int>(-got), 0)), static_cast<int>(-got));
        if (got == 0) {
            whole = true;
            break;
        }
        const std::string_view bytes(reinterpret_cast<const char*>(block), static_cast<std::size_t>(got));
        head.append(bytes);
        headRows.take(bytes);
    }

    std::optional<CsvRows> rows;
    std::string howRead;
    if (opensAnObject(head)) {
        asItIs.input = ReportInput::GeoJson;
        howRead = notPoints + ": letto come GeoJSON, come con --input geojson";
    } else {
        const CsvLayout layout = csvLayoutOf(head, options.kind, whole);
        if (!layout.problem.empty()) return notRead(options, asItIs, name, notPoints + " e, letto come CSV standard, " + layout.problem);
        asItIs.input = ReportInput::Csv;
        asItIs.field.x = layout.x;
        asItIs.field.y = layout.y;
        asItIs.field.z = layout.z;
        const bool tri = asItIs.field.dimensions == 3;
        howRead = notPoints + ": letto come CSV standard, delimitatore " + delimiterWords(layout.delimiter) +
                  (layout.decimalComma ? " e virgola decimale, " : " e punto decimale, ") + (tri ? "X, Y e Z " : "X e Y ");
        if (layout.x.empty()) {
            howRead += tri ? "dalle colonne x, y e z: come con --input csv --tri" : "dalle colonne x e y: come con --input csv";
        } else {
            howRead += tri ? "dalle colonne 2, 3 e 4, dopo il numero progressivo: come con --input csv --x 2 --y 3 --z 4"
                           : "dalle colonne 2 e 3, dopo il numero progressivo: come con --input csv --x 2 --y 3";
        }
        rows.emplace(layout.delimiter, false);
    }
    OneOpenFile file({std::make_unique<ReplaySource>(std::move(head), std::move(opened.source), rows ? &*rows : nullptr), 0, 0,
                      opened.stream});
    ReadAsItIs read;
    read.outcome = analyseFieldFile(options, asItIs, file, name, progress, threadStarter, breakStatus);
    if (rows) rows->finish();
    if (rows && !read.outcome->failed && rows->wideLine() != 0) {
        // A row wider than the first: a delimiter inside a value, which a comma file's decimal
        // commas are. Its columns are not the first row's, and no number of it is taken.
        return notRead(options, asItIs, name,
                       notPoints + " e, letto come CSV standard, la riga " + std::to_string(rows->wideLine()) + " ha " +
                           std::to_string(rows->wideCells()) + " celle, piu' delle " + std::to_string(rows->headerCells()) +
                           " della prima: un delimitatore dentro un numero, come una virgola decimale in un file "
                           "separato da virgole; --input csv con --x e --y legge le righe come sono");
    }
    read.howRead = std::move(howRead);
    return read;
}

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
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
        if (!show_ || elapsed < std::chrono::seconds(1)) return;
        char rest[96];
        std::string sum = formatNumber(bestSum);
        while (!sum.empty() && sum.back() == ' ') sum.pop_back();  // the console's blank after a number
        std::snprintf(rest, sizeof rest, ": ricerca al %.1f%%, min dist =%s", 100 * share_, sum.c_str());
        std::fputs(("\r\033[K" + fitted("centroide: " + name_, rest + timeLeftText(elapsed.count(), share_))).c_str(), streams_.err);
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
void takeResult(const RunContext& run, GroupResult result, FileReport& report) {
    AnalysisResults& results = report.screens.emplace();
    results.kind = run.state.kind;
    results.fileName = run.state.fileName;
    results.increment = run.state.increment;
    results.pointCount = run.state.pointCount;
    results.lineCount = run.state.lineCount;
    results.centroid = result.singles->centroid;
    results.statistics = result.singles->extremes;
    results.search = result.grid->search;
    report.result = std::move(result);
}

/// The outcome of one file and, when asked for, its picture: the errno of a picture that could
/// not be written, 0 when it was or none was asked for. With `misfit`, a file whose first pass
/// shows that the point-file reading would read other numbers than it holds is read no
/// further: `misfit` says why, and the file stays selected in `files` for a reading as it is.
FileReport analyseFile(RunContext& run, CommandLineFiles& files, const ReportOptions& options, const std::string& name,
                       const ReportStreams& streams, std::vector<Text>& hints, int& pictureFailure, PointFileMisfit* misfit) {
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
    // A stream whose copy could not be kept fails for that, whatever its bytes.
    const auto misfitIn = [&] {
        if (misfit == nullptr || files.keepingFailure() != 0) return false;
        for (const Text& hint : hints) {
            if ((*misfit = misfitOf(hint)) != PointFileMisfit::None) return true;
        }
        return false;
    };
    try {
        // The point-file passes as the screens take them, read without being shown.
        try {
            run.state.lineCount = countLines(run, hints);
        } catch (const ProgramError&) {
            if (!misfitIn()) throw;
        }
        if (misfitIn()) {
            run.pointFile.closeAllFiles();
            run.pointFile.readAnew();
            return report;
        }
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
    files.release();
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

CsvLayout csvLayoutOf(std::string_view head, PointSetKind kind, bool whole) {
    if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);  // as the reader skips it
    CsvLayout layout;
    layout.delimiter = delimiterOf(head);
    layout.decimalComma = layout.delimiter == ';';
    CsvRows rows(layout.delimiter, true);
    rows.take(head);
    if (whole) rows.finish();
    const std::vector<std::vector<std::string>>& texts = rows.texts();
    if (!texts.empty()) layout.header = texts.front();
    const bool tri = kind == PointSetKind::Tridimensional;
    const auto named = [&](std::string_view wanted) {
        return std::any_of(layout.header.begin(), layout.header.end(), [&](const std::string& name) { return sameName(name, wanted); });
    };
    if (named("x") && named("y") && (!tri || named("z"))) return layout;  // as --input csv finds them
    // A point file's shape: a running number, then X and Y (and Z; a planar reading of a
    // spatial file takes X and Y, as the point-file reading does).
    const std::size_t columns = layout.header.size();
    const bool shaped = (tri ? columns == 4 : columns == 3 || columns == 4) && texts.size() == 2 && texts[1].size() == columns &&
                        !texts[1][0].empty() && std::all_of(texts[1][0].begin(), texts[1][0].end(), [](char c) { return c >= '0' && c <= '9'; });
    if (shaped) {
        layout.x = "2";
        layout.y = "3";
        if (tri) layout.z = "4";
        return layout;
    }
    if (layout.header.empty()) {
        layout.problem = "non ha righe";
        return layout;
    }
    // The names the options can take, as a message quotes them; a header of thousands of
    // columns is named by its first ones.
    constexpr std::size_t kNamed = 12;
    std::string list;
    for (std::size_t i = 0; i < std::min(columns, kNamed); ++i) {
        list += (i == 0 ? "\"" : ", \"") + quotedText(layout.header[i]) + "\"";
    }
    if (columns > kNamed) list += ", … (" + std::to_string(columns) + " colonne)";
    layout.problem = std::string("non dice quali colonne sono ") + (tri ? "X, Y e Z" : "X e Y") + ": le colonne sono " + list +
                     "; indicarle con --input csv --x COLONNA --y COLONNA" + (tri ? " --z COLONNA" : "") + ", per nome o per numero da 1";
    return layout;
}

std::string timeLeftText(double elapsedSeconds, double share) {
    // Too little settled, or too soon, and the rate says nothing yet: the first blocks of a
    // search are the ones its bounds settle fastest.
    if (!(share >= 0.01 && share < 1 && elapsedSeconds >= 2)) return {};
    const double left = elapsedSeconds * (1 - share) / share;
    char text[64];
    // An estimate: seconds while they are few, then whole minutes, then hours and minutes.
    if (left < 99.5) std::snprintf(text, sizeof text, ", mancano ~%.0f s", std::max(1.0, left));
    else if (left < 99.5 * 60) std::snprintf(text, sizeof text, ", mancano ~%.0f min", left / 60);
    else std::snprintf(text, sizeof text, ", mancano ~%.0f h %02.0f min", std::floor(left / 3600), std::floor(std::fmod(left, 3600) / 60));
    return text;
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
    ResultsWriter(std::FILE* out, ReportFormat format, bool semicolon) : out_(out), format_(format), semicolon_(semicolon) {}

    void begin() {
        if (format_ == ReportFormat::Csv) put(csvHeader(semicolon_));
        if (format_ == ReportFormat::Json) put(kJsonStart);
        flush();
    }
    void record(const FileReport& report) {
        if (format_ == ReportFormat::Text && report.result) put(textReport(report) + "\n");
        if (format_ == ReportFormat::Csv) put(csvRow(report, semicolon_));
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
    bool semicolon_;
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

    ResultsWriter writer(streams.out, options.format, options.csvSemicolon);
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
    // A field file's entries, its failures and notes, and its picture; a status when the report
    // ends there.
    const auto fieldEntries = [&](const std::string& name, const FieldFileOutcome& outcome, const std::string& howRead) -> std::optional<int> {
        if (const int status = breakStatus()) return broken(status);
        // More groups than the colours tell apart: the report is written, the picture is not.
        const bool tooMany = !options.svgFile.empty() && !outcome.failed && outcome.entries.size() > kMostPictureGroups;
        const bool drawn = !options.svgFile.empty() && !outcome.failed && !tooMany;
        for (const FileReport& entry : outcome.entries) writer.record(entry);
        if (writer.failure() != 0) return writeFailed();
        if (!howRead.empty()) std::fprintf(streams.err, "centroide: %s: %s\n", nameInUtf8(name).c_str(), howRead.c_str());
        reportFieldFailures(outcome, streams.err);
        if (tooMany) {
            anyFailed = true;
            std::fprintf(streams.err, "centroide: %s: figura non scritta: --svg distingue al massimo %zu gruppi, il file ne ha %zu\n",
                         nameInUtf8(options.svgFile).c_str(), kMostPictureGroups, outcome.entries.size());
        }
        if (drawn) {
            const std::string svg = svgGroupsPicture(outcome.entries, outcome.groups, outcome.xName, outcome.yName);
            if (const int failure = streams.writeFile ? streams.writeFile(options.svgFile, svg) : ENOSYS; failure != 0) {
                anyFailed = true;
                std::fprintf(streams.err, "centroide: %s: impossibile scrivere la figura: %s\n",
                             nameInUtf8(options.svgFile).c_str(), writeFailure(failure).c_str());
            }
        }
        if (outcome.usage) return broken(2);
        anyFailed = outcome.failed || anyFailed;
        return std::nullopt;
    };
    for (const std::string& name : options.files) {
        if (const int status = breakStatus()) return broken(status);
        InputOptions given = input;
        if (given.input == ReportInput::Auto && namedAsGeoJson(name)) given.input = ReportInput::GeoJson;
        if (given.input == ReportInput::Csv || given.input == ReportInput::GeoJson) {
            FieldFileOutcome outcome;
            try {
                ProgressLine progress(streams, nameInUtf8(name), options.showProgress);
                outcome = analyseFieldFile(options, given, fieldFiles, name, &progress, threadStarter, streams.breakStatus);
            } catch (const ProgramEnd& end) {
                return broken(end.exitStatus);
            }
            if (const std::optional<int> status = fieldEntries(name, outcome, {})) return *status;
            continue;
        }
        std::vector<Text> hints;
        int pictureFailure = 0;
        FileReport report;
        PointFileMisfit misfit = PointFileMisfit::None;
        try {
            report = analyseFile(run, files, options, name, streams, hints, pictureFailure,
                                 given.input == ReportInput::Auto ? &misfit : nullptr);
            if (misfit != PointFileMisfit::None) {
                ReadAsItIs read;
                {
                    ProgressLine progress(streams, nameInUtf8(name), options.showProgress);
                    read = readAsItIs(options, given, files, name, misfit, &progress, threadStarter, streams.breakStatus);
                }
                files.release();
                if (read.outcome) {
                    if (const std::optional<int> status = fieldEntries(name, *read.outcome, read.howRead)) return *status;
                    continue;
                }
                // The point-file reading's hints are of a reading that did not take place.
                report = std::move(read.failure);
                hints.clear();
            }
        } catch (const ProgramEnd& end) {
            return broken(end.exitStatus);
        }
        if (const int status = breakStatus()) return broken(status);
        if (pictureFailure != 0) {
            anyFailed = true;
            std::fprintf(streams.err, "centroide: %s: impossibile scrivere la figura: %s\n", nameInUtf8(options.svgFile).c_str(),
                         writeFailure(pictureFailure).c_str());
        }
        if (!report.result) {
            anyFailed = true;
            // A file too short to analyse has an error line but no error number (null in JSON);
            // one that no step of the analysis read, as a field file's, has no error line.
            const std::string number = report.errorNumber != 0 ? ", error number " + std::to_string(report.errorNumber) : "";
            const std::string line = misfit == PointFileMisfit::None ? "error line " + std::to_string(report.locationCode) + number
                                                                      : number.empty() ? "" : number.substr(2);
            std::fprintf(streams.err, "centroide: %s: %s%s%s\n", nameInUtf8(name).c_str(), line.c_str(), line.empty() ? "" : ": ",
                         report.message.c_str());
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
