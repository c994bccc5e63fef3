// centroide for Python: NumPy columns read in place where they are contiguous float64, the
// library's results as plain Python values and NumPy columns, its refusals as centroide.Error.

#include <cmath>
#include <cstring>
#include <type_traits>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "centroide/centroide.h"

namespace py = pybind11;
namespace lib = centroide::lib;

namespace {

/// A column as the library reads it: the array itself where it is contiguous float64, else a
/// float64 copy (integers, other floats, a strided view). `held` keeps whichever alive.
struct Column {
    py::array held;
    // Empty when the argument was None or had no elements. The span owns nothing: it stays good
    // only as long as `held` does, and moving the Column leaves the buffer where it is.
    std::span<const double> values;
    bool inPlace = false;
};

Column columnOf(const py::handle& given, const char* name) {
    Column c;
    // None is no error here, for x and y as well as for the optional columns: the library receives
    // an empty span.
    if (given.is_none()) return c;
    // ensure() returns a null array and clears Python's own error when the conversion fails, so
    // the test below is what turns that into a lib::Error.
    py::array array = py::array::ensure(given);
    if (!array) throw lib::Error(0, 0, std::string(name) + ": non è un vettore di numeri");
    if (array.ndim() != 1)
        throw lib::Error(0, 0, std::string(name) + ": un vettore di una dimensione, non di " + std::to_string(array.ndim()));
    // The test is on the kind before any conversion, because forcecast further down would also try
    // text, objects or complex numbers. A list such as ["1", "2"] arrives as kind 'U' and is
    // refused, while [1, 2] arrives as 'i' and is accepted.
    const auto kind = array.dtype().kind();
    if (kind != 'f' && kind != 'i' && kind != 'u' && kind != 'b')
        throw lib::Error(0, 0, std::string(name) + ": non è un vettore di numeri");
    // Both conditions are needed, since the library walks plain consecutive doubles. A float64
    // view a[::2] has the right type but a stride of 16 bytes, so it is copied; an int64 array is
    // contiguous but of the wrong type, so it is copied too.
    c.inPlace = py::isinstance<py::array_t<double>>(array) && (array.flags() & py::array::c_style) != 0;
    c.held = c.inPlace ? array : py::array(py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array));
    // Taken from `held` and not from `array`: after a conversion the doubles live in the new
    // array, and the one passed in may hold another type or stride.
    c.values = {static_cast<const double*>(c.held.data()), static_cast<std::size_t>(c.held.size())};
    return c;
}

// Any dimension count other than 3 gives an (x, y) pair and leaves p[2] out.
py::tuple pointOf(const lib::Point& p, int dimensions) {
    return dimensions == 3 ? py::make_tuple(p[0], p[1], p[2]) : py::make_tuple(p[0], p[1]);
}

// Shared by median and by _optimum, so both return the same keys. It creates Python objects and
// must therefore run with the GIL held.
py::dict optimumDict(const lib::Optimum& o) {
    py::dict d;
    d["point"] = pointOf(o.point, o.dimensions);
    d["lower"] = o.lower;
    d["upper"] = o.upper;
    d["radius"] = o.radius;
    // `from` and `to` are read only when `segment` is set. The py::object wrapper gives the two
    // arms of the conditional a common type.
    d["segment"] = o.segment ? py::object(py::make_tuple(pointOf(o.from, o.dimensions), pointOf(o.to, o.dimensions))) : py::none();
    d["iterations"] = o.iterations;
    return d;
}

// The work has three phases: columns are converted with the GIL held, the library computes without
// it, and the dict is built once it is held again. The other entry points that release the GIL
// follow the same pattern.
py::dict median(const py::object& x, const py::object& y, const py::object& z, const py::object& weights, int threads, bool geographic) {
    // Declared outside the inner block because destroying a Column drops a Python reference, which
    // needs the GIL.
    const Column cx = columnOf(x, "x"), cy = columnOf(y, "y"), cz = columnOf(z, "z"), cw = columnOf(weights, "weights");
    lib::Optimum o;
    {
        // Other Python threads run during the computation, so an array that is read in place must
        // not be changed until the call returns. If the library throws, unwinding takes the GIL
        // back before the exception is translated into a Python object.
        py::gil_scoped_release free;
        // The empty fifth member is the place of the group ids, which analyse fills and median
        // does not use.
        o = lib::median({cx.values, cy.values, cz.values, cw.values, {}, geographic}, threads);
    }
    return optimumDict(o);
}

/// The report's columns, one value a group, NaN where the report's cell is empty.
py::dict analyse(const py::object& x, const py::object& y, const py::object& z, const py::object& weights, const py::object& groups,
                 const std::optional<float> step, int threads, bool geographic) {
    const Column cx = columnOf(x, "x"), cy = columnOf(y, "y"), cz = columnOf(z, "z"), cw = columnOf(weights, "weights");
    // Lives at function level so that the converted array outlasts groupIds, which only points
    // into it.
    py::array_t<std::int64_t, py::array::c_style | py::array::forcecast> ids;
    std::span<const std::int64_t> groupIds;
    if (!groups.is_none()) {
        // Unlike columnOf there is no test of the kind: forcecast turns other numbers into int64,
        // so a group id of 2.7 is cut to 2.
        ids = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(groups);
        if (!ids || ids.ndim() != 1) throw lib::Error(0, 0, "groups: un vettore di interi di una dimensione");
        groupIds = {ids.data(), static_cast<std::size_t>(ids.size())};
    }
    lib::Result result;
    {
        py::gil_scoped_release free;
        lib::Options options;
        options.step = step;
        options.threads = threads;
        result = lib::analyse({cx.values, cy.values, cz.values, cw.values, groupIds, geographic}, options);
    }
    const std::size_t n = result.groups.size();
    const bool spatial = result.dimensions == 3;
    const double none = std::numeric_limits<double>::quiet_NaN();
    std::vector<std::string> names;
    std::vector<std::vector<double>> values;
    values.reserve(64);  // the columns are held by address while they are filled
    // Adds a name and a column of n NaNs together, so names[i] belongs to values[i]. A cell that
    // the loop below does not assign therefore comes out as NaN.
    const auto column = [&](const std::string& name) -> std::vector<double>& {
        names.push_back(name);
        return values.emplace_back(n, none);
    };
    py::list message, group, distances;
    std::vector<double>* c[64];
    std::size_t k = 0;
    // The position in this list is the number used as c[...] below: "step" is 0, "centroid_x" 2,
    // "optimum_x" 17, "geodesic_wide_bracket" 41. A name put in the middle shifts every later
    // index, so new ones belong at the end. The 42 names fit the 64 places of c and of the
    // reserve; going beyond 64 means raising both.
    for (const char* name : {"step",
                             "points",
                             "centroid_x",
                             "centroid_y",
                             "centroid_z",
                             "min_x",
                             "min_y",
                             "min_z",
                             "max_x",
                             "max_y",
                             "max_z",
                             "equidistant_x",
                             "equidistant_y",
                             "min_dist",
                             "min_dist_exact_lower",
                             "min_dist_exact_upper",
                             "cut_short",
                             "optimum_x",
                             "optimum_y",
                             "optimum_lower",
                             "optimum_upper",
                             "optimum_radius",
                             "grid_distance",
                             "grid_excess",
                             "ties",
                             "total_weight",
                             "error_line",
                             "error_number",
                             "optimum_space_x",
                             "optimum_space_y",
                             "optimum_space_z",
                             "optimum_space_lower",
                             "optimum_space_upper",
                             "optimum_space_radius",
                             "centroid_depth_m",
                             "geodesic_longitude",
                             "geodesic_latitude",
                             "geodesic_lower_m",
                             "geodesic_upper_m",
                             "geodesic_radius_m",
                             "geodesic_segment",
                             "geodesic_wide_bracket"}) {
        c[k++] = &column(name);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const lib::Group& g = result.groups[i];
        // `group`, `message` and `distances` each gain exactly one entry per group, failed or not,
        // which keeps them aligned with the numeric columns.
        group.append(g.id);
        // A failed group keeps its id and message, and the `continue` leaves its other cells NaN.
        // A line or number of 0 means there is none to show, so that cell stays NaN as well.
        if (g.failure) {
            distances.append(py::none());
            message.append(g.failure->message);
            if (g.failure->line != 0) (*c[26])[i] = g.failure->line;
            if (g.failure->number != 0) (*c[27])[i] = g.failure->number;
            continue;
        }
        message.append(py::none());
        distances.append(g.earth ? "geodesic WGS84" : "planar");
        (*c[1])[i] = static_cast<double>(g.count);
        for (int a = 0; a < 3; ++a) {
            // In two dimensions the z cells, columns 4, 7 and 10, stay NaN; the columns themselves
            // are still returned.
            if (a == 2 && !spatial) continue;
            (*c[2 + a])[i] = g.centroid[a];
            (*c[5 + a])[i] = g.minimum[a];
            (*c[8 + a])[i] = g.maximum[a];
        }
        // Without a grid the cells of column 0, 11 to 16 and 22 to 24 stay NaN.
        if (g.grid) {
            (*c[0])[i] = g.grid->step;
            (*c[11])[i] = g.grid->point.x;
            (*c[12])[i] = g.grid->point.y;
            (*c[13])[i] = g.grid->minDist;
            (*c[14])[i] = g.grid->exactLower;
            (*c[15])[i] = g.grid->exactUpper;
            (*c[16])[i] = g.grid->cutShort ? 1 : 0;
            (*c[22])[i] = g.grid->distanceToOptimum;
            if (!std::isinf(g.grid->excess)) (*c[23])[i] = g.grid->excess;  // the report's empty cell: unbounded
            (*c[24])[i] = static_cast<double>(g.grid->ties);
        }
        // A group fills either the planar optimum, columns 17 to 21, or the geodesic one, columns
        // 34 to 41. The other set stays NaN, and `distances` tells which applies.
        if (!g.earth) {
            (*c[17])[i] = g.plane.point[0];
            (*c[18])[i] = g.plane.point[1];
            (*c[19])[i] = g.plane.lower;
            (*c[20])[i] = g.plane.upper;
            (*c[21])[i] = g.plane.radius;
        } else {
            const lib::Earth& e = *g.earth;
            (*c[34])[i] = e.centroidDepth;
            (*c[35])[i] = e.optimum.point[0];
            (*c[36])[i] = e.optimum.point[1];
            (*c[37])[i] = e.optimum.lower;
            (*c[38])[i] = e.optimum.upper;
            (*c[39])[i] = e.optimum.radius;
            (*c[40])[i] = e.optimum.segment ? 1 : 0;
            (*c[41])[i] = e.chordBracket ? 1 : 0;
        }
        (*c[25])[i] = g.totalWeight;
        if (g.space) {
            for (int a = 0; a < 3; ++a) (*c[28 + a])[i] = g.space->point[a];
            (*c[31])[i] = g.space->lower;
            (*c[32])[i] = g.space->upper;
            (*c[33])[i] = g.space->radius;
        }
    }
    py::dict out;
    out["dimensions"] = result.dimensions;
    out["group"] = group;
    out["message"] = message;
    out["distances"] = distances;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // rfind with position 0 can match only at the start, so this is a prefix test. In two
        // dimensions the optimum_space_ columns are left out of the dict altogether.
        if (!spatial && names[i].rfind("optimum_space_", 0) == 0) continue;
        // Given no base object, array_t copies the data, so the array does not depend on `values`,
        // which is destroyed on return.
        out[py::str(names[i])] = py::array_t<double>(static_cast<py::ssize_t>(n), values[i].data());
    }
    return out;
}

// The records of the distributed median travel between processes as rows of doubles: they are
// nothing else.
template <typename T>
py::array_t<double> rowOf(const T& record) {
    // Checked at compile time: the record may be copied as raw bytes and fills a whole number of
    // doubles. Only the size is tested, so an int padded to 8 bytes would pass; keeping the
    // records to doubles is up to whoever edits them.
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) % sizeof(double) == 0);
    py::array_t<double> row(static_cast<py::ssize_t>(sizeof(T) / sizeof(double)));
    std::memcpy(row.mutable_data(), &record, sizeof(T));
    return row;
}
template <typename T>
std::vector<T> recordsOf(const py::object& rows) {
    // The reverse of rowOf for rows stacked into a matrix: shape (5, width) gives five records.
    // The c_style flag guarantees the unbroken layout that the single memcpy relies on.
    const auto array = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(rows);
    constexpr py::ssize_t width = sizeof(T) / sizeof(double);
    // The width test refuses rows made from a record of another size, such as extents passed where
    // partial sums are expected, if the two differ in length.
    if (!array || array.ndim() != 2 || array.shape(1) != width) throw lib::Error(0, 0, "righe di somme parziali malformate");
    std::vector<T> records(static_cast<std::size_t>(array.shape(0)));
    // With no rows the vector's data() may be null, which memcpy must not be given even for zero
    // bytes.
    if (!records.empty()) std::memcpy(static_cast<void*>(records.data()), array.data(), records.size() * sizeof(T));
    return records;
}
// Missing coordinates stay at zero and any beyond the third are ignored: {1.5, 2} becomes (1.5, 2,
// 0).
lib::Point pointFrom(const std::vector<double>& v) {
    lib::Point p{};
    for (std::size_t k = 0; k < std::min<std::size_t>(3, v.size()); ++k) p[k] = v[k];
    return p;
}
// The order is that of the list _scale returns: dimensions, coordinate exponent, weight exponent.
// The two must change together.
lib::Scale scaleFrom(const std::vector<int>& v) {
    if (v.size() != 3) throw lib::Error(0, 0, "scala malformata");
    return {v[0], v[1], v[2]};
}

}  // namespace

PYBIND11_MODULE(_centroide, m) {
    m.doc() = "centroide: the geometric median with a proved bracket, over NumPy columns";
    // Static because the translator below captures nothing and still needs it on every later call.
    // With ValueError as its base, Python code that catches ValueError catches this too.
    static py::exception<lib::Error> error(m, "Error", PyExc_ValueError);
    // Only lib::Error is handled. Any other exception leaves the lambda again, and pybind11 hands
    // it to the next translator.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const lib::Error& e) {
            // The exception object is built by hand, not just raised with a text, so that it can
            // carry `number` and `line` as attributes.
            py::object instance = py::reinterpret_borrow<py::object>(error.ptr())(e.what());
            instance.attr("number") = e.number();
            instance.attr("line") = e.line();
            PyErr_SetObject(error.ptr(), instance.ptr());
        }
    });
    m.def("median", &median, py::arg("x"), py::arg("y"), py::arg("z") = py::none(), py::arg("weights") = py::none(), py::arg("threads") = 1,
          py::arg("geographic") = false);
    m.def("analyse", &analyse, py::arg("x"), py::arg("y"), py::arg("z") = py::none(), py::arg("weights") = py::none(),
          py::arg("groups") = py::none(), py::arg("step") = py::none(), py::arg("threads") = 1, py::arg("geographic") = false);
    // The distributed median's steps (see centroide.dask).
    m.def("_extent", [](const py::object& x, const py::object& y, const py::object& z, const py::object& w) {
        // One process runs this on its share of the points; the rows of all shares, stacked, are
        // what _scale takes.
        const Column cx = columnOf(x, "x"), cy = columnOf(y, "y"), cz = columnOf(z, "z"), cw = columnOf(w, "weights");
        lib::Extent e;
        {
            py::gil_scoped_release free;
            e = lib::extentOf({cx.values, cy.values, cz.values, cw.values, {}});
        }
        return rowOf(e);
    });
    m.def("_scale", [](const py::object& extents, int dimensions) {
        // The extents of all shares are joined first, so that every process later works with one
        // scale and one starting point.
        const std::vector<lib::Extent> parts = recordsOf<lib::Extent>(extents);
        const lib::Extent whole = lib::joined(parts);
        const lib::Scale scale = lib::scaleOf(whole, dimensions);
        const lib::Point start = lib::startOf(whole, scale);
        return py::make_tuple(std::vector<int>{scale.dimensions, scale.coordinateExponent, scale.weightExponent},
                              std::vector<double>(start.begin(), start.end()));
    });
    m.def("_partial_sums", [](const py::object& x, const py::object& y, const py::object& z, const py::object& w,
                              const std::vector<double>& at, const std::vector<int>& scale) {
        // _site takes a single `at` and a single `scale` for all the rows it joins, so every share
        // must be summed with the same two values.
        const Column cx = columnOf(x, "x"), cy = columnOf(y, "y"), cz = columnOf(z, "z"), cw = columnOf(w, "weights");
        lib::PartialSums sums;
        {
            py::gil_scoped_release free;
            sums = lib::partialSums({cx.values, cy.values, cz.values, cw.values, {}}, pointFrom(at), scaleFrom(scale));
        }
        return rowOf(sums);
    });
    m.def("_site", [](const py::object& partials, const std::vector<double>& at, const std::vector<int>& scale) {
        // Joins the shares' sums and evaluates the point `at`. The dict holds plain numbers and
        // lists, and _optimum reads some of its keys back.
        const std::vector<lib::PartialSums> parts = recordsOf<lib::PartialSums>(partials);
        const lib::Site site = lib::siteOf(lib::joined(parts), pointFrom(at), scaleFrom(scale));
        py::dict d;
        d["at"] = std::vector<double>(site.at.begin(), site.at.end());
        d["low_sum"] = site.lowSum;
        d["high_sum"] = site.highSum;
        d["pull"] = site.pull;
        d["radius"] = site.radius;
        d["lower"] = site.lower;
        d["next"] = std::vector<double>(site.next.begin(), site.next.end());
        d["nearest"] = std::vector<double>(site.nearest.begin(), site.nearest.end());
        d["nearest_square"] = site.nearestSquare;
        d["wanted_radius"] = site.wantedRadius;
        d["weight"] = site.weight;
        return d;
    });
    m.def("_optimum", [](const py::dict& best, double lower, const std::vector<int>& scale, int iterations) {
        // Only the six members assigned here are restored from _site's dict; `pull`, `next`,
        // `nearest` and the others keep their defaults. Renaming a key in _site must be repeated
        // here. The separate `lower` goes to optimumOf as its own argument and does not replace
        // site.lower.
        lib::Site site;
        site.at = pointFrom(best["at"].cast<std::vector<double>>());
        site.lowSum = best["low_sum"].cast<double>();
        site.highSum = best["high_sum"].cast<double>();
        site.radius = best["radius"].cast<double>();
        site.lower = best["lower"].cast<double>();
        site.weight = best["weight"].cast<double>();
        return optimumDict(lib::optimumOf(site, lower, scaleFrom(scale), iterations));
    });
    // Runs the real conversion and reports its choice, so it cannot drift from what median and
    // analyse do. None gives false.
    m.def("_reads_in_place", [](const py::object& a) { return columnOf(a, "x").inPlace; });
}
