#include "report/read_as_it_is.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "base/error_messages.h"
#include "base/escaping.h"
#include "base/program_error.h"
#include "fielddata/csv_reader.h"
#include "fielddata/field_reading.h"
#include "report/field_report.h"

namespace centroide {

namespace {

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
        case PointFileMisfit::LineFeedsOnly:
            return "righe finite solo da LF";
        case PointFileMisfit::Semicolons:
            return "campi separati da punti e virgola";
        case PointFileMisfit::DecimalCommas:
            return "piu' virgole del previsto, forse decimali";
        case PointFileMisfit::None:
            break;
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

InputOutcome notRead(const ReportSession& session, const InputOptions& input, const std::string& name, std::string message,
                     int errorNumber = 0) {
    FileReport shared;
    shared.name = name;
    shared.kind = input.field.dimensions == 3 ? PointSetKind::Tridimensional : PointSetKind::Bidimensional;
    shared.increment = input.stepGiven ? session.options.increment : 0;
    // No step of the point-file reading failed: no error line.
    std::string said = "centroide: " + nameInUtf8(name) + ": ";
    if (errorNumber != 0) said += "error number " + std::to_string(errorNumber) + ": ";
    InputOutcome outcome;
    outcome.before.push_back(said + message);
    outcome.entries = FieldEntries(std::move(shared));
    outcome.entries.addFailure({}, errorNumber, 0, message);
    outcome.failed = true;
    return outcome;
}

/// The first rows of the file, which tell the columns (a row of a megabyte tells nothing more):
/// the bytes, or the error number of a failed read. `whole`: the file ended within them.
struct Head {
    std::string bytes;
    bool whole = false;
    int errorNumber = 0;
};
Head headOf(ByteSource& source, const ReportSession& session) {
    constexpr std::size_t kLongestHead = 1 << 20;
    Head head;
    CsvRows rows(',', false);  // rows end where lines end outside quotes, whatever the delimiter
    unsigned char block[1 << 16];
    while (rows.rows() < 2 && head.bytes.size() < kLongestHead) {
        const long got = source.read(block, sizeof block);
        if (got == ByteSource::kInterrupted) {
            if (const int status = session.breakStatus()) throw ProgramEnd{status};
            continue;
        }
        if (got < 0) {
            head.errorNumber = static_cast<int>(-got);
            return head;
        }
        if (got == 0) {
            head.whole = true;
            return head;
        }
        const std::string_view bytes(reinterpret_cast<const char*>(block), static_cast<std::size_t>(got));
        head.bytes.append(bytes);
        rows.take(bytes);
    }
    return head;
}

/// How the file is read as the CSV it is, in words, as --input csv would be told it.
std::string csvWords(const CsvLayout& layout, bool tri) {
    std::string words = ": letto come CSV standard, delimitatore " + delimiterWords(layout.delimiter) +
                        (layout.decimalComma ? " e virgola decimale, " : " e punto decimale, ") + (tri ? "X, Y e Z " : "X e Y ");
    if (layout.x.empty()) {
        return words + (tri ? "dalle colonne x, y e z: come con --input csv --tri" : "dalle colonne x e y: come con --input csv");
    }
    if (layout.x != "2") {  // a longitude and a latitude, which --input csv finds by their names too
        return words + "dalle colonne \"" + quotedText(layout.x) + "\" e \"" + quotedText(layout.y) + "\": come con --input csv";
    }
    return words + (tri ? "dalle colonne 2, 3 e 4, dopo il numero progressivo: come con --input csv --x 2 --y 3 --z 4"
                        : "dalle colonne 2 e 3, dopo il numero progressivo: come con --input csv --x 2 --y 3");
}

}  // namespace

bool namedAsGeoJson(std::string_view name) {
    const auto endsWith = [&](std::string_view suffix) {
        return name.size() > suffix.size() && std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<long>(suffix.size()),
                                                         [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
    };
    return endsWith(".geojson") || endsWith(".json");
}

InputOutcome readAsItIs(const ReportSession& session, CommandLineFiles& files, const std::string& name, PointFileMisfit misfit,
                        const InputOptions& given) {
    const ReportOptions& options = session.options;
    InputOptions asItIs;
    asItIs.stepGiven = given.stepGiven;
    // A file of longitude and latitude is measured on the Earth however it was found to be one.
    asItIs.field.distances = given.field.distances;
    asItIs.field.dimensions = options.kind == PointSetKind::Tridimensional ? 3 : 2;
    const std::string notPoints = "non e' un file dei punti (" + std::string(misfitWords(misfit)) + ")";
    OpenResult opened = files.again();
    if (!opened.source && opened.errorNumber != 0) {
        return notRead(session, asItIs, name, std::string(errorMessage(opened.errorNumber, 0)), opened.errorNumber);
    }
    if (!opened.source) {
        return notRead(session, asItIs, name,
                       notPoints + ", e uno stream di piu' di " + std::to_string(Spool::kKept >> 20) +
                           " MiB non si rilegge: --input csv lo legge cosi' com'e', in una lettura sola");
    }
    Head head = headOf(*opened.source, session);
    if (head.errorNumber != 0) return notRead(session, asItIs, name, std::string(errorMessage(head.errorNumber, 0)), head.errorNumber);

    std::optional<CsvRows> rows;
    std::string howRead = notPoints;
    if (opensAnObject(head.bytes)) {
        asItIs.input = ReportInput::GeoJson;
        howRead += ": letto come GeoJSON, come con --input geojson";
    } else {
        const CsvLayout layout = csvLayoutOf(head.bytes, options.kind, head.whole);
        if (!layout.problem.empty()) return notRead(session, asItIs, name, notPoints + " e, letto come CSV standard, " + layout.problem);
        asItIs.input = ReportInput::Csv;
        asItIs.field.x = layout.x;
        asItIs.field.y = layout.y;
        asItIs.field.z = layout.z;
        howRead += csvWords(layout, asItIs.field.dimensions == 3);
        rows.emplace(layout.delimiter, false);
    }
    OneOpenFile file(
        {std::make_unique<ReplaySource>(std::move(head.bytes), std::move(opened.source), rows ? &*rows : nullptr), 0, 0, opened.stream});
    ReportSession fromHere = session;
    fromHere.files = &file;
    InputOutcome outcome = analyseFieldFile(fromHere, name, asItIs);
    if (rows) rows->finish();
    if (rows && !outcome.failed && rows->wideLine() != 0) {
        // A row wider than the first: a delimiter inside a value, which a comma file's decimal
        // commas are. Its columns are not the first row's, and no number of it is taken.
        return notRead(session, asItIs, name,
                       notPoints + " e, letto come CSV standard, la riga " + std::to_string(rows->wideLine()) + " ha " +
                           std::to_string(rows->wideCells()) + " celle, piu' delle " + std::to_string(rows->headerCells()) +
                           " della prima: un delimitatore dentro un numero, come una virgola decimale in un file "
                           "separato da virgole; --input csv con --x e --y legge le righe come sono");
    }
    outcome.after.push_back("centroide: " + nameInUtf8(name) + ": " + howRead);
    return outcome;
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
    if (!tri) {
        if (const auto earth = geographicColumns(layout.header)) {  // as --input csv finds them too
            layout.x = earth->longitude;
            layout.y = earth->latitude;
            return layout;
        }
    }
    // A point file's shape: a running number, then X and Y (and Z; a planar reading of a
    // spatial file takes X and Y, as the point-file reading does).
    const std::size_t columns = layout.header.size();
    const bool shaped = (tri ? columns == 4 : columns == 3 || columns == 4) && texts.size() == 2 && texts[1].size() == columns &&
                        !texts[1][0].empty() &&
                        std::all_of(texts[1][0].begin(), texts[1][0].end(), [](char c) { return c >= '0' && c <= '9'; });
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

}  // namespace centroide
