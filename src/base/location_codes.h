#pragma once
// The location codes: the step of the program in progress, which an error report names as its
// "error line". Users see them and scripts read them, so a code never changes; a step that is
// new gets a code of its own.

#include <cstdint>

namespace centroide::location {

using Code = std::uint16_t;

// The report's own results in double (the weighted centroid, the optimum, the grid point
// against it), which no step of the screens computes: no error line is shown for them.
inline constexpr Code kReportResults = 0;

// The program and each analysis.
inline constexpr Code kStartUp = 10;
inline constexpr Code kComputation = 200;      // the column headings and the first time
inline constexpr Code kComputationDone = 210;  // the second time
inline constexpr Code kNewFilePrompt = 220;

// The statistics of a planar set.
inline constexpr Code kPlanarSumX = 340;
inline constexpr Code kPlanarSumY = 350;
inline constexpr Code kPlanarCentroid = 360;  // the sums divided by the count
inline constexpr Code kPlanarExtremes = 370;
inline constexpr Code kPlanarResultRows = 380;

// The search.
inline constexpr Code kSearch = 600;  // "min dist =" and the problem
inline constexpr Code kPlanarCentroidDistance = 640;
inline constexpr Code kPlanarCentroidSum = 650;
inline constexpr Code kPlanarGridDistance = 710;
inline constexpr Code kPlanarGridSum = 720;
inline constexpr Code kSearchDone = 750;

// The statistics of a spatial set.
inline constexpr Code kSpatialSumX = 925;
inline constexpr Code kSpatialSumY = 930;
inline constexpr Code kSpatialSumZ = 940;
inline constexpr Code kSpatialCentroid = 945;
inline constexpr Code kSpatialExtremes = 950;
inline constexpr Code kSpatialResultRows = 960;

// The dialog.
inline constexpr Code kKindQuestion = 1010;
inline constexpr Code kFileNameQuestion = 1020;
inline constexpr Code kIncrementQuestion = 1030;
inline constexpr Code kIncrementStore = 1040;
inline constexpr Code kIncrementRejected = 1050;
inline constexpr Code kConfirmation = 1060;

// The search of a spatial set, in the X-Y plane.
inline constexpr Code kSpatialCentroidDistance = 1125;
inline constexpr Code kSpatialCentroidSum = 1130;
inline constexpr Code kSpatialGridDistance = 1160;
inline constexpr Code kSpatialGridSum = 1165;

// A line of the point file.
inline constexpr Code kLineRead = 1440;    // a character taken from the file
inline constexpr Code kLineAppend = 1480;  // the character added to the line

// The parser of "num , X , Y".
inline constexpr Code kPlanarFirstComma = 1630;
inline constexpr Code kPlanarXFirst = 1670;
inline constexpr Code kPlanarSecondComma = 1690;
inline constexpr Code kPlanarXAppend = 1700;
inline constexpr Code kPlanarXValue = 1730;
inline constexpr Code kPlanarXStore = 1740;  // into the table: point 1000 fails here
inline constexpr Code kPlanarYFirst = 1750;
inline constexpr Code kPlanarLineEnd = 1770;
inline constexpr Code kPlanarYAppend = 1780;
inline constexpr Code kPlanarYValue = 1800;
inline constexpr Code kPlanarYStore = 1810;

// The parser of "num , X , Y , Z".
inline constexpr Code kSpatialFirstComma = 1830;
inline constexpr Code kSpatialXFirst = 1840;
inline constexpr Code kSpatialSecondComma = 1850;
inline constexpr Code kSpatialXAppend = 1860;
inline constexpr Code kSpatialXValue = 1870;
inline constexpr Code kSpatialXStore = 1880;  // into the table: point 1000 fails here
inline constexpr Code kSpatialThirdComma = 1890;
inline constexpr Code kSpatialYValue = 1900;
inline constexpr Code kSpatialYStore = 1910;
inline constexpr Code kSpatialZFirst = 1920;
inline constexpr Code kSpatialZValue = 1930;
inline constexpr Code kSpatialZStore = 1940;

// The three passes over the point file.
inline constexpr Code kScan = 2500;
inline constexpr Code kScanOpen = 2550;
inline constexpr Code kScanLine = 2560;
inline constexpr Code kPreview = 2600;
inline constexpr Code kTooShort = 2610;
inline constexpr Code kPreviewOpen = 2660;
inline constexpr Code kPreviewLine = 2670;
inline constexpr Code kPreviewLastLine = 2680;
inline constexpr Code kExtraction = 2800;
inline constexpr Code kExtractionOpen = 2880;
inline constexpr Code kExtractionDone = 2890;  // the file found as the first pass read it

}  // namespace centroide::location
