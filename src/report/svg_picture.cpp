#include "report/svg_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "compute/geodesic_optimum.h"

namespace centroide {

namespace {

constexpr double kWidth = 800, kHeight = 800;
constexpr double kPlotLeft = 90, kPlotTop = 30, kPlotSide = 640;  // a square plot: one scale for both axes
constexpr int kContourSamples = 90;
constexpr const char* kPointColour = "#1f5fbf";
constexpr const char* kCentroidColour = "#1a9a1a";
constexpr const char* kGridColour = "#d01c1c";
constexpr const char* kOptimumColour = "#f08c00";
constexpr const char* kContourColour = "#9a9a9a";

std::string number(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

std::string label(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", std::fabs(value) < 1e-12 ? 0.0 : value);
    return buffer;
}

/// A tick step of 1, 2 or 5 times a power of ten giving four to ten ticks over the span.
double tickStep(double span) {
    const double raw = span / 6;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (factor * power >= raw) return factor * power;
    }
    return 10 * power;
}

/// The sums of distances at kContourSamples^2 positions from the frame's minima, a row of Y at
/// a time; `weight(i)` the weight of point i.
template <typename X, typename Y, typename W>
std::vector<double> sampledSums(std::size_t count, X x, Y y, W weight, const PictureFrame& frame, double step) {
    std::vector<double> sums(static_cast<std::size_t>(kContourSamples * kContourSamples));
    for (int j = 0; j < kContourSamples; ++j) {
        for (int i = 0; i < kContourSamples; ++i) {
            const double px = frame.minX + i * step, py = frame.minY + j * step;
            double sum = 0;
            for (std::size_t k = 0; k < count; ++k) {
                const double dx = px - x(k), dy = py - y(k);
                sum += weight(k) * std::sqrt(dx * dx + dy * dy);  // for the eye: no care of overflow needed
            }
            sums[static_cast<std::size_t>(j * kContourSamples + i)] = sum;
        }
    }
    return sums;
}

double sumAt(const PointColumns& points, double x, double y) {
    double sum = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(points.count); ++i) {
        const double dx = x - points.x[i], dy = y - points.y[i];
        sum += std::sqrt(dx * dx + dy * dy);  // for the eye: no care of overflow needed
    }
    return sum;
}

/// The contour lines of one level by marching squares over the sampled sums, as path data.
std::string contourPath(const std::vector<double>& sums, int samples, double level, const PictureFrame& frame, double step) {
    std::string path;
    const auto at = [&](int i, int j) { return sums[static_cast<std::size_t>(j * samples + i)]; };
    const auto pixel = [&](double i, double j) {
        return number(frame.toPixelX(frame.minX + i * step)) + " " + number(frame.toPixelY(frame.minY + j * step));
    };
    for (int j = 0; j + 1 < samples; ++j) {
        for (int i = 0; i + 1 < samples; ++i) {
            const double corner[4] = {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
            const double ci[4] = {0, 1, 1, 0}, cj[4] = {0, 0, 1, 1};
            std::vector<std::pair<double, double>> crossings;
            for (int e = 0; e < 4; ++e) {
                const int f = (e + 1) % 4;
                if ((corner[e] < level) == (corner[f] < level)) continue;
                const double t = (level - corner[e]) / (corner[f] - corner[e]);
                crossings.emplace_back(i + ci[e] + t * (ci[f] - ci[e]), j + cj[e] + t * (cj[f] - cj[e]));
            }
            for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) {
                path += "M" + pixel(crossings[k].first, crossings[k].second) + "L" + pixel(crossings[k + 1].first, crossings[k + 1].second);
            }
        }
    }
    return path;
}

/// The start of every picture: the SVG element of the given height, its title (and `description`),
/// the white page and the plot's frame.
std::string pictureOpening(double height, const std::string& description, const std::string& title = "centroide") {
    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(kWidth) + "\" height=\"" + number(height) + "\" viewBox=\"0 0 " +
           number(kWidth) + " " + number(height) + "\" font-family=\"sans-serif\" font-size=\"13\">\n";
    svg += "<title>" + title + "</title>\n" + description;
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    svg += "<rect x=\"" + number(kPlotLeft) + "\" y=\"" + number(kPlotTop) + "\" width=\"" + number(kPlotSide) + "\" height=\"" +
           number(kPlotSide) + "\" fill=\"none\" stroke=\"#000000\"/>\n";
    return svg;
}

/// Ticks and labels in the data's units along both axes, over `span` from the frame's minima; the
/// group it opens is left open for the axis names.
std::string axes(const PictureFrame& frame, double span) {
    const double step = tickStep(span);
    std::string svg = "<g stroke=\"#000000\" fill=\"#000000\">\n";
    for (double t = std::ceil(frame.minX / step) * step; t <= frame.minX + span + 1e-9 * span; t += step) {
        const std::string x = number(frame.toPixelX(t));
        svg += "<line x1=\"" + x + "\" y1=\"" + number(frame.bottom) + "\" x2=\"" + x + "\" y2=\"" + number(frame.bottom + 6) + "\"/>";
        svg += "<text x=\"" + x + "\" y=\"" + number(frame.bottom + 21) + "\" text-anchor=\"middle\" stroke=\"none\">" + label(t) +
               "</text>\n";
    }
    for (double t = std::ceil(frame.minY / step) * step; t <= frame.minY + span + 1e-9 * span; t += step) {
        const std::string y = number(frame.toPixelY(t));
        svg += "<line x1=\"" + number(frame.left - 6) + "\" y1=\"" + y + "\" x2=\"" + number(frame.left) + "\" y2=\"" + y + "\"/>";
        svg += "<text x=\"" + number(frame.left - 9) + "\" y=\"" + number(frame.toPixelY(t) + 4) +
               "\" text-anchor=\"end\" stroke=\"none\">" + label(t) + "</text>\n";
    }
    return svg;
}

}  // namespace

PictureFrame pictureFrame(const FileReport& report, const PointColumns& points) {
    const AnalysisResults& r = *report.screens;
    double minX = r.statistics.minX, maxX = r.statistics.maxX, minY = r.statistics.minY, maxY = r.statistics.maxY;
    for (const double x : {static_cast<double>(r.centroid.x), report.result->plane.point[0]})
        minX = std::min(minX, x), maxX = std::max(maxX, x);
    for (const double y : {static_cast<double>(r.centroid.y), report.result->plane.point[1]})
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    static_cast<void>(points);
    double span = std::max(maxX - minX, maxY - minY);
    if (!(span > 0)) span = std::max(1.0, std::fabs(minX) + std::fabs(minY));
    // A margin of a twelfth on each side; the shorter side is centred.
    const double padded = span * 7 / 6;
    const double x0 = (minX + maxX) / 2 - padded / 2, y0 = (minY + maxY) / 2 - padded / 2;
    return {x0, y0, kPlotSide / padded, kPlotLeft, kPlotTop + kPlotSide};
}

std::string svgPicture(const FileReport& report, const PointColumns& points) {
    const AnalysisResults& r = *report.screens;
    const PictureFrame frame = pictureFrame(report, points);
    const double span = kPlotSide / frame.scale;
    char frameText[200];
    std::snprintf(frameText, sizeof frameText, "minX=%.17g minY=%.17g scale=%.17g left=%.17g bottom=%.17g", frame.minX, frame.minY,
                  frame.scale, frame.left, frame.bottom);
    std::string svg = pictureOpening(
        kHeight, "<desc>pixel x = left + scale (X - minX), y = bottom - scale (Y - minY): " + std::string(frameText) + "</desc>\n");
    svg += axes(frame, span);
    svg += "<text x=\"" + number(kPlotLeft + kPlotSide / 2) + "\" y=\"" + number(frame.bottom + 40) +
           "\" text-anchor=\"middle\" stroke=\"none\">X</text>";
    svg += "<text x=\"" + number(kPlotLeft - 60) + "\" y=\"" + number(kPlotTop + kPlotSide / 2) +
           "\" text-anchor=\"middle\" stroke=\"none\">Y</text>\n</g>\n";

    // Contour lines of the sum of distances, at levels spread above the least sum sampled.
    const double sampleStep = span / (kContourSamples - 1);
    std::vector<double> sums(static_cast<std::size_t>(kContourSamples * kContourSamples));
    for (int j = 0; j < kContourSamples; ++j) {
        for (int i = 0; i < kContourSamples; ++i) {
            sums[static_cast<std::size_t>(j * kContourSamples + i)] =
                sumAt(points, frame.minX + i * sampleStep, frame.minY + j * sampleStep);
        }
    }
    const double least = std::min(report.result->plane.lower, *std::min_element(sums.begin(), sums.end()));
    const double most = *std::max_element(sums.begin(), sums.end());
    svg += "<g fill=\"none\" stroke=\"" + std::string(kContourColour) + "\" stroke-width=\"1\">\n";
    for (const double share : {0.01, 0.04, 0.1, 0.2, 0.35, 0.55}) {
        const std::string path = contourPath(sums, kContourSamples, least + share * (most - least), frame, sampleStep);
        if (!path.empty()) svg += "<path d=\"" + path + "\"/>\n";
    }
    svg += "</g>\n";

    // The points, then the markers on top: the optimum's cross under the grid point's square.
    const double radius = points.count <= 100 ? 3.0 : 2.0;
    svg += "<g id=\"points\" fill=\"" + std::string(kPointColour) + "\">\n";
    for (std::size_t i = 0; i < static_cast<std::size_t>(points.count); ++i) {
        svg += "<circle cx=\"" + number(frame.toPixelX(points.x[i])) + "\" cy=\"" + number(frame.toPixelY(points.y[i])) + "\" r=\"" +
               number(radius) + "\"/>\n";
    }
    svg += "</g>\n";
    const auto centroidMarker = [&](double x, double y) {
        return "<path id=\"centroid\" d=\"M" + number(x) + " " + number(y - 8) + "L" + number(x + 8) + " " + number(y) + "L" + number(x) +
               " " + number(y + 8) + "L" + number(x - 8) + " " + number(y) + "Z\" fill=\"" + kCentroidColour + "\"/>\n";
    };
    const auto optimumMarker = [&](double x, double y) {
        return "<path id=\"optimum\" d=\"M" + number(x - 13) + " " + number(y) + "H" + number(x + 13) + "M" + number(x) + " " +
               number(y - 13) + "V" + number(y + 13) + "\" stroke=\"" + kOptimumColour + "\" stroke-width=\"4\"/>\n";
    };
    const auto gridMarker = [&](double x, double y) {
        return "<rect id=\"grid\" x=\"" + number(x - 4) + "\" y=\"" + number(y - 4) + "\" width=\"8\" height=\"8\" fill=\"" + kGridColour +
               "\"/>\n";
    };
    svg += centroidMarker(frame.toPixelX(r.centroid.x), frame.toPixelY(r.centroid.y));
    svg += optimumMarker(frame.toPixelX(report.result->plane.point[0]), frame.toPixelY(report.result->plane.point[1]));
    svg += gridMarker(frame.toPixelX(r.search.bestX), frame.toPixelY(r.search.bestY));

    // The legend, under the plot.
    const double legendY = kPlotTop + kPlotSide + 62;
    const struct {
        std::string marker;
        const char* text;
    } entries[] = {
        {"<circle cx=\"100\" cy=\"" + number(legendY) + "\" r=\"3\" fill=\"" + kPointColour + "\"/>", "punti"},
        {centroidMarker(100, legendY + 24), "centroide (media aritmetica)"},
        {gridMarker(430, legendY), "p. equidistante della griglia"},
        {optimumMarker(430, legendY + 24), "ottimo continuo (somma minima)"},
    };
    svg += "<g id=\"legend\">\n";
    for (std::size_t k = 0; k < 4; ++k) {
        const double x = k < 2 ? 100 : 430, y = legendY + (k % 2) * 24;
        std::string marker = entries[k].marker;
        // The legend's markers must not take the ids of the real ones.
        for (const char* id : {" id=\"centroid\"", " id=\"optimum\"", " id=\"grid\""}) {
            if (const auto at = marker.find(id); at != std::string::npos) marker.erase(at, std::string(id).size());
        }
        svg += marker + "<text x=\"" + number(x + 22) + "\" y=\"" + number(y + 5) + "\">" + entries[k].text + "</text>\n";
    }
    svg += "<text x=\"100\" y=\"" + number(legendY + 50) + "\" fill=\"" + kContourColour +
           "\">linee grigie: somma delle distanze costante</text>\n</g>\n";
    svg += "</svg>\n";
    return svg;
}

namespace {

// Ten colours told apart on white and by most eyes (the usual categorical palette).
constexpr const char* kGroupColours[kMostPictureGroups] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                                                           "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};

std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// The contour lines' levels: shares of the way from the least sum to the most sampled.
constexpr double kContourShares[] = {0.01, 0.04, 0.1, 0.2, 0.35, 0.55};
// The sums for the contours take at most this many points: beyond, an evenly spaced sample,
// each of its points weighing for the ones it stands for (the lines are for the eye).
constexpr std::size_t kMostContourPoints = 20000;
// The largest dot's radius: the dots' areas follow the weights, the heaviest point this big.
constexpr double kLargestDot = 7, kSmallestDot = 1;
// On the Earth the contour lines' sums are of distances on the sphere, over fewer points: each
// costs an arcsine.
constexpr std::size_t kMostEarthContourPoints = 2000;
constexpr int kGraticuleSamples = 64;

std::string diamondMarker(double x, double y, const char* colour) {
    return "<path d=\"M" + number(x) + " " + number(y - 8) + "L" + number(x + 8) + " " + number(y) + "L" + number(x) + " " + number(y + 8) +
           "L" + number(x - 8) + " " + number(y) + "Z\" fill=\"" + colour + "\" stroke=\"#000000\"/>\n";
}

std::string crossMarker(double x, double y, const char* colour) {
    return "<path d=\"M" + number(x - 13) + " " + number(y) + "H" + number(x + 13) + "M" + number(x) + " " + number(y - 13) + "V" +
           number(y + 13) + "\" stroke=\"" + colour + "\" stroke-width=\"4\"/>\n";
}

/// A graticule line's label: degrees with the hemisphere's letter (E and W, N and S).
std::string degreesLabel(double degrees, bool longitude) {
    if (longitude) degrees = std::remainder(degrees, 360.0);
    if (std::fabs(degrees) < 1e-9) degrees = 0;
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.6g\u00b0", std::fabs(degrees));
    std::string text = buffer;
    if (degrees == 0 || (longitude && std::fabs(degrees) == 180)) return text;
    return text + (longitude ? (degrees > 0 ? " E" : " W") : (degrees > 0 ? " N" : " S"));
}

/// A graticule's step of degrees giving four to ten lines over the span: below a degree 1, 2 or
/// 5 times a power of ten, above it the divisions of the circle (1, 2, 5, 10, 15, 30, 45, 90).
double degreeStep(double span) {
    const double raw = span / 6;
    if (raw < 1) return tickStep(span);
    if (span >= 180) return 30;  // round a pole: twelve meridians
    for (const double step : {1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 45.0}) {
        if (step >= raw) return step;
    }
    return 90;
}

/// A scale bar's length: 1, 2 or 5 times a power of ten metres, at most a quarter of the span.
double scaleBarLength(double span) {
    const double most = span / 4;
    const double power = std::pow(10.0, std::floor(std::log10(most)));
    for (const double factor : {5.0, 2.0, 1.0}) {
        if (factor * power <= most) return factor * power;
    }
    return power;
}

/// Every group's points as dots of its colour, where `pixelOf(group, point)` puts them. With
/// weights, a dot's area is its weight's share of the heaviest point's, in every group alike.
template <class PixelOf>
std::string groupDots(const std::vector<PointGroup>& groups, PixelOf pixelOf) {
    double heaviest = 0;
    for (const PointGroup& g : groups) {
        for (const double w : g.weight) heaviest = std::max(heaviest, w);
    }
    std::string svg;
    for (std::size_t k = 0; k < groups.size(); ++k) {
        const PointGroup& g = groups[k];
        const double radius = g.x.size() <= 100 ? 3.0 : 2.0;
        const bool weighted = !g.weight.empty() && heaviest > 0;
        svg += "<g id=\"group-" + std::to_string(k + 1) + "\" fill=\"" + kGroupColours[k] + "\"" +
               (weighted ? " fill-opacity=\"0.7\"" : "") + ">\n";
        for (std::size_t i = 0; i < g.x.size(); ++i) {
            const double r = weighted ? std::max(kSmallestDot, kLargestDot * std::sqrt(g.weight[i] / heaviest)) : radius;
            const auto [x, y] = pixelOf(k, i);
            svg += "<circle cx=\"" + number(x) + "\" cy=\"" + number(y) + "\" r=\"" + number(r) + "\"/>\n";
        }
        svg += "</g>\n";
    }
    return svg;
}

std::string lengthLabel(double metres) {
    char buffer[40];
    if (metres >= 1000) std::snprintf(buffer, sizeof buffer, "%.6g km", metres / 1000);
    else std::snprintf(buffer, sizeof buffer, "%.6g m", metres);
    return buffer;
}

/// Field files of longitudes and latitudes: the picture in the azimuthal equidistant projection
/// about the median (of the groups' medians, by their weights), so that distances from it are
/// true and a round loop is round; a graticule labelled in degrees and a scale bar in metres or
/// kilometres in place of the axes, the rest as the plane's picture has it.
std::string svgEarthPicture(const std::vector<FileReport>& reports, const std::vector<PointGroup>& groups, const std::string& xName,
                            const std::string& yName) {
    std::vector<double> medianLongitude, medianLatitude, groupWeight;
    for (const FileReport& r : reports) {
        medianLongitude.push_back(r.result->earth->optimum.point.longitude);
        medianLatitude.push_back(r.result->earth->optimum.point.latitude);
        groupWeight.push_back(r.result->totalWeight);
    }
    const GeographicPosition centre = reports.size() == 1
                                          ? reports.front().result->earth->optimum.point
                                          : geodesicOptimum(GeographicPoints{medianLongitude, medianLatitude, groupWeight}).point;
    const auto project = [&](GeographicPosition at) { return localProjection(centre, at); };

    // The frame holds every point and marker, in metres east and north of the centre.
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    bool first = true;
    const auto take = [&](LocalPlanePoint p) {
        if (first || p.east < minX) minX = p.east;
        if (first || p.east > maxX) maxX = p.east;
        if (first || p.north < minY) minY = p.north;
        if (first || p.north > maxY) maxY = p.north;
        first = false;
    };
    std::vector<std::vector<LocalPlanePoint>> projected(groups.size());
    for (std::size_t k = 0; k < groups.size(); ++k) {
        for (std::size_t i = 0; i < groups[k].x.size(); ++i) take(projected[k].emplace_back(project({groups[k].x[i], groups[k].y[i]})));
    }
    for (const FileReport& r : reports) {
        const EarthResult& e = *r.result->earth;
        take(project(e.centroid.point));
        take(project(e.optimum.point));
        if (e.optimum.segment) take(project(e.optimum.from)), take(project(e.optimum.to));
    }
    double span = std::max(maxX - minX, maxY - minY);
    if (!(span > 0)) span = 1000;  // one position: a kilometre round it
    const double padded = span * 7 / 6;
    const PictureFrame frame{(minX + maxX) / 2 - padded / 2, (minY + maxY) / 2 - padded / 2, kPlotSide / padded, kPlotLeft,
                             kPlotTop + kPlotSide};
    const auto pixel = [&](LocalPlanePoint p) { return std::pair{frame.toPixelX(p.east), frame.toPixelY(p.north)}; };

    const double rows = static_cast<double>((reports.size() + 1) / 2);
    const bool contoured = groups.size() == 1 && reports.size() == 1 && !groups.front().x.empty();
    // The legend: the markers, the groups, the projection's line and the contours' line.
    const double legendY = kPlotTop + kPlotSide + 62 + 24;
    const double height = legendY + 30 + rows * 24 + (contoured ? 24 : 0) + 16;
    const std::string fileName = escaped(nameInUtf8(reports.front().name));
    char frameText[512];
    std::snprintf(frameText, sizeof frameText,
                  "<desc>proiezione azimutale equidistante di WGS84 centrata in longitudine %.17g, latitudine %.17g: pixel x = left + "
                  "scale (est - minX), y = bottom - scale (nord - minY), in metri: minX=%.17g minY=%.17g scale=%.17g left=%.17g "
                  "bottom=%.17g</desc>\n",
                  centre.longitude, centre.latitude, frame.minX, frame.minY, frame.scale, frame.left, frame.bottom);
    std::string svg = pictureOpening(height, frameText, "centroide: " + fileName);
    svg += "<text id=\"title\" x=\"" + number(kPlotLeft) + "\" y=\"" + number(kPlotTop - 10) + "\" font-weight=\"bold\">" + fileName +
           "</text>\n";
    svg += "<clipPath id=\"plot\"><rect x=\"" + number(kPlotLeft) + "\" y=\"" + number(kPlotTop) + "\" width=\"" + number(kPlotSide) +
           "\" height=\"" + number(kPlotSide) + "\"/></clipPath>\n";

    // The graticule: the meridians and parallels of a round step of degrees over what the plot
    // shows (its edges taken back to the Earth), each labelled where it leaves the plot's
    // bottom (meridians) or left side (parallels).
    double west = 0, east = 0, south = 0, north = 0;
    first = true;
    for (int k = 0; k <= 4 * kGraticuleSamples; ++k) {
        const double t = padded * (k % kGraticuleSamples) / kGraticuleSamples;
        const int side = k / kGraticuleSamples;
        const LocalPlanePoint edge = side == 0   ? LocalPlanePoint{frame.minX + t, frame.minY}
                                     : side == 1 ? LocalPlanePoint{frame.minX + padded, frame.minY + t}
                                     : side == 2 ? LocalPlanePoint{frame.minX + padded - t, frame.minY + padded}
                                                 : LocalPlanePoint{frame.minX, frame.minY + padded - t};
        const GeographicPosition at = localPosition(centre, edge);
        const double longitude = centre.longitude + std::remainder(at.longitude - centre.longitude, 360.0);
        if (first || longitude < west) west = longitude;
        if (first || longitude > east) east = longitude;
        if (first || at.latitude < south) south = at.latitude;
        if (first || at.latitude > north) north = at.latitude;
        first = false;
    }
    // A pole in the plot: every longitude.
    const LocalPlanePoint northPole = project({centre.longitude, 90}), southPole = project({centre.longitude, -90});
    const auto inPlot = [&](LocalPlanePoint p) {
        return p.east >= frame.minX && p.east <= frame.minX + padded && p.north >= frame.minY && p.north <= frame.minY + padded;
    };
    if (inPlot(northPole)) north = 90, west = centre.longitude - 180, east = centre.longitude + 180;
    if (inPlot(southPole)) south = -90, west = centre.longitude - 180, east = centre.longitude + 180;
    east = std::min(east, west + 360);
    const double latitudeStep = degreeStep(std::max(north - south, 1e-9));
    const double longitudeStep = degreeStep(std::max(east - west, 1e-9));
    svg += "<g id=\"graticule\">\n<g clip-path=\"url(#plot)\" fill=\"none\" stroke=\"#c8c8c8\" stroke-width=\"1\">\n";
    std::string labels;
    const auto line = [&](bool meridian, double value) {
        std::string path;
        std::optional<std::pair<double, double>> previous;
        std::optional<double> crossing;
        for (int k = 0; k <= kGraticuleSamples; ++k) {
            const double t = static_cast<double>(k) / kGraticuleSamples;
            const GeographicPosition at = meridian ? GeographicPosition{value, std::clamp(south + t * (north - south), -90.0, 90.0)}
                                                   : GeographicPosition{west + t * (east - west), value};
            const auto [x, y] = pixel(project(at));
            path += (k == 0 ? "M" : "L") + number(x) + " " + number(y);
            // Where it crosses the plot's bottom (a meridian) or left side (a parallel).
            if (previous && !crossing) {
                const double a = meridian ? previous->second - frame.bottom : previous->first - frame.left;
                const double b = meridian ? y - frame.bottom : x - frame.left;
                if ((a <= 0) != (b <= 0)) {
                    const double along = meridian ? previous->first + (x - previous->first) * a / (a - b)
                                                  : previous->second + (y - previous->second) * a / (a - b);
                    if (along >= (meridian ? frame.left : kPlotTop) && along <= (meridian ? frame.left + kPlotSide : frame.bottom))
                        crossing = along;
                }
            }
            previous = std::pair{x, y};
        }
        svg += "<path d=\"" + path + "\"/>\n";
        if (!crossing) return;
        if (meridian) {
            labels += "<text x=\"" + number(*crossing) + "\" y=\"" + number(frame.bottom + 21) + "\" text-anchor=\"middle\">" +
                      degreesLabel(value, true) + "</text>\n";
        } else {
            labels += "<text x=\"" + number(frame.left - 9) + "\" y=\"" + number(*crossing + 4) + "\" text-anchor=\"end\">" +
                      degreesLabel(value, false) + "</text>\n";
        }
    };
    for (double m = std::ceil(west / longitudeStep) * longitudeStep; m <= east + 1e-9 * longitudeStep; m += longitudeStep) line(true, m);
    for (double p = std::ceil(south / latitudeStep) * latitudeStep; p <= north + 1e-9 * latitudeStep; p += latitudeStep) {
        if (std::fabs(p) < 90) line(false, p);
    }
    svg += "</g>\n<g fill=\"#000000\">\n" + labels + "</g>\n</g>\n";
    // The columns' names, as the plane's picture gives them: the longitude's under the
    // meridians' labels, the latitude's beside the parallels', turned to read upwards.
    const std::string yAt = "16 " + number(kPlotTop + kPlotSide / 2);
    svg += "<text id=\"x-name\" x=\"" + number(kPlotLeft + kPlotSide / 2) + "\" y=\"" + number(frame.bottom + 40) +
           "\" text-anchor=\"middle\">" + escaped(nameInUtf8(xName)) + "</text>";
    svg += "<text id=\"y-name\" x=\"16\" y=\"" + number(kPlotTop + kPlotSide / 2) + "\" text-anchor=\"middle\" transform=\"rotate(-90 " +
           yAt + ")\">" + escaped(nameInUtf8(yName)) + "</text>\n";

    // The scale bar under the plot's right end.
    const double bar = scaleBarLength(padded), barPixels = bar * frame.scale;
    const double barRight = kPlotLeft + kPlotSide, barY = frame.bottom + 40;
    svg += "<g id=\"scale-bar\" stroke=\"#000000\" stroke-width=\"2\">\n<path d=\"M" + number(barRight - barPixels) + " " +
           number(barY - 5) + "V" + number(barY) + "H" + number(barRight) + "V" + number(barY - 5) + "\" fill=\"none\"/>\n";
    svg += "<text x=\"" + number(barRight - barPixels - 8) + "\" y=\"" + number(barY + 4) + "\" text-anchor=\"end\" stroke=\"none\">" +
           lengthLabel(bar) + "</text>\n</g>\n";

    // One group: contour lines of its weighted sum, of distances on the sphere (for the eye).
    if (contoured) {
        const PointGroup& g = groups.front();
        const std::size_t stride = (g.x.size() + kMostEarthContourPoints - 1) / kMostEarthContourPoints;
        std::vector<UnitVector> points;
        std::vector<double> weights;
        for (std::size_t k = 0; k < g.x.size(); k += stride) {
            points.push_back(unitVectorOf({g.x[k], g.y[k]}));
            weights.push_back((g.weight.empty() ? 1.0 : g.weight[k]) * static_cast<double>(stride));
        }
        const double sampleStep = padded / (kContourSamples - 1);
        std::vector<double> sums(static_cast<std::size_t>(kContourSamples * kContourSamples));
        for (int j = 0; j < kContourSamples; ++j) {
            for (int i = 0; i < kContourSamples; ++i) {
                const UnitVector at = unitVectorOf(localPosition(centre, {frame.minX + i * sampleStep, frame.minY + j * sampleStep}));
                double sum = 0;
                for (std::size_t k = 0; k < points.size(); ++k) sum += weights[k] * sphereDistance(at, points[k]);
                sums[static_cast<std::size_t>(j * kContourSamples + i)] = sum;
            }
        }
        const double least = *std::min_element(sums.begin(), sums.end());
        const double most = *std::max_element(sums.begin(), sums.end());
        svg += "<g id=\"contours\" fill=\"none\" stroke=\"" + std::string(kContourColour) + "\" stroke-width=\"1\">\n";
        for (const double share : kContourShares) {
            const std::string path = contourPath(sums, kContourSamples, least + share * (most - least), frame, sampleStep);
            if (!path.empty()) svg += "<path d=\"" + path + "\"/>\n";
        }
        svg += "</g>\n";
    }

    svg += groupDots(groups, [&](std::size_t k, std::size_t i) { return pixel(projected[k][i]); });
    for (std::size_t k = 0; k < reports.size(); ++k) {
        const EarthResult& e = *reports[k].result->earth;
        svg += "<g id=\"markers-" + std::to_string(k + 1) + "\">\n";
        // Every point of the geodesic between two positions is a minimiser: it is drawn.
        if (e.optimum.segment) {
            std::string path;
            for (int s = 0; s <= kGraticuleSamples; ++s) {
                const LocalPlanePoint a = project(e.optimum.from), b = project(e.optimum.to);
                const double t = static_cast<double>(s) / kGraticuleSamples;
                // In the projection about a point of it a geodesic through that point is straight;
                // about another, its chord is near enough for the eye at the picture's scale.
                const auto [x, y] = pixel({a.east + t * (b.east - a.east), a.north + t * (b.north - a.north)});
                path += (s == 0 ? "M" : "L") + number(x) + " " + number(y);
            }
            svg += "<path id=\"segment-" + std::to_string(k + 1) + "\" d=\"" + path + "\" fill=\"none\" stroke=\"" + kGroupColours[k] +
                   "\" stroke-width=\"3\"/>\n";
        }
        const auto [cx, cy] = pixel(project(e.centroid.point));
        svg += diamondMarker(cx, cy, kGroupColours[k]);
        const auto [ox, oy] = pixel(project(e.optimum.point));
        svg += crossMarker(ox, oy, kGroupColours[k]);
        svg += "</g>\n";
    }

    svg += "<g id=\"legend\">\n";
    svg += diamondMarker(100, legendY, "#ffffff") + "<text x=\"122\" y=\"" + number(legendY + 5) +
           "\">media pesata (sulla superficie)</text>\n";
    svg += crossMarker(400, legendY, "#000000") + "<text x=\"422\" y=\"" + number(legendY + 5) + "\">ottimo geodetico (WGS84)</text>\n";
    for (std::size_t k = 0; k < reports.size(); ++k) {
        const double x = k % 2 == 0 ? 100 : 430, y = legendY + 30 + static_cast<double>(k / 2) * 24;
        const std::string name = reports[k].group.empty() ? "punti" : escaped(nameInUtf8(reports[k].group));
        svg += "<circle cx=\"" + number(x) + "\" cy=\"" + number(y) + "\" r=\"6\" fill=\"" + kGroupColours[k] + "\"/><text x=\"" +
               number(x + 22) + "\" y=\"" + number(y + 5) + "\">" + name + "</text>\n";
    }
    const double noteY = legendY + 30 + rows * 24;
    svg += "<text x=\"100\" y=\"" + number(noteY) +
           "\" fill=\"#606060\">proiezione azimutale equidistante centrata sull'ottimo: "
           "le distanze da esso sono vere</text>\n";
    if (contoured) {
        svg += "<text x=\"100\" y=\"" + number(noteY + 24) + "\" fill=\"" + kContourColour +
               "\">linee grigie: somma delle distanze costante</text>\n";
    }
    svg += "</g>\n</svg>\n";
    return svg;
}

}  // namespace

std::string svgGroupsPicture(const FieldEntries& entries, const std::vector<PointGroup>& groups, const std::string& xName,
                             const std::string& yName) {
    const std::vector<FileReport> reports(entries.begin(), entries.end());
    if (!reports.empty() && reports.front().result && reports.front().result->earth) return svgEarthPicture(reports, groups, xName, yName);
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    bool first = true;
    const auto take = [&](double x, double y) {
        if (first || x < minX) minX = x;
        if (first || x > maxX) maxX = x;
        if (first || y < minY) minY = y;
        if (first || y > maxY) maxY = y;
        first = false;
    };
    for (std::size_t k = 0; k < reports.size(); ++k) {
        const GroupResult& g = *reports[k].result;
        take(g.minimum[0], g.minimum[1]);
        take(g.maximum[0], g.maximum[1]);
        take(reports[k].result->plane.point[0], reports[k].result->plane.point[1]);
    }
    double span = std::max(maxX - minX, maxY - minY);
    if (!(span > 0)) span = std::max(1.0, std::fabs(minX) + std::fabs(minY));
    const double padded = span * 7 / 6;
    const PictureFrame frame{(minX + maxX) / 2 - padded / 2, (minY + maxY) / 2 - padded / 2, kPlotSide / padded, kPlotLeft,
                             kPlotTop + kPlotSide};
    const double rows = static_cast<double>((reports.size() + 1) / 2);
    const bool contoured = groups.size() == 1 && reports.size() == 1 && reports.front().result && !groups.front().x.empty();
    const double height = kPlotTop + kPlotSide + 62 + rows * 24 + 30 + (contoured ? 24 : 0);
    const std::string fileName = escaped(nameInUtf8(reports.front().name));
    std::string svg = pictureOpening(height, "", "centroide: " + fileName);
    svg += "<text id=\"title\" x=\"" + number(kPlotLeft) + "\" y=\"" + number(kPlotTop - 10) + "\" font-weight=\"bold\">" + fileName +
           "</text>\n";
    svg += axes(frame, padded);
    // The columns' names under the X axis and along the Y axis, turned to read upwards.
    const std::string yAt = number(kPlotLeft - 60) + " " + number(kPlotTop + kPlotSide / 2);
    svg += "<text id=\"x-name\" x=\"" + number(kPlotLeft + kPlotSide / 2) + "\" y=\"" + number(frame.bottom + 40) +
           "\" text-anchor=\"middle\" stroke=\"none\">" + escaped(nameInUtf8(xName)) + "</text>";
    svg += "<text id=\"y-name\" x=\"" + number(kPlotLeft - 60) + "\" y=\"" + number(kPlotTop + kPlotSide / 2) +
           "\" text-anchor=\"middle\" stroke=\"none\" transform=\"rotate(-90 " + yAt + ")\">" + escaped(nameInUtf8(yName)) +
           "</text>\n</g>\n";

    // One group: contour lines of its weighted sum, as the point file's picture has them (the
    // sums of several groups would mix in one field what the report keeps apart).
    if (contoured) {
        const PointGroup& g = groups.front();
        const std::size_t stride = (g.x.size() + kMostContourPoints - 1) / kMostContourPoints;
        const std::size_t used = (g.x.size() + stride - 1) / stride;
        const auto weight = [&](std::size_t k) { return (g.weight.empty() ? 1.0 : g.weight[k * stride]) * static_cast<double>(stride); };
        const double sampleStep = padded / (kContourSamples - 1);
        const std::vector<double> sums = sampledSums(
            used, [&](std::size_t k) { return g.x[k * stride]; }, [&](std::size_t k) { return g.y[k * stride]; }, weight, frame,
            sampleStep);
        const double least = std::min(reports.front().result->plane.lower, *std::min_element(sums.begin(), sums.end()));
        const double most = *std::max_element(sums.begin(), sums.end());
        svg += "<g id=\"contours\" fill=\"none\" stroke=\"" + std::string(kContourColour) + "\" stroke-width=\"1\">\n";
        for (const double share : kContourShares) {
            const std::string path = contourPath(sums, kContourSamples, least + share * (most - least), frame, sampleStep);
            if (!path.empty()) svg += "<path d=\"" + path + "\"/>\n";
        }
        svg += "</g>\n";
    }

    const auto diamond = [](double x, double y, const char* colour) {
        return "<path d=\"M" + number(x) + " " + number(y - 8) + "L" + number(x + 8) + " " + number(y) + "L" + number(x) + " " +
               number(y + 8) + "L" + number(x - 8) + " " + number(y) + "Z\" fill=\"" + colour + "\" stroke=\"#000000\"/>\n";
    };
    const auto cross = [](double x, double y, const char* colour) {
        return "<path d=\"M" + number(x - 13) + " " + number(y) + "H" + number(x + 13) + "M" + number(x) + " " + number(y - 13) + "V" +
               number(y + 13) + "\" stroke=\"" + colour + "\" stroke-width=\"4\"/>\n";
    };
    // Every group's points first, then every group's markers on top of all the points.
    svg += groupDots(groups, [&](std::size_t k, std::size_t i) {
        return std::pair<double, double>(frame.toPixelX(groups[k].x[i]), frame.toPixelY(groups[k].y[i]));
    });
    for (std::size_t k = 0; k < reports.size(); ++k) {
        const GroupResult& g = *reports[k].result;
        svg += "<g id=\"markers-" + std::to_string(k + 1) + "\">\n";
        svg += diamond(frame.toPixelX(g.centroid[0]), frame.toPixelY(g.centroid[1]), kGroupColours[k]);
        svg +=
            cross(frame.toPixelX(reports[k].result->plane.point[0]), frame.toPixelY(reports[k].result->plane.point[1]), kGroupColours[k]);
        if (g.grid) {
            svg += "<rect x=\"" + number(frame.toPixelX(g.grid->search.bestX) - 4) + "\" y=\"" +
                   number(frame.toPixelY(g.grid->search.bestY) - 4) + "\" width=\"8\" height=\"8\" fill=\"" + kGroupColours[k] +
                   "\" stroke=\"#000000\"/>\n";
        }
        svg += "</g>\n";
    }

    // The legend: the markers once, then each group's colour and name.
    const double legendY = kPlotTop + kPlotSide + 62;
    svg += "<g id=\"legend\">\n";
    svg += diamond(100, legendY, "#ffffff") + "<text x=\"122\" y=\"" + number(legendY + 5) + "\">media pesata</text>\n";
    svg += cross(300, legendY, "#000000") + "<text x=\"322\" y=\"" + number(legendY + 5) + "\">ottimo continuo</text>\n";
    if (reports.front().result->grid) {
        svg += "<rect x=\"496\" y=\"" + number(legendY - 4) +
               "\" width=\"8\" height=\"8\" fill=\"#ffffff\" stroke=\"#000000\"/>"
               "<text x=\"522\" y=\"" +
               number(legendY + 5) + "\">p. equidistante</text>\n";
    }
    for (std::size_t k = 0; k < reports.size(); ++k) {
        const double x = k % 2 == 0 ? 100 : 430, y = legendY + 30 + static_cast<double>(k / 2) * 24;
        const std::string name = reports[k].group.empty() ? "punti" : escaped(nameInUtf8(reports[k].group));
        svg += "<circle cx=\"" + number(x) + "\" cy=\"" + number(y) + "\" r=\"6\" fill=\"" + kGroupColours[k] + "\"/><text x=\"" +
               number(x + 22) + "\" y=\"" + number(y + 5) + "\">" + name + "</text>\n";
    }
    if (contoured) {
        svg += "<text x=\"100\" y=\"" + number(legendY + 30 + rows * 24) + "\" fill=\"" + kContourColour +
               "\">linee grigie: somma delle distanze costante</text>\n";
    }
    svg += "</g>\n</svg>\n";
    return svg;
}

}  // namespace centroide
