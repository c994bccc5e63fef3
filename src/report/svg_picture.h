#pragma once
// A picture of one analysis in SVG: the points, the centroid, the grid point and the continuous
// optimum, each with its own marker and a legend, axes in the data's units, and contour lines
// of the sum of distances.

#include <string>
#include <vector>

#include "compute/point_set.h"
#include "compute/points.h"
#include "report/field_entries.h"
#include "report/report_output.h"

namespace centroide {

/// Where the picture puts a data point: pixel = origin + scale * (value - minimum), Y upwards.
struct PictureFrame {
    double minX, minY, scale;
    double left, bottom;  // pixels of (minX, minY)
    double toPixelX(double x) const { return left + scale * (x - minX); }
    double toPixelY(double y) const { return bottom - scale * (y - minY); }
};

/// The SVG text of a file with results, over X and Y.
std::string svgPicture(const FileReport& report, const PointColumns& points);

/// The most groups a picture tells apart by colour.
inline constexpr std::size_t kMostPictureGroups = 10;

/// The SVG text of a field file's groups (at most kMostPictureGroups, the k-th entry the result
/// of `groups[k]`): the file's name as its title, the columns' names on the axes, each group's
/// points (of areas that follow their weights), centroid and optimum (and grid point) in its
/// own colour, with a legend of the group names; for one group, contour lines of its sum. Groups
/// on the Earth are drawn in the azimuthal equidistant projection about their median, with a
/// graticule labelled in degrees and a scale bar in metres or kilometres in place of the axes.
std::string svgGroupsPicture(const FieldEntries& entries, const std::vector<PointGroup>& groups, const std::string& xName,
                             const std::string& yName);

/// The frame the picture uses for these points and markers.
PictureFrame pictureFrame(const FileReport& report, const PointColumns& points);

}  // namespace centroide
