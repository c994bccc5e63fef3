#include "fielddata/field_reading.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <new>
#include <system_error>

#include <fast_float/fast_float.h>

#include "base/escaping.h"
#include "base/number_format.h"

namespace centroide {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The powers of ten that a double holds exactly (5^22 < 2^53).
constexpr std::array<double, 23> kExactPowers{1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Any other cell of at most 19 digits with a point (`separator`) and an exponent, whose digits
// as a whole number m <= 2^53 and whose scale 10^s has |s| <= 22: then m and 10^|s| are exact
// doubles and one multiplication or division rounds m * 10^s correctly (Clinger's fast path),
// to the very double from_chars gives. False for every other cell, which from_chars then
// reads; so neither this nor quickNumber accepts a cell from_chars would refuse, nor reads one
// as another number.
bool loopDecimal(std::string_view cell, char separator, double& value) {
    const char* at = cell.data();
    const char* const end = at + cell.size();
    const bool negative = at != end && *at == '-';
    if (negative) ++at;
    std::uint64_t digits = 0;
    const char* const whole = at;
    while (at != end && static_cast<unsigned char>(*at - '0') < 10) digits = digits * 10 + static_cast<unsigned>(*at++ - '0');
    const long wholeDigits = at - whole;
    if (wholeDigits == 0) return false;
    long fractionDigits = 0;
    if (at != end && *at == separator) {
        const char* const fraction = ++at;
        while (at != end && static_cast<unsigned char>(*at - '0') < 10) digits = digits * 10 + static_cast<unsigned>(*at++ - '0');
        fractionDigits = at - fraction;
        if (fractionDigits == 0) return false;
    }
    // Beyond 19 digits the sum above may have wrapped; it is not used then.
    if (wholeDigits + fractionDigits > 19 || digits > (std::uint64_t{1} << 53)) return false;
    long scale = -fractionDigits;
    if (at != end && (*at == 'e' || *at == 'E')) {
        ++at;
        const bool below = at != end && *at == '-';
        if (at != end && (*at == '-' || *at == '+')) ++at;
        const char* const exponent = at;
        long e = 0;
        while (at != end && at - exponent < 4 && static_cast<unsigned char>(*at - '0') < 10) e = e * 10 + (*at++ - '0');
        if (at == exponent) return false;
        scale += below ? -e : e;
    }
    if (at != end || scale < -22 || scale > 22) return false;
    const double m = static_cast<double>(digits);
    const double magnitude =
        scale < 0 ? m / kExactPowers[static_cast<std::size_t>(-scale)] : m * kExactPowers[static_cast<std::size_t>(scale)];
    value = negative ? -magnitude : magnitude;
    return true;
}

}  // namespace

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string quotedText(std::string_view text) {
    // Characters are counted as the escaping sees them (a byte of no character is one of its
    // own), so that the cut never splits one.
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (characters++ == kQuotedCharacters) return nameInUtf8(text.substr(0, at)) + "\u2026";
        const std::size_t length = utf8CharacterAt(text, at).length;
        at += length == 0 ? 1 : length;
    }
    return nameInUtf8(text);
}

int geographicAxis(std::string_view name) {
    for (const char* longitude : {"lon", "lng", "long", "longitude", "longitudine"}) {
        if (sameName(name, longitude)) return 1;
    }
    for (const char* latitude : {"lat", "latitude", "latitudine"}) {
        if (sameName(name, latitude)) return 2;
    }
    return 0;
}

std::optional<GeographicColumns> geographicColumns(const std::vector<std::string>& header) {
    const std::string* found[3] = {nullptr, nullptr, nullptr};
    int seen[3] = {0, 0, 0};
    for (const std::string& name : header) {
        if (sameName(name, "x") || sameName(name, "y")) return std::nullopt;
        const int axis = geographicAxis(name);
        if (axis == 0) continue;
        found[axis] = &name;
        ++seen[axis];
    }
    if (seen[1] != 1 || seen[2] != 1) return std::nullopt;
    return GeographicColumns{*found[1], *found[2]};
}

namespace {

// Kept out of parseCell, so that a coordinate is read without saving the registers these need.
[[gnu::noinline]] void setPointText(std::string_view cell, bool decimalComma, std::string& pointText) {
    pointText.assign(cell);
    if (decimalComma) std::replace(pointText.begin(), pointText.end(), ',', '.');
}

[[gnu::noinline]] CellProblem parseOtherCell(std::string_view cell, bool decimalComma, double& value, std::string* pointText) {
    if (cell.empty()) return CellProblem::Empty;
    if (loopDecimal(cell, decimalComma ? ',' : '.', value)) {
        if (pointText != nullptr) setPointText(cell, decimalComma, *pointText);
        return CellProblem::None;
    }
    // With a decimal comma the cell is copied so that from_chars reads a point: on the stack,
    // or for a cell longer than any coordinate, on the heap, read all the same.
    char buffer[64];
    std::string longCell;
    if (decimalComma) {
        char* to = buffer;
        if (cell.size() > sizeof buffer) {
            longCell.resize(cell.size());
            to = longCell.data();
        }
        for (std::size_t i = 0; i < cell.size(); ++i) {
            // With a decimal comma a point can only be a thousands separator: 1.234,5 is not read.
            if (cell[i] == '.') return CellProblem::NotANumber;
            to[i] = cell[i] == ',' ? '.' : cell[i];
        }
        cell = std::string_view(to, cell.size());
    }
    const char* first = cell.data();
    const char* const last = first + cell.size();
    if (*first == '+' && cell.size() > 1 && (first[1] == '.' || (first[1] >= '0' && first[1] <= '9'))) ++first;
    // from_chars also takes "inf" and "nan", which no program writes as a coordinate.
    if (!((*first >= '0' && *first <= '9') || *first == '.' || *first == '-')) return CellProblem::NotANumber;
    const auto [end, failure] = fast_float::from_chars(first, last, value, fast_float::chars_format::general);
    if (failure != std::errc{} || end != last) return CellProblem::NotANumber;
    // Beyond the doubles fast_float gives an infinity, below them a zero: out of range, as a
    // number too large or too small for a double is, where its digits are not all zeros.
    if (!std::isfinite(value)) return CellProblem::OutOfRange;
    if (value == 0) {
        const char* const exponent = std::find_if(first, last, [](char c) { return c == 'e' || c == 'E'; });
        if (std::find_if(first, exponent, [](char c) { return c >= '1' && c <= '9'; }) != exponent) return CellProblem::OutOfRange;
    }
    if (pointText != nullptr) pointText->assign(cell);
    return CellProblem::None;
}

}  // namespace

CellProblem parseCell(std::string_view cell, bool decimalComma, double& value, std::string* pointText) {
    if (!quickNumber(cell, decimalComma ? ',' : '.', value)) return parseOtherCell(cell, decimalComma, value, pointText);
    if (pointText != nullptr) setPointText(cell, decimalComma, *pointText);
    return CellProblem::None;
}

bool singleOfText(std::string_view text, SingleReal& single) {
    single = static_cast<SingleReal>(numericValue(text));
    return std::isfinite(single);
}

void markGeographic(FieldReading& reading, const FieldOptions& options, bool named, int xAxis, int yAxis) {
    reading.geographic = reading.looksGeographic = false;
    bool anyPoint = false;
    for (std::size_t group = 0; group < reading.points.size() && !anyPoint; ++group) anyPoint = reading.points.pointCount(group) > 0;
    const auto within = [&](int axis, int named) {
        return named == 0 || reading.points.allWithin(axis, named == 1 ? kLongitudeLimit : kLatitudeLimit);
    };
    if (options.dimensions == 2 && options.distances != Distances::Planar) {
        // Under --geo every row was held to the ranges as it was read.
        reading.geographic = options.distances == Distances::Geodesic || (named && anyPoint && within(0, 1) && within(1, 2));
    }
    reading.points.setGeographic(reading.geographic);
    if (reading.geographic) {
        if (options.forGrid && !reading.failure) {
            reading.failure = FieldFailure{
                "le coordinate sono longitudine e latitudine (distanze geodetiche WGS84), e la griglia di --step avrebbe "
                "passi in gradi, che non sono distanze: non si cerca; con --planar le coordinate si leggono nel piano, "
                "con la griglia",
                true};
        }
        return;
    }
    if (xAxis == 0 && yAxis == 0) return;
    reading.looksGeographic = anyPoint && within(0, xAxis) && within(1, yAxis);
}

std::optional<FieldFailure> geographicUsage(const FieldOptions& options) {
    if (options.distances != Distances::Geodesic) return std::nullopt;
    if (options.dimensions == 3) {
        return FieldFailure{"--geo legge longitudine e latitudine, due coordinate: non va con --tri", true};
    }
    if (options.forGrid) {
        return FieldFailure{
            "con --geo le coordinate sono longitudine e latitudine, e la griglia di --step avrebbe passi in gradi, "
            "che non sono distanze: non si cerca; con --planar le coordinate si leggono nel piano, con la griglia",
            true};
    }
    return std::nullopt;
}

std::string outOfGeographicRange(int axis, double value) {
    char text[40];
    // The shortest decimal that reads back, without an exponent where it has few digits.
    char* const end =
        std::to_chars(text, text + sizeof text, value, std::fabs(value) < 1e15 ? std::chars_format::fixed : std::chars_format::general).ptr;
    return std::string(axis == 0 ? "la longitudine " : "la latitudine ") + std::string(text, static_cast<std::size_t>(end - text)) +
           (axis == 0 ? " è fuori dall'intervallo da -180 a 180" : " è fuori dall'intervallo da -90 a 90");
}

std::string skippedNote(const FieldReading& reading, bool features) {
    const bool one = reading.skipped == 1;
    std::string note = std::to_string(reading.skipped) +
                       (features ? (one ? " elemento saltato" : " elementi saltati") : (one ? " riga saltata" : " righe saltate")) +
                       " per valori non validi (" +
                       (features ? "features["
                        : one    ? "riga "
                                 : "righe ");
    for (std::size_t i = 0; i < reading.skippedLines.size(); ++i) {
        if (i > 0) note += features ? "], [" : ", ";
        note += std::to_string(reading.skippedLines[i]);
    }
    if (features) note += "]";
    if (reading.skipped > reading.skippedLines.size()) note += ", ...";
    return note + ")";
}

std::vector<std::string> fieldNotes(const FieldReading& reading, bool features) {
    std::vector<std::string> notes;
    if (reading.skipped > 0) notes.push_back(skippedNote(reading, features));
    if (reading.zeroWeights > 0) {
        notes.push_back(reading.zeroWeights == 1 ? std::string("1 punto di peso zero lasciato fuori")
                                                 : std::to_string(reading.zeroWeights) + " punti di peso zero lasciati fuori");
    }
    if (reading.textWeights > 0) {
        notes.push_back(reading.textWeights == 1 ? std::string("1 peso scritto come testo letto come numero")
                                                 : std::to_string(reading.textWeights) + " pesi scritti come testo letti come numeri");
    }
    if (reading.notUtf8) {
        notes.push_back(
            "il file non è in UTF-8: i suoi testi sono scritti con \\xHH per i byte che non lo sono; "
            "un CSV di Excel o di un altro programma di Windows si legge con --input csv --encoding cp1252 "
            "(oppure --encoding latin1)");
    }
    if (reading.looksGeographic) {
        notes.push_back(
            "le coordinate sembrano longitudine e latitudine: le distanze sono calcolate nel piano, "
            "quindi proiettare prima i dati (per esempio in UTM)");
    }
    return notes;
}

GroupedPoints::GroupedPoints(int dimensions, bool weighted, bool singles)
    : dimensions_(dimensions), weighted_(weighted), singles_(singles) {}

namespace {

std::uint64_t load64(const char* at) {
    std::uint64_t v = 0;
    std::memcpy(&v, at, 8);
    return v;
}

std::uint64_t load32(const char* at) {
    std::uint32_t v = 0;
    std::memcpy(&v, at, 4);
    return v;
}

// The high and low halves of the 128-bit product, mixed.
std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// A group's name and kind, eight bytes at a time: names are mostly short, and each row of a file
// of groups is looked up by one. The words of the name are each mixed with the state by a wide
// multiplication; the last, shorter word is read as overlapping loads, the length and the kind
// mixed in first.
std::uint32_t nameHash(std::string_view name, char kind) {
    constexpr std::uint64_t kOdd1 = 0x9E3779B97F4A7C15, kOdd2 = 0xBF58476D1CE4E5B9, kOdd3 = 0x94D049BB133111EB;
    const char* at = name.data();
    std::size_t left = name.size();
    std::uint64_t state = kOdd1 ^ ((left << 8 | static_cast<unsigned char>(kind)) * kOdd3);
    for (; left > 8; left -= 8, at += 8) state = mix(load64(at) ^ kOdd2, state ^ kOdd3);
    std::uint64_t last = 0;
    if (name.size() >= 8) {
        last = load64(name.data() + name.size() - 8);
    } else if (left >= 4) {
        last = load32(at) << 32 | load32(at + left - 4);
    } else if (left > 0) {
        const auto byte = [](char c) { return static_cast<std::uint64_t>(static_cast<unsigned char>(c)); };
        last = byte(at[0]) << 16 | byte(at[left / 2]) << 8 | byte(at[left - 1]);
    }
    state = mix(last ^ kOdd2, state ^ kOdd1);
    return static_cast<std::uint32_t>(state ^ (state >> 32));
}

// The table is at most half full: a name not there is told by a probe or two.
constexpr std::size_t kFirstSlots = 16;

// How far ahead of the pair it works on a loop over a join's pairs asks for memory.
constexpr std::size_t kAhead = 8;

void prefetch(const void* at) { __builtin_prefetch(at); }

}  // namespace

std::string_view GroupedPoints::key(std::size_t group) const {
    const std::size_t end = group + 1 < nameAt_.size() ? nameAt_[group + 1] : names_.size();
    return std::string_view(names_).substr(nameAt_[group], end - nameAt_[group]);
}

std::string_view GroupedPoints::name(std::size_t group) const { return key(group).substr(1); }

std::size_t GroupedPoints::pointCount(std::size_t group) const {
    const Group& g = groups_[group];
    return g.own != 0 ? owned_[g.own - 1].x.size() : g.shared;
}

// The first bytes of a kind and name as a slot keeps them: up to seven whole, their count in the
// top byte, so that a short name is told in the slot alone; of a longer one the first seven and
// 0xFF, the rest compared in the text of the names.
std::uint64_t GroupedPoints::shortKey(std::string_view name, char kind) {
    std::array<char, 8> bytes{kind};
    const std::size_t length = name.size() + 1;
    if (!name.empty()) std::memcpy(bytes.data() + 1, name.data(), std::min<std::size_t>(name.size(), 6));
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data(), 8);
    word &= (std::uint64_t{1} << 56) - 1;
    return word | std::uint64_t{length <= 7 ? length : 0xFF} << 56;
}

std::uint32_t GroupedPoints::find(std::string_view name, char kind, std::uint32_t hash) const {
    if (table_.empty()) return kNone;
    const std::uint64_t word = shortKey(name, kind);
    const std::size_t mask = table_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = table_[at];
        if (slot.group == 0) return kNone;
        if (slot.hash != hash || slot.word != word) continue;
        if (word >> 56 != 0xFF || key(slot.group - 1).substr(1) == name) return slot.group - 1;
    }
}

void GroupedPoints::placeInTable(const Slot& slot) {
    const std::size_t mask = table_.size() - 1;
    std::size_t at = slot.hash & mask;
    while (table_[at].group != 0) at = (at + 1) & mask;
    table_[at] = slot;
}

std::size_t GroupedPoints::groupOfName(std::string_view name, char kind, std::uint32_t hash) {
    if (const std::uint32_t found = find(name, kind, hash); found != kNone) return found;
    // More groups than an index of 32 bits counts would take hundreds of gigabytes.
    if (groups_.size() >= kMoved) throw std::bad_alloc();
    const auto group = static_cast<std::uint32_t>(groups_.size());
    if (2 * (groups_.size() + 1) > table_.size()) {
        // Twice the slots, each group placed again by what its slot keeps.
        std::vector<Slot> old(std::max(kFirstSlots, 2 * table_.size()));
        old.swap(table_);
        for (const Slot& slot : old) {
            if (slot.group != 0) placeInTable(slot);
        }
    }
    nameAt_.push_back(names_.size());
    names_ += kind;
    names_ += name;
    groups_.push_back(Group{hash});
    placeInTable(Slot{hash, group + 1, shortKey(name, kind)});
    return group;
}

std::size_t GroupedPoints::groupOf(std::string_view name, GroupKind kind) {
    return groupOfName(name, static_cast<char>(kind), nameHash(name, static_cast<char>(kind)));
}

std::size_t GroupedPoints::onlyGroup() {
    if (groups_.empty()) {
        owned_.push_back(spareColumns());
        nameAt_.push_back(names_.size());
        names_ += kUngrouped;
        groups_.push_back(Group{0, kNone, kNone, 0, 1});
    }
    return 0;
}

void GroupedPoints::addShared(Group& g, const double* coordinates, const SingleReal* singles, double weight) {
    if (next_.size() >= kMoved) throw std::bad_alloc();
    const auto at = static_cast<std::uint32_t>(next_.size());
    push(shared_, coordinates, singles, weight);
    next_.push_back(kNone);
    if (g.shared == 0) g.first = at;
    else next_[g.last] = at;
    g.last = at;
    if (++g.shared == kOwnColumns) ownColumns(g);
}

// A group's links only ever lead further on in the shared columns (a row's point, a join's
// stretch and a settled group are each placed after all that are there), so a group that spans
// no more places than it has points lies in one stretch: each column copied at once, as every
// group is once settled. Otherwise point by point, the next link's load not waiting on a
// comparison that the links' random lengths would mispredict.
void GroupedPoints::gather(const Group& g, PointGroup& to) const {
    const std::size_t start = to.x.size();
    resizeColumns(to, start + g.shared);
    if (g.shared > 0 && g.last - g.first + 1 == g.shared) {
        const auto copyAll = [&](const auto& source, auto& target) {
            if (!source.empty()) std::copy_n(source.data() + g.first, g.shared, target.data() + start);
        };
        copyAll(shared_.x, to.x), copyAll(shared_.y, to.y), copyAll(shared_.z, to.z), copyAll(shared_.weight, to.weight);
        copyAll(shared_.xs, to.xs), copyAll(shared_.ys, to.ys), copyAll(shared_.zs, to.zs);
        return;
    }
    std::size_t into = start;
    for (std::uint32_t at = g.first; at != kNone; at = next_[at], ++into) {
        to.x[into] = shared_.x[at];
        to.y[into] = shared_.y[at];
        if (dimensions_ == 3) to.z[into] = shared_.z[at];
        if (weighted_) to.weight[into] = shared_.weight[at];
        if (singles_) {
            to.xs[into] = shared_.xs[at];
            to.ys[into] = shared_.ys[at];
            if (dimensions_ == 3) to.zs[into] = shared_.zs[at];
        }
    }
}

// The group's points leave the shared columns for its own, marked as moved there; once the
// moved are more than half the shared columns, these are closed up.
void GroupedPoints::ownColumns(Group& g, bool closeUp) {
    PointGroup columns = spareColumns();
    gather(g, columns);
    for (std::uint32_t at = g.first; at != kNone;) {
        const std::uint32_t next = next_[at];
        next_[at] = kMoved;
        at = next;
    }
    moved_ += g.shared;
    g.first = g.last = kNone;
    g.shared = 0;
    owned_.push_back(std::move(columns));
    g.own = static_cast<std::uint32_t>(owned_.size());
    if (closeUp && moved_ > next_.size() / 2) compact();
}

void GroupedPoints::compact() {
    std::vector<std::uint32_t> to(next_.size(), kNone);
    std::uint32_t kept = 0;
    for (std::size_t at = 0; at < next_.size(); ++at) {
        if (next_[at] != kMoved) to[at] = kept++;
    }
    // Every point moves down or stays, and its link points further on: what a later point
    // reads has not been written over yet.
    const auto closeUp = [&](auto& column) {
        if (column.empty()) return;
        for (std::size_t at = 0; at < next_.size(); ++at) {
            if (next_[at] != kMoved) column[to[at]] = column[at];
        }
        column.resize(kept);
    };
    closeUp(shared_.x), closeUp(shared_.y), closeUp(shared_.z), closeUp(shared_.weight);
    closeUp(shared_.xs), closeUp(shared_.ys), closeUp(shared_.zs);
    for (std::size_t at = 0; at < next_.size(); ++at) {
        if (next_[at] != kMoved) next_[to[at]] = next_[at] == kNone ? kNone : to[next_[at]];
    }
    next_.resize(kept);
    moved_ = 0;
    for (Group& g : groups_) {
        if (g.shared == 0) continue;
        g.first = to[g.first];
        g.last = to[g.last];
    }
}

// Following a group's links is a cache miss a point: the groups are followed many at once, so
// that their misses are on their way together, each link replaced by its point's new place.
// Then each column is copied to those places, and the links and the groups told where their
// points now are. A join's lists of pairs are let go first: the next join makes them again.
void GroupedPoints::settle() {
    const std::size_t kept = next_.size() - moved_;
    if (kept == 0) return;
    std::vector<std::uint32_t>().swap(joinTo_);
    std::vector<std::uint64_t>().swap(joinAt_);
    std::vector<double> doubles;
    std::vector<SingleReal> singles;
    try {
        doubles.resize(kept);
        if (singles_) singles.resize(kept);
    } catch (const std::bad_alloc&) {
        return;  // the points are as right as they were, only slower to take
    }
    constexpr std::size_t kWalks = 16;
    struct Walk {
        std::uint32_t at = kNone;  // the next point to place
        std::uint32_t to = 0;      // its new place
    };
    std::array<Walk, kWalks> walks{};
    std::size_t group = 0, start = 0, active = 0;
    const auto nextWalk = [&](Walk& walk) {
        while (group < groups_.size() && groups_[group].shared == 0) ++group;
        if (group == groups_.size()) return false;
        Group& g = groups_[group++];
        walk = Walk{g.first, static_cast<std::uint32_t>(start)};
        g.first = static_cast<std::uint32_t>(start);
        g.last = static_cast<std::uint32_t>(start + g.shared - 1);
        start += g.shared;
        return true;
    };
    for (Walk& walk : walks) active += nextWalk(walk) ? 1 : 0;
    while (active > 0) {
        for (Walk& walk : walks) {
            if (walk.at == kNone) continue;
            const std::uint32_t next = next_[walk.at];
            next_[walk.at] = walk.to++;
            walk.at = next;
            if (next != kNone) {
                prefetch(&next_[next]);
            } else if (!nextWalk(walk)) {
                --active;
            }
        }
    }
    // A moved point keeps its mark, and is left out.
    const auto arrange = [&](auto& column, auto& buffer) {
        if (column.empty()) return;
        for (std::size_t at = 0; at < next_.size(); ++at) {
            if (next_[at] != kMoved) buffer[next_[at]] = column[at];
        }
        std::copy(buffer.begin(), buffer.end(), column.begin());
        column.resize(kept);
    };
    arrange(shared_.x, doubles), arrange(shared_.y, doubles), arrange(shared_.z, doubles), arrange(shared_.weight, doubles);
    arrange(shared_.xs, singles), arrange(shared_.ys, singles), arrange(shared_.zs, singles);
    next_.resize(kept);
    for (std::size_t at = 0; at < kept; ++at) next_[at] = static_cast<std::uint32_t>(at + 1);
    for (const Group& g : groups_) {
        if (g.shared != 0) next_[g.last] = kNone;
    }
    moved_ = 0;
}

PointGroup& GroupedPoints::take(std::size_t group, PointGroup& scratch) {
    const Group& g = groups_[group];
    if (g.own != 0) {
        scratch = std::move(owned_[g.own - 1]);
        owned_[g.own - 1] = PointGroup{};
    } else {
        for (auto* column : {&scratch.x, &scratch.y, &scratch.z, &scratch.weight}) column->clear();
        for (auto* column : {&scratch.xs, &scratch.ys, &scratch.zs}) column->clear();
        gather(g, scratch);
    }
    scratch.name = name(group);
    scratch.geographic = geographic_;
    return scratch;
}

void GroupedPoints::resizeColumns(PointGroup& columns, std::size_t points) const {
    columns.x.resize(points);
    columns.y.resize(points);
    if (dimensions_ == 3) columns.z.resize(points);
    if (weighted_) columns.weight.resize(points);
    if (singles_) {
        columns.xs.resize(points);
        columns.ys.resize(points);
        if (dimensions_ == 3) columns.zs.resize(points);
    }
}

void GroupedPoints::append(const GroupedPoints& other) {
    const GroupedPoints* const pieces[] = {&other};
    append(pieces, RunAtOnce{});
}

// At once, each piece's groups looked up here. In order, the groups not found made (or found,
// made by an earlier piece), where they first appear, and each group's new points counted. Then
// the stretch of columns each group's new points go to: a group that reaches kOwnColumns with
// them takes columns of its own now, sized for them all; the others a stretch of the shared
// columns, linked after the group's last point. In order, each piece's place in its groups'
// stretches. At once, the points of every piece copied to their places.
void GroupedPoints::append(std::span<const GroupedPoints* const> pieces, const RunAtOnce& atOnce) {
    const std::size_t count = pieces.size();
    std::vector<std::size_t> firstOf(count + 1, 0);  // the first of each piece's groups among all
    for (std::size_t i = 0; i < count; ++i) firstOf[i + 1] = firstOf[i] + pieces[i]->groups_.size();
    const auto eachPiece = [&](const std::function<void(std::size_t)>& work) {
        if (atOnce && count > 1) {
            atOnce(count, work);
        } else {
            for (std::size_t i = 0; i < count; ++i) work(i);
        }
    };
    const std::size_t pairs = firstOf[count];  // a piece's group and the group here it joins
    joinTo_.resize(pairs);
    joinAt_.resize(pairs);
    eachPiece([&](std::size_t i) {
        const GroupedPoints& piece = *pieces[i];
        const std::size_t groups = piece.groups_.size();
        for (std::size_t j = 0; j < groups; ++j) {
            if (j + kAhead < groups && !table_.empty()) prefetch(&table_[piece.groups_[j + kAhead].hash & (table_.size() - 1)]);
            const std::string_view k = piece.key(j);
            joinTo_[firstOf[i] + j] = k[0] == kUngrouped ? kNone : find(k.substr(1), k[0], piece.groups_[j].hash);
            joinAt_[firstOf[i] + j] = piece.pointCount(j);  // until the last pass makes it the place of the first
        }
    });

    // The loops in order go through the groups here at random: each asks for the memory of a
    // pair a few ahead, so that many of the cache's misses are on their way at once.
    const auto groupAhead = [&](std::size_t p) {
        const std::uint32_t to = p < pairs ? joinTo_[p] : kNone;
        return to < groups_.size() ? to : kNone;
    };
    std::vector<std::uint32_t> touched;  // the groups here that get points, in the order first given them
    for (std::size_t i = 0, p = 0; i < count; ++i) {
        const GroupedPoints& piece = *pieces[i];
        for (std::size_t j = 0; j < piece.groups_.size(); ++j, ++p) {
            if (const std::uint32_t ahead = groupAhead(p + kAhead); ahead != kNone && ahead < pending_.size()) prefetch(&pending_[ahead]);
            std::uint32_t& to = joinTo_[p];
            if (to == kNone) {
                const std::string_view k = piece.key(j);
                to = static_cast<std::uint32_t>(k[0] == kUngrouped ? onlyGroup() : groupOfName(k.substr(1), k[0], piece.groups_[j].hash));
            }
            if (pending_.size() <= to) pending_.resize(groups_.size(), 0);
            if (const std::uint64_t points = joinAt_[p]; points > 0) {
                if (pending_[to] == 0) touched.push_back(to);
                pending_[to] += points;
            }
        }
    }

    // Each group's new points in one stretch of its columns, linked after its last point: in the
    // shared columns a group's points lie together, the pieces' of a join after one another.
    const std::size_t base = next_.size();
    std::size_t sharedAt = base;
    for (std::size_t t = 0; t < touched.size(); ++t) {
        if (t + kAhead < touched.size()) prefetch(&groups_[touched[t + kAhead]]);
        const std::uint32_t to = touched[t];
        Group& g = groups_[to];
        const std::uint64_t points = pending_[to];
        if (g.own == 0 && g.shared + points < kOwnColumns) {
            if (sharedAt + points > kMoved) throw std::bad_alloc();
            const auto at = static_cast<std::uint32_t>(sharedAt);
            if (g.shared == 0) g.first = at;
            else next_[g.last] = at;
            g.last = static_cast<std::uint32_t>(at + points - 1);
            g.shared += static_cast<std::uint32_t>(points);
            pending_[to] = at;  // from here on, where the next piece's points go
            sharedAt += points;
            continue;
        }
        if (g.own == 0) ownColumns(g, false);
        PointGroup& columns = owned_[g.own - 1];
        const std::size_t start = columns.x.size();
        resizeColumns(columns, start + points);
        pending_[to] = start;
    }
    resizeColumns(shared_, sharedAt);
    next_.resize(sharedAt, kNone);

    for (std::size_t p = 0; p < pairs; ++p) {
        if (const std::uint32_t ahead = groupAhead(p + kAhead); ahead != kNone) prefetch(&pending_[ahead]);
        const std::uint64_t points = joinAt_[p];
        if (points == 0) continue;
        const std::uint32_t to = joinTo_[p];
        joinAt_[p] = pending_[to];
        pending_[to] += points;
    }
    for (std::size_t t = 0; t < touched.size(); ++t) {
        if (t + kAhead < touched.size()) prefetch(&pending_[touched[t + kAhead]]);
        pending_[touched[t]] = 0;
    }

    eachPiece([&](std::size_t i) {
        const GroupedPoints& piece = *pieces[i];
        for (std::size_t j = 0; j < piece.groups_.size(); ++j) {
            const Group& from = piece.groups_[j];
            if (piece.pointCount(j) == 0) continue;
            const Group& g = groups_[joinTo_[firstOf[i] + j]];
            PointGroup& into = g.own != 0 ? owned_[g.own - 1] : shared_;
            std::size_t at = joinAt_[firstOf[i] + j];
            const auto copy = [&](const PointGroup& source, std::size_t k) {
                into.x[at] = source.x[k];
                into.y[at] = source.y[k];
                if (dimensions_ == 3) into.z[at] = source.z[k];
                if (weighted_) into.weight[at] = source.weight[k];
                if (singles_) {
                    into.xs[at] = source.xs[k];
                    into.ys[at] = source.ys[k];
                    if (dimensions_ == 3) into.zs[at] = source.zs[k];
                }
            };
            if (from.own != 0) {
                const PointGroup& columns = piece.owned_[from.own - 1];
                const auto place = [&](const auto& source, auto& target) {
                    if (!source.empty()) std::copy(source.begin(), source.end(), target.begin() + static_cast<std::ptrdiff_t>(at));
                };
                place(columns.x, into.x), place(columns.y, into.y), place(columns.z, into.z), place(columns.weight, into.weight);
                place(columns.xs, into.xs), place(columns.ys, into.ys), place(columns.zs, into.zs);
                continue;  // kOwnColumns points or more: here too the group's own columns take them
            }
            // The links within the group's stretch; its last point stays the group's last.
            for (std::uint32_t k = from.first; k != kNone; k = piece.next_[k], ++at) {
                copy(piece.shared_, k);
                if (g.own == 0 && at != g.last) next_[at] = static_cast<std::uint32_t>(at + 1);
            }
        }
    });
    if (moved_ > next_.size() / 2) compact();
}

namespace {

void emptyColumns(PointGroup& columns) {
    for (auto* column : {&columns.x, &columns.y, &columns.z, &columns.weight}) column->clear();
    for (auto* column : {&columns.xs, &columns.ys, &columns.zs}) column->clear();
}

}  // namespace

PointGroup GroupedPoints::spareColumns() {
    if (spare_.empty()) return {};
    PointGroup columns = std::move(spare_.back());
    spare_.pop_back();
    return columns;
}

void GroupedPoints::clear() {
    for (PointGroup& columns : owned_) {
        emptyColumns(columns);
        spare_.push_back(std::move(columns));
    }
    owned_.clear();
    emptyColumns(shared_);
    groups_.clear();
    names_.clear();
    nameAt_.clear();
    std::fill(table_.begin(), table_.end(), Slot{});
    pending_.clear();
    next_.clear();
    moved_ = 0;
}

void GroupedPoints::reserve(std::size_t points) {
    if (groups_.size() != 1 || names_[0] != kUngrouped) return;
    PointGroup& columns = owned_[groups_[0].own - 1];
    columns.x.reserve(points);
    columns.y.reserve(points);
    if (dimensions_ == 3) columns.z.reserve(points);
    if (weighted_) columns.weight.reserve(points);
    if (singles_) {
        columns.xs.reserve(points);
        columns.ys.reserve(points);
        if (dimensions_ == 3) columns.zs.reserve(points);
    }
}

PointSet GroupedPoints::pointSet() const {
    PointSet set;
    set.dimensions = dimensions_;
    for (std::size_t group = 0; group < groups_.size(); ++group) {
        const Group& g = groups_[group];
        PointGroup& to = set.groups.emplace_back();
        if (g.own != 0) to = owned_[g.own - 1];
        else gather(g, to);
        to.name = name(group);
        to.geographic = geographic_;
    }
    return set;
}

bool GroupedPoints::allWithin(int axis, double limit) const {
    const auto within = [&](const PointGroup& columns) {
        for (const double v : axis == 0 ? columns.x : columns.y) {
            if (!(std::fabs(v) <= limit)) return false;
        }
        return true;
    };
    // A moved shared point holds the value its own columns hold: looking at it too changes nothing.
    if (!within(shared_)) return false;
    for (const PointGroup& columns : owned_) {
        if (!within(columns)) return false;
    }
    return true;
}

PointCollector::PointCollector(const FieldOptions& options)
    : options_(options), set_(options.dimensions, !options.weight.empty(), options.forGrid) {}

void PointCollector::join(std::span<PointCollector* const> later, const RunAtOnce& atOnce) {
    std::vector<const GroupedPoints*> pieces;
    pieces.reserve(later.size());
    for (const PointCollector* piece : later) pieces.push_back(&piece->set_);
    set_.append(pieces, atOnce);
    for (PointCollector* piece : later) {
        zeroWeights_ += piece->zeroWeights_;
        piece->zeroWeights_ = 0;
    }
}

void PointCollector::finish(FieldReading& reading, bool features) {
    reading.zeroWeights = zeroWeights_;
    bool anyPoint = false;
    for (std::size_t group = 0; group < set_.size() && !anyPoint; ++group) anyPoint = set_.pointCount(group) > 0;
    // With groups every group that appears is kept, one of zero weights only too (it is
    // reported as failing); without them the file's points are its one group.
    const bool failed = options_.group.empty() ? !anyPoint : set_.size() == 0;
    if (failed && !reading.failure) {
        // Rows skipped for bad values are the likely reason: they are said with it.
        std::string message = zeroWeights_ > 0 ? "tutti i pesi sono zero" : "nessun punto nel file";
        if (reading.skipped > 0) message += ": " + skippedNote(reading, features);
        reading.failure = FieldFailure{std::move(message)};
    }
    set_.settle();
    reading.points = std::move(set_);
}

}  // namespace centroide
