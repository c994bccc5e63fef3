#include "report/gis_report.h"

#include <new>
#include <utility>

#include "base/error_messages.h"
#include "base/escaping.h"
#include "base/program_error.h"
#include "report/field_report.h"

namespace centroide {

namespace {

/// GDAL's functions, the module loaded the first time; none, and why, where it cannot be.
const GisFunctions* gisFunctions(const ReportSession& session, std::string& why) {
    if (!session.streams.gis) {
        why = "questo programma non ha GDAL";
        return nullptr;
    }
    return session.streams.gis(why);
}

}  // namespace

void writeCentres(InputOutcome& outcome, const ReportSession& session, const InputOptions& input, const CoordinateSystem& analysed,
                  const CoordinateSystem& source, const std::vector<CentreFeature>& centres) {
    if (input.output.empty() || centres.empty()) return;
    std::string failure;
    if (const GisFunctions* gis = gisFunctions(session, failure)) {
        CentreLayer layer;
        layer.grouped = !input.field.group.empty();
        layer.dimensions = input.field.dimensions;
        layer.analysed = analysed;
        layer.source = source;
        layer.centroidGeometry = input.outputCentroid;
        layer.features = centres;
        failure = gis->writeLayer(input.output, layer, session.options.files, session.streams.moves);
    }
    if (failure.empty()) return;
    outcome.last.push_back("centroide: " + nameInUtf8(input.output) + ": strato dei centri non scritto: " + failure);
    outcome.failed = true;
}

CoordinateSystem geographicSystem(const ReportSession& session) {
    std::string ignored;
    const GisFunctions* gis = gisFunctions(session, ignored);
    return gis != nullptr ? gis->systemOf("EPSG:4326") : CoordinateSystem{};
}

InputOutcome analyseGisLayer(const ReportSession& session, const std::string& name, const InputOptions& input) {
    // Its second counts from the start: a layer that is long to read shows its search at once.
    ProgressLine progress = session.progressLine(name);
    if (name == "-") return fieldFailure(session, input, name, FieldFailure{"GDAL non legge lo standard input: indicare il file"});
    std::string why;
    const GisFunctions* gis = gisFunctions(session, why);
    if (gis == nullptr) return fieldFailure(session, input, name, FieldFailure{"impossibile leggerlo con GDAL: " + why});
    GisOptions options;
    options.field = input.field;
    options.field.forGrid = input.stepGiven;
    options.layer = input.layer;
    options.pointsOnly = input.pointsOnly;
    options.toCrs = input.toCrs;
    options.stop = [&session] { return session.breakStatus() != 0; };
    GisReading reading;
    try {
        reading = gis->readLayer(name, options);
    } catch (const std::bad_alloc&) {
        return fieldFailure(session, input, name, FieldFailure{std::string(errorMessage(error::kOutOfMemory, 0))});
    }
    if (const int status = session.breakStatus()) throw ProgramEnd{status};  // what was read is cut short, not faulty
    if (reading.reading.failure) return fieldFailure(session, input, name, *reading.reading.failure);
    std::vector<CentreFeature> centres;
    InputOutcome outcome = analyseReading(session, name, input, reading.reading, std::move(reading.notes), progress,
                                          input.output.empty() ? nullptr : &centres);
    writeCentres(outcome, session, input, reading.analysed, reading.source, centres);
    return outcome;
}

}  // namespace centroide
