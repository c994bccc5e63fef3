#include "report/field_report.h"

#include <cstdio>
#include <functional>
#include <istream>
#include <mutex>
#include <new>
#include <optional>
#include <streambuf>
#include <utility>

#include "base/error_messages.h"
#include "base/program_error.h"
#include "compute/engine.h"
#include "fielddata/csv_reader.h"
#include "fielddata/geojson_reader.h"
#include "report/gis_report.h"
#include "report/group_analysis.h"
#include "report/svg_picture.h"
#include "base/escaping.h"

namespace centroide {

namespace {

/// A file of the file system as the readers' stream. Reads go straight into the reader's
/// block where they can; an interrupted read is tried again unless a break came, which ends
/// the stream there (a pipe's writer may hold a read for ever). The break is also looked at
/// after every block read: a large local file is read for seconds with no read interrupted.
class SourceBuffer final : public std::streambuf {
public:
    SourceBuffer(ByteSource& source, const std::function<int()>& breakStatus) : source_(source), breakStatus_(breakStatus) {}
    /// The error number of a failed read, 0 when there was none.
    int errorNumber() const { return errorNumber_; }
    /// The exit status of the break that ended the stream, 0 when none did.
    int brokenBy() const { return brokenBy_; }

protected:
    int_type underflow() override {
        const long got = readInto(buffer_, sizeof buffer_);
        if (got <= 0) return traits_type::eof();
        setg(buffer_, buffer_, buffer_ + got);
        return traits_type::to_int_type(buffer_[0]);
    }

    std::streamsize xsgetn(char* to, std::streamsize count) override {
        std::streamsize done = 0;
        if (const std::streamsize held = egptr() - gptr(); held > 0) {
            done = std::min(held, count);
            std::copy_n(gptr(), done, to);
            gbump(static_cast<int>(done));
        }
        while (done < count) {
            const long got = readInto(to + done, static_cast<std::size_t>(count - done));
            if (got <= 0) break;
            done += got;
        }
        return done;
    }

private:
    long readInto(char* to, std::size_t capacity) {
        if (errorNumber_ != 0 || brokenBy_ != 0) return 0;
        for (;;) {
            const long got = source_.read(reinterpret_cast<unsigned char*>(to), capacity);
            if (got == ByteSource::kInterrupted) {
                brokenBy_ = breakStatus_ ? breakStatus_() : 0;
                if (brokenBy_ != 0) return 0;
                continue;
            }
            if (got < 0) errorNumber_ = static_cast<int>(-got);
            if (got > 0 && (brokenBy_ = breakStatus_ ? breakStatus_() : 0) != 0) return 0;
            return got;
        }
    }

    ByteSource& source_;
    const std::function<int()>& breakStatus_;
    char buffer_[1 << 16];
    int errorNumber_ = 0;
    int brokenBy_ = 0;
};

/// A regular file's bytes for the CSV reader's threads, each reading its own. A failed read
/// ends the file where it failed, its error kept (the first in the file's order); the break is
/// looked at by the reading's thread after each block, and ends the file there.
class FileBytes final : public CsvFileBytes {
public:
    FileBytes(ByteSource& source, std::uint64_t size, const std::function<int()>& breakStatus)
        : source_(source), size_(size), breakStatus_(breakStatus) {}
    int errorNumber() const { return errorNumber_; }
    int brokenBy() const { return brokenBy_; }

    std::uint64_t size() const override { return size_; }
    std::size_t readAt(std::uint64_t at, char* buffer, std::size_t capacity) override {
        for (;;) {
            const long got = source_.readAt(at, reinterpret_cast<unsigned char*>(buffer), capacity);
            if (got == ByteSource::kInterrupted) continue;  // a local file's read: nothing there waits past a signal
            if (got >= 0) return static_cast<std::size_t>(got);
            const std::lock_guard<std::mutex> lock(mutex_);
            if (at < failedAt_) {
                failedAt_ = at;
                errorNumber_ = static_cast<int>(-got);
            }
            return 0;
        }
    }
    bool broken() override {
        brokenBy_ = breakStatus_ ? breakStatus_() : 0;
        return brokenBy_ != 0;
    }

private:
    ByteSource& source_;
    const std::uint64_t size_;
    const std::function<int()>& breakStatus_;
    std::mutex mutex_;
    std::uint64_t failedAt_ = static_cast<std::uint64_t>(-1);
    int errorNumber_ = 0;
    int brokenBy_ = 0;
};

FileReport entryFor(const ReportOptions& options, const InputOptions& input, const std::string& name) {
    FileReport entry;
    entry.name = name;
    entry.kind = input.field.dimensions == 3 ? PointSetKind::Tridimensional : PointSetKind::Bidimensional;
    entry.increment = input.stepGiven ? options.increment : 0;
    return entry;
}

InputOutcome failure(const ReportOptions& options, const InputOptions& input, const std::string& name, std::string_view message,
                     int errorNumber = 0) {
    InputOutcome outcome;
    outcome.entries = FieldEntries(entryFor(options, input, name));
    outcome.entries.addFailure({}, errorNumber, 0, message);
    outcome.entriesSayFailures = true;
    outcome.failed = true;
    return outcome;
}

// The picture of the groups, or why there is none: more groups than the colours tell apart
// (the report is written all the same). A file that failed has no picture.
void drawGroups(InputOutcome& outcome, const std::string& svgFile, const std::vector<PointGroup>& groups, const FieldReading& reading) {
    if (svgFile.empty() || outcome.failed) return;
    if (outcome.entries.size() > kMostPictureGroups) {
        outcome.pictureRefused = "centroide: " + nameInUtf8(svgFile) + ": figura non scritta: --svg distingue al massimo " +
                                 std::to_string(kMostPictureGroups) + " gruppi, il file ne ha " + std::to_string(outcome.entries.size());
        return;
    }
    outcome.picture = svgGroupsPicture(outcome.entries, groups, reading.xName, reading.yName);
}

}  // namespace

InputOutcome analyseFieldFile(const ReportSession& session, const std::string& name, const InputOptions& input) {
    const ReportOptions& options = session.options;
    // Its second counts from the start: a file that is long to read shows its search at once.
    ProgressLine progress = session.progressLine(name);
    OpenResult opened = session.files->openExactly(name);
    if (!opened.source) {
        return failure(options, input, name, errorMessage(opened.errorNumber, 0), opened.errorNumber);
    }
    FieldOptions fieldOptions = input.field;
    fieldOptions.forGrid = input.stepGiven;
    // A large CSV file is parsed in pieces on the run's threads, the same points as one reads.
    fieldOptions.threadStarter = session.threadStarter;
    fieldOptions.stream = opened.stream;
    // A local file's size makes its points' room at once; its bytes are read by the threads.
    const std::optional<std::uint64_t> size = opened.source->sizeForReadAt();
    fieldOptions.fileBytes = size.value_or(0);
    FieldReading reading;
    SourceBuffer buffer(*opened.source, session.streams.breakStatus);
    std::istream in(&buffer);
    FileBytes bytes(*opened.source, size.value_or(0), session.streams.breakStatus);
    const bool geojson = input.input == ReportInput::GeoJson;
    try {
        reading = geojson ? (size ? readGeoJson(bytes, fieldOptions) : readGeoJson(in, fieldOptions))
                  : size  ? readCsv(bytes, fieldOptions)
                          : readCsv(in, fieldOptions);
    } catch (const std::bad_alloc&) {
        return failure(options, input, name, errorMessage(error::kOutOfMemory, 0), error::kOutOfMemory);
    }
    // What was read is cut short, not faulty.
    if (const int status = buffer.brokenBy() != 0 ? buffer.brokenBy() : bytes.brokenBy(); status != 0) throw ProgramEnd{status};
    if (const int failed = buffer.errorNumber() != 0 ? buffer.errorNumber() : bytes.errorNumber(); failed != 0) {
        return failure(options, input, name, errorMessage(failed, 0), failed);
    }
    if (reading.failure) {
        InputOutcome outcome = failure(options, input, name, reading.failure->message);
        outcome.usage = reading.failure->usage;
        return outcome;
    }

    InputOutcome outcome;
    outcome.entriesSayFailures = true;
    outcome.notes = fieldNotes(reading, geojson);
    GroupRun run;
    if (input.stepGiven) run.engine.step = options.increment;
    run.engine.countTies = input.stepGiven;
    run.engine.progress = &progress;
    run.engine.threadStarter = session.threadStarter;
    run.breakStatus = session.streams.breakStatus;
    FileReport shared = entryFor(options, input, name);
    shared.grouped = !input.field.group.empty();
    outcome.entries = FieldEntries(std::move(shared), session.files);
    // The picture draws the groups' points: they are kept only for it.
    run.keepPoints = !options.svgFile.empty() && reading.points.size() <= kMostPictureGroups;
    std::vector<CentreFeature> centres;
    const int dimensions = input.field.dimensions;
    if (!input.output.empty())
        run.filed = [&centres, dimensions](const GroupResult& result) { centres.push_back(centreFeatureOf(result, dimensions)); };
    GroupsAnalysed analysed = analyseGroups(reading.points, outcome.entries, run);
    outcome.failed = analysed.failed;
    progress.erase();
    drawGroups(outcome, options.svgFile, analysed.kept, reading);
    if (!input.output.empty() && !centres.empty()) {
        // Longitude and latitude are WGS84's (GeoJSON's by its definition); other coordinates
        // have no system the file names, and the layer none either.
        CoordinateSystem system;
        std::string why;
        const GisFunctions* gis = session.streams.gis ? session.streams.gis(why) : nullptr;
        if (reading.geographic && gis != nullptr) system = gis->systemOf("EPSG:4326");
        writeCentres(outcome, session, input, system, system, std::move(centres));
    }
    return outcome;
}

void reportFieldFailures(const InputOutcome& outcome, std::FILE* err) {
    for (const FileReport& entry : outcome.entries) {
        if (entry.result) continue;
        // A group's failure names its group; the file's own (it could not be opened or read, a
        // cell is no number) does not.
        const std::string name = nameInUtf8(entry.name) + (entry.grouped ? " (gruppo " + nameInUtf8(entry.group) + ")" : "");
        if (entry.errorNumber != 0 && entry.locationCode != 0) {
            std::fprintf(err, "centroide: %s: error line %u, error number %d: %s\n", name.c_str(),
                         static_cast<unsigned>(entry.locationCode), entry.errorNumber, entry.message.c_str());
        } else if (entry.errorNumber != 0) {  // no step of the analysis ran, or memory ran out
            std::fprintf(err, "centroide: %s: error number %d: %s\n", name.c_str(), entry.errorNumber, entry.message.c_str());
        } else {
            std::fprintf(err, "centroide: %s: %s\n", name.c_str(), entry.message.c_str());
        }
    }
    if (outcome.entries.empty()) return;
    for (const std::string& note : outcome.notes) {
        std::fprintf(err, "centroide: %s: %s\n", nameInUtf8(outcome.entries.begin()->name).c_str(), note.c_str());
    }
}

}  // namespace centroide
