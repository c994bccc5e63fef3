#include "fielddata/csv_reader.h"

#include <csv.h>

#include "base/escaping.h"
#include "compute/pass_pool.h"
#include "fielddata/csv_pieces.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace centroide {

namespace {

// Blocks of the stream handed to the parser a line at a time, so that every cell is known
// by the line it ends on.
constexpr std::size_t kBlockSize = 1 << 20;
// The columns whose roles are looked up in a table; the rare file with its roles further on
// finds them in the five columns themselves.
constexpr std::size_t kColumnsAtHand = 1024;

enum Role { kX, kY, kZ, kWeight, kGroup, kRoles };
constexpr unsigned kNumberRoles = (1u << kX) | (1u << kY) | (1u << kZ) | (1u << kWeight);
constexpr std::array<const char*, kRoles> kOptionNames{"--x", "--y", "--z", "--weight", "--group"};

struct CsvReading {
    CsvReading(const FieldOptions& o, FieldReading& r) : options(o), reading(r), collector(o) {}

    const FieldOptions& options;
    FieldReading& reading;
    PointCollector collector;
    bool decimalComma = false;
    std::uint64_t line = 1;  // the line the bytes being parsed belong to
    bool stopped = false;
    std::exception_ptr thrown;  // what a callback threw, thrown again after the parser returns
    bool afterReturn = false;   // the last thing parsed was a CR line end

    bool headerPending = false;
    std::vector<std::string> header;
    std::array<long, kRoles> column{-1, -1, -1, -1, -1};  // 0-based, -1 unused
    std::size_t needed = 0;                               // cells a row must have
    /// For the first columns (a row's own cells bound what a table needs, an option's number
    /// does not), each one's roles as bits; the roles of the columns beyond come from `column`.
    std::vector<unsigned char> rolesAt;
    char separator = '.';  // the decimal point or comma
    /// For each column of `rolesAt`, the one role its cells give a number for when the
    /// number needs no more than quickNumber; -1 for every other column (and for all with --step).
    std::vector<signed char> quickRole;
    /// --geo: X must be a longitude and Y a latitude, each row's held to their ranges.
    bool checkRange = false;

    // The row being read.
    std::size_t field = 0;
    std::array<double, kGroup> numbers{0, 0, 0, 1};  // by role: x, y, z, weight
    std::array<SingleReal, 3> singles{};
    std::string groupName;
    bool rowBad = false;
    std::uint64_t badLine = 0;
    std::string problem;
    std::string pointText;

    // The last group looked up: neighbouring rows mostly share theirs.
    std::string lastGroup;
    std::size_t lastGroupIndex = 0;
    bool haveLastGroup = false;

    std::string columnLabel(std::size_t index) const {
        std::string label = "colonna " + std::to_string(index + 1);
        if (index < header.size()) label += " (" + quotedText(header[index]) + ")";
        return label;
    }

    void fail(std::string message, bool usage = false) {
        reading.failure = FieldFailure{std::move(message), usage};
        stopped = true;
    }

    void badCell(std::size_t index, std::string_view cell, const char* what) {
        if (rowBad) return;
        rowBad = true;
        badLine = line;
        problem = "riga " + std::to_string(line) + ", " + columnLabel(index) + ": ";
        if (cell.empty()) {
            problem += "la cella è vuota";
        } else {
            problem += "la cella \"";
            problem += quotedText(cell);
            problem += "\" ";
            problem += what;
        }
    }

    /// A line end outside quotes (-1: the end of the file after a last line without one).
    void lineEnd(int terminator) {
        // The LF of a CR LF comes as a row of its own, with nothing in it.
        const bool secondHalf = terminator == '\n' && afterReturn && field == 0;
        afterReturn = terminator == '\r';
        if (secondHalf) return;
        if (field > 0) rowEnd();  // a blank line is no row
        ++line;
    }

    /// The lines a cell's text ends (a quoted cell may hold line ends).
    void countLineEnds(std::string_view text) {
        bool lineEnds = false;
        for (const char c : text) lineEnds |= (c == '\n') | (c == '\r');  // a loop without a branch
        if (!lineEnds) return;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++line;
        }
    }

    // Most cells of most files: a number for a column of one role, read as parseCell reads it,
    // and nothing to report (a negative weight takes the whole way). Kept small, so that the
    // parser's callback holds it whole.
    void cell(std::string_view text) {
        const std::size_t index = field;
        if (index < quickRole.size() && !rowBad && quickRole[index] >= 0) {
            const auto role = static_cast<std::size_t>(quickRole[index]);
            double value = 0;
            if (quickNumber(text, separator, value) && (role != kWeight || value >= 0)) {
                afterReturn = false;
                field = index + 1;
                numbers[role] = value;
                return;
            }
        }
        anyCell(text);
    }

    [[gnu::noinline]] void anyCell(std::string_view text) {
        afterReturn = false;
        const std::size_t index = field++;
        const unsigned roles = headerPending || index >= needed || rowBad ? 0 : rolesOf(index);
        // A cell ends on the last of its lines. A cell read as a number has no line end, so
        // only the others are looked through, before anything names their line.
        if ((roles & kNumberRoles) == 0) countLineEnds(text);
        if (headerPending) {
            header.emplace_back(text);
            return;
        }
        for (unsigned left = roles; left != 0; left &= left - 1) {
            const int role = std::countr_zero(left);
            if (role == kGroup) {
                groupName.assign(text);
                continue;
            }
            double value = 0;
            const CellProblem found = parseCell(text, decimalComma, value, options.forGrid ? &pointText : nullptr);
            if (found != CellProblem::None) {
                countLineEnds(text);
                badCell(index, text, found == CellProblem::OutOfRange ? "è fuori dall'intervallo dei numeri" : "non è un numero");
                return;
            }
            if (role == kWeight) {
                if (value < 0) {
                    badCell(index, text, "è un peso negativo");
                    return;
                }
                if (options.forGrid && value != std::floor(value)) {
                    fail("riga " + std::to_string(line) + ", " + columnLabel(index) + ": il peso " + quotedText(text) +
                             " non è intero; con --step ogni punto conta tante volte quanto il suo peso, "
                             "e i pesi devono essere numeri interi",
                         true);
                    return;
                }
                if (options.forGrid && value > static_cast<double>(kMostCopies)) {
                    fail("riga " + std::to_string(line) + ", " + columnLabel(index) + ": il peso " + quotedText(text) + " supera " +
                             std::to_string(kMostCopies) + ", le volte che la griglia conta un punto",
                         true);
                    return;
                }
                numbers[kWeight] = value;
            } else {
                numbers[static_cast<std::size_t>(role)] = value;
                if (options.forGrid && !singleOfText(pointText, singles[static_cast<std::size_t>(role)])) {
                    badCell(index, text, "è fuori dall'intervallo della precisione singola (la griglia)");
                    return;
                }
            }
        }
    }

    // The usual row: complete, every cell read.
    void rowEnd() {
        if (headerPending || rowBad || field < needed || (checkRange && outOfRangeAxis() >= 0)) {
            anyRowEnd();
            return;
        }
        ++reading.rows;
        takePoint();
        field = 0;
    }

    /// The first of X (0) and Y (1) beyond the longitude's or the latitude's range; -1 for none.
    int outOfRangeAxis() const {
        if (!(std::fabs(numbers[kX]) <= kLongitudeLimit)) return 0;
        if (!(std::fabs(numbers[kY]) <= kLatitudeLimit)) return 1;
        return -1;
    }

    // A zero weight leaves the point out, not its group.
    void takePoint() {
        const std::size_t group = groupIndex();
        if (column[kWeight] >= 0 && numbers[kWeight] == 0) {
            collector.countZeroWeight();
        } else {
            collector.add(group, numbers.data(), singles.data(), numbers[kWeight]);
        }
    }

    [[gnu::noinline]] void anyRowEnd() {
        if (headerPending) {
            headerPending = false;
            field = 0;
            resolveColumns();
            return;
        }
        ++reading.rows;
        if (!rowBad && field < needed) {
            // The first column the row lacks, among those read.
            std::size_t first = needed - 1;
            for (const long c : column) {
                if (c >= static_cast<long>(field) && static_cast<std::size_t>(c) < first) first = static_cast<std::size_t>(c);
            }
            rowBad = true;
            badLine = line;
            problem = "riga " + std::to_string(line) + ": manca la " + columnLabel(first) + " (la riga ha " + std::to_string(field) +
                      (field == 1 ? " cella)" : " celle)");
        }
        if (const int axis = !rowBad && checkRange ? outOfRangeAxis() : -1; axis >= 0) {
            rowBad = true;
            badLine = line;
            problem = "riga " + std::to_string(line) + ", " +
                      columnLabel(static_cast<std::size_t>(column[static_cast<std::size_t>(axis)])) + ": " +
                      outOfGeographicRange(axis, numbers[static_cast<std::size_t>(axis)]) +
                      " (con --geo X è la longitudine e Y la latitudine, in gradi)";
        }
        if (rowBad) {
            if (!options.skipInvalid) {
                fail(problem);
                return;
            }
            ++reading.skipped;
            if (reading.skippedLines.size() < kSkippedLinesNamed) reading.skippedLines.push_back(badLine);
        } else {
            takePoint();
        }
        field = 0;
        rowBad = false;
    }

    std::size_t groupIndex() {
        if (column[kGroup] < 0) {
            if (!haveLastGroup) lastGroupIndex = collector.groupOf({}, GroupKind::Text);
            haveLastGroup = true;
            return lastGroupIndex;
        }
        if (!haveLastGroup || groupName != lastGroup) {
            lastGroupIndex = collector.groupOf(groupName, GroupKind::Text);
            lastGroup = groupName;
            haveLastGroup = true;
        }
        return lastGroupIndex;
    }

    std::string headerList() const {
        std::string list;
        for (std::size_t i = 0; i < header.size(); ++i) {
            if (i > 0) list += ", ";
            list += header[i].empty() ? "\"\"" : quotedText(header[i]);
        }
        return list;
    }

    unsigned rolesOf(std::size_t index) const {
        if (index < rolesAt.size()) return rolesAt[index];
        unsigned roles = 0;
        for (int role = 0; role < kRoles; ++role) {
            if (column[static_cast<std::size_t>(role)] == static_cast<long>(index)) roles |= 1u << role;
        }
        return roles;
    }

    /// The column an option names, -1 when it names none (the failure is set then).
    long columnOf(int role, const std::string& wanted) {
        if (options.header) {
            for (std::size_t i = 0; i < header.size(); ++i) {
                if (sameName(header[i], wanted)) return static_cast<long>(i);
            }
        }
        bool digits = !wanted.empty() && wanted.size() < 10;
        for (const char c : wanted) digits = digits && c >= '0' && c <= '9';
        const long number = digits ? std::stol(wanted) : 0;
        if (number >= 1 && (!options.header || static_cast<std::size_t>(number) <= header.size())) return number - 1;
        if (number >= 1) {
            fail("la colonna " + nameInUtf8(wanted) + " di " + kOptionNames[static_cast<std::size_t>(role)] +
                 " non c'è: l'intestazione ha " + std::to_string(header.size()) + " colonne (" + headerList() + ")");
        } else if (options.header) {
            fail("nessuna colonna \"" + nameInUtf8(wanted) + "\" per " + kOptionNames[static_cast<std::size_t>(role)] +
                 " nell'intestazione (colonne: " + headerList() + ")");
        } else {
            fail(std::string("senza intestazione ") + kOptionNames[static_cast<std::size_t>(role)] +
                 " vuole il numero della colonna (da 1), non \"" + nameInUtf8(wanted) + "\"");
        }
        return -1;
    }

    void resolveColumns() {
        std::array<std::string, kRoles> given{options.x, options.y, options.z, options.weight, options.group};
        const bool defaultX = given[kX].empty(), defaultY = given[kY].empty();
        if (options.header) {
            if (defaultX) given[kX] = "x";
            if (defaultY) given[kY] = "y";
            if (defaultX && defaultY && options.dimensions == 2) {
                if (const auto earth = geographicColumns(header)) {
                    given[kX] = earth->longitude;
                    given[kY] = earth->latitude;
                }
            }
            if (options.dimensions == 3 && given[kZ].empty()) given[kZ] = "z";
            std::string lacking;
            for (const int role : {kX, kY, kZ}) {
                if (!given[static_cast<std::size_t>(role)].empty() && (role == kX ? defaultX : role == kY ? defaultY : options.z.empty())) {
                    bool found = false;
                    for (const std::string& name : header) found = found || sameName(name, given[static_cast<std::size_t>(role)]);
                    if (!found) lacking += (lacking.empty() ? "\"" : " e \"") + nameInUtf8(given[static_cast<std::size_t>(role)]) + "\"";
                }
            }
            if (!lacking.empty()) {
                fail("l'intestazione non ha una colonna " + lacking + " (colonne: " + headerList() +
                     "): indicare le colonne con --x e --y" + (options.dimensions == 3 ? " e --z" : "") + ", per nome o per numero da 1");
                return;
            }
        } else {
            if (defaultX) given[kX] = "1";
            if (defaultY) given[kY] = "2";
            if (options.dimensions == 3 && given[kZ].empty()) given[kZ] = "3";
        }
        for (int role = 0; role < kRoles; ++role) {
            const std::string& named = given[static_cast<std::size_t>(role)];
            if (named.empty()) continue;
            const long c = columnOf(role, named);
            if (c < 0) return;
            column[static_cast<std::size_t>(role)] = c;
            needed = std::max(needed, static_cast<std::size_t>(c) + 1);
        }
        std::vector<unsigned char> table(std::min(needed, kColumnsAtHand));
        for (std::size_t c = 0; c < table.size(); ++c) table[c] = static_cast<unsigned char>(rolesOf(c));  // from `column`: no table yet
        rolesAt = std::move(table);
        // The singles for the grid come from the cell's text: with --step every cell takes the
        // whole way.
        quickRole.assign(rolesAt.size(), -1);
        for (std::size_t c = 0; c < rolesAt.size() && !options.forGrid; ++c) {
            const unsigned roles = rolesAt[c];
            if (std::has_single_bit(roles) && (roles & kNumberRoles) != 0) quickRole[c] = static_cast<signed char>(std::countr_zero(roles));
        }
    }
};

// libcsv is C: an exception must not pass through it. One thrown in a callback (memory running
// out) stops the reading, every later callback does nothing, and it is thrown again once the
// parser has returned.
void onCell(void* text, std::size_t length, void* data) noexcept {
    auto& state = *static_cast<CsvReading*>(data);
    if (state.stopped) return;
    try {
        state.cell(std::string_view(static_cast<const char*>(text), text == nullptr ? 0 : length));
    } catch (...) {
        state.thrown = std::current_exception();
        state.stopped = true;
    }
}

void onRowEnd(int terminator, void* data) noexcept {
    auto& state = *static_cast<CsvReading*>(data);
    if (state.stopped) return;
    try {
        state.lineEnd(terminator);
    } catch (...) {
        state.thrown = std::current_exception();
        state.stopped = true;
    }
}

struct ParserDeleter {
    void operator()(csv_parser* parser) const {
        csv_free(parser);
        delete parser;
    }
};

}  // namespace

char delimiterOf(std::string_view start) {
    constexpr std::array<char, 4> candidates{',', ';', '\t', '|'};
    std::array<std::size_t, 4> counts{};
    // Blank lines (empty, or blanks and tabs only) are no rows: the first line is the first
    // that is one.
    std::string_view firstLine = start;
    for (std::size_t end = 0; (end = firstLine.find_first_of("\r\n")) != std::string_view::npos &&
                              firstLine.substr(0, end).find_first_not_of(" \t") == std::string_view::npos;) {
        firstLine.remove_prefix(end + 1);
    }
    bool quoted = false;
    for (const char c : firstLine) {
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '\r' || c == '\n') break;
        for (std::size_t i = 0; i < candidates.size(); ++i) counts[i] += c == candidates[i] ? 1 : 0;
    }
    std::size_t best = 0;
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        if (counts[i] > counts[best]) best = i;
    }
    return candidates[best];
}

namespace {

// Windows-1252 from 0x80 to 0x9F, where ISO 8859-1 has the C1 controls; its five unassigned
// bytes stay those controls, as Windows itself converts them.
constexpr std::array<char16_t, 32> kCp1252High{0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                               0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                               0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// A single-byte code page is one character a byte, so each block converts on its own.
void appendUtf8(std::string_view bytes, TextEncoding encoding, std::string& out) {
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
            continue;
        }
        const char16_t code = encoding == TextEncoding::Cp1252 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t{b};
        if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        }
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Whether the blocks of a file are UTF-8, a character cut between two blocks included. Only
// the shape of the sequences is checked: a code page's text fails it on its first accented
// letter, which is what the note is for.
class Utf8Check {
public:
    void pass(std::string_view bytes) {
        for (std::size_t i = 0; i < bytes.size() && valid_; ++i) {
            // Most files are ASCII: eight bytes at a time while none has its high bit.
            for (std::uint64_t eight = 0; pending_ == 0 && i + 8 <= bytes.size(); i += 8) {
                std::memcpy(&eight, bytes.data() + i, 8);
                if ((eight & 0x8080808080808080) != 0) break;
            }
            if (i == bytes.size()) break;
            const auto b = static_cast<unsigned char>(bytes[i]);
            if (pending_ > 0) {
                valid_ = (b & 0xC0) == 0x80;
                --pending_;
            } else if (b >= 0x80) {
                pending_ = b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : 0;
                valid_ = pending_ > 0;
            }
        }
    }
    bool valid() const { return valid_ && pending_ == 0; }
    /// A later piece of the file was no UTF-8.
    void markInvalid() { valid_ = false; }

private:
    int pending_ = 0;
    bool valid_ = true;
};

}  // namespace

namespace {

constexpr const char* kMisplacedQuotes =
    ": virgolette fuori posto (un campo tra virgolette finisce con le virgolette, "
    "seguite dal delimitatore o dalla fine della riga; le virgolette dentro il campo vanno doppie)";

std::unique_ptr<csv_parser, ParserDeleter> newParser(char delimiter) {
    std::unique_ptr<csv_parser, ParserDeleter> parser(new csv_parser);
    // Its only failure is memory, which is error 14 wherever it runs out.
    if (csv_init(parser.get(), CSV_STRICT | CSV_STRICT_FINI | CSV_REPALL_NL) != 0) {
        delete parser.release();
        throw std::bad_alloc();
    }
    csv_set_delim(parser.get(), static_cast<unsigned char>(delimiter));
    // libcsv grows a cell's buffer by this much at a time (128 bytes of its own): a cell of
    // megabytes is then copied a few hundred times, not tens of thousands.
    csv_set_blk_size(parser.get(), 16 << 10);
    // Blanks and tabs around unquoted cells are trimmed (libcsv's own test, which never takes
    // the delimiter for a blank).
    return parser;
}

// Every unquoted line end comes back as a row end of its own (CSV_REPALL_NL), so the lines are
// counted as they pass.
void parseText(CsvReading& state, csv_parser* parser, std::string_view text) {
    if (state.stopped || text.empty()) return;
    if (csv_parse(parser, text.data(), text.size(), onCell, onRowEnd, &state) != text.size() && !state.stopped) {
        state.fail("riga " + std::to_string(state.line) + kMisplacedQuotes);
    }
}

// The file's end: a last row without a line end is ended, an open quote is an error.
void parseEnd(CsvReading& state, csv_parser* parser) {
    if (!state.stopped && csv_fini(parser, onCell, onRowEnd, &state) != 0 && !state.stopped) {
        state.fail("riga " + std::to_string(state.line) + ": virgolette aperte e mai chiuse");
    }
}

// libcsv between records: no field begun. A piece that ends otherwise did not start where a
// record starts (a quote in an unquoted cell misled the count of quotes), and nothing after it
// may be taken from the pieces read alone.
bool betweenRecords(const csv_parser* parser) { return parser->pstate == 0; }

// The bytes of a piece: 128 KiB of coordinates is some five thousand rows, enough to make the
// start of a piece cheap, few enough that the pieces of all threads stay small beside the points
// (a file of 200 000 points read on 15 threads takes some 4 MB more than on one).
constexpr std::size_t kPieceBytes = 1 << 17;
// The pieces of a block, for each thread: a thread woken late still finds some of them left,
// and the threads that finish first take more.
constexpr std::size_t kPiecesAThread = 4;
// However few the threads, a block of the file's own pieces is as large as 64 of them (8 MiB):
// each block waits for its slowest piece, and its cut and its join are made by one thread. Not
// with groups, where each piece's table of groups takes far more than its bytes.
constexpr std::size_t kLeastPiecesABlock = 64;

// One piece of a file read on its own, with the columns the first rows settled; the next
// piece given to its thread starts it again, its columns' memory kept.
struct CsvPiece {
    CsvPiece(const CsvReading& head, char delimiter) : state(head.options, reading), parser(newParser(delimiter)) {
        state.decimalComma = head.decimalComma;
        state.separator = head.separator;
        state.checkRange = head.checkRange;
        state.header = head.header;
        state.column = head.column;
        state.needed = head.needed;
        state.rolesAt = head.rolesAt;
        state.quickRole = head.quickRole;
    }

    /// A piece that starts on this line, after a piece that ended between records.
    void restart(std::uint64_t firstLine) {
        reading.rows = reading.skipped = 0;
        reading.skippedLines.clear();
        reading.failure.reset();
        state.line = firstLine;
        state.stopped = state.afterReturn = state.rowBad = state.haveLastGroup = false;
        state.thrown = nullptr;
        state.field = 0;
        utf8 = Utf8Check{};
        clean = true;
        state.collector.points().clear();  // joined already
    }

    FieldReading reading;
    CsvReading state;
    std::unique_ptr<csv_parser, ParserDeleter> parser;
    Utf8Check utf8;
    bool clean = true;
    std::exception_ptr thrown;
};

// A CR followed by blanks, in [begin, end) or just after it: the reader takes a CR, blanks and
// an LF for one line end, where the count of the cuts sees two. A piece holding one is read on
// in order from its start, so that every line after it is named as one thread names it.
bool blanksAfterReturn(std::string_view bytes, std::size_t begin, std::size_t end) {
    for (std::size_t at = begin; at < end; ++at) {
        const void* found = std::memchr(bytes.data() + at, '\r', end - at);
        if (found == nullptr) return false;
        at = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
        if (at + 1 == bytes.size() || bytes[at + 1] == ' ' || bytes[at + 1] == '\t') return true;
    }
    return false;
}

// What a piece found, added to what the pieces before it found, as if one reading had gone on.
// `pointsJoined`: its points are in the head's already, joined with those of the pieces around it.
void join(CsvReading& head, Utf8Check& utf8, CsvPiece& piece, bool pointsJoined = false) {
    FieldReading& to = head.reading;
    to.rows += piece.reading.rows;
    to.skipped += piece.reading.skipped;
    for (const std::uint64_t line : piece.reading.skippedLines) {
        if (to.skippedLines.size() < kSkippedLinesNamed) to.skippedLines.push_back(line);
    }
    if (!piece.utf8.valid()) utf8.markInvalid();
    if (!pointsJoined) head.collector.join(piece.state.collector);
    if (piece.reading.failure) {
        to.failure = std::move(piece.reading.failure);
        head.stopped = true;
    }
}

}  // namespace

namespace {

// The file read a block at a time into one buffer: a stream by this thread, a regular file's
// bytes at their offsets by all the threads at once.
struct BlockSource {
    BlockSource(std::istream& stream, std::size_t bytes) : in(&stream), block(bytes) {}
    BlockSource(CsvFileBytes& bytesAt, std::size_t bytes) : file(&bytesAt), block(bytes) {}

    /// The block filled after its first `kept` bytes, at most `step` more; a stream a mebibyte
    /// a read, so that one that stops at a break is asked no more than that after it.
    void fill(std::size_t kept) {
        const std::size_t wanted = std::min(block.size() - kept, step);
        size = kept;
        atEnd = false;
        if (file != nullptr) {
            fillAt(wanted);
            return;
        }
        for (std::size_t left = wanted; left > 0 && !atEnd;) {
            const auto asked = static_cast<std::streamsize>(std::min(left, kBlockSize));
            const auto got = in->rdbuf()->sgetn(block.data() + size, asked);
            atEnd = got < asked;  // sgetn gives less only where the stream has no more
            size += static_cast<std::size_t>(got);
            left -= static_cast<std::size_t>(got);
        }
    }
    std::string_view bytes() const { return {block.data() + at, size - at}; }

    std::istream* in = nullptr;
    CsvFileBytes* file = nullptr;
    /// The threads that read a file's stretches at once (none: this thread).
    PassPool* pool = nullptr;
    /// A stretch a thread reads, about (file only).
    std::size_t stretchBytes = kBlockSize;
    std::vector<char> block;
    std::size_t step = static_cast<std::size_t>(-1);
    std::size_t at = 0;  // past a byte-order mark
    std::size_t size = 0;
    bool atEnd = false;

private:
    // The file's bytes end at the first stretch that ends short: what the stretches after it got
    // (a file rewritten as it is read) is not the file's, as a reading in order would not have
    // reached them.
    void fillAt(std::size_t wanted) {
        const std::size_t stretches = pool != nullptr ? std::clamp<std::size_t>(wanted / stretchBytes, 1, kMostStretches) : 1;
        std::array<std::size_t, kMostStretches + 1> from{};
        std::array<std::size_t, kMostStretches> got{};
        for (std::size_t i = 0; i <= stretches; ++i) from[i] = size + wanted / stretches * i;
        from[stretches] = size + wanted;
        const auto readStretch = [&](std::size_t i) {
            std::size_t done = 0;
            for (const std::size_t length = from[i + 1] - from[i]; done < length;) {
                const std::size_t read = file->readAt(offset + (from[i] - size) + done, block.data() + from[i] + done, length - done);
                if (read == 0) break;
                done += read;
            }
            got[i] = done;
        };
        if (stretches > 1) {
            pool->run(stretches, readStretch);
        } else {
            readStretch(0);
        }
        const std::size_t kept = size;
        for (std::size_t i = 0; i < stretches && !atEnd; ++i) {
            size += got[i];
            atEnd = got[i] < from[i + 1] - from[i];
        }
        if (wanted > 0 && file->broken()) {
            size = kept;
            atEnd = true;
        }
        offset += size - kept;
    }

    static constexpr std::size_t kMostStretches = 64;
    std::uint64_t offset = 0;  // the file's bytes read so far
};

// The columns of a group that hold doubles.
std::array<std::vector<double>*, 4> pointColumns(PointGroup& g) { return {&g.x, &g.y, &g.z, &g.weight}; }

// The points of the first `count` pieces, which read well, moved into the columns of the one
// group of a reading without groups after its first `base` points: the columns made that long
// once, each piece's copied to its place by the threads. Only the points: the rest of each
// piece is joined after, in order. How many it moved.
std::size_t placePoints(CsvReading& state, std::vector<std::unique_ptr<CsvPiece>>& pieces, std::size_t count, PassPool& pool,
                        std::size_t base) {
    std::vector<PointGroup*> from(count, nullptr);
    std::vector<std::size_t> at(count + 1, 0);
    for (std::size_t i = 0; i < count; ++i) {
        from[i] = pieces[i]->state.collector.points().onlyColumns();
        at[i + 1] = at[i] + (from[i] != nullptr ? from[i]->x.size() : 0);
    }
    PointGroup* const into = at[count] > 0 ? state.collector.points().onlyColumns(true) : nullptr;
    if (into == nullptr) return 0;
    const auto columns = [](PointGroup& g) { return std::array<std::vector<double>*, 4>{&g.x, &g.y, &g.z, &g.weight}; };
    const auto singles = [](PointGroup& g) { return std::array<std::vector<SingleReal>*, 3>{&g.xs, &g.ys, &g.zs}; };
    // A column is used where the first piece's is (they are all alike).
    PointGroup& model = **std::find_if(from.begin(), from.end(), [](const PointGroup* g) { return g != nullptr && !g->x.empty(); });
    for (std::size_t c = 0; c < 4; ++c) {
        if (!columns(model)[c]->empty()) columns(*into)[c]->resize(base + at[count]);
    }
    for (std::size_t c = 0; c < 3; ++c) {
        if (!singles(model)[c]->empty()) singles(*into)[c]->resize(base + at[count]);
    }
    pool.run(count, [&](std::size_t i) {
        if (from[i] == nullptr) return;
        for (std::size_t c = 0; c < 4; ++c) {
            const std::vector<double>& column = *columns(*from[i])[c];
            if (!column.empty())
                std::copy(column.begin(), column.end(), columns(*into)[c]->begin() + static_cast<std::ptrdiff_t>(base + at[i]));
        }
        for (std::size_t c = 0; c < 3; ++c) {
            const std::vector<SingleReal>& column = *singles(*from[i])[c];
            if (!column.empty())
                std::copy(column.begin(), column.end(), singles(*into)[c]->begin() + static_cast<std::ptrdiff_t>(base + at[i]));
        }
        for (auto* column : columns(*from[i])) column->clear();
        for (auto* column : singles(*from[i])) column->clear();
    });
    return at[count];
}

// The pieces a file's first bytes make that the head reads in order, before any thread starts:
// a file of a few mebibytes is read within the memory one thread takes.
constexpr std::size_t kHeadPieces = 64;

// The rows of the file's first `read` bytes tell how many its rest holds, about: the columns of
// a reading without groups are made that large at once (what the points leave of them is never
// mapped). Where that room cannot be had (a size that was the file's before it was cut short,
// a limit of the address space), the columns grow as the points come.
void reserveForTheRest(CsvReading& state, std::uint64_t read, std::uint64_t fileBytes) {
    const double perByte = static_cast<double>(state.reading.rows) / static_cast<double>(std::max<std::uint64_t>(read, 1));
    const double more = perByte * static_cast<double>(fileBytes - std::min(fileBytes, read));
    try {
        state.collector.reserve(static_cast<std::size_t>(std::min(1.1 * more + 1024.0, 1e9)) + state.reading.rows);
    } catch (const std::bad_alloc&) {}
}

// Each block is cut into pieces at record boundaries, the pieces parsed at once, one a thread,
// and joined in file order; the record a block leaves unfinished starts the next. The header
// is read in order by the head, `state`, a block of a mebibyte at a time; so are the file's
// first kHeadPieces pieces unless the file is known to be larger, and all that follows a piece
// that did not end between records, by that piece's parser. `step`: the bytes of a block of
// pieces.
void readInPieces(BlockSource& source, CsvReading& state, csv_parser* parser, char delimiter, Utf8Check& utf8, int workers,
                  std::size_t pieceBytes, std::size_t step, std::optional<std::uint64_t> fileBytes) {
    enum class Mode { Head, Pieces, InOrder };
    Mode mode = Mode::Head;
    // Pieces of a size the caller chose (tests) come after two, so that a small text is cut too.
    std::uint64_t headBytes = (state.options.pieceBytes == 0 ? kHeadPieces : 2) * pieceBytes;
    // A file known to be no small one takes the threads anyway: they start after its header.
    if (fileBytes && *fileBytes >= headBytes) headBytes = 0;
    CsvReading* inOrder = nullptr;
    csv_parser* inOrderParser = nullptr;
    std::unique_ptr<CsvPiece> continued;  // a piece that reads on to the file's end
    std::unique_ptr<PassPool> pool;
    std::uint64_t blockLine = 1;   // the line the block starts on
    std::uint64_t blockStart = 0;  // the file's bytes before the block
    bool reserved = !fileBytes || !state.options.group.empty();
    std::vector<std::unique_ptr<CsvPiece>> slots;  // a piece for each of a block's pieces
    const auto readOn = [&](std::string_view rest) {
        utf8.pass(rest);
        parseText(*inOrder, inOrderParser, rest);
        if (inOrder->thrown) std::rethrow_exception(inOrder->thrown);
    };
    while (!state.stopped) {
        const std::string_view bytes = source.bytes();
        if (mode == Mode::InOrder) {
            readOn(bytes);
        } else {
            // The head's block is one piece, unless the head may end in it.
            const bool headEndsHere = blockStart + source.at + bytes.size() > headBytes;
            const std::size_t wanted =
                mode == Mode::Head && !headEndsHere ? 1 : std::max<std::size_t>(1, (bytes.size() + pieceBytes - 1) / pieceBytes);
            if (!pool && wanted > 1) {
                pool = std::make_unique<PassPool>(workers, state.options.threadStarter);
                source.pool = pool.get();
            }
            const CsvPieces cut = cutCsvPieces(bytes, wanted, source.atEnd, pool.get());
            if (cut.count() == 0 && !source.atEnd) {
                // A record not ended yet: as much again of it, in a larger block once the block
                // is full, so that a record of any length is looked through a few times only.
                if (source.size == source.block.size()) source.block.resize(source.block.size() * 2);
                const std::size_t step = source.step;
                source.step = std::max(step, source.size);
                source.fill(source.size);
                source.step = step;
                continue;
            }
            const auto pieceText = [&](std::size_t p) { return bytes.substr(cut.cuts[p], cut.cuts[p + 1] - cut.cuts[p]); };
            std::size_t next = 0;
            if (mode == Mode::Head) {
                for (; next < cut.count() && !state.stopped; ++next) {
                    // Never between a CR and the blanks after it, which the head must read on.
                    if (!state.headerPending && blockStart + source.at + cut.cuts[next] >= headBytes &&
                        !(cut.cuts[next] > 0 && blanksAfterReturn(bytes, cut.cuts[next] - 1, cut.cuts[next])))
                        break;
                    utf8.pass(pieceText(next));
                    parseText(state, parser, pieceText(next));
                    if (state.thrown) std::rethrow_exception(state.thrown);
                }
                if (state.stopped) break;
                if (!betweenRecords(parser)) {
                    // A quote misled the cut: the head reads on to the end, from the pieces it
                    // has not read.
                    mode = Mode::InOrder;
                    inOrder = &state;
                    inOrderParser = parser;
                    readOn(bytes.substr(cut.cuts[next]));
                } else if (next < cut.count()) {
                    mode = Mode::Pieces;  // the rest of the block, and every block after it
                    // The pieces' lines counted on from the line the head reached, which knows a
                    // CR, blanks and an LF for the one line end they are (modulo 2^64, so that
                    // the sum for each piece comes out right).
                    blockLine = state.line - cut.linesBefore[next];
                }
            }
            if (mode == Mode::Pieces && next < cut.count()) {
                const std::size_t count = cut.count() - next;
                const bool lastBlock = source.atEnd && cut.cuts.back() == bytes.size();
                if (slots.size() < count) slots.resize(count);
                std::vector<std::unique_ptr<CsvPiece>>& pieces = slots;
                const std::uint64_t before = blockStart + source.at + cut.cuts[next];  // the file's bytes before the pieces
                std::vector<std::exception_ptr> thrown(count);
                // The one group of a reading without groups, where its points go, and the points
                // it holds before the block's.
                PointGroup* const into = state.options.group.empty() && pool ? state.collector.points().onlyColumns() : nullptr;
                const std::size_t held = into != nullptr ? into->x.size() : 0;
                const auto work = [&](std::size_t i) {
                    const std::size_t p = next + i;
                    try {
                        if (!pieces[i]) pieces[i] = std::make_unique<CsvPiece>(state, delimiter);
                        CsvPiece& piece = *pieces[i];
                        piece.restart(blockLine + cut.linesBefore[p]);
                        piece.utf8.pass(pieceText(p));
                        parseText(piece.state, piece.parser.get(), pieceText(p));
                        piece.clean = betweenRecords(piece.parser.get()) && !blanksAfterReturn(bytes, cut.cuts[p], cut.cuts[p + 1]);
                        if (lastBlock && p + 1 == cut.count()) parseEnd(piece.state, piece.parser.get());
                        thrown[i] = piece.state.thrown;
                    } catch (...) {
                        thrown[i] = std::current_exception();
                    }
                };
                if (pool && count > 1) {
                    // Meanwhile one thread maps the pages the block's points will take in the
                    // file's columns, as they are grown within the room made for them: so the
                    // copies after it find them mapped.
                    const double perByte =
                        static_cast<double>(state.reading.rows) / static_cast<double>(std::max<std::uint64_t>(before, 1));
                    const auto expected = static_cast<std::size_t>(perByte * static_cast<double>(bytes.size() - cut.cuts[next]) * 1.05);
                    const bool grow = into != nullptr && held > 0 && expected > 0;
                    pool->run(count + (grow ? 1 : 0), [&](std::size_t i) {
                        if (!grow) return work(i);
                        if (i > 0) return work(i - 1);
                        for (auto* column : pointColumns(*into)) {
                            if (!column->empty()) column->resize(std::min(held + expected, column->capacity()));
                        }
                    });
                } else {
                    for (std::size_t i = 0; i < count; ++i) work(i);
                }
                // Without groups the leading pieces that read well copy their points straight
                // into the file's columns, each to its place, all at once.
                std::size_t sound = 0;
                while (sound < count && !thrown[sound] && !pieces[sound]->reading.failure &&
                       (pieces[sound]->clean || (lastBlock && next + sound + 1 == cut.count()))) {
                    ++sound;
                }
                const std::size_t placed =
                    pool && sound > 1 && state.options.group.empty() ? placePoints(state, pieces, sound, *pool, held) : 0;
                // With groups the sound pieces' groups are joined at once: each group's place
                // found in order, the points copied on the threads. Every one of them comes
                // before any piece that failed or reads on, so the loop below meets them all.
                std::size_t joinedAtOnce = 0;
                if (pool && sound > 1 && !state.options.group.empty()) {
                    std::vector<PointCollector*> later(sound);
                    for (std::size_t i = 0; i < sound; ++i) later[i] = &pieces[i]->state.collector;
                    state.collector.join(later, [&](std::size_t n, const std::function<void(std::size_t)>& work) { pool->run(n, work); });
                    joinedAtOnce = sound;
                }
                if (into != nullptr && into->x.size() != held + placed) {
                    // Given back their size, the pages mapped for the points kept for the next.
                    for (auto* column : pointColumns(*into)) {
                        if (!column->empty()) column->resize(held + placed);
                    }
                }
                for (std::size_t i = 0; i < count && !state.stopped; ++i) {
                    if (thrown[i]) std::rethrow_exception(thrown[i]);
                    CsvPiece& piece = *pieces[i];
                    const bool lastOfFile = lastBlock && next + i + 1 == cut.count();
                    if (!piece.clean && !lastOfFile && !piece.reading.failure) {
                        // The pieces after it started off a record boundary: this one reads on.
                        continued = std::move(pieces[i]);
                        mode = Mode::InOrder;
                        inOrder = &continued->state;
                        inOrderParser = continued->parser.get();
                        readOn(bytes.substr(cut.cuts[next + i + 1]));
                        break;
                    }
                    join(state, utf8, piece, i < joinedAtOnce);
                }
                if (!reserved && state.reading.rows > 0) {
                    reserveForTheRest(state, blockStart + source.at + cut.cuts.back(), *fileBytes);
                    reserved = true;
                }
            }
            if (mode != Mode::InOrder && !state.stopped && !source.atEnd) {
                // The unfinished record to the block's start, the block filled after it.
                blockLine = mode == Mode::Head ? state.line : blockLine + cut.linesBefore.back();
                blockStart += cut.cuts.back() + source.at;
                const std::size_t kept = bytes.size() - cut.cuts.back();
                std::memmove(source.block.data(), bytes.data() + cut.cuts.back(), kept);
                source.at = 0;
                if (mode == Mode::Head && !state.headerPending && blockStart >= headBytes) mode = Mode::Pieces;
                if (mode == Mode::Pieces && source.step != step) {
                    // From here on the threads: blocks of pieces.
                    source.step = step;
                    if (source.block.size() < step) source.block.resize(step);
                }
                source.fill(kept);
                continue;
            }
        }
        if (source.atEnd || (inOrder != nullptr && inOrder->stopped)) break;
        source.at = 0;
        source.fill(0);
    }
    if (continued && !state.stopped) {
        parseEnd(continued->state, continued->parser.get());
        if (continued->state.thrown) std::rethrow_exception(continued->state.thrown);
        join(state, utf8, *continued);
    }
}

}  // namespace

namespace {

// A file's size, where it is known, tells how many threads it needs, and makes its points'
// room once.
FieldReading readFrom(BlockSource& source, const FieldOptions& options, std::optional<std::uint64_t> fileBytes) {
    FieldReading reading;
    if (auto refused = geographicUsage(options)) {
        reading.failure = std::move(refused);
        return reading;
    }
    CsvReading state(options, reading);
    state.checkRange = options.distances == Distances::Geodesic;
    const std::size_t pieceBytes = options.pieceBytes != 0 ? options.pieceBytes : kPieceBytes;
    // A code page is converted a block at a time, on this thread; so is every file where the
    // caller gave no threads, neither a number nor a starter.
    int workers =
        options.threads == 0 && options.threadStarter == nullptr ? 1 : std::max(1, workersFor(options.threads, options.threadStarter));
    if (options.encoding != TextEncoding::Utf8) workers = 1;
    if (fileBytes) workers = static_cast<int>(std::clamp<std::uint64_t>(*fileBytes / pieceBytes, 1, static_cast<std::uint64_t>(workers)));
    // A mebibyte at a time, the delimiter's; then, once the threads read, pieces for each.
    const std::size_t piecesABlock = std::max(kPiecesAThread * static_cast<std::size_t>(workers),
                                              options.pieceBytes == 0 && options.group.empty() ? kLeastPiecesABlock : 0);
    const std::size_t step = std::max(kBlockSize, piecesABlock * pieceBytes);
    // A file's block read in two stretches a thread: one that is late leaves the other to them.
    source.stretchBytes = std::max<std::size_t>(1, step / (2 * static_cast<std::size_t>(workers)));
    source.fill(0);
    source.step = kBlockSize;
    const std::vector<char>& block = source.block;
    if (source.size >= 3 && static_cast<unsigned char>(block[0]) == 0xEF && static_cast<unsigned char>(block[1]) == 0xBB &&
        static_cast<unsigned char>(block[2]) == 0xBF) {
        source.at = 3;
    }
    // The parser and the cells see UTF-8: a file in a code page is converted a block at a time.
    std::string converted;
    Utf8Check utf8;
    const auto text = [&]() -> std::string_view {
        if (options.encoding == TextEncoding::Utf8) {
            utf8.pass(source.bytes());
            return source.bytes();
        }
        converted.clear();
        appendUtf8(source.bytes(), options.encoding, converted);
        return converted;
    };
    // The delimiter from the first line within the first mebibyte, however large the block.
    std::string_view parsed;
    if (workers == 1) parsed = text();
    const std::string_view first = workers == 1 ? parsed : source.bytes().substr(0, kBlockSize - source.at);
    const char delimiter = options.delimiter ? *options.delimiter : delimiterOf(first);
    state.decimalComma = options.decimalComma ? *options.decimalComma : delimiter == ';';
    state.separator = state.decimalComma ? ',' : '.';
    state.headerPending = options.header;
    if (!options.header) state.resolveColumns();
    const auto parser = newParser(delimiter);

    if (workers == 1) {
        // Whole blocks go to the parser, one after the other.
        bool reserved = !fileBytes || !options.group.empty();
        for (std::uint64_t read = 0; !parsed.empty() && !state.stopped;) {
            parseText(state, parser.get(), parsed);
            if (state.thrown) std::rethrow_exception(state.thrown);
            read += source.size;
            if (!reserved && state.reading.rows > 0) {
                reserveForTheRest(state, read, *fileBytes);
                reserved = true;
            }
            source.at = 0;
            source.fill(0);
            parsed = text();
        }
    } else {
        readInPieces(source, state, parser.get(), delimiter, utf8, workers, pieceBytes, step, fileBytes);
    }
    reading.notUtf8 = !utf8.valid();
    parseEnd(state, parser.get());
    if (state.thrown) std::rethrow_exception(state.thrown);
    if (!state.stopped && state.headerPending) state.fail("il file è vuoto");
    if (reading.failure) return reading;
    state.collector.finish(reading, false);
    if (!reading.failure) {
        const auto axis = [&](int role) {
            const long c = state.column[static_cast<std::size_t>(role)];
            return c >= 0 && static_cast<std::size_t>(c) < state.header.size() ? geographicAxis(state.header[static_cast<std::size_t>(c)])
                                                                               : 0;
        };
        markGeographic(reading, options, axis(kX) == 1 && axis(kY) == 2, axis(kX), axis(kY));
        const auto name = [&](int role, const char* otherwise) {
            const long c = state.column[static_cast<std::size_t>(role)];
            return options.header && c >= 0 && static_cast<std::size_t>(c) < state.header.size() ? state.header[static_cast<std::size_t>(c)]
                                                                                                 : std::string(otherwise);
        };
        reading.xName = name(kX, "X");
        reading.yName = name(kY, "Y");
    }
    return reading;
}

}  // namespace

FieldReading readCsv(std::istream& in, const FieldOptions& options) {
    // The size as the caller knows it or the stream can tell it.
    std::optional<std::uint64_t> fileBytes;
    if (options.fileBytes != 0) {
        fileBytes = options.fileBytes;
    } else if (const auto here = in.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in); here != std::streampos(-1)) {
        const auto end = in.rdbuf()->pubseekoff(0, std::ios::end, std::ios::in);
        if (end != std::streampos(-1) && in.rdbuf()->pubseekpos(here, std::ios::in) == here && end >= here) {
            fileBytes = static_cast<std::uint64_t>(end - here);
        }
    }
    BlockSource source(in, kBlockSize);
    return readFrom(source, options, fileBytes);
}

FieldReading readCsv(CsvFileBytes& file, const FieldOptions& options) {
    BlockSource source(file, kBlockSize);
    return readFrom(source, options, options.fileBytes != 0 ? options.fileBytes : file.size());
}

}  // namespace centroide
