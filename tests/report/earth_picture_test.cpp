#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "compute/engine.h"
#include "compute/geodesic_optimum.h"
#include "report/field_entries.h"
#include "report/svg_picture.h"

namespace centroide {
namespace {

constexpr double kPi = 3.14159265358979323846;

PointGroup geographicGroup(std::vector<double> longitude, std::vector<double> latitude, std::string name = {}) {
    PointGroup group;
    group.x = std::move(longitude);
    group.y = std::move(latitude);
    group.name = std::move(name);
    group.geographic = true;
    return group;
}

std::string pictureOf(const std::vector<PointGroup>& groups) {
    FileReport shared;
    shared.name = "terra.csv";
    shared.grouped = groups.size() > 1;
    FieldEntries entries(shared);
    for (const PointGroup& group : groups) {
        std::uint16_t code = 0;
        entries.addResult(group.name, analyseGroup(group, 2, {}, code));
    }
    return svgGroupsPicture(entries, groups, "lon", "lat");
}

struct Pixel {
    double x, y;
};

/// The centres of the circles inside the element of this id, in order.
std::vector<Pixel> circlesOf(const std::string& svg, const std::string& id) {
    const std::size_t from = svg.find("<g id=\"" + id + "\"");
    const std::size_t to = svg.find("</g>", from);
    std::vector<Pixel> found;
    const std::regex circle("cx=\"([-0-9.]+)\" cy=\"([-0-9.]+)\"");
    const std::string part = svg.substr(from, to - from);
    for (auto it = std::sregex_iterator(part.begin(), part.end(), circle); it != std::sregex_iterator(); ++it) {
        found.push_back({std::stod((*it)[1]), std::stod((*it)[2])});
    }
    return found;
}

/// The centre of the optimum's cross of group k (its path starts 13 pixels west of it).
Pixel crossOf(const std::string& svg, int k) {
    const std::size_t from = svg.find("<g id=\"markers-" + std::to_string(k) + "\"");
    const std::regex cross("M([-0-9.]+) ([-0-9.]+)H[-0-9.]+M[-0-9.]+ [-0-9.]+V");
    std::smatch match;
    const std::string part = svg.substr(from, svg.find("</g>", from) - from);
    EXPECT_TRUE(std::regex_search(part, match, cross)) << part;
    return {std::stod(match[1]) + 13, std::stod(match[2])};
}

double descValue(const std::string& svg, const std::string& name) {
    std::smatch match;
    EXPECT_TRUE(std::regex_search(svg, match, std::regex(name + "=([-0-9.e+]+)")));
    return std::stod(match[1]);
}

// A round loop of a kilometre round Milan is drawn round, centred on its median, at the
// scale its bar says. The loop's points are placed by the projection itself; that they lie a
// kilometre from the centre is measured again by GeographicLib's geodesics.
TEST(EarthPicture, ARoundLoopIsRound) {
    const GeographicPosition centre{9.19, 45.46};
    std::vector<double> longitude, latitude;
    for (int k = 0; k < 36; ++k) {
        const double angle = 2 * kPi * k / 36;
        const GeographicPosition p = localPosition(centre, {1000 * std::cos(angle), 1000 * std::sin(angle)});
        longitude.push_back(p.longitude);
        latitude.push_back(p.latitude);
        const std::vector<double> lon{p.longitude}, lat{p.latitude};
        const GeodesicSumBracket distance = geodesicDistanceSum(GeographicPoints{lon, lat, {}}, centre);
        EXPECT_NEAR(distance.lower, 1000, 1e-6);
    }
    const std::string svg = pictureOf({geographicGroup(longitude, latitude)});
    const std::vector<Pixel> dots = circlesOf(svg, "group-1");
    ASSERT_EQ(dots.size(), 36u);
    const Pixel median = crossOf(svg, 1);
    const double scale = descValue(svg, "scale");
    for (const Pixel& dot : dots) {
        // 1000 m from the median in every direction, to the picture's hundredths of a pixel.
        EXPECT_NEAR(std::hypot(dot.x - median.x, dot.y - median.y), 1000 * scale, 0.02);
    }
    // Read as degrees in the plane the loop would be an ellipse, its east-west axis cos(45.46)
    // of its north-south one: that is what the picture must not draw.
    double widest = 0, tallest = 0;
    for (const Pixel& dot : dots)
        widest = std::max(widest, std::fabs(dot.x - median.x)), tallest = std::max(tallest, std::fabs(dot.y - median.y));
    EXPECT_NEAR(widest / tallest, 1, 1e-4);

    // The scale bar: its length in pixels is its label's length at the picture's scale.
    std::smatch bar;
    ASSERT_TRUE(std::regex_search(svg, bar, std::regex("id=\"scale-bar\"[^>]*>\\s*<path d=\"M([-0-9.]+) [-0-9.]+V[-0-9.]+H([-0-9.]+)")));
    std::smatch label;
    ASSERT_TRUE(std::regex_search(svg, label, std::regex(">([0-9.]+) (m|km)</text>\\s*</g>")));
    const double metres = std::stod(label[1]) * (label[2] == "km" ? 1000 : 1);
    EXPECT_EQ(metres, 500);  // a quarter of the 2.33 km plotted, rounded down to 1, 2 or 5
    EXPECT_NEAR(std::stod(bar[2]) - std::stod(bar[1]), metres * scale, 0.02);

    // The graticule is labelled in degrees, east and north.
    EXPECT_NE(svg.find("\u00b0 E</text>"), std::string::npos);
    EXPECT_NE(svg.find("\u00b0 N</text>"), std::string::npos);
    EXPECT_NE(svg.find("id=\"contours\""), std::string::npos);
    EXPECT_NE(svg.find(">lon</text>"), std::string::npos);
    EXPECT_NE(svg.find(">lat</text>"), std::string::npos);
    EXPECT_EQ(svg.find("ottimo continuo"), std::string::npos);
}

// Every label names a meridian or a parallel the plot shows, where the line meets its edge.
TEST(EarthPicture, TheGraticuleIsLabelledWhereItsLinesLeaveThePlot) {
    const std::string svg = pictureOf({geographicGroup({9.0, 9.4, 9.2}, {45.3, 45.4, 45.7})});
    const double scale = descValue(svg, "scale"), minX = descValue(svg, "minX"), minY = descValue(svg, "minY");
    const double left = descValue(svg, "left"), bottom = descValue(svg, "bottom");
    std::smatch centreText;
    ASSERT_TRUE(std::regex_search(svg, centreText, std::regex("longitudine ([-0-9.e+]+), latitudine ([-0-9.e+]+)")));
    const GeographicPosition centre{std::stod(centreText[1]), std::stod(centreText[2])};
    const std::regex meridian("<text x=\"([-0-9.]+)\" y=\"[-0-9.]+\" text-anchor=\"middle\">([0-9.]+)\u00b0 E</text>");
    int meridians = 0;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), meridian); it != std::sregex_iterator(); ++it, ++meridians) {
        // The meridian's point on the plot's bottom edge: found by bisection along it.
        const double longitude = std::stod((*it)[2]);
        double south = -80, north = 80;
        for (int k = 0; k < 100; ++k) {
            const double middle = (south + north) / 2;
            const LocalPlanePoint p = localProjection(centre, {longitude, middle});
            (bottom - scale * (p.north - minY) > bottom ? south : north) = middle;
        }
        const LocalPlanePoint p = localProjection(centre, {longitude, south});
        EXPECT_NEAR(std::stod((*it)[1]), left + scale * (p.east - minX), 0.5) << longitude;
    }
    EXPECT_GE(meridians, 2);
}

// Across the 180th meridian the set is one cluster; two points get the geodesic between them.
TEST(EarthPicture, AcrossTheAntimeridianAndTwoPoints) {
    const std::string across = pictureOf({geographicGroup({179.9, -179.9, 179.95, -179.85}, {-16.5, -16.6, -16.45, -16.55})});
    for (const Pixel& dot : circlesOf(across, "group-1")) {
        EXPECT_GE(dot.x, 90);
        EXPECT_LE(dot.x, 730);
    }
    EXPECT_NE(across.find("\u00b0 W</text>"), std::string::npos);
    EXPECT_NE(across.find("\u00b0 S</text>"), std::string::npos);

    const std::string two = pictureOf({geographicGroup({12.0, 12.5}, {41.9, 41.9})});
    EXPECT_NE(two.find("id=\"segment-1\""), std::string::npos);
    const std::vector<Pixel> dots = circlesOf(two, "group-1");
    ASSERT_EQ(dots.size(), 2u);
    const Pixel median = crossOf(two, 1);
    // The middle of the geodesic between them, at the same distance from each.
    EXPECT_NEAR(std::hypot(dots[0].x - median.x, dots[0].y - median.y), std::hypot(dots[1].x - median.x, dots[1].y - median.y), 0.02);

    // Groups: each in its colour, the picture centred on their medians.
    const std::string groups =
        pictureOf({geographicGroup({9.1, 9.2}, {45.4, 45.5}, "nord"), geographicGroup({9.3, 9.35, 9.4}, {45.3, 45.2, 45.25}, "sud")});
    EXPECT_NE(groups.find("id=\"group-2\""), std::string::npos);
    EXPECT_NE(groups.find(">sud</text>"), std::string::npos);
    EXPECT_EQ(groups.find("id=\"contours\""), std::string::npos);
}

}  // namespace
}  // namespace centroide
