/*
 * Runs whole analyses from scripted keys and files held in memory, checking the exit status, the
 * lines for the standard error and the screens. After the three dialog answers, single keys answer
 * the confirmation, the preview and the closing prompt in turn, so "yyn" carries one analysis to
 * its results and then ends the program.
 */
#include <gtest/gtest.h>

#include "support/screen_text.h"

namespace centroide {
namespace {

using testing::crlfFile;
using testing::HeadlessRun;
using testing::row;

const std::string kDefaultsRow24 = "│ Insieme BIdimensionale  │ Filename = 12345678.abc │                          │";
const std::string kDefaultsRow25 = "│ Numero di punti = 0     │ Numero di linee = 0     │ Incremento = 0           │";
// The first line is a heading and counts as no point. The means are 7 / 3 = 2.333333 for X and 6 /
// 3 = 2 for Y.
const std::string kThreePoints = crlfFile({"num , -X- , -Y-", "1 , 1 , 5", "2 , 2 , -1", "3 , 4 , 2"});

TEST(Driver, WholeAnalysisAndTheClosingScreen) {
    HeadlessRun run;
    run.file("tre.csv", kThreePoints).type("BI\rtre.csv\r0.1\ryyn");
    EXPECT_EQ(run.run().exitStatus, 0);
    EXPECT_EQ(run.outcome.stderrLines, "");
    testing::expectGolden(run.lastWait(), "results_three_points");
    EXPECT_EQ(row(run.lastWait(), 22), "09:05:07" + std::string(63, ' ') + "09:05:07");
    EXPECT_EQ(run.files.liveSources(), 0);
    EXPECT_EQ(run.files.openCount(), 1);  // the three passes read one open file
}

TEST(Driver, EveryNewAnalysisStartsFromTheDefaults) {
    HeadlessRun run;
    // y at the closing prompt; n at the confirmation; n at the preview; then x.
    run.file("tre.csv", kThreePoints)
        .file("s.csv", crlfFile({"n,x,y,z", "1,0,0,5", "2,1,0,-2", "3,0,1,7"}))
        .type("tri\rs.csv\r.01\ryyy")
        .type("BI\rtre.csv\r0.1\rn")
        .type("BI\rtre.csv\r0.1\ryn")
        .type("x\r");
    EXPECT_EQ(run.run().exitStatus, 0);
    std::vector<std::size_t> kindScreens;
    for (std::size_t k = 0; k < run.face.waits().size(); ++k) {
        // The row ending in "?" picks the wait before any letter of the answer is echoed, so each
        // visit to the question is counted once.
        if (row(run.wait(k), 8) == "L'insieme di punti e' BIdimensionale,   num. , X , Y" && row(run.wait(k), 15).ends_with("?"))
            kindScreens.push_back(k);
    }
    // Four visits: the first, and one after each of the three analyses. The assertion stops the
    // test here, as an empty list would let the loop below pass unchecked.
    ASSERT_EQ(kindScreens.size(), 4u);
    for (const std::size_t k : kindScreens) {
        EXPECT_EQ(row(run.wait(k), 24), kDefaultsRow24) << k;
        EXPECT_EQ(row(run.wait(k), 25), kDefaultsRow25) << k;
    }
}

TEST(Driver, SpatialAnalysisKeepsMinZInTheResultRow) {
    HeadlessRun run;
    run.file("s.csv", crlfFile({"n,x,y,z", "1,0,0,5", "2,1,0,-2", "3,0,1,7"})).type("TRI\rs.csv\r0.1\ryyn");
    EXPECT_EQ(run.run().exitStatus, 0);
    const ScreenModel& screen = run.lastWait();
    EXPECT_EQ(row(screen, 10), std::string(34, ' ') + "X              Y              Z");
    EXPECT_EQ(row(screen, 14), "         p. equidistante      .2             .2            -2");
    // The sum comes from X and Y alone: from (.2, .2) to (0, 0), (1, 0) and (0, 1) it is .282843 +
    // .824621 + .824621 = 1.932085.
    EXPECT_EQ(row(screen, 24).substr(row(screen, 24).find("min dist")), "min dist = 1.932085      │");
}

struct ReportCase {
    const char* name;
    std::string file;
    const char* keys;
    int code, number;
};

TEST(Driver, FailuresEndInTheTwoLineReport) {
    std::string thousand = "n,x,y\r\n";
    // The same four-field lines serve both kinds; point 1000 falls beyond the table's last row,
    // 999, which is error 9.
    for (int i = 1; i <= 1000; ++i) thousand += std::to_string(i) + ",1,2,3\r\n";
    // The first two cases fail before the preview, so one y is enough; the others need a second y
    // to reach the extraction of the points.
    const ReportCase cases[] = {
        {"missing file", "", "BI\rnone.csv\r0.1\ry", 2550, 53},
        {"empty file", "", "BI\rf.csv\r0.1\ry", 1440, 62},
        {"blank data line", crlfFile({"h", "1,1,1", "", "3,3,3"}), "BI\rf.csv\r0.1\ryy", 1630, 6},
        {"second comma missing", crlfFile({"h", "1,1,1", "2,2", "3,3,3"}), "BI\rf.csv\r0.1\ryy", 1690, 6},
        {"1000 planar points", thousand, "BI\rf.csv\r0.1\ryy", 1740, 9},
        {"1000 spatial points", thousand, "TRI\rf.csv\r0.1\ryy", 1880, 9},
        {"no Z", crlfFile({"h", "1,1,1", "2,2,2"}), "TRI\rf.csv\r0.1\ryy", 1890, 6},
    };
    for (const auto& c : cases) {
        HeadlessRun run;
        if (std::string_view(c.name) != "missing file") run.file("f.csv", c.file);
        run.type(c.keys);
        EXPECT_EQ(run.run().exitStatus, 1) << c.name;
        EXPECT_EQ(run.outcome.stderrLines, "error line " + std::to_string(c.code) + "\nerror number " + std::to_string(c.number) + "\n")
            << c.name;
        EXPECT_EQ(run.files.liveSources(), 0) << c.name;
    }
}

TEST(Driver, MissingFileReportStandsBehindTheScanMessage) {
    HeadlessRun run;
    run.type("BI\rnone.csv\r0.1\ry");
    run.run();
    const ScreenModel& screen = run.face.shown();
    // The report is written where the cursor stands, so its first line follows the message
    // directly, without a line break.
    EXPECT_EQ(row(screen, 8), std::string(26, ' ') + "lettura del file, attendereerror line 2550");
    EXPECT_EQ(row(screen, 9), "error number 53");
}

TEST(Driver, SpatialSetOfTheLargestSizeIsAnalysed) {
    // 999 points fill the table to its last row: the file is read and its statistics shown.
    HeadlessRun run;
    std::string file = "n,x,y,z\r\n";
    for (int i = 1; i <= 999; ++i) file += std::to_string(i) + ",1,2,3\r\n";
    run.file("f.csv", file).type("TRI\rf.csv\r0.1\ryyn");
    EXPECT_EQ(run.run().exitStatus, 0);
    EXPECT_EQ(row(run.lastWait(), 11), "         media aritmetica     1              2              3");
}

TEST(Driver, ABreakIsHeardWhileAReadIsInterrupted) {
    // A read that blocks is woken by the signal: the program ends then, as at a question.
    HeadlessRun run;
    run.file("tre.csv", kThreePoints).type("BI\rtre.csv\r0.1\ry");
    run.files.interruptReads(1, [&] { run.face.breakAfter(0); });  // Ctrl+C during the read
    // 130 is 128 plus 2, the number of SIGINT: the usual status of a program ended by Ctrl+C.
    EXPECT_EQ(run.run().exitStatus, 130);
    EXPECT_EQ(run.files.openCount(), 1);
    EXPECT_EQ(row(run.face.shown(), 8), std::string(26, ' ') + "lettura del file, attendere");
}

TEST(Driver, InterruptedReadsAreTriedAgain) {
    HeadlessRun run;
    run.file("tre.csv", kThreePoints).type("BI\rtre.csv\r0.1\ryyn");
    run.files.interruptReads(2);
    EXPECT_EQ(run.run().exitStatus, 0);
    // The interruptions must neither lose nor repeat bytes: these are the means of the file read
    // without any.
    EXPECT_EQ(row(run.lastWait(), 11), "         media aritmetica     2.333333       2");
}

TEST(Driver, BreakEndsWithoutAReport) {
    HeadlessRun run;
    run.type("BI\rtre");
    // Six keys are typed and the break is set after five, so it falls inside the file name, in the
    // middle of an answer.
    run.face.breakAfter(5);
    EXPECT_EQ(run.run().exitStatus, 130);
    EXPECT_EQ(run.outcome.stderrLines, "");
}

}  // namespace
}  // namespace centroide
