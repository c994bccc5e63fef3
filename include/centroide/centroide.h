#pragma once
// centroide as a library: points in memory go in, the report's results come out, computed by
// the same engine and bit for bit what `centroide --report --input csv` gives for the same
// points. Plain types only; nothing of the program's own headers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace centroide::lib {

using Point = std::array<double, 3>;

/// The points, as columns read in place and never kept. x and y (and z, the weights and the
/// groups where given) hold one value a point. Coordinates finite; weights finite and >= 0, a
/// point of weight 0 left out as the report leaves it out.
struct Points {
    std::span<const double> x, y;
    std::span<const double> z;              // empty: a planar set
    std::span<const double> weight;         // empty: every weight 1
    std::span<const std::int64_t> group;    // empty: one group
};

struct Options {
    /// The grid step of the screens (0.1f, 0.01f or 0.001f, as `--step` takes them); none: no
    /// grid search. With a step the grid runs on each coordinate rounded to single, and the
    /// weights must be whole (each point counts as many times as its weight).
    std::optional<float> step;
    /// Threads for the passes over many points and the search (0: every processor); the
    /// results are the same on any number.
    int threads = 1;
};

/// The point of least exact weighted sum of Euclidean distances (the geometric median).
struct Optimum {
    int dimensions = 2;  // 2: over X and Y; 3: over X, Y and Z
    Point point{};       // Z 0 in the plane
    /// A proved bracket of the least sum: lower <= min <= upper, upper bounding the sum at `point`.
    double lower = 0, upper = 0;
    /// Every minimiser lies within this distance of `point` (0: it is `point`).
    double radius = 0;
    /// Points exactly on one line whose weights on either side of two neighbours are equal:
    /// every point of [from, to] is a minimiser, `point` its middle and `radius` its half length.
    bool segment = false;
    Point from{}, to{};
    int iterations = 0;  // passes over the points (0: a closed form)
};

struct GridPoint {
    float x = 0, y = 0;
};

/// The screens' grid search with its step, and how its winner stands against the optimum.
struct Grid {
    float step = 0;
    GridPoint point;          // the equidistant point (the single centroid where none beat it)
    float minDist = 0;        // its sum, in single precision as the screens add it
    double exactLower = 0, exactUpper = 0;  // the exact sum there, bracketed
    bool improvedOnCentroid = false;
    bool cutShort = false;    // coordinates too large for the step: part of the grid walked
    std::uint64_t gridPoints = 0;
    double distanceToOptimum = 0;  // a lower bound of the distance to the minimisers
    double excess = 0;             // an upper bound of the relative excess (infinite: unbounded)
    std::uint64_t ties = 0;        // the grid points with the winner's sum, itself counted
    std::vector<GridPoint> firstTies;  // the first hundred, in grid order
};

/// Why a group has no results: the report's error number (0: none), its error line (0: none)
/// and its message, in Italian.
struct Failure {
    int number = 0;
    int line = 0;
    std::string message;
};

struct Group {
    std::int64_t id = 0;      // its value in Points::group (0 without groups)
    std::size_t count = 0;    // points of nonzero weight
    double totalWeight = 0;
    /// The weighted centroid and the extremes, in double; Z 0 for a planar set.
    Point centroid{}, minimum{}, maximum{};
    Optimum plane;                 // over X and Y
    std::optional<Optimum> space;  // over X, Y and Z, for a spatial set
    std::optional<Grid> grid;      // with a step
    std::optional<Failure> failure;  // set: every other member is left as it was
};

struct Result {
    int dimensions = 2;
    std::vector<Group> groups;  // in the order their ids first appear
};

/// A call the points or the options refuse, or a failure of the engine: the report's error
/// number and line where there is one (0 otherwise) and its message.
class Error : public std::runtime_error {
public:
    Error(int number, int line, const std::string& message) : std::runtime_error(message), number_(number), line_(line) {}
    int number() const { return number_; }
    int line() const { return line_; }

private:
    int number_, line_;
};

/// Everything the report gives for each group. Throws Error where the columns differ in length,
/// a value is not finite, a weight negative (or with a step not whole, or beyond 2147483647),
/// a coordinate beyond single with a step, no point is left, or the step is not one the report
/// takes; a group that fails has its `failure`.
Result analyse(const Points& points, const Options& options = {});

/// The optimum alone, of every point (groups ignored): over X and Y, or X, Y and Z when z is
/// given. The columns are read in place where no weight is 0. Throws Error as analyse does, and
/// for a failure of the engine.
Optimum median(const Points& points, int threads = 1);

}  // namespace centroide::lib
