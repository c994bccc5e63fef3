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
    std::span<const double> z;            // empty: a planar set
    std::span<const double> weight;       // empty: every weight 1
    std::span<const std::int64_t> group;  // empty: one group
    /// x the longitude within [-180, 180] and y the latitude within [-90, 90], in degrees on
    /// WGS84: distances are geodesics, in metres (no z, no grid).
    bool geographic = false;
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
    GridPoint point;                        // the equidistant point (the single centroid where none beat it)
    float minDist = 0;                      // its sum, in single precision as the screens add it
    double exactLower = 0, exactUpper = 0;  // the exact sum there, bracketed
    bool improvedOnCentroid = false;
    bool cutShort = false;  // coordinates too large for the step: part of the grid walked
    std::uint64_t gridPoints = 0;
    double distanceToOptimum = 0;      // a lower bound of the distance to the minimisers
    double excess = 0;                 // an upper bound of the relative excess (infinite: unbounded)
    std::uint64_t ties = 0;            // the grid points with the winner's sum, itself counted
    std::vector<GridPoint> firstTies;  // the first hundred, in grid order
};

/// Why a group has no results: the report's error number (0: none), its error line (0: none)
/// and its message, in Italian.
struct Failure {
    int number = 0;
    int line = 0;
    std::string message;
};

/// A geographic group's results on the Earth.
struct Earth {
    /// The weighted mean of the Earth-centred positions, on the surface above it, and how far
    /// below the surface the mean lies (metres).
    double centroidLongitude = 0, centroidLatitude = 0, centroidDepth = 0;
    /// The latitude range, and the shortest interval of longitude holding every point, from its
    /// west end eastwards (west > east across the 180th meridian), `width` degrees wide.
    double south = 0, north = 0, west = 0, east = 0, width = 0;
    bool acrossAntimeridian = false;
    /// The geodesic median: point (longitude, latitude), lower and upper in metres times the
    /// weights, radius in metres, segment the geodesic between `from` and `to`.
    Optimum optimum;
    /// The bracket stands on the chords in space (points over more than a hemisphere): wider.
    bool chordBracket = false;
    int geodesicPasses = 0, cheapPasses = 0;
};

struct Group {
    std::int64_t id = 0;    // its value in Points::group (0 without groups)
    std::size_t count = 0;  // points of nonzero weight
    double totalWeight = 0;
    /// The weighted centroid and the extremes, in double; Z 0 for a planar set.
    Point centroid{}, minimum{}, maximum{};
    Optimum plane;                 // over X and Y
    std::optional<Optimum> space;  // over X, Y and Z, for a spatial set
    std::optional<Grid> grid;      // with a step
    /// A geographic set's: then `centroid` is its longitude and latitude, `minimum` the west end
    /// and the south, `maximum` the east end and the north, and `plane` is not computed.
    std::optional<Earth> earth;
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
/// given, or on the Earth (the geodesic median) for a geographic set. The columns are read in
/// place where no weight is 0. Throws Error as analyse does, and for a failure of the engine.
Optimum median(const Points& points, int threads = 1);

// Over many machines: one median of points spread over parts (a cluster's partitions), found by
// an iteration whose every step asks each part for its sums at one position and joins them. The
// parts' sums come from the engine's own pass, each with a bound of its rounding; the join and the
// proofs (the bracket of the least sum, the radius) are made here, so a driver only moves data.

/// What a part holds, for the scale of the whole set and a start.
struct Extent {
    double listed = 0;                  // points, those of weight 0 too
    double count = 0;                   // points of nonzero weight
    Point low{}, high{};                // each coordinate's least and greatest
    double largest = 0;                 // the largest size of a coordinate
    double smallest = 0;                // the least nonzero size of a coordinate (0: none)
    double heaviest = 0, lightest = 0;  // of the nonzero weights (1 and 1 without weights)
    double weight = 0;                  // total, plainly summed
    Point weighted{};                   // the weighted sum of each coordinate, plainly: only for a start
};

/// The powers of two the parts scale the coordinates and the weights by, as the engine does: the
/// set's extent to [1, 2), its heaviest weight there.
struct Scale {
    int dimensions = 2;
    int coordinateExponent = 0, weightExponent = 0;
};

/// What a part gives at one position (at the set's scale). Each value is within its error of
/// the exact sum over the part's points of: `sum` w d, `gradient` w (at - p) / d, `q` w / d,
/// `s` q u u' (xx, yy, zz, xy, xz, yz) over the points away from the position (squared distance
/// at least 2^-900); `coincident` the weight at the position, `near` the weight of the others.
struct PartialSums {
    double count = 0;
    double weight = 0;  // the part's weight at the set's scale, plainly summed
    double sum = 0, sumError = 0;
    double gradient[3] = {0, 0, 0};
    double gradientError = 0;  // of each component
    double q = 0, qError = 0;
    double s[6] = {0, 0, 0, 0, 0, 0};
    double sError = 0;  // of each entry
    double coincident = 0, coincidentError = 0, near = 0, nearError = 0;
    double farthest = 0;  // the largest distance, within 4 units of 2^-53 of it
    double closest = 0;   // the smallest distance of an away point (infinite: none)
    /// The point nearest the position but not at it (the first of them in the parts' order), at
    /// the set's scale, and its squared distance (infinite: none).
    double nearest[3] = {0, 0, 0};
    double nearestSquare = 0;
};

/// One step of the iteration at a position: the bracket of the sum there, the proved lower bound
/// of the least sum and the radius around the position, and where to try next.
struct Site {
    Point at{};
    double lowSum = 0, highSum = 0;
    double pull = 0;    // a bound of the smallest subgradient's norm (0: a minimiser, up to the near points)
    double radius = 0;  // every minimiser within it of `at`
    double lower = 0;   // a lower bound of the least sum
    Point next{};       // Newton's step where the curvature allows it, else Weiszfeld's
    /// The data point nearest `at` but not at it, and its squared distance (infinite: none): a
    /// minimiser at a data point is reached by trying the point itself.
    Point nearest{};
    double nearestSquare = 0;
    /// The radius the engine is content with: 2e-9 of the points' weighted harmonic mean distance.
    double wantedRadius = 0;
    /// A bound of the points' total weight at the set's scale (what a rounded point moves the sum by).
    double weight = 0;
};

/// A part's extent (the columns checked as median checks them).
Extent extentOf(const Points& part);
/// The parts' extents joined, in any order.
Extent joined(std::span<const Extent> parts);
/// The scale of a set of this extent. Throws Error where scaling would round a value (a nonzero
/// coordinate over 2^1022 times smaller than the extent, a weight over 2^1022 times lighter than
/// the heaviest), which the engine alone handles.
Scale scaleOf(const Extent& whole, int dimensions);
/// The start of the iteration, at the set's scale: the weighted centroid.
Point startOf(const Extent& whole, const Scale& scale);

/// A part's sums at `at` (at the set's scale): the engine's pass, in pieces as it makes them.
PartialSums partialSums(const Points& part, const Point& at, const Scale& scale);
/// The parts' sums joined in their order (a compensated sum, its rounding added to the errors).
PartialSums joined(std::span<const PartialSums> parts);
/// The bounds and the next step at `at`, from every point's sums there.
Site siteOf(const PartialSums& all, const Point& at, const Scale& scale);
/// A site's results at the set's own scale: `point` at, `lower` the best lower bound proved on
/// the way, `upper` the site's, the radius; Error (the engine's overflow) where the sum is beyond
/// double; no segment (points on one line get the iteration's
/// bounds, not the engine's closed form).
Optimum optimumOf(const Site& best, double lower, const Scale& scale, int iterations);

}  // namespace centroide::lib
