// The library against the command: the same points written as a CSV file and given to
// `centroide --report --input csv --format json` must give the same bits in every field.

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "centroide/centroide.h"

namespace {

using centroide::lib::Points;
using nlohmann::json;

/// A set of points and the options of one comparison.
struct Case {
    // Becomes part of the CSV's name and so goes unquoted into a shell command: no spaces or
    // characters special to the shell.
    const char* name;
    // An empty z or weight means the column is absent, from the CSV and from the library's call
    // alike. A column that is present must be as long as x, since reportOf indexes it by x's size.
    std::vector<double> x, y, z, weight;
    std::vector<std::int64_t> group;
    // Without a value no grid is asked for on either side.
    std::optional<float> step;
    // Last and with a default, so the brace-initialised cases can leave it out and set it
    // afterwards.
    bool geographic = false;
};

// to_chars without a precision writes the fewest digits that read back as the same double. The CSV
// depends on this: with fewer digits the command would start from other points and a comparison of
// bits would mean nothing. No double needs more than 24 characters this way, so 32 suffice.
std::string shortest(double v) {
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

// The columns are passed as views on the case's vectors, so the case must outlive the Points made
// from it.
Points pointsOf(const Case& c) { return {c.x, c.y, c.z, c.weight, c.group, c.geographic}; }

/// The command's JSON for the case's points.
json reportOf(const Case& c) {
    const std::string file = testing::TempDir() + "library_" + c.name + ".csv";
    {
        // The inner block closes the stream, and so flushes it, before the command opens the file.
        std::ofstream out(file);
        // The header's names are those the options below refer to: w for --weight, g for --group.
        out << "x,y" << (c.z.empty() ? "" : ",z") << (c.weight.empty() ? "" : ",w") << (c.group.empty() ? "" : ",g") << "\n";
        for (std::size_t i = 0; i < c.x.size(); ++i) {
            out << shortest(c.x[i]) << ',' << shortest(c.y[i]);
            if (!c.z.empty()) out << ',' << shortest(c.z[i]);
            if (!c.weight.empty()) out << ',' << shortest(c.weight[i]);
            if (!c.group.empty()) out << ',' << c.group[i];
            out << "\n";
        }
    }
    std::string command = std::string(CENTROIDE_PROGRAM) + " --report --input csv --format json";
    if (!c.z.empty()) command += " --tri";
    if (!c.weight.empty()) command += " --weight w";
    if (!c.group.empty()) command += " --group g";
    // The single is widened to double before printing: 0.1f goes out as 0.10000000149011612, which
    // becomes the same single again when rounded to one.
    if (c.step) command += " --step " + shortest(*c.step);
    if (c.geographic) command += " --geo";
    // Messages on stderr are dropped, and only stdout reaches the pipe, so the text read is the
    // JSON alone.
    command += " " + file + " 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string text;
    char buffer[4096];
    // Reads until fread returns 0, at the end of the output; a pipe that did not open skips the
    // loop and leaves the text empty.
    for (std::size_t got; pipe != nullptr && (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, got);
    if (pipe != nullptr) pclose(pipe);
    std::remove(file.c_str());
    // An empty or broken output makes parse throw, which fails the test that called.
    return json::parse(text);
}

/// Bit for bit, NaN never expected.
void same(double library, const json& reported, const std::string& what) {
    // JSON has no NaN or infinity and nlohmann writes them as null, so such a value stops here
    // instead of throwing in get. The ASSERT leaves this function only; the caller goes on to the
    // next figure.
    ASSERT_TRUE(reported.is_number()) << what << ": " << reported.dump();
    const double r = reported.get<double>();
    // Comparing the bits is stricter than ==, which takes 0 and -0 for equal.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(library), std::bit_cast<std::uint64_t>(r))
        << what << ": " << shortest(library) << " against " << shortest(r);
}

void sameOptimum(const centroide::lib::Optimum& o, const json& r, const std::string& what) {
    const char* axes[] = {"x", "y", "z"};
    // Only the axes in use are compared, two in the plane and three in space, since the report has
    // no key for the others.
    for (int k = 0; k < o.dimensions; ++k) same(o.point[k], r[axes[k]], what + "." + axes[k]);
    same(o.lower, r["lower"], what + ".lower");
    same(o.upper, r["upper"], what + ".upper");
    same(o.radius, r["radius"], what + ".radius");
    // An equal number of iterations shows that both took the same path, not merely that they ended
    // at the same place.
    EXPECT_EQ(o.iterations, r["iterations"].get<int>()) << what;
    // The report marks a segment of minimisers by having the key at all, so its presence stands
    // for the flag; the ends are read only when it is set.
    EXPECT_EQ(o.segment, r.contains("segment")) << what;
    if (o.segment) {
        for (int k = 0; k < o.dimensions; ++k) {
            same(o.from[k], r["segment"]["from"][axes[k]], what + ".from");
            same(o.to[k], r["segment"]["to"][axes[k]], what + ".to");
        }
    }
}

void expectSameAsReport(const Case& c) {
    SCOPED_TRACE(c.name);
    centroide::lib::Options options;
    options.step = c.step;
    const centroide::lib::Result result = centroide::lib::analyse(pointsOf(c), options);
    const json report = reportOf(c);
    // An ASSERT, because the loop below indexes the report by the library's groups. It also fixes
    // their order: group g of one is group g of the other.
    ASSERT_EQ(report.size(), result.groups.size());
    const char* axes[] = {"x", "y", "z"};
    for (std::size_t g = 0; g < result.groups.size(); ++g) {
        const centroide::lib::Group& group = result.groups[g];
        const json& r = report[g];
        if (!c.group.empty()) {
            // The library keeps the identifier as a number while the report has it as text read
            // from the CSV, so the number is written out for the comparison.
            EXPECT_EQ(std::to_string(group.id), r["group"].get<std::string>());
        }
        ASSERT_EQ(group.failure.has_value(), r.contains("failure"));
        if (group.failure) {
            EXPECT_EQ(group.failure->message, r["failure"]["message"].get<std::string>());
            // A failed group is compared by its message alone; the figures are skipped.
            continue;
        }
        EXPECT_EQ(group.count, r["points"].get<std::size_t>());
        same(group.totalWeight, r["totalWeight"], "totalWeight");
        for (int k = 0; k < result.dimensions; ++k) {
            same(group.centroid[k], r["centroid"][axes[k]], "centroid");
            same(group.minimum[k], r["minimum"][axes[k]], "minimum");
            same(group.maximum[k], r["maximum"][axes[k]], "maximum");
        }
        EXPECT_EQ(r["distances"].get<std::string>(), group.earth ? "geodesic WGS84" : "planar");
        ASSERT_EQ(group.earth.has_value(), r.contains("geodesicOptimum"));
        if (group.earth) {
            const centroide::lib::Earth& e = *group.earth;
            const json& o = r["geodesicOptimum"];
            same(e.centroidDepth, r["centroid"]["depthMetres"], "depthMetres");
            same(e.optimum.point[0], o["longitude"], "longitude");
            same(e.optimum.point[1], o["latitude"], "latitude");
            same(e.optimum.lower, o["lowerMetres"], "lowerMetres");
            same(e.optimum.upper, o["upperMetres"], "upperMetres");
            same(e.optimum.radius, o["radiusMetres"], "radiusMetres");
            EXPECT_EQ(e.chordBracket, o["wideBracket"].get<bool>());
            EXPECT_EQ(e.optimum.segment, o.contains("segment"));
            if (e.optimum.segment) {
                same(e.optimum.from[0], o["segment"]["from"]["longitude"], "from");
                same(e.optimum.to[1], o["segment"]["to"]["latitude"], "to");
            }
            // A group on the Earth has its geodesic optimum in place of the planar one, so the
            // plane, space and grid checks below do not apply to it.
            EXPECT_FALSE(r.contains("optimum"));
            continue;
        }
        // The planar optimum is expected for points with z too; the one in space comes in addition
        // to it.
        sameOptimum(group.plane, r["optimum"], "optimum");
        ASSERT_EQ(group.space.has_value(), r.contains("optimumInSpace"));
        if (group.space) sameOptimum(*group.space, r["optimumInSpace"], "optimumInSpace");
        ASSERT_EQ(group.grid.has_value(), r.contains("step"));
        if (!group.grid) continue;
        const centroide::lib::Grid& grid = *group.grid;
        // The grid works in singles, so its figures are read from the JSON as float; the exact
        // bracket and the distances to the optimum are doubles and go through `same`.
        EXPECT_EQ(grid.point.x, r["equidistant"]["x"].get<float>());
        EXPECT_EQ(grid.point.y, r["equidistant"]["y"].get<float>());
        EXPECT_EQ(grid.minDist, r["minDist"].get<float>());
        same(grid.exactLower, r["minDistExact"]["lower"], "minDistExact.lower");
        same(grid.exactUpper, r["minDistExact"]["upper"], "minDistExact.upper");
        EXPECT_EQ(grid.improvedOnCentroid, r["improvedOnCentroid"].get<bool>());
        EXPECT_EQ(grid.cutShort, r["cutShort"].get<bool>());
        EXPECT_EQ(grid.gridPoints, r["gridPoints"].get<std::uint64_t>());
        same(grid.distanceToOptimum, r["optimum"]["gridDistance"], "gridDistance");
        // An infinite excess has no JSON number and is reported as null, which `same` would
        // reject.
        if (std::isinf(grid.excess)) {
            EXPECT_TRUE(r["optimum"]["gridExcess"].is_null());
        } else {
            same(grid.excess, r["optimum"]["gridExcess"], "gridExcess");
        }
        EXPECT_EQ(grid.ties, r["ties"]["count"].get<std::uint64_t>());
        // The lengths must agree before the loop indexes the report's list by the library's.
        ASSERT_EQ(grid.firstTies.size(), r["ties"]["first"].size());
        for (std::size_t t = 0; t < grid.firstTies.size(); ++t) {
            EXPECT_EQ(grid.firstTies[t].x, r["ties"]["first"][t]["x"].get<float>());
            EXPECT_EQ(grid.firstTies[t].y, r["ties"]["first"][t]["y"].get<float>());
        }
    }
}

std::vector<double> uniform(std::mt19937_64& random, std::size_t n, double low, double high) {
    std::uniform_real_distribution<double> d(low, high);
    std::vector<double> v(n);
    for (double& x : v) x = d(random);
    return v;
}

TEST(Library, GivesTheReportsBitsOnTheSamePoints) {
    // The seed is fixed and the arguments in a braced list are evaluated from left to right, so x,
    // y, z and the weights take their draws in a settled order and a failing case can be run again
    // with the same points.
    std::mt19937_64 random(31);
    std::vector<Case> cases;
    cases.push_back({"three", {1, 2, 4}, {5, -1, 2}, {}, {}, {}, {}});
    // Here y lies around 4e6, far from the origin, with a spread of 1e5 against 2e3 in x.
    cases.push_back({"random", uniform(random, 500, -1e3, 1e3), uniform(random, 500, 4e6, 4.1e6), {}, {}, {}, {}});
    cases.push_back({"weighted", uniform(random, 300, 0, 1), uniform(random, 300, 0, 1), {}, uniform(random, 300, 0.5, 9), {}, {}});
    cases.push_back({"spatial", uniform(random, 200, -5, 5), uniform(random, 200, -5, 5), uniform(random, 200, 0, 1), {}, {}, {}});
    // On one line with equal weights on either side: a segment.
    cases.push_back({"segment", {0, 1, 2, 3}, {0, 2, 4, 6}, {}, {}, {}, {}});
    // Groups in the order they first appear, one of zero weights only, a point of weight 0 left out.
    cases.push_back({"groups", {1, 2, 3, 4, 5, 6, 7}, {7, 1, 4, 4, 2, 9, 3}, {}, {1, 2, 0, 3, 1, 4, 2}, {30, -2, 5, 30, -2, 30, -2}, {}});
    // The grid on singles of few digits and whole weights, so that the CSV's texts give the same singles.
    cases.push_back({"grid", {1, 2, 4, 2.5}, {5, -1, 2, 0.25}, {}, {1, 3, 2, 1}, {}, 0.1f});
    // Groups 7 and 8 have three points each and their own grid at the finer step. All coordinates
    // are small binary fractions, so they are exact as singles.
    cases.push_back({"grid_groups", {1, 2, 4, 2.5, 0.5, 1.5}, {5, -1, 2, 0.25, 0.75, 0.5}, {}, {}, {7, 7, 7, 8, 8, 8}, 0.01f});
    // On the Earth: a city's customers, and two places (a geodesic of minimisers), in groups.
    Case earth{"earth", uniform(random, 300, 9.0, 9.4), uniform(random, 300, 45.3, 45.6), {}, uniform(random, 300, 1, 50), {}, {}};
    earth.geographic = true;
    cases.push_back(earth);
    // Group 1 is two distinct places of equal weight, so every point of the geodesic between them
    // gives the same sum. Group 2 is one place given twice, where the sum at the optimum is 0.
    Case places{"places", {9.19, 7.68, 12.5, 12.5}, {45.46, 45.07, 41.9, 41.9}, {}, {}, {1, 1, 2, 2}, {}};
    places.geographic = true;
    cases.push_back(places);
    for (const Case& c : cases) expectSameAsReport(c);
}

// The shortcut for a single optimum must give the same values as the full analysis, over the four
// combinations of with or without z and with or without weights.
TEST(Library, MedianIsTheAnalysisOptimum) {
    std::mt19937_64 random(7);
    const std::vector<double> x = uniform(random, 1000, -3, 3), y = uniform(random, 1000, -3, 3), z = uniform(random, 1000, 0, 1);
    std::vector<double> w = uniform(random, 1000, 0, 2);
    w[10] = 0;  // left out, the columns copied
    for (const bool spatial : {false, true}) {
        for (const bool weighted : {false, true}) {
            // An empty span stands for a column not given. Both branches of each choice are
            // spelled out as spans because the conditional needs one common type.
            const Points points{x,
                                y,
                                spatial ? std::span<const double>(z) : std::span<const double>(),
                                weighted ? std::span<const double>(w) : std::span<const double>(),
                                {}};
            const centroide::lib::Optimum m = centroide::lib::median(points, 2);
            const centroide::lib::Group g = centroide::lib::analyse(points).groups.at(0);
            // The analysis always fills in the planar optimum, while the one in space exists only
            // with z; median on points with z answers the problem in space.
            const centroide::lib::Optimum& o = spatial ? *g.space : g.plane;
            EXPECT_EQ(m.point, o.point);
            EXPECT_EQ(m.lower, o.lower);
            EXPECT_EQ(m.upper, o.upper);
            EXPECT_EQ(m.radius, o.radius);
            // The bracket must have some width, so the equalities above do not hold merely because
            // both ends are 0.
            EXPECT_LT(o.lower, o.upper);
        }
    }
}

/// analyse refuses the points with this message, as the readers refuse a cell (no error number).
void expectRefusal(const Points& points, std::optional<float> step, const char* message) {
    centroide::lib::Options options;
    options.step = step;
    try {
        centroide::lib::analyse(points, options);
        // ADD_FAILURE does not throw, so the catch below cannot take an accepted input for a
        // refusal.
        ADD_FAILURE() << "accepted: " << message;
    } catch (const centroide::lib::Error& e) {
        EXPECT_EQ(std::string(e.what()), message);
        EXPECT_EQ(e.number(), 0);
    }
}

// First the geodesic median of 300 random places against the full analysis, then the refusals that
// belong to geographic points alone.
TEST(Library, OnTheEarthGivesTheGeodesicMedian) {
    std::mt19937_64 random(12);
    const std::vector<double> lon = uniform(random, 300, 7, 12), lat = uniform(random, 300, 44, 46), w = uniform(random, 300, 1, 5);
    Points points{lon, lat, {}, w, {}};
    points.geographic = true;
    const centroide::lib::Optimum m = centroide::lib::median(points);
    const centroide::lib::Group g = centroide::lib::analyse(points).groups.at(0);
    ASSERT_TRUE(g.earth.has_value());
    EXPECT_EQ(m.point, g.earth->optimum.point);
    EXPECT_EQ(m.lower, g.earth->optimum.lower);
    EXPECT_EQ(m.upper, g.earth->optimum.upper);
    // Metres on the Earth, not degrees: 300 points a few hundred kilometres apart.
    EXPECT_GT(m.lower, 300 * 1e4);
    // The width is relative: for a sum of 1e8 metres the two ends may be 0.1 metres apart.
    EXPECT_LE(m.upper - m.lower, 1e-9 * m.upper);
    // For geographic points the group's general fields repeat the Earth's figures in degrees,
    // longitude at index 0 and latitude at index 1, so minimum[1] is the southern edge.
    EXPECT_EQ(g.centroid[0], g.earth->centroidLongitude);
    EXPECT_EQ(g.minimum[1], g.earth->south);
    EXPECT_FALSE(g.earth->chordBracket);
    // The same degrees in the plane are another problem.
    EXPECT_NE(centroide::lib::median({lon, lat, {}, w, {}}).point, m.point);

    // The second latitude, 95, is beyond the pole; the message names it y[1], counting from 0.
    const std::vector<double> two{9, 10}, lat2{45, 95}, z{0, 0};
    const struct {
        // Views on the vectors declared above, which must live as long as this table. The trailing
        // `true` in each row is the geographic flag.
        Points points;
        std::optional<float> step;
        const char* message;
    } refused[] = {
        {{two, lat2, {}, {}, {}, true}, {}, "y[1]: la latitudine 95 è fuori dall'intervallo da -90 a 90"},
        {{two, two, z, {}, {}, true}, {}, "le coordinate geografiche sono longitudine e latitudine, due coordinate: niente z"},
        {{two, two, {}, {}, {}, true},
         0.1f,
         "con coordinate geografiche la griglia avrebbe passi in gradi, che non sono distanze: non si cerca"},
    };
    for (const auto& c : refused) expectRefusal(c.points, c.step, c.message);
}

TEST(Library, RefusesWhatTheReadersRefuse) {
    // Each vector spoils one thing at a known index, so the message can be checked down to the
    // column and the position it names.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const std::vector<double> three{1, 2, 3}, two{1, 2}, withNan{1, nan, 3}, withInf{1, 2, -inf}, negative{1, -1, 1}, zeros{0, 0, 0},
        half{1, 1.5, 1}, empty{};
    const struct {
        Points points;
        // Given only where the refusal comes from the step: weights that are not whole, or a step
        // outside the allowed ones.
        std::optional<float> step;
        const char* message;
    } cases[] = {
        {{three, two, {}, {}, {}}, {}, "le colonne hanno lunghezze diverse: x 3, y 2"},
        {{three, three, {}, two, {}}, {}, "le colonne hanno lunghezze diverse: x 3, y 3, peso 2"},
        {{three, withNan, {}, {}, {}}, {}, "y[1]: il valore nan non è un numero"},
        {{three, three, withInf, {}, {}}, {}, "z[2]: il valore -inf non è un numero"},
        {{three, three, {}, negative, {}}, {}, "peso[1]: il valore -1 è un peso negativo"},
        {{three, three, {}, zeros, {}}, {}, "tutti i pesi sono zero"},
        {{empty, empty, {}, {}, {}}, {}, "nessun punto"},
        {{three, three, {}, half, {}},
         0.1f,
         "peso[1]: il peso 1.5 non è intero; con un passo ogni punto conta tante volte quanto il "
         "suo peso, e i pesi devono essere numeri interi"},
        {{three, three, {}, {}, {}}, 0.5f, "passo non ammesso: 0.5 (valori ammessi: 0.1, 0.01, 0.001)"},
    };
    for (const auto& c : cases) {
        expectRefusal(c.points, c.step, c.message);
        // median is called without a step, and its points would be accepted here: a weight of 1.5
        // is refused only because a grid counts each point as many times as its weight.
        if (c.step) continue;
        try {
            centroide::lib::median(c.points);
            ADD_FAILURE() << "median accepted: " << c.message;
        } catch (const centroide::lib::Error& e) {
            // Both entries must refuse with the same text, whichever of them a caller uses.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}  // namespace
