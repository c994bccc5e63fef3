#pragma once
// The command line's options, said once. kOptions is the one place an option is described:
// the option library's registration, the help page (--help), the usage lines of a usage error
// and the bash completion are made from it, and a test holds the manual page's list of options
// against it.
//
// Adding an option is one entry in kOptions, placed where it is to be listed in --help (the
// entries of a section are listed in the order they stand here), and the member of CommandLine
// it fills:
//
//     {.names = "--layer", .argument = "NOME", .help = "il layer da leggere",
//      .section = HelpSection::FieldFiles, .target = &CommandLine::layer, .scope = OptionScope::FieldFiles},
//
// - `.help` is the text after the label column; a '\n' starts another line under the first.
// - `.values` lists the words the option takes ("text csv json"): the completion offers them.
// - `.synopsis` puts it in the usage lines: as its argument ("[--step PASSO]") or as its values
//   ("[--format text|csv|json]"); by default it is not there (the field files' options are one
//   "[opzioni dei file di campo]").
// - `.scope` says which files it is for: an option of the field files makes the files field
//   files, one of CSV alone is refused with GeoJSON.
// - `.takesFile` makes the completion offer file names for its argument.
// Then add its item to the OPTIONS section of man/centroide.1 and its row to the table of options
// in docs/guide.md (the tests name what is missing); docs/developers.md says the rest.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace CLI {
class App;
}

namespace centroide {

/// What the command line gave, as the option library fills it.
struct CommandLine {
    bool help = false, version = false, report = false, tri = false, csvSemicolon = false;
    std::string step, format = "text", svg, input = "auto";
    std::vector<std::string> files;
    std::string x, y, z, weight, group, delimiter, encoding;
    bool decimalComma = false, decimalPoint = false, noHeader = false, skipInvalid = false;
    bool geo = false, planar = false;

    std::string layer, geometry, toCrs, output, outputGeometry;
    bool operator==(const CommandLine&) const = default;
};

/// The section of --help an option is listed in.
enum class HelpSection { General, Report, FieldFiles };

/// How an option stands in the usage lines.
enum class Synopsis {
    Omitted,
    Argument,  // "[--step PASSO]", a flag "[--tri]", the files "FILE..."
    Values,    // "[--format text|csv|json]"
};

/// Where --help lists an option.
enum class Listing {
    OwnLine,
    WithPrevious,  // on the line of the option before it: "--x, --y, --z COLONNA"
    Unlisted,
};

/// Which files an option is for.
enum class OptionScope { AnyFile, FieldFiles, CsvFiles, GisFiles };

/// The member of CommandLine an option fills: a flag a bool, an option with a value a text, the
/// file names their list; none for the end of the options ("--"), which the library knows itself.
using OptionTarget = std::variant<std::monostate, bool CommandLine::*, std::string CommandLine::*, std::vector<std::string> CommandLine::*>;

struct OptionEntry {
    const char* names;          // as the option library takes them ("--help,-h"; "files" for the file names)
    const char* argument = "";  // the argument's name in the help and the usage; "" for a flag
    const char* help = "";      // the lines after the label column, '\n' between them
    HelpSection section = HelpSection::Report;
    OptionTarget target = {};
    OptionScope scope = OptionScope::AnyFile;
    const char* values = "";  // the words it takes, blank between them
    Synopsis synopsis = Synopsis::Omitted;
    Listing listing = Listing::OwnLine;
    bool takesFile = false;
};

// clang-format off
inline constexpr OptionEntry kOptions[] = {
    {.names = "--help,-h", .help = "questo aiuto", .section = HelpSection::General, .target = &CommandLine::help},
    {.names = "--version", .help = "la versione", .section = HelpSection::General, .target = &CommandLine::version},

    {.names = "--report", .help = "analizza i FILE dati (- e' lo standard input)", .target = &CommandLine::report},
    {.names = "--tri", .help = "insiemi tridimensionali (num , X , Y , Z)", .target = &CommandLine::tri,
     .synopsis = Synopsis::Argument},
    {.names = "--step", .argument = "PASSO", .help = "passo della griglia: 0.1 (il solito), 0.01 oppure 0.001",
     .target = &CommandLine::step, .values = "0.1 0.01 0.001", .synopsis = Synopsis::Argument},
    {.names = "--format", .argument = "FORMATO", .help = "text (un blocco per file, come lo schermo), csv, json",
     .target = &CommandLine::format, .values = "text csv json", .synopsis = Synopsis::Values},
    {.names = "--csv-semicolon", .help = "con csv: campi separati da ; e virgola decimale (Excel)",
     .target = &CommandLine::csvSemicolon},
    {.names = "--svg", .argument = "FIGURA", .help = "con un file solo: la figura dei punti e dei risultati",
     .target = &CommandLine::svg, .synopsis = Synopsis::Argument, .takesFile = true},
    {.names = "--input", .argument = "TIPO",
     .help = "auto (il solito), points (il file dei punti), csv, geojson,\n"
             "gdal (uno strato GIS); auto: GeoJSON se .geojson o .json,\n"
             "gdal se .shp .gpkg .fgb .kml .gpx .gml .sqlite, se no file\n"
             "dei punti, o CSV standard se ha ; virgole decimali o righe\n"
             "finite da LF",
     .target = &CommandLine::input, .values = "auto points csv geojson gdal", .synopsis = Synopsis::Values},
    {.names = "--", .help = "fine delle opzioni: seguono solo nomi di file", .synopsis = Synopsis::Argument},
    {.names = "files", .argument = "FILE...", .target = &CommandLine::files, .synopsis = Synopsis::Argument,
     .listing = Listing::Unlisted, .takesFile = true},

    {.names = "--x", .argument = "COLONNA",
     .help = "le coordinate: nome (maiuscole o no) o numero da 1;\n"
             "senza, le colonne x e y (e z con --tri)",
     .section = HelpSection::FieldFiles, .target = &CommandLine::x, .scope = OptionScope::CsvFiles},
    {.names = "--y", .argument = "COLONNA", .section = HelpSection::FieldFiles, .target = &CommandLine::y,
     .scope = OptionScope::CsvFiles, .listing = Listing::WithPrevious},
    {.names = "--z", .argument = "COLONNA", .section = HelpSection::FieldFiles, .target = &CommandLine::z,
     .scope = OptionScope::CsvFiles, .listing = Listing::WithPrevious},
    {.names = "--weight", .argument = "COLONNA", .help = "il peso di ogni punto (>= 0; con --step intero)",
     .section = HelpSection::FieldFiles, .target = &CommandLine::weight, .scope = OptionScope::FieldFiles},
    {.names = "--group", .argument = "COLONNA", .help = "un risultato per ogni gruppo, nell'ordine in cui compaiono",
     .section = HelpSection::FieldFiles, .target = &CommandLine::group, .scope = OptionScope::FieldFiles},
    {.names = "--delimiter", .argument = "D", .help = ", ; tab oppure | (senza: dalla prima riga)",
     .section = HelpSection::FieldFiles, .target = &CommandLine::delimiter, .scope = OptionScope::CsvFiles},
    {.names = "--decimal-comma", .help = "la virgola decimale (il solito con ;)", .section = HelpSection::FieldFiles,
     .target = &CommandLine::decimalComma, .scope = OptionScope::CsvFiles},
    {.names = "--decimal-point", .help = "il punto decimale anche con ;", .section = HelpSection::FieldFiles,
     .target = &CommandLine::decimalPoint, .scope = OptionScope::CsvFiles},
    {.names = "--no-header", .help = "nessuna riga di intestazione: colonne per numero",
     .section = HelpSection::FieldFiles, .target = &CommandLine::noHeader, .scope = OptionScope::CsvFiles},
    {.names = "--skip-invalid", .help = "salta le righe con celle non valide, e dice quali",
     .section = HelpSection::FieldFiles, .target = &CommandLine::skipInvalid, .scope = OptionScope::FieldFiles},
    {.names = "--encoding", .argument = "COD", .help = "utf-8 (il solito), cp1252 (Windows, Excel) o latin1",
     .section = HelpSection::FieldFiles, .target = &CommandLine::encoding, .scope = OptionScope::CsvFiles,
     .values = "utf-8 cp1252 latin1"},
    // --geo makes the files field files (a point file is planar by what it is); --planar is
    // for every file read as a field file, however it is chosen.
    {.names = "--geo", .help = "X e Y sono longitudine e latitudine (gradi, WGS84):\n"
                               "distanze geodetiche, somme e raggi in metri",
     .section = HelpSection::FieldFiles, .target = &CommandLine::geo, .scope = OptionScope::FieldFiles},
    {.names = "--planar", .help = "distanze nel piano anche per longitudine e latitudine\n"
                                  "(senza: GeoJSON e colonne lon/lat sulla Terra)",
     .section = HelpSection::FieldFiles, .target = &CommandLine::planar},
    // A GDAL layer's (the files read through GDAL), and the layer of the centres.
    {.names = "--layer", .argument = "NOME", .help = "gdal: lo strato (senza: il primo che ha elementi)",
     .section = HelpSection::FieldFiles, .target = &CommandLine::layer, .scope = OptionScope::GisFiles},
    {.names = "--geometry", .argument = "TIPO", .help = "gdal: points, solo punti (senza: linee e poligoni contano\n"
                                                        "come il loro centro, pesati per lunghezza o area)",
     .section = HelpSection::FieldFiles, .target = &CommandLine::geometry, .scope = OptionScope::GisFiles, .values = "points"},
    {.names = "--to-crs", .argument = "CODICE", .help = "gdal: i punti portati in questo sistema (EPSG:32632)",
     .section = HelpSection::FieldFiles, .target = &CommandLine::toCrs, .scope = OptionScope::GisFiles},
    {.names = "--output", .argument = "FILE",
     .help = "i centri come strato GIS, un punto per gruppo, nel\n"
             "sistema del file (.gpkg .geojson .shp .fgb .csv)",
     .section = HelpSection::FieldFiles, .target = &CommandLine::output, .scope = OptionScope::FieldFiles, .takesFile = true},
    {.names = "--output-geometry", .argument = "G", .help = "optimum (il solito) o centroid: il punto dello strato",
     .section = HelpSection::FieldFiles, .target = &CommandLine::outputGeometry, .scope = OptionScope::FieldFiles,
     .values = "optimum centroid"},
};
// clang-format on

/// The first of an entry's names: the one the help, the usage and the messages show.
std::string_view primaryName(const OptionEntry& entry);

/// Whether an entry is an option given by its name ("--tri"), not the file names nor the end of
/// the options.
bool isNamedOption(const OptionEntry& entry);

/// Every entry of kOptions registered with the option library, each filling its member of `into`
/// (the library's own help flag taken away: the help is the program's).
void registerOptions(CLI::App& app, CommandLine& into);

/// The options (their primary names, in the table's order) that are for the given files only.
std::vector<std::string> optionsFor(OptionScope scope);

/// The help page: what the program does, every listed option by section, the file, the exit status.
std::string helpText();

/// The usage lines a usage error ends with.
std::string usageText();

/// The bash completion of the options: their names, the words they take, file names where a
/// file is wanted.
std::string bashCompletion();

}  // namespace centroide
