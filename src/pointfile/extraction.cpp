#include "pointfile/extraction.h"

#include "base/location_codes.h"
#include "pointfile/line_reader.h"
#include "screen/frame.h"

namespace centroide {

namespace {

constexpr std::string_view kExtracting = "lettura del file, estrazione punti, calcolo medie e centro";

// The parser walks the line with its position held as a single; a fetch at a position
// that does not fit in 16 bits (32768) fails with error 6.
struct LineCursor {
    const Text& text;
    SingleReal p = 1;

    Text at() const { return substring(text, toInteger16(p), 1); }
    void advance() { p = addSingle(p, 1); }
    int position() const { return toInteger16(p); }
    bool pastEnd() const { return p > static_cast<SingleReal>(text.size()); }
    /// Past the end every fetch is empty, which is no comma: such a search would step on until
    /// the fetch at 32768 fails. That end is reached at once, with the same error.
    [[noreturn]] void failRunningOff() const { raiseError(error::kOverflow); }
};

struct XCodes {
    std::uint16_t firstComma, firstCharacter, secondComma, append, value, store;
};
constexpr XCodes kPlanarX{location::kPlanarFirstComma, location::kPlanarXFirst, location::kPlanarSecondComma,
                          location::kPlanarXAppend,    location::kPlanarXValue, location::kPlanarXStore};
constexpr XCodes kSpatialX{location::kSpatialFirstComma, location::kSpatialXFirst, location::kSpatialSecondComma,
                           location::kSpatialXAppend,    location::kSpatialXValue, location::kSpatialXStore};

// The first field is skipped; X runs from the character after the first comma (taken
// whatever it is) to the character before the next comma. Leaves p on the second comma.
SingleReal parseX(RunContext& run, LineCursor& cursor, SingleReal j, const XCodes& codes) {
    run.locationCode = codes.firstComma;
    cursor.p = 1;
    while (cursor.at() != ",") {
        cursor.advance();
        if (cursor.pastEnd()) cursor.failRunningOff();
    }
    run.locationCode = codes.firstCharacter;
    cursor.advance();
    Text xText = cursor.at();
    for (;;) {
        run.locationCode = codes.secondComma;
        cursor.advance();
        if (cursor.pastEnd()) cursor.failRunningOff();
        const Text c = cursor.at();
        if (c == ",") break;
        run.locationCode = codes.append;
        xText += c;
    }
    run.locationCode = codes.value;
    const SingleReal x = storeSingle(numericValue(xText));
    run.locationCode = codes.store;
    run.table.set(toInteger16(j), 1, x);
    return x;
}

}  // namespace

StoredPoint parsePlanarLine(RunContext& run, const Text& text, SingleReal j) {
    LineCursor cursor{text};
    StoredPoint point;
    point.x = parseX(run, cursor, j, kPlanarX);
    const int n = textLength(text);
    cursor.advance();
    run.locationCode = location::kPlanarYFirst;
    Text yText = cursor.at();
    for (;;) {
        run.locationCode = location::kPlanarLineEnd;
        cursor.advance();
        if (cursor.position() == n) break;
        run.locationCode = location::kPlanarYAppend;
        if (cursor.pastEnd()) cursor.failRunningOff();
        yText += cursor.at();
    }
    run.locationCode = location::kPlanarYValue;
    point.y = storeSingle(numericValue(yText));
    run.locationCode = location::kPlanarYStore;
    run.table.set(toInteger16(j), 2, point.y);
    return point;
}

StoredPoint parseSpatialLine(RunContext& run, const Text& text, SingleReal j) {
    LineCursor cursor{text};
    StoredPoint point;
    point.x = parseX(run, cursor, j, kSpatialX);
    // The line's last character is its carriage return.
    const std::size_t end = text.size() - 1;
    const std::size_t secondComma = static_cast<std::size_t>(cursor.position()) - 1;  // 0-based

    run.locationCode = location::kSpatialThirdComma;
    const std::size_t thirdComma = text.find(',', secondComma + 1);
    if (thirdComma == Text::npos || thirdComma >= end) raiseError(error::kOverflow);
    run.locationCode = location::kSpatialYValue;
    point.y = storeSingle(numericValue(std::string_view(text).substr(secondComma + 1, thirdComma - secondComma - 1)));
    run.locationCode = location::kSpatialYStore;
    run.table.set(toInteger16(j), 2, point.y);

    run.locationCode = location::kSpatialZFirst;
    if (thirdComma + 1 >= end) raiseError(error::kOverflow);
    run.locationCode = location::kSpatialZValue;
    point.z = storeSingle(numericValue(std::string_view(text).substr(thirdComma + 1, end - thirdComma - 1)));
    run.locationCode = location::kSpatialZStore;
    run.table.set(toInteger16(j), 3, point.z);
    return point;
}

PointGroup readPoints(RunContext& run) {
    run.pointFile.closePointFile();
    run.pointFile.closeAllFiles();
    run.locationCode = location::kExtractionOpen;
    run.pointFile.openForReading(run.state.fileName);

    readLine(run);  // the header line holds the column labels
    const bool planar = run.state.kind == PointSetKind::Bidimensional;
    const SingleReal count = run.state.pointCount;
    PointGroup points;
    for (SingleReal j = 1; j <= count; j = addSingle(j, 1)) {
        const LineRecord line = readLine(run);
        const StoredPoint p = planar ? parsePlanarLine(run, line.text, j) : parseSpatialLine(run, line.text, j);
        points.xs.push_back(p.x);
        points.ys.push_back(p.y);
        if (!planar) points.zs.push_back(p.z);
    }
    // Each pass reads the same file; this one also looks at the end that nothing has changed
    // it while it was read.
    const std::uint16_t lastStep = run.locationCode;
    run.locationCode = location::kExtractionDone;
    run.pointFile.checkUnchanged();
    run.locationCode = lastStep;
    points.x.assign(points.xs.begin(), points.xs.end());
    points.y.assign(points.ys.begin(), points.ys.end());
    points.z.assign(points.zs.begin(), points.zs.end());
    return points;
}

PointGroup extractPoints(RunContext& run) {
    run.locationCode = location::kExtraction;
    drawHeader(run.console, run.state);
    writeCentred(run.console, 8, kExtracting);
    run.console.showNow();
    return readPoints(run);
}

}  // namespace centroide
