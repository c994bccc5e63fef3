#pragma once
// What the field-file readers share: the options that pick the columns or properties, what a
// reading found (the point set, the rows it skipped, the failure that stopped it), and the
// collector that files the points into their groups as the rows stream by.

#include <array>
#include <bit>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/thread_starter.h"
#include "compute/point_set.h"
#include "compute/points.h"

namespace centroide {

/// The character set of a CSV file's bytes. Spreadsheets save a plain CSV in the system's code
/// page, on an Italian Windows Windows-1252; every text is read and written in UTF-8.
enum class TextEncoding : char { Utf8, Cp1252, Latin1 };

/// How the distances between a field file's points are measured. Auto: on the Earth where the
/// reading finds longitude and latitude (GeoJSON, unless an old-style "crs" member names a
/// projected system; a CSV whose X and Y columns are named as longitude and latitude and whose
/// every value lies within them), else in the plane. Geodesic (--geo): X is the longitude and
/// Y the latitude of every file, a value beyond them an error naming its row. Planar
/// (--planar): in the plane, as the coordinates are, with the hint to project longitude and
/// latitude. Three coordinates are always planar.
enum class Distances : char { Auto, Geodesic, Planar };

struct FieldOptions {
    /// 3 when a Z column (or a third position element) is read.
    int dimensions = 2;
    /// CSV: the delimiter; none: found from the first line.
    std::optional<char> delimiter;
    /// CSV: a decimal comma; none: only with the semicolon.
    std::optional<bool> decimalComma;
    /// CSV: what the bytes are; other than UTF-8, converted to it before they are parsed.
    TextEncoding encoding = TextEncoding::Utf8;
    /// CSV: the first line names the columns.
    bool header = true;
    /// A column (CSV: a name, letter case ignored, or a 1-based number) or a property
    /// (GeoJSON). Empty: x and y by name (by number 1 and 2 without a header), z "z" in three
    /// dimensions; no weight and no group.
    std::string x, y, z, weight, group;
    /// Rows (features) with a bad cell (value) are skipped and counted instead of failing.
    bool skipInvalid = false;
    /// Also store the singles the point-file reader gives the same decimal texts, and demand
    /// whole weights: the grid search repeats each point as many times as its weight.
    bool forGrid = false;
    /// The command line's default is Auto; a reading made in code measures in the plane unless
    /// it asks.
    Distances distances = Distances::Planar;
    /// CSV and GeoJSON: the threads that parse a file's pieces at once (fewer for a small file). 0: as many
    /// as `threadStarter` says the process has processors, and without a starter this thread
    /// alone; 1: this thread alone.
    int threads = 0;
    /// Starts the reading threads; none: std::thread.
    ThreadStarter* threadStarter = nullptr;
    /// CSV and GeoJSON: the bytes of a piece; 0: the reader's own (and a small CSV file read in
    /// order by one thread, so that it takes the memory it did). Tests make it a few
    /// bytes, so that a file of a few lines is cut into many pieces after its first two.
    std::size_t pieceBytes = 0;
    /// CSV and GeoJSON: the file's size where the caller knows it (0: as the stream can tell, or unknown).
    std::uint64_t fileBytes = 0;
    /// The bytes come from a stream (a pipe): GeoJSON is then read as they arrive, never held
    /// whole, however long the stream.
    bool stream = false;
};

/// Why a file could not be read. `usage`: the file is fine, the options asked for what it
/// cannot give (fractional weights for the grid).
struct FieldFailure {
    std::string message;
    bool usage = false;
};

/// How a group's value is told from another's: a GeoJSON property groups a number by its value
/// and a text by its characters, and never a number with a text; a CSV cell is a text.
enum class GroupKind : char { Text = 't', Number = 'n' };

/// Runs work(0), ..., work(count - 1), each once, on any threads, and returns when all are
/// done (a PassPool's run); `work` does not throw.
using RunAtOnce = std::function<void(std::size_t count, const std::function<void(std::size_t)>& work)>;

/// The points of a reading, each in its group, the groups in the order they first appear.
/// Many groups must not cost a set of columns each: a group keeps none of its own until it has
/// kOwnColumns points. Until then its points lie in columns that all such groups share, each
/// linked to the next of its group; then they move into columns of their own, which take the
/// rest. The groups are found by their names in a table of open addressing over one text of
/// all the names, which a row's lookup allocates nothing for. So a group costs well under 200
/// bytes beyond its points (a million one-point groups about 85 each, their link in the shared
/// columns among them), and one of its own columns some 250, under 2 % of its points.
class GroupedPoints {
public:
    static constexpr std::uint32_t kOwnColumns = 1024;

    GroupedPoints() = default;
    GroupedPoints(int dimensions, bool weighted, bool singles);

    int dimensions() const { return dimensions_; }
    std::size_t size() const { return groups_.size(); }
    /// Empty for the one group of a reading without groups.
    std::string_view name(std::size_t group) const;
    std::size_t pointCount(std::size_t group) const;

    /// The group of this value and kind, made when it first appears.
    std::size_t groupOf(std::string_view name, GroupKind kind);
    /// The one group of a reading without groups, whose points go straight into its own columns.
    std::size_t onlyGroup();
    /// One point of `dimensions` coordinates, their singles when the reading keeps them, and
    /// its weight when it has weights.
    void add(std::size_t group, const double* coordinates, const SingleReal* singles, double weight) {
        Group& g = groups_[group];
        if (g.own != 0) {
            push(owned_[g.own - 1], coordinates, singles, weight);
        } else {
            addShared(g, coordinates, singles, weight);
        }
    }

    /// The points of `group` as the engine reads them, in the order read, and its name. A group
    /// of columns of its own hands them over (it is empty after); the points of the others are
    /// copied into `scratch`, which keeps its memory from one group to the next.
    PointGroup& take(std::size_t group, PointGroup& scratch);
    /// The points of `other`, read after these, copied group by group: a group of both keeps
    /// these points first, a group new here comes after these groups, in `other`'s order.
    void append(const GroupedPoints& other);
    /// The points of `pieces`, read after these and one after the other, joined as many
    /// append(piece) in their order would join them: the same groups in the same order, the
    /// same points in each. The groups are settled in order (each piece's found in this table
    /// at once, with the hashes the pieces keep), then every piece's points are copied straight
    /// into their places, all pieces at once; `atOnce` runs the pieces' work (empty: this thread
    /// alone). The pieces are only read: each keeps its memory until it is emptied, on the
    /// thread that filled it.
    void append(std::span<const GroupedPoints* const> pieces, const RunAtOnce& atOnce);
    /// The columns of the one group of a reading without groups; none before it has one,
    /// unless `make`.
    PointGroup* onlyColumns(bool make = false) {
        if (groups_.empty() && make) onlyGroup();
        return groups_.size() == 1 && names_[0] == kUngrouped ? &owned_[groups_[0].own - 1] : nullptr;
    }
    /// The shared columns laid out again group by group, in the groups' order, each group's
    /// points in their order: a group's points, scattered over the columns by the rows and the
    /// joins, are then one stretch, and taking the groups in order reads the columns once from
    /// start to end. For a while it takes a column more (8 bytes a shared point, 12 with the
    /// singles), after it lets go of the last join's lists; where that cannot be had the points
    /// stay as they are.
    void settle();
    /// No group and no point, the memory of the columns kept for the next points.
    void clear();
    /// Room for this many points in the one group of a reading without groups, made once the
    /// file's size says about how many it has: memory not yet written is only promised, and
    /// the columns need not move as they grow.
    void reserve(std::size_t points);
    /// Every group as a point set, copied (tests, fuzzers, benchmarks).
    PointSet pointSet() const;
    /// Every coordinate of the axis (0: X, 1: Y) lies within [-limit, limit].
    bool allWithin(int axis, double limit) const;
    /// The points are longitude and latitude: every group taken says so to the engine.
    void setGeographic(bool geographic) { geographic_ = geographic; }
    bool geographic() const { return geographic_; }

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    static constexpr std::uint32_t kMoved = 0xFFFFFFFE;  // a shared point that moved to its group's own columns
    static constexpr char kUngrouped = 0;                // the kind of the one group of a reading without groups

    struct Group {
        std::uint32_t hash = 0;                     // of its kind and name, as the table places it
        std::uint32_t first = kNone, last = kNone;  // its points in the shared columns, linked in order
        std::uint32_t shared = 0;
        std::uint32_t own = 0;  // 1 + the index of its columns in owned_; 0: none
    };

    void push(PointGroup& to, const double* coordinates, const SingleReal* singles, double weight) {
        to.x.push_back(coordinates[0]);
        to.y.push_back(coordinates[1]);
        if (dimensions_ == 3) to.z.push_back(coordinates[2]);
        if (weighted_) to.weight.push_back(weight);
        if (singles_) {
            to.xs.push_back(singles[0]);
            to.ys.push_back(singles[1]);
            if (dimensions_ == 3) to.zs.push_back(singles[2]);
        }
    }
    std::string_view key(std::size_t group) const;  // the kind, then the name
    std::uint32_t find(std::string_view name, char kind, std::uint32_t hash) const;
    std::size_t groupOfName(std::string_view name, char kind, std::uint32_t hash);
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t group = 0;  // 1 + its index; 0: an empty slot
        std::uint64_t word = 0;   // shortKey of its name
    };
    static std::uint64_t shortKey(std::string_view name, char kind);
    void placeInTable(const Slot& slot);
    void addShared(Group& g, const double* coordinates, const SingleReal* singles, double weight);
    PointGroup spareColumns();
    void gather(const Group& g, PointGroup& to) const;
    void ownColumns(Group& g, bool closeUp = true);
    void resizeColumns(PointGroup& columns, std::size_t points) const;
    void compact();

    int dimensions_ = 2;
    bool weighted_ = false, singles_ = false, geographic_ = false;
    std::vector<Group> groups_;
    std::string names_;                   // each group's kind and name, one after the other, in the groups' order
    std::vector<std::uint64_t> nameAt_;   // where each group's starts in names_
    std::vector<Slot> table_;             // at most half full
    std::vector<std::uint32_t> joinTo_;   // a join's: for each group of each piece, the group here
    std::vector<std::uint64_t> joinAt_;   // and where its points go in that group's columns
    std::vector<std::uint64_t> pending_;  // a join's: for each group here, the points it gets
    std::vector<PointGroup> owned_;
    std::vector<PointGroup> spare_;  // emptied columns, their memory kept
    PointGroup shared_;
    std::vector<std::uint32_t> next_;  // for each shared point, the next of its group (kNone at its end)
    std::size_t moved_ = 0;            // shared points marked kMoved
};

/// How many skipped rows are named by their line in the note.
inline constexpr std::size_t kSkippedLinesNamed = 5;

struct FieldReading {
    GroupedPoints points;
    std::uint64_t rows = 0;  // data rows (features) read, skipped ones included
    std::uint64_t skipped = 0;
    std::vector<std::uint64_t> skippedLines;  // the first few (CSV lines, GeoJSON feature indices)
    std::uint64_t zeroWeights = 0;            // points left out for a weight of zero
    /// GeoJSON weights written as texts of numbers ("35"), as some programs export them: read as
    /// those numbers, and counted for a note, since a text weight may also hide a typing error.
    std::uint64_t textWeights = 0;
    /// Read as UTF-8, the file holds bytes that are no UTF-8: most likely a spreadsheet's code page.
    bool notUtf8 = false;
    /// What X and Y were read from, as the picture names its axes: a CSV header's names (its
    /// cells' texts, not yet escaped), else "X" and "Y".
    std::string xName = "X", yName = "Y";
    /// The points are longitude (X) and latitude (Y) in degrees on WGS84, every value within
    /// +-180 and +-90: the engine measures geodesic distances (the groups say so too).
    bool geographic = false;
    /// The coordinates look like longitude and latitude but are read in the plane (--planar, or
    /// three of them): the hint to project them.
    bool looksGeographic = false;
    std::optional<FieldFailure> failure;
};

/// The notes a reading leaves for the standard error: the rows skipped, the zero weights, the
/// hint on longitude and latitude. `features`: the numbers are GeoJSON feature indices.
std::vector<std::string> fieldNotes(const FieldReading& reading, bool features);
/// The note on the rows (features) skipped, how many and the first few.
std::string skippedNote(const FieldReading& reading, bool features);

/// A cell as a number a program writes: optional sign, digits with an optional decimal point
/// (a decimal comma when asked), optional exponent; correctly rounded to double, finite. The
/// singles' text (the decimal point in place of the comma) goes to `pointText` when given.
enum class CellProblem { None, Empty, NotANumber, OutOfRange };
CellProblem parseCell(std::string_view cell, bool decimalComma, double& value, std::string* pointText);

/// The cells most files are made of, read in the readers' inner loop: true and the value
/// parseCell gives (without `pointText`), or false, and parseCell decides. `separator`: the
/// decimal point or comma.
inline bool quickNumber(std::string_view cell, char separator, double& value);

/// The single the point-file reader stores for this decimal text; false beyond the single range.
bool singleOfText(std::string_view text, SingleReal& single);

/// A text of the file (a cell, a column name, a property's value) as a message quotes it: whole
/// up to kQuotedCharacters characters, else its first ones and "…", so that a cell of hundreds
/// of megabytes is not copied into every message that names it; escaped as every output
/// escapes a text from outside (nameInUtf8), so that a message is text whatever the file holds.
inline constexpr std::size_t kQuotedCharacters = 40;
std::string quotedText(std::string_view text);

/// A column named like longitude (1) or latitude (2), in English or Italian, letter case
/// ignored; 0 otherwise.
int geographicAxis(std::string_view name);

/// The header's one column named like a longitude and its one named like a latitude, where it
/// names no X and no Y: what a file of longitude and latitude means without --x and --y. None
/// where either is missing or named twice, so that a guess never picks one of two.
struct GeographicColumns {
    std::string longitude, latitude;
};
std::optional<GeographicColumns> geographicColumns(const std::vector<std::string>& header);

/// Decides what the reading's points are, once they are read: geographic when `options` say
/// so, or under Auto when `named` (the file names its X as longitude and its Y as latitude:
/// GeoJSON, or a CSV's columns) and every coordinate lies within +-180 and +-90; else
/// `looksGeographic` for the hint when X or Y is named like longitude or latitude (`xAxis`,
/// `yAxis` as geographicAxis gives them) and every such coordinate lies within its range.
/// A geographic reading for the grid (--step) fails: the grid's steps would be degrees.
void markGeographic(FieldReading& reading, const FieldOptions& options, bool named, int xAxis, int yAxis);

/// Why the options cannot read longitude and latitude (--geo with three coordinates or with
/// --step, the grid), as a usage failure; none when they can.
std::optional<FieldFailure> geographicUsage(const FieldOptions& options);

/// The range a coordinate of a geographic reading must lie in: 180 for X (the longitude), 90
/// for Y (the latitude); and the message for a value beyond it, after the row's place.
inline constexpr double kLongitudeLimit = 180, kLatitudeLimit = 90;
std::string outOfGeographicRange(int axis, double value);

/// Letter case ignored, ASCII only.
bool sameName(std::string_view a, std::string_view b);

/// Files the points of a reading into their groups, in order of first appearance.
class PointCollector {
public:
    explicit PointCollector(const FieldOptions& options);

    /// The group of this value, made when it first appears (the one group without grouping),
    /// whatever the weights of its points: a group of zero weights only is there all the same.
    std::size_t groupOf(std::string_view name, GroupKind kind) {
        return options_.group.empty() ? set_.onlyGroup() : set_.groupOf(name, kind);
    }
    /// One point of `dimensions` coordinates (and their singles when the grid needs them),
    /// its weight when the reading has weights (> 0: a zero weight is counted, not added).
    void add(std::size_t group, const double* coordinates, const SingleReal* singles, double weight) {
        set_.add(group, coordinates, singles, weight);
    }
    void countZeroWeight() { ++zeroWeights_; }
    GroupedPoints& points() { return set_; }
    /// See GroupedPoints::reserve.
    void reserve(std::size_t points) { set_.reserve(points); }
    /// What `later` collected from the rows after these, as if these had gone on. It keeps
    /// its points until it is emptied (GroupedPoints::clear), on the thread that filled it:
    /// memory goes back where it came from.
    void join(PointCollector& later) {
        set_.append(later.set_);
        zeroWeights_ += later.zeroWeights_;
        later.zeroWeights_ = 0;
    }
    /// What each of `later` collected, one after the other from the rows after these, as if
    /// join(piece) had been called for each in order: the points copied on `atOnce`'s threads
    /// (GroupedPoints::append of many pieces). Each keeps its points until it is emptied.
    void join(std::span<PointCollector* const> later, const RunAtOnce& atOnce);

    /// The collected set, its shared columns settled (GroupedPoints::settle); a failure when
    /// there is no point at all, or without groups when every weight is zero (`features`: the
    /// reading is GeoJSON's, whose skipped rows are features).
    void finish(FieldReading& reading, bool features);

private:
    const FieldOptions& options_;
    GroupedPoints set_;
    std::uint64_t zeroWeights_ = 0;
};

namespace quick_number {

inline constexpr std::uint64_t kEveryByte = 0x0101010101010101;
inline constexpr std::array<std::uint64_t, 9> kWholePowers{1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
inline constexpr std::array<double, 9> kPowers{1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};

/// The digit values of eight bytes of text (the first in the lowest byte), and in each byte that
/// is no digit a flag (0x80): exact up to the first byte that is no digit, and from there on
/// flagged all the same when that is the lowest, since a borrow or a carry only moves upwards.
inline std::uint64_t digitValues(std::uint64_t bytes, std::uint64_t& flags) {
    const std::uint64_t values = bytes - 0x30 * kEveryByte;
    flags = ((values + 0x76 * kEveryByte) | values) & 0x80 * kEveryByte;  // a byte's value above 9, or below 0
    return values;
}

/// The number eight digit values make (0 to 9 a byte, the first, most significant, lowest).
inline std::uint64_t eightDigits(std::uint64_t values) {
    values = (values * (10 * 256 + 1)) >> 8;                                                // pairs
    values = ((values & 0x00FF00FF00FF00FF) * (100 * 65536 + 1)) >> 16;                     // fours
    return ((values & 0x0000FFFF0000FFFF) * (10000 * (std::uint64_t{1} << 32) + 1)) >> 32;  // eight
}

}  // namespace quick_number

// Two shapes, each a subset of what from_chars reads, and read to the same double:
// - a coordinate as programs write it: an optional minus, 1 to 7 whole digits, the separator
//   and 1 to 8 more, 8 to 16 bytes after the minus. The first and the last eight bytes hold
//   every digit and are read without a loop. Its at most 15 digits make a whole number
//   m < 2^53; m and 10^f (f <= 8 digits after the separator) are exact doubles, so the one
//   division m / 10^f is correctly rounded (Clinger's fast path; SSE rounds it once, to double);
// - a whole number of 1 to 7 digits with an optional minus (weights, counts): exact.
inline bool quickNumber(std::string_view cell, char separator, double& value) {
    static_assert(FLT_EVAL_METHOD == 0, "the one division must round to double, not to x87 extended");
    static_assert(std::endian::native == std::endian::little, "the eight bytes are read with the first lowest");
    using namespace quick_number;
    const char* at = cell.data();
    const char* const end = at + cell.size();
    const bool negative = at != end && *at == '-';
    at += negative ? 1 : 0;
    const long length = end - at;
    if (length < 8) {
        if (length == 0) return false;
        std::uint64_t whole = 0;
        for (; at != end; ++at) {
            const auto digit = static_cast<unsigned char>(*at - '0');
            if (digit > 9) return false;
            whole = whole * 10 + digit;
        }
        value = negative ? -static_cast<double>(whole) : static_cast<double>(whole);
        return true;
    }
    std::uint64_t first = 0, last = 0;
    std::memcpy(&first, at, 8);
    std::memcpy(&last, end - 8, 8);
    std::uint64_t flags = 0;
    const std::uint64_t wholeDigits = digitValues(first, flags);
    const int whole = std::countr_zero(flags) / 8;  // 8 when all eight are digits
    const long fraction = length - whole - 1;
    if (whole == 0 || whole == 8 || at[whole] != separator || fraction < 1 || fraction > 8) return false;
    // The bytes before the fraction become zeros, leading ones.
    const std::uint64_t before = (std::uint64_t{1} << (8 * (8 - fraction))) - 1;
    const std::uint64_t fractionDigits = digitValues((last & ~before) | (0x30 * kEveryByte & before), flags);
    if (flags != 0) return false;
    // Shifted up, the bytes from the separator on are gone and those before the digits are zeros.
    const std::uint64_t wholeValue = eightDigits(wholeDigits << (8 * (8 - whole)));
    const auto digits = static_cast<double>(
        static_cast<std::int64_t>(wholeValue * kWholePowers[static_cast<std::size_t>(fraction)] + eightDigits(fractionDigits)));
    const double magnitude = digits / kPowers[static_cast<std::size_t>(fraction)];
    value = negative ? -magnitude : magnitude;
    return true;
}

}  // namespace centroide
