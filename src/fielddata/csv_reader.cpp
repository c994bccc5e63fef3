#include "fielddata/csv_reader.h"

#include <csv.h>

#include "base/escaping.h"

#include <array>
#include <bit>
#include <cmath>
#include <exception>
#include <memory>
#include <new>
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
    bool afterReturn = false;  // the last thing parsed was a CR line end

    bool headerPending = false;
    std::vector<std::string> header;
    std::array<long, kRoles> column{-1, -1, -1, -1, -1};  // 0-based, -1 unused
    std::size_t needed = 0;                               // cells a row must have
    /// For the first columns (a row's own cells bound what a table needs, an option's number
    /// does not), each one's roles as bits; the roles of the columns beyond come from `column`.
    std::vector<unsigned char> rolesAt;
    char separator = '.';                                 // the decimal point or comma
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
                badCell(index, text, found == CellProblem::OutOfRange ? "è fuori dall'intervallo dei numeri"
                                                                      : "non è un numero");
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
                    fail("riga " + std::to_string(line) + ", " + columnLabel(index) + ": il peso " + quotedText(text) +
                             " supera " + std::to_string(kMostCopies) + ", le volte che la griglia conta un punto",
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
            problem = "riga " + std::to_string(line) + ": manca la " + columnLabel(first) + " (la riga ha " +
                      std::to_string(field) + (field == 1 ? " cella)" : " celle)");
        }
        if (const int axis = !rowBad && checkRange ? outOfRangeAxis() : -1; axis >= 0) {
            rowBad = true;
            badLine = line;
            problem = "riga " + std::to_string(line) + ", " + columnLabel(static_cast<std::size_t>(column[static_cast<std::size_t>(axis)])) +
                      ": " + outOfGeographicRange(axis, numbers[static_cast<std::size_t>(axis)]) +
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
            fail("la colonna " + nameInUtf8(wanted) + " di " + kOptionNames[static_cast<std::size_t>(role)] + " non c'è: l'intestazione ha " +
                 std::to_string(header.size()) + " colonne (" + headerList() + ")");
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
                     "): indicare le colonne con --x e --y" + (options.dimensions == 3 ? " e --z" : "") +
                     ", per nome o per numero da 1");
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
constexpr std::array<char16_t, 32> kCp1252High{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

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

private:
    int pending_ = 0;
    bool valid_ = true;
};

}  // namespace

FieldReading readCsv(std::istream& in, const FieldOptions& options) {
    FieldReading reading;
    if (auto refused = geographicUsage(options)) {
        reading.failure = std::move(refused);
        return reading;
    }
    CsvReading state(options, reading);
    state.checkRange = options.distances == Distances::Geodesic;
    std::vector<char> block(kBlockSize);
    const auto fill = [&](std::size_t from) {
        return from + static_cast<std::size_t>(in.rdbuf()->sgetn(block.data() + from, static_cast<std::streamsize>(block.size() - from)));
    };
    std::size_t size = fill(0);
    std::size_t at = 0;
    if (size >= 3 && static_cast<unsigned char>(block[0]) == 0xEF && static_cast<unsigned char>(block[1]) == 0xBB &&
        static_cast<unsigned char>(block[2]) == 0xBF) {
        at = 3;
    }
    // The parser and the cells see UTF-8: a file in a code page is converted a block at a time.
    std::string converted;
    Utf8Check utf8;
    const auto text = [&]() -> std::string_view {
        const std::string_view bytes(block.data() + at, size - at);
        if (options.encoding == TextEncoding::Utf8) {
            utf8.pass(bytes);
            return bytes;
        }
        converted.clear();
        appendUtf8(bytes, options.encoding, converted);
        return converted;
    };
    std::string_view parsed = text();
    const char delimiter = options.delimiter ? *options.delimiter : delimiterOf(parsed);
    state.decimalComma = options.decimalComma ? *options.decimalComma : delimiter == ';';
    state.separator = state.decimalComma ? ',' : '.';
    state.headerPending = options.header;
    if (!options.header) state.resolveColumns();

    std::unique_ptr<csv_parser, ParserDeleter> parser(new csv_parser);
    // Its only failure is memory, which is error 14 wherever it runs out.
    if (csv_init(parser.get(), CSV_STRICT | CSV_STRICT_FINI | CSV_REPALL_NL) != 0) throw std::bad_alloc();
    csv_set_delim(parser.get(), static_cast<unsigned char>(delimiter));
    // Blanks and tabs around unquoted cells are trimmed (libcsv's own test, which never takes
    // the delimiter for a blank).

    // Whole blocks go to the parser; every unquoted line end comes back as a row end of its own
    // (CSV_REPALL_NL), so the lines are counted as they pass.
    while (!parsed.empty() && !state.stopped) {
        const std::size_t length = parsed.size();
        if (csv_parse(parser.get(), parsed.data(), length, onCell, onRowEnd, &state) != length && !state.stopped) {
            state.fail("riga " + std::to_string(state.line) +
                       ": virgolette fuori posto (un campo tra virgolette finisce con le virgolette, "
                       "seguite dal delimitatore o dalla fine della riga; le virgolette dentro il campo vanno doppie)");
        }
        if (state.thrown) std::rethrow_exception(state.thrown);
        at = 0;
        size = fill(0);
        parsed = text();
    }
    reading.notUtf8 = !utf8.valid();
    if (!state.stopped && csv_fini(parser.get(), onCell, onRowEnd, &state) != 0 && !state.stopped) {
        state.fail("riga " + std::to_string(state.line) + ": virgolette aperte e mai chiuse");
    }
    if (state.thrown) std::rethrow_exception(state.thrown);
    if (!state.stopped && state.headerPending) state.fail("il file è vuoto");
    if (reading.failure) return reading;
    state.collector.finish(reading, false);
    if (!reading.failure) {
        const auto axis = [&](int role) {
            const long c = state.column[static_cast<std::size_t>(role)];
            return c >= 0 && static_cast<std::size_t>(c) < state.header.size() ? geographicAxis(state.header[static_cast<std::size_t>(c)]) : 0;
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

}  // namespace centroide
