/*
 * Reads one layer through GDAL's function table, has analyseGroups turn its groups into report
 * entries, then draws a picture and writes a layer of centres when they are asked for. A layer
 * that cannot be read becomes a single failing entry, whereas a break leaves as ProgramEnd with no
 * outcome. The centres are gathered while the groups are filed and written after the analysis,
 * since the writer takes the whole layer in one call.
 */
#include "report/gis_report.h"

#include <new>
#include <utility>

#include "base/error_messages.h"
#include "base/escaping.h"
#include "base/program_error.h"
#include "compute/engine.h"
#include "report/group_analysis.h"
#include "report/svg_picture.h"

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

// A layer that fails and one that is analysed both start from this entry, so they state the same
// kind and increment for the same input.
FileReport entryFor(const ReportOptions& options, const InputOptions& input, const std::string& name) {
    FileReport entry;
    entry.name = name;
    entry.kind = input.field.dimensions == 3 ? PointSetKind::Tridimensional : PointSetKind::Bidimensional;
    // The options' increment counts only when a step was given for this input; otherwise the entry
    // carries 0.
    entry.increment = input.stepGiven ? options.increment : 0;
    return entry;
}

/// The layer that could not be read: one failing entry, as a field file's.
InputOutcome failure(const ReportSession& session, const InputOptions& input, const std::string& name, const FieldFailure& failed) {
    InputOutcome outcome;
    outcome.entries = FieldEntries(entryFor(session.options, input, name));
    // No group name, and zeros for the error number and location code: the message does not come
    // from the engine.
    outcome.entries.addFailure({}, 0, 0, failed.message);
    outcome.entriesSayFailures = true;
    outcome.failed = true;
    outcome.usage = failed.usage;
    return outcome;
}

/// The layer's groups analysed into their entries as a field file's are (analyseGroups), each
/// group's figures kept for the layer of the centres when one is asked for, and the picture.
InputOutcome analyseLayerGroups(const ReportSession& session, const std::string& name, const InputOptions& input, GisReading& reading,
                                ProgressLine& progress, std::vector<CentreFeature>& centres) {
    const ReportOptions& options = session.options;
    InputOutcome outcome;
    outcome.entriesSayFailures = true;
    outcome.notes = std::move(reading.notes);
    GroupRun run;
    // A set step makes analysedAlone true for every group, so they go one after another from the
    // calling thread. Left unset, small groups may be shared among threads.
    if (input.stepGiven) run.engine.step = options.increment;
    run.engine.countTies = input.stepGiven;
    run.engine.progress = &progress;
    run.engine.threadStarter = session.threadStarter;
    run.breakStatus = session.streams.breakStatus;
    const int dimensions = input.field.dimensions;
    // Called on the calling thread in group order, so the vector needs no lock. It is held by
    // reference and must outlive the run; a group whose analysis fails adds nothing to it.
    if (!input.output.empty())
        run.filed = [&centres, dimensions](const GroupResult& result) { centres.push_back(centreFeatureOf(result, dimensions)); };
    FileReport shared = entryFor(options, input, name);
    shared.grouped = !input.field.group.empty();
    outcome.entries = FieldEntries(std::move(shared), session.files);
    GroupedPoints& points = reading.reading.points;
    // The picture draws the groups' points: they are kept only for it.
    run.keepPoints = !options.svgFile.empty() && points.size() <= kMostPictureGroups;
    GroupsAnalysed analysed = analyseGroups(points, outcome.entries, run);
    outcome.failed = analysed.failed;
    progress.erase();
    // One failed group is enough to leave the picture out, and no refusal is noted for it.
    if (options.svgFile.empty() || outcome.failed) return outcome;
    // Each group files one entry, so this is the same limit that kept keepPoints false above:
    // there are no points to draw. The refusal leaves the failed flag alone.
    if (outcome.entries.size() > kMostPictureGroups) {
        outcome.pictureRefused = "centroide: " + nameInUtf8(options.svgFile) + ": figura non scritta: --svg distingue al massimo " +
                                 std::to_string(kMostPictureGroups) + " gruppi, il file ne ha " + std::to_string(outcome.entries.size());
    } else {
        outcome.picture = svgGroupsPicture(outcome.entries, analysed.kept, reading.reading.xName, reading.reading.yName);
    }
    return outcome;
}

}  // namespace

void writeCentres(InputOutcome& outcome, const ReportSession& session, const InputOptions& input, const CoordinateSystem& analysed,
                  const CoordinateSystem& source, std::vector<CentreFeature> centres) {
    // With no group analysed successfully there is nothing to write, and the entries already carry
    // the failures.
    if (input.output.empty() || centres.empty()) return;
    CentreLayer layer;
    layer.grouped = !input.field.group.empty();
    layer.dimensions = input.field.dimensions;
    layer.analysed = analysed;
    layer.source = source;
    layer.centroidGeometry = input.outputCentroid;
    layer.features = std::move(centres);
    std::string failure;
    // The one text serves both steps: it holds the reason there is no table, or what writeLayer
    // returned. Empty after both means the layer was written.
    if (const GisFunctions* gis = gisFunctions(session, failure)) {
        failure = gis->writeLayer(input.output, layer, session.options.files, session.streams.moves);
    }
    if (failure.empty()) return;
    outcome.last.push_back("centroide: " + nameInUtf8(input.output) + ": strato dei centri non scritto: " + failure);
    outcome.failed = true;
}

InputOutcome analyseGisLayer(const ReportSession& session, const std::string& name, const InputOptions& input) {
    // Its second counts from the start: a layer that is long to read shows its search at once.
    ProgressLine progress = session.progressLine(name);
    // Refused before the module is loaded, so the reason given is the same whether or not GDAL is
    // available.
    if (name == "-") return failure(session, input, name, FieldFailure{"GDAL non legge lo standard input: indicare il file"});
    std::string why;
    const GisFunctions* gis = gisFunctions(session, why);
    if (gis == nullptr) return failure(session, input, name, FieldFailure{"impossibile leggerlo con GDAL: " + why});
    GisOptions options;
    options.field = input.field;
    options.field.forGrid = input.stepGiven;
    options.layer = input.layer;
    options.pointsOnly = input.pointsOnly;
    options.toCrs = input.toCrs;
    // Lets the reading be cut short on a break; the status is asked again once readLayer returns,
    // to tell a stopped reading from a complete one.
    options.stop = [&session] { return session.breakStatus() != 0; };
    GisReading reading;
    try {
        // Only a lack of memory becomes an entry here; another exception passes on to the caller.
        reading = gis->readLayer(name, options);
    } catch (const std::bad_alloc&) {
        return failure(session, input, name, FieldFailure{std::string(errorMessage(error::kOutOfMemory, 0))});
    }
    if (const int status = session.breakStatus()) throw ProgramEnd{status};  // what was read is cut short, not faulty
    // Looked at after the break, so that a failure left by a stopped reading is not reported as
    // the layer's own.
    if (reading.reading.failure) return failure(session, input, name, *reading.reading.failure);
    std::vector<CentreFeature> centres;
    InputOutcome outcome = analyseLayerGroups(session, name, input, reading, progress, centres);
    // Centres are written even when some groups failed: of 5 groups with 2 failing in the engine,
    // 3 features go out, though the picture is dropped.
    writeCentres(outcome, session, input, reading.analysed, reading.source, std::move(centres));
    return outcome;
}

}  // namespace centroide
