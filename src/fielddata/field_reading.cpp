#include "fielddata/field_reading.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <system_error>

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
    const double magnitude = scale < 0 ? m / kExactPowers[static_cast<std::size_t>(-scale)] : m * kExactPowers[static_cast<std::size_t>(scale)];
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
    for (const char* longitude : {"lon", "lng", "long", "longitude"}) {
        if (sameName(name, longitude)) return 1;
    }
    for (const char* latitude : {"lat", "latitude"}) {
        if (sameName(name, latitude)) return 2;
    }
    return 0;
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
    const auto [end, failure] = std::from_chars(first, last, value, std::chars_format::general);
    if (failure == std::errc::result_out_of_range && end == last) return CellProblem::OutOfRange;
    if (failure != std::errc{} || end != last || !std::isfinite(value)) return CellProblem::NotANumber;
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

void markGeographic(FieldReading& reading, int xAxis, int yAxis) {
    reading.looksGeographic = false;
    if (xAxis == 0 && yAxis == 0) return;
    const auto within = [](const std::vector<double>& values, int axis) {
        if (axis == 0) return true;
        const double limit = axis == 1 ? 180.0 : 90.0;
        for (const double v : values) {
            if (!(std::fabs(v) <= limit)) return false;
        }
        return true;
    };
    for (const PointGroup& group : reading.points.groups) {
        if (!within(group.x, xAxis) || !within(group.y, yAxis)) return;
    }
    reading.looksGeographic = !reading.points.groups.empty();
}

std::string skippedNote(const FieldReading& reading, bool features) {
    const bool one = reading.skipped == 1;
    std::string note = std::to_string(reading.skipped) +
                       (features ? (one ? " elemento saltato" : " elementi saltati") : (one ? " riga saltata" : " righe saltate")) +
                       " per valori non validi (" + (features ? "features[" : one ? "riga " : "righe ");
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
    if (reading.looksGeographic) {
        notes.push_back(
            "le coordinate sembrano longitudine e latitudine: le distanze sono calcolate nel piano, "
            "quindi proiettare prima i dati (per esempio in UTM)");
    }
    return notes;
}

PointCollector::PointCollector(const FieldOptions& options) : options_(options), weighted_(!options.weight.empty()) {
    set_.dimensions = options.dimensions;
}

std::size_t PointCollector::groupOf(std::string_view name) {
    // Without grouping every point goes into the one group, without a look-up.
    if (options_.group.empty()) {
        if (set_.groups.empty()) set_.groups.emplace_back();
        return 0;
    }
    const auto [at, added] = groups_.try_emplace(std::string(name), set_.groups.size());
    if (added) {
        set_.groups.emplace_back();
        set_.groups.back().name = name;
    }
    return at->second;
}

void PointCollector::finish(FieldReading& reading, bool features) {
    reading.zeroWeights = zeroWeights_;
    // A group can appear with zero weights only; it holds no point and is no group.
    std::vector<PointGroup> kept;
    kept.reserve(set_.groups.size());
    for (PointGroup& group : set_.groups) {
        if (!group.x.empty()) kept.push_back(std::move(group));
    }
    set_.groups = std::move(kept);
    if (set_.groups.empty() && !reading.failure) {
        // Rows skipped for bad values are the likely reason: they are said with it.
        std::string message = zeroWeights_ > 0 ? "tutti i pesi sono zero" : "nessun punto nel file";
        if (reading.skipped > 0) message += ": " + skippedNote(reading, features);
        reading.failure = FieldFailure{std::move(message)};
    }
    reading.points = std::move(set_);
}

}  // namespace centroide
