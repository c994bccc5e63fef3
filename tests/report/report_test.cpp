/*
 * Drives runReport over files held in memory and checks the exit status and the text it leaves on
 * its output streams. Many expectations are not typed in but taken from a second run: a headless
 * session given the same bytes and answers, or the same report with its input options spelled out.
 * Most runs go through report or reportAs, which catch both streams; tests that need a break
 * callback or a picture writer build the ReportStreams themselves. The last tests call the smaller
 * text functions directly, on tables of cases. Tables are looped under SCOPED_TRACE where a
 * failure would not otherwise name its case.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "report/report.h"
#include "base/cp437.h"
#include "report/report_output.h"
#include "report/report_run.h"
#include "support/screen_text.h"

namespace centroide {
namespace {

using testing::crlfFile;
using testing::linesOf;
using testing::report;
using testing::ReportRun;
using testing::row;

// Opened in binary so that carriage returns reach the test as they are on disk. A path that cannot
// be opened gives an empty string, not an error.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Builds a point file of count rows numbered from 1, with CRLF line ends and coordinates within
// spread of zero. The fixed seed makes the runs repeatable, but no expected digits depend on it:
// each test compares two readings of the one string returned.
std::string randomFile(int count, bool spatial, unsigned seed, double spread) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> coordinate(-spread, spread);
    std::string file = spatial ? "n,x,y,z\r\n" : "n,x,y\r\n";
    for (int i = 1; i <= count; ++i) {
        // Ample for the callers here: the widest planar row, with spread 3e4, is a number, two
        // values such as -30000.00000 and the separators, under 40 characters.
        char line[128];
        if (spatial) {
            std::snprintf(line, sizeof line, "%d,%.4f,%.4f,%.4f\r\n", i, coordinate(random), coordinate(random), coordinate(random));
        } else {
            std::snprintf(line, sizeof line, "%d,%.5f,%.5f\r\n", i, coordinate(random), coordinate(random));
        }
        file += line;
    }
    return file;
}

/// The report of `options.files` read as `input` says.
ReportRun reportAs(MemoryFileSystem& files, const ReportOptions& options, const InputOptions& input, const std::string& stdinText = "") {
    // Unlike testing::report, this calls the runReport that takes InputOptions, so a test can
    // force one way of reading. Passing a default InputOptions leaves the choice to the report.
    return testing::caughtReport(stdinText, [&](const ReportStreams& streams) {
        FixedClock clock;
        return runReport(options, input, files, clock, nullptr, streams);
    });
}

// Options for one way of reading, with the columns optionally named. Empty names stay empty, and
// dimensions becomes 3 only when z is named, so a spatial case with named columns has to give all
// three.
InputOptions readAs(ReportInput kind, std::string x = "", std::string y = "", std::string z = "") {
    InputOptions input;
    input.input = kind;
    input.field.x = std::move(x);
    input.field.y = std::move(y);
    input.field.z = std::move(z);
    // Asks input.field.z and not z, whose text has just been moved away.
    input.field.dimensions = input.field.z.empty() ? 2 : 3;
    return input;
}

// One analysis to run both ways: a name in the memory file system, the kind of points and the
// step. The step must be 0.1f, 0.01f or 0.001f, the three that interactive knows how to type.
struct Case {
    std::string name;
    PointSetKind kind;
    SingleReal step;
};

/// The same file and answers, typed at the dialog: the screens and the results it kept.
testing::HeadlessRun interactive(const std::string& name, const std::string& bytes, const Case& c) {
    testing::HeadlessRun run;
    // Exact comparison works because the cases use the same float literals. Any step other than
    // the first two is typed as 1E-3, so a new step value needs its own branch here.
    const char* step = c.step == 0.1f ? "0.1" : c.step == 0.01f ? ".01" : "1E-3";
    // The answers go in the order the dialog takes them: kind, file name and step, each ended by a
    // carriage return, then three single keys without one. Both the file and the keys must be in
    // place before run.
    run.file(name, bytes).type(std::string(c.kind == PointSetKind::Bidimensional ? "BI" : "TRI") + "\r" + name + "\r" + step + "\ryyn");
    run.run();
    return run;
}

// Each case is analysed three times: as a text report, in a headless session and as a JSON report.
// The text is checked against the characters on the screen, and the JSON against the float values
// the session kept, which hold more than the rounded digits show.
TEST(Report, TheSameDigitsAsTheResultsScreen) {
    MemoryFileSystem files;
    std::vector<Case> cases;
    for (const auto& entry : std::filesystem::directory_iterator(CENTROIDE_EXAMPLES_DIR)) {
        if (!entry.is_regular_file()) continue;  // examples/field holds CSV and GeoJSON field files
        const std::string name = entry.path().filename().string();
        // Of the examples, spazio.csv alone is read as spatial. Another spatial example added to
        // the directory would be analysed as planar unless it is named here too.
        const PointSetKind kind = name == "spazio.csv" ? PointSetKind::Tridimensional : PointSetKind::Bidimensional;
        files.add(name, readFile(entry.path()));
        for (const SingleReal step : {0.1f, 0.01f, 0.001f}) cases.push_back({name, kind, step});
    }
    files.add("piano.csv", randomFile(150, false, 3, 2));
    // 999 points is the most a point file may hold; the failure test below shows 1000 being
    // refused.
    files.add("spazio_grande.csv", randomFile(999, true, 4, 1));
    files.add("lontano.csv", randomFile(40, false, 5, 3e4));
    for (const SingleReal step : {0.1f, 0.01f}) {
        cases.push_back({"piano.csv", PointSetKind::Bidimensional, step});
        cases.push_back({"spazio_grande.csv", PointSetKind::Tridimensional, step});
    }
    cases.push_back({"lontano.csv", PointSetKind::Bidimensional, 0.1f});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " step " + std::to_string(c.step));
        // The fields are kind, step, format, files, a flag left off and, last, the path of the
        // picture, empty here so that none is written.
        const ReportRun text = report(files, {c.kind, c.step, ReportFormat::Text, {c.name}, false, {}});
        ASSERT_EQ(text.status, 0) << text.err;
        // The interactive run of the same bytes under the same name.
        OpenResult opened = files.openForReading(c.name);
        // The bytes are read back through the file system the report used, so the session gets
        // what the report got, whether the case came from the examples or from randomFile. A count
        // of zero or less ends the loop.
        std::string bytes;
        unsigned char buffer[4096];
        for (long got; (got = opened.source->read(buffer, sizeof buffer)) > 0;) {
            bytes.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(got));
        }
        testing::HeadlessRun screen = interactive(c.name, bytes, c);
        const ScreenModel& results = screen.lastWait();
        const std::vector<std::string> block = linesOf(text.out);
        // An assertion and not an expectation, because block[8] is read below and a shorter text
        // would be indexed past its end.
        ASSERT_GE(block.size(), 9u) << text.out;
        for (int r = 11; r <= 14; ++r) EXPECT_EQ(block[static_cast<std::size_t>(r - 7)], row(results, r).substr(9)) << r;
        // "min dist = ..." in the status box, up to the box's edge.
        std::string minDist = row(results, 24).substr(row(results, 24).find("min dist ="));
        // find_last_not_of takes the string as a set of single bytes: the space and the three
        // UTF-8 bytes of the box's vertical line. Trimming any of them from the end stops at the
        // last digit of the value, which is plain ASCII and so is never cut.
        minDist = minDist.substr(0, minDist.find_last_not_of(" \xE2\x94\x82") + 1);
        EXPECT_EQ(block[8], minDist);

        // JSON: the singles themselves, as the interactive run kept them.
        const ReportRun json = report(files, {c.kind, c.step, ReportFormat::Json, {c.name}, false, {}});
        ASSERT_EQ(json.status, 0);
        const auto parsed = nlohmann::json::parse(json.out);
        // One file was analysed, so one result is kept; front below relies on it.
        ASSERT_EQ(screen.outcome.results.size(), 1u);
        const AnalysisResults& kept = screen.outcome.results.front();
        // The JSON number is parsed as a double, narrowed to a float and compared by its bit
        // pattern. That is stricter than comparing floats: a zero with the wrong sign would pass
        // as equal but has other bits.
        const auto single = [](const nlohmann::json& value) {
            return std::bit_cast<std::uint32_t>(static_cast<float>(value.get<double>()));
        };
        const auto bits = [](SingleReal value) { return std::bit_cast<std::uint32_t>(value); };
        const nlohmann::json& entry = parsed.at(0);
        EXPECT_EQ(single(entry["centroid"]["x"]), bits(kept.centroid.x));
        EXPECT_EQ(single(entry["centroid"]["y"]), bits(kept.centroid.y));
        EXPECT_EQ(single(entry["minimum"]["y"]), bits(kept.statistics.minY));
        EXPECT_EQ(single(entry["maximum"]["x"]), bits(kept.statistics.maxX));
        EXPECT_EQ(single(entry["equidistant"]["x"]), bits(kept.search.bestX));
        EXPECT_EQ(single(entry["equidistant"]["y"]), bits(kept.search.bestY));
        EXPECT_EQ(single(entry["minDist"]), bits(kept.search.bestSum));
        EXPECT_EQ(single(entry["step"]), bits(c.step));
        // A count and not a single, so it is compared by value.
        EXPECT_EQ(entry["points"].get<double>(), kept.pointCount);
        if (c.kind == PointSetKind::Tridimensional) {
            EXPECT_EQ(single(entry["centroid"]["z"]), bits(kept.centroid.z));
        }
    }
}

// Each bad file is reported together with buono.csv after it, then typed at the dialog by itself.
// The status must be 1 even though the second file succeeds, and the numbers in the JSON must be
// those the session wrote on its own stderr.
TEST(Report, FailuresCarryTheReportsNumbersAndGoOn) {
    MemoryFileSystem files;
    std::string tooMany = "n,x,y\r\n";
    // 1000 rows, one more than the limit of 999.
    for (int i = 1; i <= 1000; ++i) tooMany += std::to_string(i) + ",1,2\r\n";
    // Each row is bad in one way: a line without a comma, 3E39 beyond the largest float of about
    // 3.4E38, too many points, no file at all, and a file with a single point. The last message
    // counts the header, hence 2 lines.
    const struct {
        std::string name, bytes;
        std::string message;
    } cases[] = {
        {"senza_virgola.csv", crlfFile({"n,x,y", "1,1,5", "2 2 -1", "3,4,2"}), "riga senza virgola"},
        {"grande.csv", crlfFile({"n,x,y", "1,1,5", "2,3E39,1", "3,4,2"}), "numero fuori dall'intervallo della singola precisione"},
        {"troppi.csv", tooMany, "troppi punti: al massimo 999"},
        {"mancante.csv", "", "file non trovato"},
        {"corto.csv", crlfFile({"n,x,y", "1,1,5"}), "errore: il file risulta di sole 2 righe"},
    };
    // mancante.csv is left out of the memory file system here and out of the session below, so
    // both look for a file that is not there.
    for (const auto& c : cases) {
        if (c.name != "mancante.csv") files.add(c.name, c.bytes);
    }
    files.add("buono.csv", crlfFile({"n,x,y", "1,1,5", "2,2,-1", "3,4,2"}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReportRun run = report(files, {PointSetKind::Bidimensional, 0.1f, ReportFormat::Json, {c.name, "buono.csv"}, false, {}});
        EXPECT_EQ(run.status, 1);
        // The dialog's analysis of the same file ends in the report with the same two numbers.
        testing::HeadlessRun screen;
        if (c.name != "mancante.csv") screen.file(c.name, c.bytes);
        // The same keys as interactive types for a planar set at step 0.1.
        screen.type("BI\r" + c.name + "\r0.1\ryyn");
        screen.run();
        const auto parsed = nlohmann::json::parse(run.out);
        ASSERT_EQ(parsed.size(), 2u);
        // Entries come in the order the files were given, so the bad file is entry 0 and buono.csv
        // entry 1.
        const nlohmann::json& failure = parsed[0]["failure"];
        EXPECT_EQ(failure["message"], c.message);
        // A failure without an error number still has to carry the key, as null: operator[] on a
        // const json may not be asked for a key that is absent. For these the session writes the
        // bare message; for the others it writes the error line and error number on two lines.
        if (failure["errorNumber"].is_null()) {
            EXPECT_EQ(screen.outcome.stderrLines, c.message + "\n");
        } else {
            EXPECT_EQ(screen.outcome.stderrLines, "error line " + std::to_string(failure["errorLine"].get<int>()) + "\nerror number " +
                                                      std::to_string(failure["errorNumber"].get<int>()) + "\n");
            EXPECT_NE(run.err.find("error number " + std::to_string(failure["errorNumber"].get<int>()) + ": " + c.message),
                      std::string::npos)
                << run.err;
        }
        EXPECT_TRUE(parsed[1].contains("minDist"));  // the next file is analysed all the same
    }
}

// A file name of "-" stands for the standard input. The same bytes are read both ways, and the two
// CSV rows must agree from the comma after the name onwards.
TEST(Report, StandardInput) {
    MemoryFileSystem files;
    const std::string bytes = crlfFile({"n,x,y", "1,1,5", "2,2,-1", "3,4,2"});
    files.add("tre.csv", bytes);
    const ReportRun fromFile = report(files, {PointSetKind::Bidimensional, 0.1f, ReportFormat::Csv, {"tre.csv"}, false, {}});
    const ReportRun fromInput = report(files, {PointSetKind::Bidimensional, 0.1f, ReportFormat::Csv, {"-"}, false, {}}, bytes);
    EXPECT_EQ(fromInput.status, 0);
    EXPECT_EQ(linesOf(fromInput.out).at(1).substr(1), linesOf(fromFile.out).at(1).substr(7));  // "-," against "tre.csv,"
}

// Every name holds something that a typed reading would alter: a comma, a leading quote or space,
// a backslash, a letter outside the code page, or more than 255 characters. A decoy sits under the
// altered name, so opening the wrong file shows up as a different centroid.
TEST(Report, TheFileAnalysedIsTheFileNamed) {
    // Each name and a file its typed reading would find instead: a different centroid.
    const std::string longName = std::string(255, 'n') + std::string(45, 'x') + ".csv";
    const struct {
        // The text field is the name in code page 437 bytes, with one question mark for each
        // character the page lacks, so two Japanese characters give two. The utf8 field is the
        // name as CSV writes it: quoted when it holds a comma or a quote, a byte that is not UTF-8
        // written as \xFF, and a real backslash doubled, which keeps the two apart.
        std::string name, decoy, text, utf8;
    } cases[] = {
        {"a,b.csv", "a", "a,b.csv", "\"a,b.csv\""},
        {"\xC5\x91.csv", ".csv", "?.csv", "\xC5\x91.csv"},  // ő: not in code page 437
        {"\xE6\x97\xA5\xE6\x9C\xAC.csv", ".csv", "??.csv", "\xE6\x97\xA5\xE6\x9C\xAC.csv"},
        {"\xFF.csv", ".csv", "?.csv", "\\xFF.csv"},                                    // no UTF-8 at all
        {"caff\xC3\xA8.csv", "CAFF\xC3\xA8.csv", "caff\x8A.csv", "caff\xC3\xA8.csv"},  // è, and no letter case
        {"\"lq.csv", "lq.csv", "\"lq.csv", "\"\"\"lq.csv\""},
        {" lead.csv", "lead.csv", " lead.csv", " lead.csv"},
        {"a\\b.csv", "a", "a\\b.csv", "a\\\\b.csv"},
        {longName, longName.substr(0, 255), longName, longName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFileSystem files;
        // The decoy's mean is 102 and 100. The named file's is (1+2+4)/3 = 2.333333 and (5-1+2)/3
        // = 2, the digits expected below.
        files.add(c.decoy, crlfFile({"n,x,y", "1,100,100", "2,102,100", "3,104,100"}));
        files.add(c.name, crlfFile({"n,x,y", "1,1,5", "2,2,-1", "3,4,2"}));
        const ReportRun text = report(files, {PointSetKind::Bidimensional, 0.1f, ReportFormat::Text, {c.name}, false, {}});
        ASSERT_EQ(text.status, 0) << text.err;
        EXPECT_EQ(linesOf(text.out).at(0), "file " + cp437ToUtf8(c.text));
        EXPECT_EQ(linesOf(text.out).at(4), "media aritmetica     2.333333       2");
        const ReportRun csv = report(files, {PointSetKind::Bidimensional, 0.1f, ReportFormat::Csv, {c.name}, false, {}});
        // The extra character takes in the comma after the name, so a longer name that merely
        // begins alike does not pass.
        EXPECT_EQ(linesOf(csv.out).at(1).substr(0, c.utf8.size() + 1), c.utf8 + ",");
        const ReportRun json = report(files, {PointSetKind::Bidimensional, 0.1f, ReportFormat::Json, {c.name}, false, {}});
        const auto parsed = nlohmann::json::parse(json.out).at(0);
        EXPECT_EQ(parsed["centroid"]["x"].get<float>(), 2.3333333f);
        // The same written name in both: CSV's quotes undone, JSON's escapes undone.
        std::string unquoted = c.utf8;
        // Drops the outer quotes, then turns each doubled quote into one. The name with a leading
        // quote is written with three: the outer one goes, one of the remaining pair is erased,
        // and ++at steps past the one kept so that it is not matched again.
        if (unquoted.front() == '"') {
            unquoted = unquoted.substr(1, unquoted.size() - 2);
            for (std::size_t at = 0; (at = unquoted.find("\"\"", at)) != std::string::npos; ++at) unquoted.erase(at, 1);
        }
        EXPECT_EQ(parsed["file"].get<std::string>(), unquoted);
        // The hints name it as stderr does, and so does the line that says how a file that is no
        // point file was read.
        files.add(c.name, "n,x,y\n1,1,5\n2,2,-1\n3,4,2\n");
        // The same options serve both runs over the file whose lines now end in LF alone. Read as
        // points it gets a hint about its line ends; with no input option it is read as CSV, and
        // stderr must begin with the line that says so, hence position 0.
        const ReportOptions asText{PointSetKind::Bidimensional, 0.1f, ReportFormat::Text, {c.name}, false, {}};
        const ReportRun hinted = reportAs(files, asText, readAs(ReportInput::Points));
        EXPECT_NE(hinted.err.find("centroide: " + parsed["file"].get<std::string>() + ": le righe"), std::string::npos) << hinted.err;
        const ReportRun asItIs = report(files, asText);
        EXPECT_EQ(asItIs.err.find("centroide: " + parsed["file"].get<std::string>() + ": non e' un file dei punti"), 0u) << asItIs.err;
        // A missing file is not found, whatever its typed reading would find.
        files.remove(c.name);
        // The decoy is still there at this point, so error 53 shows that the report does not fall
        // back on it.
        const ReportRun missing = report(files, {PointSetKind::Bidimensional, 0.1f, ReportFormat::Csv, {c.name}, false, {}});
        EXPECT_EQ(missing.status, 1);
        EXPECT_NE(missing.err.find("error number 53: file non trovato"), std::string::npos) << missing.err;
    }
}

// The reading is forced to points, since without that these files would be read as CSV or refused
// instead of hinted at. In the second case 2,2,5,-1 has a comma too many, as 2,5 written with a
// decimal comma would.
TEST(Report, HintsWithoutASecondRead) {
    const struct {
        std::string bytes, hint;
        int opens;  // one for all the passes: the hints add none
    } cases[] = {
        {"n,x,y\n1,1,5\n2,2,-1\n3,4,2\n", "le righe finiscono solo con LF", 1},
        {crlfFile({"n,x,y", "1,1,5", "2,2,5,-1", "3,4,2"}), "forse virgole decimali", 1},
    };
    for (const auto& c : cases) {
        // A new file system for each case, so that openCount starts from zero.
        MemoryFileSystem files;
        files.add("f.csv", c.bytes);
        const ReportRun run =
            reportAs(files, {PointSetKind::Bidimensional, 0.1f, ReportFormat::Csv, {"f.csv"}, false, {}}, readAs(ReportInput::Points));
        EXPECT_EQ(files.openCount(), c.opens) << c.hint;
        EXPECT_NE(run.err.find("centroide: f.csv: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.hint), std::string::npos) << run.err;
    }
}

// Without --input a point file is read as the screens read it, digit for digit; a file whose
// first pass shows that that reading would take other numbers (semicolons, more commas than
// fields, line feeds alone) is read as the standard CSV it is, as --input csv with the columns
// the stderr line names reads it; one that cannot be read so fails, and no number is taken.
TEST(Report, TheReportReadsWhatItIsGiven) {
    const ReportOptions json{PointSetKind::Bidimensional, 0.1f, ReportFormat::Json, {"f.csv"}, false, {}};
    // The as field holds the explicit options that must give the same result as no options at all.
    // Columns are named by number where the header does not simply say x and y: n;est;nord needs 2
    // and 3, num;x;y needs none.
    const struct {
        std::string bytes;
        std::string because;  // the line on stderr: why, and the options it reads the file as
        InputOptions as;
        PointSetKind kind = PointSetKind::Bidimensional;
    } asItIs[] = {
        {crlfFile({"num;x;y", "1;4676,304;4964,478", "2;4680,1;4970,5", "3;4690,2;4960,25"}), "campi separati da punti e virgola",
         readAs(ReportInput::Csv)},
        {crlfFile({"n;est;nord", "1;4676,304;4964,478", "2;4680,1;4970,5", "3;4690,2;4960,25"}), "campi separati da punti e virgola",
         readAs(ReportInput::Csv, "2", "3")},
        {"n,x,y\n1,1,5\n2,2,-1\n3,4,2\n", "righe finite solo da LF", readAs(ReportInput::Csv)},
        {"num , -X- , -Y-\n1 , 1 , 5\n2 , 2 , -1\n3 , 4 , 2\n", "righe finite solo da LF", readAs(ReportInput::Csv, "2", "3")},
        {crlfFile({"num;-X-;-Y-;-Z-", "1;1,5;2;3", "2;4;5;6,5", "3;0;0;0"}), "campi separati da punti e virgola",
         readAs(ReportInput::Csv, "2", "3", "4"), PointSetKind::Tridimensional},
        // A spatial point file read as planar: X and Y, as the point-file reading takes them.
        {crlfFile({"num , -X- , -Y- , -Z-", "1 , 1 , 5 , 7", "2 , 2 , -1 , 7", "3 , 4 , 2 , 7"}), "piu' virgole del previsto",
         readAs(ReportInput::Csv, "2", "3")},
        // Decimal commas quoted in a comma file: cells that are no numbers, which fail.
        {crlfFile({"n,x,y", "1,\"450,5\",\"0,78\"", "2,2,-1", "3,4,2"}), "piu' virgole del previsto", readAs(ReportInput::Csv)},
        {"{\"type\": \"FeatureCollection\", \"features\": [\n{\"type\": \"Feature\", \"properties\": {},\n"
         " \"geometry\": {\"type\": \"Point\", \"coordinates\": [1, 2]}}]}\n",
         "righe finite solo da LF", readAs(ReportInput::GeoJson)},
    };
    for (const auto& c : asItIs) {
        SCOPED_TRACE(c.bytes);
        MemoryFileSystem files;
        files.add("f.csv", c.bytes);
        ReportOptions options = json;
        options.kind = c.kind;
        // Status and output are compared with the explicit run and not with fixed values, because
        // the case with quoted decimal commas is meant to fail, and must fail the same way in
        // both.
        const ReportRun read = report(files, options), expected = reportAs(files, options, c.as);
        EXPECT_EQ(read.status, expected.status);
        EXPECT_EQ(read.out, expected.out);
        // The first line of stderr with its line feed. Without a line feed find gives npos, npos +
        // 1 is 0 and the line comes out empty, which fails the next check.
        const std::string said = read.err.substr(0, read.err.find('\n') + 1);
        EXPECT_EQ(said.find("centroide: f.csv: non e' un file dei punti (" + c.because), 0u) << said;
        // The column numbers 2, 3 and 4 are written out here because every case that names columns
        // uses those; a case with others needs this text changed. The --tri option is expected
        // only for a spatial set whose columns are not named. The line feed in the search below
        // makes sure that no further option follows.
        const std::string options_ = c.as.input == ReportInput::GeoJson ? "--input geojson"
                                     : c.as.field.x.empty()             ? "--input csv"
                                                            : "--input csv --x 2 --y 3" + std::string(c.as.field.z.empty() ? "" : " --z 4");
        EXPECT_NE(
            said.find("come con " + options_ + (c.kind == PointSetKind::Tridimensional && c.as.field.x.empty() ? " --tri" : "") + "\n"),
            std::string::npos)
            << read.err;
        // Past the announcing line, stderr must be exactly that of the explicit run, so hints and
        // failures are neither lost nor added.
        EXPECT_EQ(read.err.substr(said.size()), expected.err);
    }

    // Files that are no point files and cannot be read as CSV either, because the header does not
    // tell which columns to take or a row has more cells than the header. Rows are counted with
    // the header as 1, so the first data row is riga 2.
    const struct {
        std::string bytes;
        std::string message;
        PointSetKind kind = PointSetKind::Bidimensional;
    } unreadable[] = {
        {crlfFile({"id;est;nord", "A;4676,304;4964,478", "B;4680,1;4970,5"}),
         "non dice quali colonne sono X e Y: le colonne sono \"id\", \"est\", \"nord\"; indicarle con --input csv --x COLONNA --y COLONNA"},
        {crlfFile({"n;a;b", "1;2;3", "2;4;5"}),
         "le colonne sono \"n\", \"a\", \"b\"; indicarle con --input csv --x COLONNA --y COLONNA --z COLONNA",
         PointSetKind::Tridimensional},
        {crlfFile({"n,x,y", "1,450,5,0,78", "2,2,-1", "3,4,2"}), "la riga 2 ha 5 celle, piu' delle 3 della prima"},
        {crlfFile({"n,x,y", "1,1,5", "2,2,5,1", "3,4,2"}), "la riga 3 ha 4 celle, piu' delle 3 della prima"},
    };
    for (const auto& c : unreadable) {
        SCOPED_TRACE(c.bytes);
        MemoryFileSystem files;
        files.add("f.csv", c.bytes);
        ReportOptions options = json;
        options.kind = c.kind;
        const ReportRun read = report(files, options);
        EXPECT_EQ(read.status, 1);
        const auto parsed = nlohmann::json::parse(read.out);
        ASSERT_EQ(parsed.size(), 1u);
        // A refused file must give no number at all, not a centroid of the rows read so far.
        EXPECT_FALSE(parsed[0].contains("centroid"));
        EXPECT_NE(parsed[0]["failure"]["message"].get<std::string>().find(c.message), std::string::npos) << read.out;
        // Compared whole: the failure is the one thing on stderr, without the line that announces
        // a reading as CSV.
        EXPECT_EQ(read.err, "centroide: f.csv: " + parsed[0]["failure"]["message"].get<std::string>() + "\n");
    }

    // Point files, good or not, read as they always were: the same digits, hints and failures.
    for (const std::string& bytes :
         {crlfFile({"n,x,y", "1,1,5", "2,2,-1", "3,4,2"}), crlfFile({"n,x,y", "1,1,5", "2,2,-1", "3,4,2"}) + "4,9,9",
          crlfFile({"n,x,y", "1,1,5", "2,2,-1", "3,4,2", ""}), crlfFile({"n,x,y", "1,1,5"})}) {
        SCOPED_TRACE(bytes);
        MemoryFileSystem files;
        files.add("f.csv", bytes);
        // The four files are a plain one, one with a last row that has no line end, one with an
        // empty last line and one with a single point. Comparing stderr whole shows that none of
        // them is announced as something other than a point file.
        const ReportRun read = report(files, json), expected = reportAs(files, json, readAs(ReportInput::Points));
        EXPECT_EQ(read.status, expected.status);
        EXPECT_EQ(read.out, expected.out);
        EXPECT_EQ(read.err, expected.err);
    }

    // A name that says GeoJSON is read as GeoJSON, with nothing to say; --input points reads a
    // spreadsheet's export as the screens do.
    MemoryFileSystem files;
    const std::string geojson = "{\"type\": \"Point\", \"coordinates\": [1000, 2000]}";
    files.add("negozi.GeoJSON", geojson);
    files.add("negozi.json", geojson);
    // One name tests the extension in mixed case, the other the plain .json extension.
    for (const std::string name : {"negozi.GeoJSON", "negozi.json"}) {
        ReportOptions options = json;
        options.files = {name};
        const ReportRun read = report(files, options), expected = reportAs(files, options, readAs(ReportInput::GeoJson));
        EXPECT_EQ(read.status, 0) << read.err;
        EXPECT_EQ(read.out, expected.out);
        EXPECT_EQ(read.err, "");
    }
    // The same bytes as the first case of the table above, which is read as CSV without options.
    // With points asked for, the run succeeds and the semicolons earn only a hint.
    files.add("f.csv", crlfFile({"num;x;y", "1;4676,304;4964,478", "2;4680,1;4970,5", "3;4690,2;4960,25"}));
    const ReportRun points = reportAs(files, json, readAs(ReportInput::Points));
    EXPECT_EQ(points.status, 0);
    EXPECT_NE(points.err.find("i campi sono separati da punti e virgola"), std::string::npos) << points.err;
}

// The standard input read as it is: its first pass's bytes, kept, and the rest of the stream.
TEST(Report, TheStandardInputReadAsItIs) {
    // About 54 KB of rows such as 8;1,5;8, with semicolons, decimal commas and LF alone. Its 5000
    // points are far over the 999 a point file may hold, so a status of 0 also shows that the
    // whole stream was read as CSV.
    std::string longLines = "n;x;y\n";
    for (int i = 1; i <= 5000; ++i) longLines += std::to_string(i) + ";" + std::to_string(i % 7) + ",5;" + std::to_string(i % 11) + "\n";
    for (const std::string& bytes : {crlfFile({"num;x;y", "1;4676,304;4964,478", "2;4680,1;4970,5", "3;4690,2;4960,25"}), longLines}) {
        MemoryFileSystem files;
        files.add("f.csv", bytes);
        const ReportOptions fromFile{PointSetKind::Bidimensional, 0.1f, ReportFormat::Csv, {"f.csv"}, false, {}};
        ReportOptions fromInput = fromFile;
        fromInput.files = {"-"};
        // The default InputOptions leave the choice to the report, as testing::report does for the
        // named file; only the source of the bytes differs.
        const ReportRun named = report(files, fromFile), piped = reportAs(files, fromInput, InputOptions{}, bytes);
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(linesOf(piped.out).at(1).substr(1), linesOf(named.out).at(1).substr(5));  // "-," against "f.csv,"
        EXPECT_NE(piped.err.find("centroide: -: non e' un file dei punti"), std::string::npos) << piped.err;
    }
}

// The reading as it is goes back to the start of the file the first pass opened: no second
// open, and a file written over in place meanwhile fails with error 54, never read in two versions.
TEST(Report, AFileReadAsItIsIsTheFileTheFirstPassRead) {
    MemoryFileSystem files;
    files.add("f.csv", "n,x,y\n1,1,5\n2,2,-1\n3,4,2\n");
    const ReportOptions csv{PointSetKind::Bidimensional, 0.1f, ReportFormat::Csv, {"f.csv"}, false, {}};
    const ReportRun read = report(files, csv);
    EXPECT_EQ(read.status, 0) << read.err;
    // One open covers both the first pass and the reading as CSV. The callback below counts on
    // this: the next open, the second, belongs to the second run.
    EXPECT_EQ(files.openCount(), 1);
    bool rewritten = false;
    // Passed as breakStatus, which the report polls while it works. Once the second run has opened
    // the file, the first call rewrites it in place and sets the flag, so later calls leave it
    // alone. Returning 0 lets the run go on.
    const std::function<int()> rewriteOnce = [&] {
        // Heard while the first pass reads the open file.
        if (files.openCount() == 2 && !rewritten) files.rewrite("f.csv", "n,x,y\n1,100,5\n2,2,-1\n3,4,2\n");
        rewritten = rewritten || files.openCount() == 2;
        return 0;
    };
    const ReportRun changed = testing::caughtReport("", [&](const ReportStreams& streams) {
        FixedClock clock;
        // The streams arrive const, so the callback is set on a copy.
        ReportStreams withBreaks = streams;
        withBreaks.breakStatus = rewriteOnce;
        return runReport(csv, InputOptions{}, files, clock, nullptr, withBreaks);
    });
    // Without this check the test could end for another reason, with the callback never reached
    // while the file was open.
    EXPECT_TRUE(rewritten);
    EXPECT_EQ(changed.status, 1);
    EXPECT_EQ(changed.err, "centroide: f.csv: error number 54: il file e' cambiato tra una lettura e l'altra\n");
}

TEST(Report, TheColumnsOfAFileReadAsItIs) {
    // The whole field says whether the head ends with a complete row. Empty x, y and z with no
    // problem mean that the header already names its columns, even behind a byte order mark and
    // quotes; otherwise they hold column numbers counted from 1. A problem must list the column
    // names with their CSV quoting undone.
    const struct {
        std::string head;
        PointSetKind kind;
        bool whole;
        std::string x, y, z, problem;
    } cases[] = {
        {"\xEF\xBB\xBF\"X\";\"Y\"\r\n1;2\r\n", PointSetKind::Bidimensional, true, "", "", "", ""},
        {"num , -X- , -Y-\n1 , 1 , 5\n", PointSetKind::Bidimensional, true, "2", "3", "", ""},
        {"num\t-X-\t-Y-\t-Z-\n7\t1\t5\t2\n", PointSetKind::Tridimensional, true, "2", "3", "4", ""},
        // The second row not yet whole: its cells are not counted.
        {"num;a;b\r\n1;2;3", PointSetKind::Bidimensional, false, "", "", "", "le colonne sono \"num\", \"a\", \"b\""},
        {"num;a;b\r\nP1;2;3\r\n", PointSetKind::Bidimensional, true, "", "", "", "le colonne sono \"num\", \"a\", \"b\""},
        {"\"a \"\"b\"\"\";c\r\n1;2\r\n", PointSetKind::Bidimensional, true, "", "", "", "le colonne sono \"a \"b\"\", \"c\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        const CsvLayout layout = csvLayoutOf(c.head, c.kind, c.whole);
        EXPECT_EQ(layout.x, c.x);
        EXPECT_EQ(layout.y, c.y);
        EXPECT_EQ(layout.z, c.z);
        // An empty problem is compared for equality, because searching for an empty string
        // succeeds in any text.
        if (c.problem.empty()) EXPECT_EQ(layout.problem, "");
        else EXPECT_NE(layout.problem.find(c.problem), std::string::npos) << layout.problem;
    }
}

TEST(Report, TheTimeLeft) {
    const struct {
        double elapsed, share;
        const char* expected;
    } cases[] = {
        {1, 0.5, ""},     // too soon
        {30, 0.005, ""},  // too little settled
        {2, 0.5, ", mancano ~2 s"},
        {10, 0.01, ", mancano ~16 min"},
        {60, 0.4, ", mancano ~90 s"},
        {200, 0.02, ", mancano ~2 h 43 min"},
        {5, 1, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(timeLeftText(c.elapsed, c.share), c.expected) << c.elapsed << " " << c.share;
}

// The picture is asked for and its writing fails as on a full disk. The run must end with status 1
// and name the picture on stderr, yet the analysis must still be on the output in all three
// formats.
TEST(Report, APictureThatCannotBeWrittenLeavesTheReport) {
    MemoryFileSystem files;
    files.add("tre.csv", crlfFile({"n,x,y", "1,1,5", "2,2,-1", "3,4,2"}));
    for (const ReportFormat format : {ReportFormat::Text, ReportFormat::Csv, ReportFormat::Json}) {
        char* outText = nullptr;
        char* errText = nullptr;
        std::size_t outSize = 0, errSize = 0;
        std::FILE* out = open_memstream(&outText, &outSize);
        std::FILE* err = open_memstream(&errText, &errSize);
        FixedClock clock;
        std::string asked;
        // Stands in for the writer of the picture: it notes the path and the first five bytes,
        // enough to see that XML was offered, and returns an errno value that the report turns
        // into its message.
        const auto full = [&](const std::string& path, std::string_view bytes) {
            asked = path + ":" + std::string(bytes.substr(0, 5));
            return ENOSPC;
        };
        const int status = runReport({PointSetKind::Bidimensional, 0.1f, format, {"tre.csv"}, false, "figura.svg"}, files, clock, nullptr,
                                     {out, err, stdin, full});
        // The pointer and size of a memory stream are settled only once it is flushed or closed,
        // so both are closed before the texts are copied. The buffers then belong to the caller
        // and are freed after the copy.
        std::fclose(out);
        std::fclose(err);
        const std::string outString(outText, outSize), errString(errText, errSize);
        std::free(outText);
        std::free(errText);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(asked, "figura.svg:<?xml");
        EXPECT_EQ(errString, "centroide: figura.svg: impossibile scrivere la figura: dispositivo pieno\n");
        EXPECT_NE(outString.find("7.745208"), std::string::npos) << outString;
    }
}

// Three files are asked for and the break falls in the second. The output must equal that of a run
// over the first file by itself, which for JSON means a complete document and not an array left
// open.
TEST(Report, ABreakKeepsTheFinishedFilesWhole) {
    MemoryFileSystem files;
    files.add("uno.csv", crlfFile({"n,x,y", "1,1,5", "2,2,-1", "3,4,2"}));
    files.add("due.csv", crlfFile({"n,x,y", "1,0,0", "2,3,0", "3,0,4"}));
    for (const ReportFormat format : {ReportFormat::Text, ReportFormat::Csv, ReportFormat::Json}) {
        // The break comes while the second file is read (each file is opened once).
        const int opensBefore = files.openCount();
        // While uno.csv is read the difference is 1 and the callback gives 0; when due.csv has
        // been opened it is 2 and the callback gives 143, which must come back as the status of
        // the run.
        const std::function<int()> breakAfterFirst = [&] { return files.openCount() - opensBefore > 1 ? 143 : 0; };
        char* outText = nullptr;
        std::size_t outSize = 0;
        std::FILE* out = open_memstream(&outText, &outSize);
        FixedClock clock;
        const int status = runReport({PointSetKind::Bidimensional, 0.1f, format, {"uno.csv", "due.csv", "uno.csv"}, false, {}}, files,
                                     clock, nullptr, {out, stderr, stdin, {}, breakAfterFirst});
        std::fclose(out);
        const std::string text(outText, outSize);
        std::free(outText);
        EXPECT_EQ(status, 143);
        const ReportRun whole = report(files, {PointSetKind::Bidimensional, 0.1f, format, {"uno.csv"}, false, {}});
        EXPECT_EQ(text, whole.out);  // the first file whole, and nothing of the second
    }
}

// The head gives way before the tail. At 77 columns the tail's 38 leave 39: 11 for the program's
// name, 8 letters, the ellipsis and the last 19 characters of the file name. At 60 they leave 22,
// enough for the ellipsis and a short ending. At 40 only 2 would be left, so the whole line is cut
// on the right instead.
TEST(Report, TheProgressLineFitsItsColumns) {
    const std::string tail = ": ricerca al 9.9%, min dist = 705678.8";  // 38 columns
    const struct {
        std::string head;
        std::size_t columns;
        std::string expected;
    } cases[] = {
        {"centroide: lungo.csv", 77, "centroide: lungo.csv" + tail},
        {"centroide: " + std::string(100, 'n') + ".csv", 77, "centroide: nnnnnnnn\u2026nnnnnnnnnnnnnnn.csv" + tail},
        // Wide characters take two columns, and none is cut in two.
        {"centroide: " + std::string(30, 'a') + "\xE6\x97\xA5\xE6\x9C\xAC.csv", 60,
         "centroide: \u2026aa\xE6\x97\xA5\xE6\x9C\xAC.csv" + tail},
        {"centroide: abc", 40, std::string("centroide: abc: ricerca al 9.9%, min dis")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head + " in " + std::to_string(c.columns));
        EXPECT_EQ(fitToColumns(c.head, tail, c.columns), c.expected);
    }
}

// Three values are accepted, in whatever plain or E notation they are written, and each must give
// exactly the float of the literal, since steps are compared with == elsewhere.
TEST(Report, StepsAreNumbersAndNothingElse) {
    for (const char* text : {"0.1", ".1", "1E-1", "0.10", "1e-1", "10E-2", "0.1E0", "1.E-1"}) EXPECT_EQ(stepFromText(text), 0.1f) << text;
    for (const char* text : {".01", "0.010", "1E-2", "1e-2"}) EXPECT_EQ(stepFromText(text), 0.01f) << text;
    for (const char* text : {"0.001", "1E-3", "1e-03"}) EXPECT_EQ(stepFromText(text), 0.001f) << text;
    // Some of these are numbers but not steps, such as 0.2, -0.1 and 1E50. The others are refused
    // for their spelling: spaces, a plus sign, a D exponent, a decimal comma, hexadecimal, or an
    // exponent without digits. Text after a valid number is refused too, not ignored.
    for (const char* text : {"0", "0.2", "", "abc", "1E50", "-0.1", "0.1abc", "0.1 ", " 0.1", "1d-1", "1D-3", ".", "E-1", "1E", "1E-",
                             "+0.1", "0.1.", "0,1", "0x0.1"}) {
        EXPECT_EQ(stepFromText(text), std::nullopt) << '"' << text << '"';
    }
}

// Every text must read back to the same float, from the smallest subnormal to the largest finite
// value.
TEST(Report, JsonNumbersAreTheShortestThatReadBack) {
    for (const SingleReal value : {0.1f, 7.745208f, 1e-45f, 3.4028235e38f, 2.3333333f, 1e20f}) {
        const std::string text = shortestDecimal(value);
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), value) << text;
        const std::string shorter = text.substr(0, text.size() - 1);
        // Dropping the last digit must then give another float. This is tried only on texts with a
        // decimal point and no exponent, where the last character is a decimal digit; 0.1 is
        // passed over because it would leave 0. with nothing after the point.
        if (text.find('e') == std::string::npos && text.find('.') != std::string::npos && shorter.back() != '.') {
            EXPECT_NE(std::strtof(shorter.c_str(), nullptr), value) << text;
        }
    }
}

}  // namespace
}  // namespace centroide
