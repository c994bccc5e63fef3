// centroide: centroid, extremes and equidistant grid point of a set of points read from a
// comma-separated file, on an 80 x 25 text screen, or as a report for scripts.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "analysis/driver.h"
#include "base/cp437.h"
#include "base/escaping.h"
#include "cli/options.h"
#include "cli/usage_problem.h"
#include "pointfile/file_hints.h"
#include "platform/posix_threads.h"
#include "platform/real_file_system.h"
#include "platform/report_terminal.h"
#include "platform/system_clock.h"
#include "platform/terminal.h"
#include "gisdata/gis_writer.h"
#include "platform/gis_module.h"
#include "report/gis_report.h"
#include "report/report.h"

#ifndef CENTROIDE_VERSION
#define CENTROIDE_VERSION "unknown"
#endif

namespace {

/// Writes `text` to the standard output: 0, or 1 with the reason on stderr when it could not
/// be written (a full device, a closed stream).
int writeAll(const char* text) {
    errno = 0;
    if (std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    std::fprintf(stderr, "centroide: impossibile scrivere sullo standard output: %s\n",
                 centroide::writeFailure(errno != 0 ? errno : EIO).c_str());
    return 1;
}

int usageError(const std::string& problem) {
    std::fprintf(stderr, "centroide: %s\n%sVedere: centroide --help\n", problem.c_str(), centroide::usageText().c_str());
    return 2;
}

int runInteractive() {
    // Only the character type matters; a category naming a locale that is not installed must
    // not take the UTF-8 character type down with it.
    if (std::setlocale(LC_ALL, "") == nullptr) std::setlocale(LC_CTYPE, "");
    if (const std::string reason = centroide::TerminalFace::unsupportedReason(); !reason.empty()) {
        centroide::ignoreFailingWrites();  // a closed stderr must not turn the refusal into a death
        std::fprintf(stderr, "%s\n", reason.c_str());
        return 2;
    }

    centroide::RunOutcome outcome;
    centroide::RealFileSystem files;
    try {
        centroide::TerminalFace terminal;
        if (!terminal.started()) {
            std::fputs("centroide: impossibile usare questo terminale\n", stderr);
            return 2;
        }
        centroide::SystemClock clock;
        centroide::PosixThreadStarter threads;
        outcome = centroide::analysisDriver(terminal, clock, files, &threads);
    } catch (const std::exception& failure) {  // the terminal has been given back by now
        std::fprintf(stderr, "centroide: errore interno: %s\n", centroide::nameInUtf8(failure.what()).c_str());
        return 1;
    } catch (...) {
        std::fputs("centroide: errore interno\n", stderr);
        return 1;
    }
    // What the screens showed, kept: one block for each analysis that reached its results, on
    // the standard output (the terminal, or the file it was sent to).
    for (const centroide::AnalysisResults& results : outcome.results) {
        std::fputs((centroide::cp437ToUtf8(centroide::resultBlock(results)) + "\n").c_str(), stdout);
    }
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && errno != EPIPE) {
        // A closed pipe was left by a reader that wanted no more; anything else lost the results.
        std::fprintf(stderr, "centroide: risultati non scritti: %s\n", centroide::writeFailure(errno != 0 ? errno : EIO).c_str());
        if (outcome.exitStatus == 0) outcome.exitStatus = 1;
    }
    if (!outcome.stderrLines.empty()) std::fputs(outcome.stderrLines.c_str(), stderr);
    // A user who broke off wants the program gone, not advice.
    if (outcome.exitStatus <= 128) {
        for (const centroide::Text& hint : centroide::hintsFor(outcome.filesRead)) {
            std::fprintf(stderr, "%s\n", hint.c_str());
        }
    }
    return outcome.exitStatus;
}

/// The report's input options, from the options of the field files as given.
struct FieldArguments {
    const centroide::CommandLine& given;

    /// A GDAL layer's options, and the layer of the centres.
    std::string takeLayer(const CLI::App& app, centroide::InputOptions& to) const {
        to.layer = given.layer;
        to.toCrs = given.toCrs;
        if (app.count("--geometry") > 0) {
            if (given.geometry != "points") return "--geometry: valore non ammesso: " + centroide::nameInUtf8(given.geometry) + " (points)";
            to.pointsOnly = true;
        }
        if (app.count("--output-geometry") > 0) {
            if (given.output.empty()) return "--output-geometry va con --output FILE";
            if (given.outputGeometry == "centroid") to.outputCentroid = true;
            else if (given.outputGeometry != "optimum") {
                return "--output-geometry: valore non ammesso: " + centroide::nameInUtf8(given.outputGeometry) +
                       " (optimum oppure centroid)";
            }
        }
        if (app.count("--output") == 0) return {};
        const std::string shown = "--output " + centroide::nameInUtf8(given.output);
        if (given.files.size() != 1) return "--output vuole un file soltanto";
        if (centroide::outputDriverFor(given.output).empty()) {
            return shown + ": formato sconosciuto dall'estensione (.gpkg, .geojson, .shp, .fgb oppure .csv)";
        }
        // The layer would destroy the file its centres come from.
        if (centroide::sameFile(given.output, given.files.front())) return shown + ": e' uno dei file da analizzare";
        if (const int refused = centroide::writeTarget(given.output).refused; refused < 0)
            return shown + ": " + centroide::writeFailure(refused);
        to.output = given.output;
        return {};
    }

    /// Whether a name ends as a GeoJSON file's does, in any letter case.
    static bool namedAsGeoJson(const std::string& name) {
        const auto endsWith = [&](std::string_view end) {
            if (name.size() < end.size()) return false;
            for (std::size_t k = 0; k < end.size(); ++k) {
                const char c = name[name.size() - end.size() + k];
                if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != end[k]) return false;
            }
            return true;
        };
        return endsWith(".geojson") || endsWith(".json");
    }

    /// The report's input options; the problem when they do not go together.
    std::string take(const CLI::App& app, bool stepGiven, centroide::InputOptions& to) const {
        const bool tri = given.tri;
        const std::vector<std::string>& files = given.files;
        to.stepGiven = stepGiven;
        to.field.dimensions = tri ? 3 : 2;
        // The command line measures longitude and latitude on the Earth unless told otherwise.
        if (given.geo && given.planar) return "--geo e --planar si escludono";
        to.field.distances = given.geo      ? centroide::Distances::Geodesic
                             : given.planar ? centroide::Distances::Planar
                                            : centroide::Distances::Auto;
        if (given.geo && (tri || !given.z.empty()))
            return "--geo legge longitudine e latitudine, due coordinate: non va con --tri ne' con --z";
        if (given.geo && stepGiven) {
            return "--geo: la griglia di --step avrebbe passi in gradi, che non sono distanze; con --planar le coordinate si "
                   "leggono nel piano, con la griglia";
        }
        std::string kind = given.input;
        std::string fieldOption;
        for (const std::string& name : centroide::optionsFor(centroide::OptionScope::FieldFiles)) {
            if (app.count(name) > 0 && fieldOption.empty()) fieldOption = name;
        }
        if (kind == "auto" && !fieldOption.empty()) {
            // A field file's option says the files are field files: each is then what its name
            // says, a GDAL layer, GeoJSON or CSV, and one run reads one kind.
            const auto geoJson = static_cast<std::size_t>(std::count_if(files.begin(), files.end(), namedAsGeoJson));
            const auto layers = static_cast<std::size_t>(std::count_if(files.begin(), files.end(), centroide::namedAsGisLayer));
            if (layers != 0 && layers != files.size()) {
                return fieldOption + ": i file sono in parte strati GIS e in parte no; indicare --input gdal, csv o geojson";
            }
            if (geoJson != 0 && geoJson != files.size()) {
                return fieldOption + ": i file sono in parte GeoJSON e in parte no; indicare --input csv o --input geojson";
            }
            kind = layers != 0 ? "gdal" : geoJson != 0 ? "geojson" : "csv";
        }
        if (kind == "points" || kind == "auto") {
            if (!fieldOption.empty()) return fieldOption + " va con --input csv, geojson o gdal";
            to.input = kind == "auto" ? centroide::ReportInput::Auto : centroide::ReportInput::Points;
            return {};
        }
        if (kind == "csv") to.input = centroide::ReportInput::Csv;
        else if (kind == "geojson") to.input = centroide::ReportInput::GeoJson;
        else if (kind == "gdal") to.input = centroide::ReportInput::Gdal;
        else return "tipo di file sconosciuto: " + centroide::nameInUtf8(given.input) + " (auto, points, csv, geojson oppure gdal)";
        if (to.input != centroide::ReportInput::Gdal) {
            for (const std::string& name : centroide::optionsFor(centroide::OptionScope::GisFiles)) {
                if (app.count(name) > 0) return name + " va con --input gdal (gli strati GIS)";
            }
        } else {
            for (const std::string& name : centroide::optionsFor(centroide::OptionScope::CsvFiles)) {
                // GDAL reads each format's own columns, types and encoding.
                if (app.count(name) > 0) return name + " va con --input csv (uno strato GIS ha i suoi campi e i suoi tipi)";
            }
        }
        if (const std::string problem = takeLayer(app, to); !problem.empty()) return problem;
        if (to.input == centroide::ReportInput::GeoJson) {
            for (const std::string& name : centroide::optionsFor(centroide::OptionScope::CsvFiles)) {
                if (app.count(name) == 0) continue;
                // GeoJSON is UTF-8 by its definition, and its coordinates are its positions.
                return name + " va con --input csv" +
                       (name == "--encoding" ? " (GeoJSON e' sempre UTF-8)" : " (in GeoJSON le coordinate sono le posizioni)");
            }
        }
        centroide::FieldOptions& o = to.field;
        o.x = given.x;
        o.y = given.y;
        o.z = given.z;
        o.weight = given.weight;
        o.group = given.group;
        o.dimensions = tri || !o.z.empty() ? 3 : 2;
        const std::string& delimiter = given.delimiter;
        if (!delimiter.empty()) {
            if (delimiter == "," || delimiter == ";" || delimiter == "|") o.delimiter = delimiter[0];
            // A tab is hard to type on a command line: its name and its C escape do as well.
            else if (delimiter == "tab" || delimiter == "\t" || delimiter == "\\t") o.delimiter = '\t';
            else return "delimitatore non ammesso: " + centroide::nameInUtf8(given.delimiter) + " (, ; tab oppure |)";
        }
        if (given.decimalComma && given.decimalPoint) return "--decimal-comma e --decimal-point si escludono";
        if (given.decimalComma) o.decimalComma = true;
        if (given.decimalPoint) o.decimalComma = false;
        // GeoJSON is UTF-8 by its definition; a CSV is in whatever its program saved it in.
        const std::string& encoding = given.encoding;
        if (encoding == "cp1252" || encoding == "windows-1252") o.encoding = centroide::TextEncoding::Cp1252;
        else if (encoding == "latin1" || encoding == "iso-8859-1") o.encoding = centroide::TextEncoding::Latin1;
        else if (!encoding.empty() && encoding != "utf-8" && encoding != "utf8") {
            return "codifica sconosciuta: " + centroide::nameInUtf8(given.encoding) + " (utf-8, cp1252 oppure latin1)";
        }
        o.header = !given.noHeader;
        o.skipInvalid = given.skipInvalid;
        return {};
    }
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("centroide", "centroide");
    centroide::CommandLine given;
    centroide::registerOptions(app, given);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& failure) {
        return usageError(centroide::usageProblem(app, failure));
    }

    if (given.help) return writeAll(centroide::helpText().c_str());
    if (given.version) return writeAll("centroide " CENTROIDE_VERSION "\n");
    if (!given.report) {
        // Every option but the help and the version is the report's: the first one given is named.
        for (const CLI::Option* option : app.parse_order()) {
            const std::string name = option->get_name();
            if (name == "--help" || name == "--version") continue;
            if (option->get_lnames().empty()) {
                return usageError(
                    "i nomi di file vanno con --report (centroide --report FILE...); senza, il programma chiede il "
                    "file sullo schermo");
            }
            std::string shown = name;
            if (option->get_expected_min() > 0 && !option->results().empty())
                shown += " " + centroide::nameInUtf8(option->results().front());
            return usageError(shown + " va con --report: centroide --report " + shown + " FILE...");
        }
        return runInteractive();
    }

    centroide::ReportOptions options;
    options.kind = given.tri ? centroide::PointSetKind::Tridimensional : centroide::PointSetKind::Bidimensional;
    if (app.count("--step") > 0) {
        const auto accepted = centroide::stepFromText(given.step);
        if (!accepted)
            return usageError("--step: passo non ammesso: \"" + centroide::nameInUtf8(given.step) +
                              "\" (valori ammessi: 0.1, 0.01, 0.001)");
        options.increment = *accepted;
    }
    if (given.format == "text") options.format = centroide::ReportFormat::Text;
    else if (given.format == "csv") options.format = centroide::ReportFormat::Csv;
    else if (given.format == "json") options.format = centroide::ReportFormat::Json;
    else return usageError("--format: formato sconosciuto: " + centroide::nameInUtf8(given.format) + " (text, csv oppure json)");
    if (given.csvSemicolon && options.format != centroide::ReportFormat::Csv) return usageError("--csv-semicolon va con --format csv");
    options.csvSemicolon = given.csvSemicolon;
    if (given.files.empty()) return usageError("--report vuole almeno un file (- per lo standard input)");
    options.files = given.files;
    if (!given.svg.empty() && given.files.size() != 1) return usageError("--svg vuole un file soltanto");
    for (const std::string& file : given.files) {
        // The picture would destroy the point file it is drawn from.
        if (!given.svg.empty() && centroide::sameFile(given.svg, file))
            return usageError("--svg " + centroide::nameInUtf8(given.svg) + ": e' uno dei file da analizzare");
    }
    if (!given.svg.empty()) {
        // A FIFO's reader, a device, a folder or the results themselves would get the picture.
        if (const int refused = centroide::writeTarget(given.svg).refused; refused < 0) {
            return usageError("--svg " + centroide::nameInUtf8(given.svg) + ": " + centroide::writeFailure(refused));
        }
    }
    options.svgFile = given.svg;
    options.showProgress = centroide::standardErrorIsTerminal();
    centroide::InputOptions input;
    if (const std::string problem = FieldArguments{given}.take(app, app.count("--step") > 0, input); !problem.empty()) {
        return usageError(problem);
    }

    if (!centroide::descriptorIsOpen(STDOUT_FILENO)) {
        // Checked before any file is opened, which would take the free descriptor.
        std::fprintf(stderr, "centroide: impossibile scrivere i risultati: %s\n", centroide::writeFailure(EBADF).c_str());
        return 1;
    }
    centroide::holdClosedDescriptor(STDIN_FILENO);
    centroide::keepArenasWithinAddressLimit();
    centroide::holdClosedDescriptor(STDERR_FILENO);
    centroide::RealFileSystem fileSystem;
    centroide::SystemClock clock;
    centroide::PosixThreadStarter threads;
    try {
        centroide::catchReportBreaks();
        centroide::ReportStreams streams{
            stdout, stderr, stdin, centroide::replaceFile, centroide::reportBreakStatus, centroide::standardErrorColumns};
        streams.moves = centroide::gisFileMoves();
        streams.moves.why = centroide::writeFailure;
        streams.gis = centroide::gisModule;
        return centroide::runReport(options, input, fileSystem, clock, &threads, streams);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "centroide: errore interno: %s\n", centroide::nameInUtf8(failure.what()).c_str());
        return 1;
    }
}
