/*
 * Checks a caller's columns and runs the engine on them, for one median or for a full analysis by
 * group. Both entry points, median and analyse, go through checkedCount before the columns are
 * indexed. analyse then splits the points with pointSetOf and records an engine failure in the
 * group concerned, while median takes all points as one set and throws. Bad input ends either call
 * with an Error from refuse.
 */
#include "centroide/centroide.h"

#include <charconv>
#include <cmath>
#include <new>
#include <unordered_map>

#include "base/error_messages.h"
#include "base/program_error.h"
#include "compute/engine.h"
#include "library/conversion.h"

namespace centroide::lib {

namespace {

// to_chars without a format writes the shortest text that reads back as the same double, with a
// point whatever the locale. That takes at most 24 characters, so the buffer suffices and the
// error code is not looked at.
std::string decimal(double value) {
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

[[noreturn]] void refuse(const std::string& message) { throw Error(0, 0, message); }

}  // namespace

// An empty z, weight or group column counts as not given, but y is required. With 3 values in x
// and y, no z and 2 weights, the message lists x 3, y 3, peso 2.
void checkLengths(const Points& points) {
    const std::size_t n = points.x.size();
    const struct {
        const char* name;
        std::size_t size;
        bool given;
    } columns[] = {{"x", points.x.size(), true},
                   {"y", points.y.size(), true},
                   {"z", points.z.size(), !points.z.empty()},
                   {"peso", points.weight.size(), !points.weight.empty()},
                   {"gruppo", points.group.size(), !points.group.empty()}};
    bool same = true;
    for (const auto& c : columns) same = same && (!c.given || c.size == n);
    if (!same) {
        std::string message = "le colonne hanno lunghezze diverse:";
        bool first = true;
        for (const auto& c : columns) {
            if (!c.given) continue;
            message += std::string(first ? " " : ", ") + c.name + " " + std::to_string(c.size);
            first = false;
        }
        refuse(message);
    }
}

// Lengths come first because the loop indexes the given columns by x's count. Points are then
// taken in order, coordinates before weight, so the first fault found is the one reported. An
// empty set passes.
void checkColumns(const Points& points, bool forGrid) {
    checkLengths(points);
    const std::size_t n = points.x.size();
    const auto named = [](const char* name, std::size_t i) { return std::string(name) + "[" + std::to_string(i) + "]: "; };
    if (points.geographic && !points.z.empty()) refuse("le coordinate geografiche sono longitudine e latitudine, due coordinate: niente z");
    if (points.geographic && forGrid) {
        refuse("con coordinate geografiche la griglia avrebbe passi in gradi, che non sono distanze: non si cerca");
    }
    const std::span<const double> coordinates[] = {points.x, points.y, points.z};
    const char* const names[] = {"x", "y", "z"};
    for (std::size_t i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) {
            if (coordinates[k].empty()) continue;
            const double v = coordinates[k][i];
            if (!std::isfinite(v)) refuse(named(names[k], i) + "il valore " + decimal(v) + " non è un numero");
            // The limits are inclusive: a longitude of 180 passes and 180.5 does not, while 95 is
            // a valid longitude but not a valid latitude.
            if (points.geographic && k < 2 && !(std::fabs(v) <= (k == 0 ? 180 : 90))) {
                refuse(named(names[k], i) + (k == 0 ? "la longitudine " : "la latitudine ") + decimal(v) +
                       (k == 0 ? " è fuori dall'intervallo da -180 a 180" : " è fuori dall'intervallo da -90 a 90"));
            }
            // A finite double can still overflow when narrowed. pointSetOf makes this same
            // conversion for the grid, so the value is refused before it gets there.
            if (forGrid && !std::isfinite(static_cast<SingleReal>(v))) {
                refuse(named(names[k], i) + "il valore " + decimal(v) + " è fuori dall'intervallo della precisione singola (la griglia)");
            }
        }
        if (points.weight.empty()) continue;
        const double w = points.weight[i];
        if (!std::isfinite(w)) refuse(named("peso", i) + "il valore " + decimal(w) + " non è un numero");
        if (w < 0) refuse(named("peso", i) + "il valore " + decimal(w) + " è un peso negativo");
        // 3 equals its floor and passes, 0 passes too, and 2.5 is refused.
        if (forGrid && w != std::floor(w)) {
            refuse(named("peso", i) + "il peso " + decimal(w) +
                   " non è intero; con un passo ogni punto conta tante volte quanto il suo peso, e i pesi devono essere numeri interi");
        }
        if (forGrid && w > static_cast<double>(kMostCopies)) {
            refuse(named("peso", i) + "il peso " + decimal(w) + " supera " + std::to_string(kMostCopies) +
                   ", le volte che la griglia conta un punto");
        }
    }
}

namespace {

// checkColumns accepts an empty set, so the callers that need at least one point have it refused
// here.
std::size_t checkedCount(const Points& points, bool forGrid) {
    checkColumns(points, forGrid);
    if (points.x.empty()) refuse("nessun punto");
    return points.x.size();
}

/// The points in their groups as a reader hands them to the engine: in the order read, a point
/// of weight 0 left out (its group still there), the singles kept for the grid.
PointSet pointSetOf(const Points& points, bool forGrid, std::vector<std::int64_t>& ids) {
    PointSet set;
    set.dimensions = points.z.empty() ? 2 : 3;
    // Maps a group's id to its place in set.groups. The map has no order of its own; the groups
    // and ids grow together in order of first appearance, so ids 7, 3, 7 give ids {7, 3} and
    // places 0, 1, 0.
    std::unordered_map<std::int64_t, std::size_t> index;
    const std::size_t n = points.x.size();
    bool anyPoint = false;
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t g = 0;
        if (!points.group.empty()) {
            const auto [at, added] = index.try_emplace(points.group[i], set.groups.size());
            if (added) {
                set.groups.emplace_back();
                ids.push_back(points.group[i]);
            }
            g = at->second;
        } else if (set.groups.empty()) {
            // Without a group column all points share one group with id 0, made at the first
            // point.
            set.groups.emplace_back();
            ids.push_back(0);
        }
        // This must follow the creation of the group: one whose weights are all 0 then remains
        // with no points, and analyse can report it under its id.
        if (!points.weight.empty() && points.weight[i] == 0) continue;
        anyPoint = true;
        PointGroup& to = set.groups[g];
        to.geographic = points.geographic;
        to.x.push_back(points.x[i]);
        to.y.push_back(points.y[i]);
        if (set.dimensions == 3) to.z.push_back(points.z[i]);
        if (!points.weight.empty()) to.weight.push_back(points.weight[i]);
        if (forGrid) {
            to.xs.push_back(static_cast<SingleReal>(points.x[i]));
            to.ys.push_back(static_cast<SingleReal>(points.y[i]));
            if (set.dimensions == 3) to.zs.push_back(static_cast<SingleReal>(points.z[i]));
        }
    }
    // With a group column this is not an error of the whole call, since analyse fails each empty
    // group by itself.
    if (!anyPoint && points.group.empty()) refuse("tutti i pesi sono zero");
    return set;
}

// The comparison is between floats, so the literals need their f suffix: 0.1 as a double differs
// from 0.1f. A refused step is printed with the digits of its double value, 0.2f as
// 0.20000000298023224.
void checkStep(const Options& options) {
    if (!options.step) return;
    const float s = *options.step;
    if (s != 0.1f && s != 0.01f && s != 0.001f) {
        refuse("passo non ammesso: " + decimal(s) + " (valori ammessi: 0.1, 0.01, 0.001)");
    }
}

}  // namespace

// A step asks for the grid, and with it come the stricter checks, the single-precision columns and
// the count of ties. Errors in the input throw before any group is analysed; later engine failures
// stay within their group.
Result analyse(const Points& points, const Options& options) {
    checkStep(options);
    checkedCount(points, options.step.has_value());
    std::vector<std::int64_t> ids;
    const PointSet set = pointSetOf(points, options.step.has_value(), ids);
    EngineOptions engine;
    if (options.step) engine.step = *options.step;
    engine.countTies = options.step.has_value();
    engine.threads = options.threads;
    Result result;
    result.dimensions = set.dimensions;
    for (std::size_t g = 0; g < set.groups.size(); ++g) {
        const PointGroup& group = set.groups[g];
        Group& out = result.groups.emplace_back();
        // Set before the analysis so that a group that fails still carries its id.
        out.id = ids[g];
        // As the report's field files fail a group: every step of the analysis by its number
        // and line, a group of zero weights only by its message.
        if (group.x.empty()) {
            out.failure = Failure{0, 0, "tutti i pesi del gruppo sono zero"};
            continue;
        }
        // Passed by reference to the engine and declared outside the try, so that the handler can
        // read it; it starts from 0 for each group.
        std::uint16_t locationCode = 0;
        try {
            out = groupOf(analyseGroup(group, set.dimensions, engine, locationCode), options.step);
            // The assignment above replaced the whole group, id included, so the id is set again.
            out.id = ids[g];
        } catch (const ProgramError& failed) {
            out.failure = Failure{failed.number, locationCode, std::string(errorMessage(failed.number, locationCode))};
        } catch (const std::bad_alloc&) {
            // Running out of memory in one group does not end the loop; the next groups are still
            // tried.
            out.failure = Failure{error::kOutOfMemory, 0, std::string(errorMessage(error::kOutOfMemory, 0))};
        }
    }
    return result;
}

// The group column takes part in the length check but is otherwise ignored. The columns are handed
// over as pointers into the caller's data, which must stay alive during the call.
Optimum median(const Points& points, int threads) {
    checkedCount(points, false);
    const int dimensions = points.z.empty() ? 2 : 3;
    OptimumPoints columns;
    columns.dimensions = dimensions;
    columns.x = points.x.data();
    columns.y = points.y.data();
    columns.z = dimensions == 3 ? points.z.data() : nullptr;
    columns.weight = points.weight.empty() ? nullptr : points.weight.data();
    columns.count = points.x.size();
    columns.threads = threads;
    // Points of weight 0 are left out, as the report leaves them out: only then are the columns
    // copied.
    PointGroup kept;
    bool zero = false;
    for (const double w : points.weight) zero = zero || w == 0;
    if (zero) {
        std::vector<std::int64_t> ids;
        Points ungrouped = points;
        // Without groups pointSetOf makes a single group and refuses a set whose weights are all
        // 0, so front() exists and holds at least one point.
        ungrouped.group = {};
        // The pointers set below lead into these vectors, so kept is declared outside this block
        // and must not change until the engine returns.
        kept = std::move(pointSetOf(ungrouped, false, ids).groups.front());
        columns.x = kept.x.data();
        columns.y = kept.y.data();
        columns.z = dimensions == 3 ? kept.z.data() : nullptr;
        columns.weight = kept.weight.data();
        columns.count = kept.x.size();
    }
    try {
        if (points.geographic) {
            // An unweighted set is passed as a weight span of length 0, as the null pointer stands
            // for no weights in the plane.
            const GeographicPoints earth{
                {columns.x, columns.count}, {columns.y, columns.count}, {columns.weight, columns.weight != nullptr ? columns.count : 0}};
            EarthResult found;
            // Just the optimum is filled in; earthOf is used here for its mapping of longitude and
            // latitude, and the rest of its result is dropped.
            found.optimum = geodesicOptimum(earth);
            return earthOf(found).optimum;
        }
        const ContinuousOptimum found = continuousOptimum(columns);
        if (!finiteOptimum(found)) raiseError(error::kOverflow);  // as the report fails the group
        return optimumOf(found);
    } catch (const ProgramError& failed) {
        // Callers of the library see its own Error type; the line is 0 because no location code is
        // collected here.
        throw Error(failed.number, 0, std::string(errorMessage(failed.number, 0)));
    } catch (const std::bad_alloc&) {
        throw Error(error::kOutOfMemory, 0, std::string(errorMessage(error::kOutOfMemory, 0)));
    }
}

}  // namespace centroide::lib
