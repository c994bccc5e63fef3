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

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string randomFile(int count, bool spatial, unsigned seed, double spread) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> coordinate(-spread, spread);
    std::string file = spatial ? "n,x,y,z\r\n" : "n,x,y\r\n";
    for (int i = 1; i <= count; ++i) {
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

struct Case {
    std::string name;
    PointSetKind kind;
    SingleReal step;
};

/// The same file and answers, typed at the dialog: the screens and the results it kept.
testing::HeadlessRun interactive(const std::string& name, const std::string& bytes, const Case& c) {
    testing::HeadlessRun run;
    const char* step = c.step == 0.1f ? "0.1" : c.step == 0.01f ? ".01" : "1E-3";
    run.file(name, bytes).type(std::string(c.kind == PointSetKind::Bidimensional ? "BI" : "TRI") + "\r" + name + "\r" +
                               step + "\ryyn");
    run.run();
    return run;
}

TEST(Report, TheSameDigitsAsTheResultsScreen) {
    MemoryFileSystem files;
    std::vector<Case> cases;
    for (const auto& entry : std::filesystem::directory_iterator(CENTROIDE_EXAMPLES_DIR)) {
        if (!entry.is_regular_file()) continue;  // examples/field holds CSV and GeoJSON field files
        const std::string name = entry.path().filename().string();
        const PointSetKind kind = name == "spazio.csv" ? PointSetKind::Tridimensional : PointSetKind::Bidimensional;
        files.add(name, readFile(entry.path()));
        for (const SingleReal step : {0.1f, 0.01f, 0.001f}) cases.push_back({name, kind, step});
    }
    files.add("piano.csv", randomFile(150, false, 3, 2));
    files.add("spazio_grande.csv", randomFile(999, true, 4, 1));
    files.add("lontano.csv", randomFile(40, false, 5, 3e4));
    for (const SingleReal step : {0.1f, 0.01f}) {
        cases.push_back({"piano.csv", PointSetKind::Bidimensional, step});
        cases.push_back({"spazio_grande.csv", PointSetKind::Tridimensional, step});
    }
    cases.push_back({"lontano.csv", PointSetKind::Bidimensional, 0.1f});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " step " + std::to_string(c.step));
        const ReportRun text = report(files, {c.kind, c.step, ReportFormat::Text, {c.name}, false, {}});
        ASSERT_EQ(text.status, 0) << text.err;
        // The interactive run of the same bytes under the same name.
        OpenResult opened = files.openForReading(c.name);
        std::string bytes;
        unsigned char buffer[4096];
        for (long got; (got = opened.source->read(buffer, sizeof buffer)) > 0;) {
            bytes.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(got));
        }
        testing::HeadlessRun screen = interactive(c.name, bytes, c);
        const ScreenModel& results = screen.lastWait();
        const std::vector<std::string> block = linesOf(text.out);
        ASSERT_GE(block.size(), 9u) << text.out;
        for (int r = 11; r <= 14; ++r) EXPECT_EQ(block[static_cast<std::size_t>(r - 7)], row(results, r).substr(9)) << r;
        // "min dist = ..." in the status box, up to the box's edge.
        std::string minDist = row(results, 24).substr(row(results, 24).find("min dist ="));
        minDist = minDist.substr(0, minDist.find_last_not_of(" \xE2\x94\x82") + 1);
        EXPECT_EQ(block[8], minDist);

        // JSON: the singles themselves, as the interactive run kept them.
        const ReportRun json = report(files, {c.kind, c.step, ReportFormat::Json, {c.name}, false, {}});
        ASSERT_EQ(json.status, 0);
        const auto parsed = nlohmann::json::parse(json.out);
        ASSERT_EQ(screen.outcome.results.size(), 1u);
        const AnalysisResults& kept = screen.outcome.results.front();
        const auto single = [](const nlohmann::json& value) { return std::bit_cast<std::uint32_t>(static_cast<float>(value.get<double>())); };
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
        EXPECT_EQ(entry["points"].get<double>(), kept.pointCount);
        if (c.kind == PointSetKind::Tridimensional) {
            EXPECT_EQ(single(entry["centroid"]["z"]), bits(kept.centroid.z));
        }
    }
}

TEST(Report, FailuresCarryTheReportsNumbersAndGoOn) {
    MemoryFileSystem files;
    std::string tooMany = "n,x,y\r\n";
    for (int i = 1; i <= 1000; ++i) tooMany += std::to_string(i) + ",1,2\r\n";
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
        screen.type("BI\r" + c.name + "\r0.1\ryyn");
        screen.run();
        const auto parsed = nlohmann::json::parse(run.out);
        ASSERT_EQ(parsed.size(), 2u);
        const nlohmann::json& failure = parsed[0]["failure"];
        EXPECT_EQ(failure["message"], c.message);
        if (failure["errorNumber"].is_null()) {
            EXPECT_EQ(screen.outcome.stderrLines, c.message + "\n");
        } else {
            EXPECT_EQ(screen.outcome.stderrLines, "error line " + std::to_string(failure["errorLine"].get<int>()) +
                                                      "\nerror number " + std::to_string(failure["errorNumber"].get<int>()) + "\n");
            EXPECT_NE(run.err.find("error number " + std::to_string(failure["errorNumber"].get<int>()) + ": " + c.message),
                      std::string::npos)
                << run.err;
        }
        EXPECT_TRUE(parsed[1].contains("minDist"));  // the next file is analysed all the same
    }
}

TEST(Report, StandardInput) {
    MemoryFileSystem files;
    const std::string bytes = crlfFile({"n,x,y", "1,1,5", "2,2,-1", "3,4,2"});
    files.add("tre.csv", bytes);
    const ReportRun fromFile = report(files, {PointSetKind::Bidimensional, 0.1f, ReportFormat::Csv, {"tre.csv"}, false, {}});
    const ReportRun fromInput = report(files, {PointSetKind::Bidimensional, 0.1f, ReportFormat::Csv, {"-"}, false, {}}, bytes);
    EXPECT_EQ(fromInput.status, 0);
    EXPECT_EQ(linesOf(fromInput.out).at(1).substr(1), linesOf(fromFile.out).at(1).substr(7));  // "-," against "tre.csv,"

}

TEST(Report, TheFileAnalysedIsTheFileNamed) {
    // Each name and a file its typed reading would find instead: a different centroid.
    const std::string longName = std::string(255, 'n') + std::string(45, 'x') + ".csv";
    const struct {
        std::string name, decoy, text, utf8;
    } cases[] = {
        {"a,b.csv", "a", "a,b.csv", "\"a,b.csv\""},
        {"\xC5\x91.csv", ".csv", "?.csv", "\xC5\x91.csv"},             // ő: not in code page 437
        {"\xE6\x97\xA5\xE6\x9C\xAC.csv", ".csv", "??.csv", "\xE6\x97\xA5\xE6\x9C\xAC.csv"},
        {"\xFF.csv", ".csv", "?.csv", "\\xFF.csv"},                      // no UTF-8 at all
        {"caff\xC3\xA8.csv", "CAFF\xC3\xA8.csv", "caff\x8A.csv", "caff\xC3\xA8.csv"},  // è, and no letter case
        {"\"lq.csv", "lq.csv", "\"lq.csv", "\"\"\"lq.csv\""},
        {" lead.csv", "lead.csv", " lead.csv", " lead.csv"},
        {"a\\b.csv", "a", "a\\b.csv", "a\\\\b.csv"},
        {longName, longName.substr(0, 255), longName, longName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFileSystem files;
        files.add(c.decoy, crlfFile({"n,x,y", "1,100,100", "2,102,100", "3,104,100"}));
        files.add(c.name, crlfFile({"n,x,y", "1,1,5", "2,2,-1", "3,4,2"}));
        const ReportRun text = report(files, {PointSetKind::Bidimensional, 0.1f, ReportFormat::Text, {c.name}, false, {}});
        ASSERT_EQ(text.status, 0) << text.err;
        EXPECT_EQ(linesOf(text.out).at(0), "file " + cp437ToUtf8(c.text));
        EXPECT_EQ(linesOf(text.out).at(4), "media aritmetica     2.333333       2");
        const ReportRun csv = report(files, {PointSetKind::Bidimensional, 0.1f, ReportFormat::Csv, {c.name}, false, {}});
        EXPECT_EQ(linesOf(csv.out).at(1).substr(0, c.utf8.size() + 1), c.utf8 + ",");
        const ReportRun json = report(files, {PointSetKind::Bidimensional, 0.1f, ReportFormat::Json, {c.name}, false, {}});
        const auto parsed = nlohmann::json::parse(json.out).at(0);
        EXPECT_EQ(parsed["centroid"]["x"].get<float>(), 2.3333333f);
        // The same written name in both: CSV's quotes undone, JSON's escapes undone.
        std::string unquoted = c.utf8;
        if (unquoted.front() == '"') {
            unquoted = unquoted.substr(1, unquoted.size() - 2);
            for (std::size_t at = 0; (at = unquoted.find("\"\"", at)) != std::string::npos; ++at) unquoted.erase(at, 1);
        }
        EXPECT_EQ(parsed["file"].get<std::string>(), unquoted);
        // The hints name it as stderr does.
        files.add(c.name, "n,x,y\n1,1,5\n2,2,-1\n3,4,2\n");
        const ReportRun hinted = report(files, {PointSetKind::Bidimensional, 0.1f, ReportFormat::Text, {c.name}, false, {}});
        EXPECT_NE(hinted.err.find("centroide: " + parsed["file"].get<std::string>() + ": le righe"), std::string::npos) << hinted.err;
        // A missing file is not found, whatever its typed reading would find.
        files.remove(c.name);
        const ReportRun missing = report(files, {PointSetKind::Bidimensional, 0.1f, ReportFormat::Csv, {c.name}, false, {}});
        EXPECT_EQ(missing.status, 1);
        EXPECT_NE(missing.err.find("error number 53: file non trovato"), std::string::npos) << missing.err;
    }
}

TEST(Report, HintsWithoutASecondRead) {
    const struct {
        std::string bytes, hint;
        int opens;  // one for all the passes: the hints add none
    } cases[] = {
        {"n,x,y\n1,1,5\n2,2,-1\n3,4,2\n", "le righe finiscono solo con LF", 1},
        {crlfFile({"n,x,y", "1,1,5", "2,2,5,-1", "3,4,2"}), "forse virgole decimali", 1},
    };
    for (const auto& c : cases) {
        MemoryFileSystem files;
        files.add("f.csv", c.bytes);
        const ReportRun run = report(files, {PointSetKind::Bidimensional, 0.1f, ReportFormat::Csv, {"f.csv"}, false, {}});
        EXPECT_EQ(files.openCount(), c.opens) << c.hint;
        EXPECT_NE(run.err.find("centroide: f.csv: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.hint), std::string::npos) << run.err;
    }
}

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
        const auto full = [&](const std::string& path, std::string_view bytes) {
            asked = path + ":" + std::string(bytes.substr(0, 5));
            return ENOSPC;
        };
        const int status = runReport({PointSetKind::Bidimensional, 0.1f, format, {"tre.csv"}, false, "figura.svg"}, files, clock,
                                     nullptr, {out, err, stdin, full});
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

TEST(Report, ABreakKeepsTheFinishedFilesWhole) {
    MemoryFileSystem files;
    files.add("uno.csv", crlfFile({"n,x,y", "1,1,5", "2,2,-1", "3,4,2"}));
    files.add("due.csv", crlfFile({"n,x,y", "1,0,0", "2,3,0", "3,0,4"}));
    for (const ReportFormat format : {ReportFormat::Text, ReportFormat::Csv, ReportFormat::Json}) {
        // The break comes while the second file is read (each file is opened once).
        const int opensBefore = files.openCount();
        const std::function<int()> breakAfterFirst = [&] { return files.openCount() - opensBefore > 1 ? 143 : 0; };
        char* outText = nullptr;
        std::size_t outSize = 0;
        std::FILE* out = open_memstream(&outText, &outSize);
        FixedClock clock;
        const int status = runReport({PointSetKind::Bidimensional, 0.1f, format, {"uno.csv", "due.csv", "uno.csv"}, false, {}},
                                     files, clock, nullptr, {out, stderr, stdin, {}, breakAfterFirst});
        std::fclose(out);
        const std::string text(outText, outSize);
        std::free(outText);
        EXPECT_EQ(status, 143);
        const ReportRun whole = report(files, {PointSetKind::Bidimensional, 0.1f, format, {"uno.csv"}, false, {}});
        EXPECT_EQ(text, whole.out);  // the first file whole, and nothing of the second
    }
}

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
        {"centroide: " + std::string(30, 'a') + "\xE6\x97\xA5\xE6\x9C\xAC.csv", 60, "centroide: \u2026aa\xE6\x97\xA5\xE6\x9C\xAC.csv" + tail},
        {"centroide: abc", 40, std::string("centroide: abc: ricerca al 9.9%, min dis")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head + " in " + std::to_string(c.columns));
        EXPECT_EQ(fitToColumns(c.head, tail, c.columns), c.expected);
    }
}

TEST(Report, StepsAreNumbersAndNothingElse) {
    for (const char* text : {"0.1", ".1", "1E-1", "0.10", "1e-1", "10E-2", "0.1E0", "1.E-1"}) EXPECT_EQ(stepFromText(text), 0.1f) << text;
    for (const char* text : {".01", "0.010", "1E-2", "1e-2"}) EXPECT_EQ(stepFromText(text), 0.01f) << text;
    for (const char* text : {"0.001", "1E-3", "1e-03"}) EXPECT_EQ(stepFromText(text), 0.001f) << text;
    for (const char* text : {"0", "0.2", "", "abc", "1E50", "-0.1", "0.1abc", "0.1 ", " 0.1", "1d-1", "1D-3", ".", "E-1",
                             "1E", "1E-", "+0.1", "0.1.", "0,1", "0x0.1"}) {
        EXPECT_EQ(stepFromText(text), std::nullopt) << '"' << text << '"';
    }
}

TEST(Report, JsonNumbersAreTheShortestThatReadBack) {
    for (const SingleReal value : {0.1f, 7.745208f, 1e-45f, 3.4028235e38f, 2.3333333f, 1e20f}) {
        const std::string text = shortestDecimal(value);
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), value) << text;
        const std::string shorter = text.substr(0, text.size() - 1);
        if (text.find('e') == std::string::npos && text.find('.') != std::string::npos && shorter.back() != '.') {
            EXPECT_NE(std::strtof(shorter.c_str(), nullptr), value) << text;
        }
    }
}

}  // namespace
}  // namespace centroide
