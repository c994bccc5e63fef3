/*
 * Runs the scan and then the preview over one point file and compares what they leave in the run's
 * state and on the screen. The scan counts the lines; the preview shows the first three and the
 * last counted one, then asks whether to go on. A yes sets the point count, a no leaves it. Both
 * passes share one rig, so the file name must be set before the scan and the answer queued before
 * the preview.
 */
#include <gtest/gtest.h>

#include "pointfile/scan_preview.h"
#include "support/screen_text.h"

namespace centroide {
namespace {

using testing::row;

// The callers here drop the hints: what they need from the scan is the state it leaves in the run.
std::vector<Text> scan(testing::StageRig& rig) {
    std::vector<Text> hints;
    scanFile(rig.run, hints);
    return hints;
}

struct Preview {
    SingleReal lineCount;
    std::vector<std::string> rows;  // rows 10 to 14
    SingleReal pointCount;
};

Preview previewOf(const std::string& bytes) {
    testing::StageRig rig;
    rig.files.add("p.csv", bytes);
    rig.run.state.fileName = "p.csv";
    rig.face.type("y");
    scan(rig);
    // The line count is the scan's, copied before the preview runs; the point count stays 0 until
    // the question has been answered.
    Preview preview{rig.run.state.lineCount, {}, 0};
    EXPECT_TRUE(previewFile(rig.run));
    // The screen as it stood at the last wait for a key, with the question and the preview rows on
    // it.
    const ScreenModel& screen = rig.face.waits().back();
    for (int r = 10; r <= 14; ++r) preview.rows.push_back(row(screen, r));
    preview.pointCount = rig.run.state.pointCount;
    EXPECT_EQ(row(screen, 8), "        il file appena letto contiene le seguenti linee, continuare Y/N");
    return preview;
}

// What follows the last carriage return is not counted: "3,4,2" without a line end leaves 3 lines,
// and "end" shows "2,2,-1". The preview drops each line's first character, normally the line feed
// of the pair before it, so the header "num" shows as "um" and files with bare carriage returns
// lose a digit. The carriage return itself shows as ♪.
TEST(ScanAndPreview, RowsForEveryKindOfLineEnd) {
    const struct {
        const char* name;
        std::string bytes;
        SingleReal lineCount;
        std::vector<std::string> rows;
    } cases[] = {
        {"CR LF",
         "num , -X- , -Y-\r\n1,1,5\r\n2,2,-1\r\n3,4,2\r\n",
         4,
         {" 1     um , -X- , -Y-♪", " 2     1,1,5♪", " 3     2,2,-1♪", "...    ...............", "end    3,4,2♪"}},
        {"no final line end",
         "h\r\n1,1,5\r\n2,2,-1\r\n3,4,2",
         3,
         {" 1     ♪", " 2     1,1,5♪", " 3     2,2,-1♪", "...    ...............", "end    2,2,-1♪"}},
        {"CR only",
         "hh\r1,1,5\r2,2,-1\r3,4,2\r",
         3,
         {" 1     h♪", " 2     ,1,5♪", " 3     ,2,-1♪", "...    ...............", "end    ,2,-1♪"}},
        {"EOF mark",
         "h\r\n1,1,5\r\n2,2,-1\r\n3,4,2\r\n\x1A"
         "9,9,9\r\n",
         4,
         {" 1     ♪", " 2     1,1,5♪", " 3     2,2,-1♪", "...    ...............", "end    3,4,2♪"}},
        {"blank line at the end",
         "h\r\n1,1,5\r\n2,2,-1\r\n\r\n",
         4,
         {" 1     ♪", " 2     1,1,5♪", " 3     2,2,-1♪", "...    ...............", "end    ♪"}},
        {"control bytes",
         "h\r\n1,\x01\t,5\r\n2,2,\x1b\r\n3,4,2\r\n",
         4,
         {" 1     ♪", " 2     1,☺○,5♪", " 3     2,2,←♪", "...    ...............", "end    3,4,2♪"}},
    };
    for (const auto& c : cases) {
        const Preview preview = previewOf(c.bytes);
        EXPECT_EQ(preview.lineCount, c.lineCount) << c.name;
        EXPECT_EQ(preview.rows, c.rows) << c.name;
        // The header is no point: 4 lines make 3 points.
        EXPECT_EQ(preview.pointCount, c.lineCount - 1) << c.name;
    }
}

TEST(ScanAndPreview, LongLinesFollowTheFitRule) {
    const std::string line74(74, 'a');
    const std::string line90(90, 'b');
    const Preview preview = previewOf("h\r\n" + line74 + "\r\n" + line90 + "\r\n1,1,1\r\n");
    // 74 characters and the glyph of the carriage return do not fit behind column 7: they
    // start on the next row, where the third preview row then writes over them. Longer than a
    // row, the third line starts at column 8 and runs on under the dots.
    EXPECT_EQ(preview.rows[0], " 1     ♪");
    EXPECT_EQ(preview.rows[1], " 2");
    // The label fills 7 of the 80 columns, so 73 of the 90 characters stand on this row.
    EXPECT_EQ(preview.rows[2], " 3     " + std::string(73, 'b'));
}

// Two counted lines are still too few. The third file has three rows but only two carriage
// returns, and the last one has no carriage return at all, hence its count of 0.
TEST(ScanAndPreview, TooShortFilesEndTheProgramWithTheirCount) {
    const struct {
        std::string bytes;
        const char* message;
    } cases[] = {
        {"h\r\n1,1,1\r\n", "errore: il file risulta di sole 2 righe"},
        {"h\r\n", "errore: il file risulta di sole 1 righe"},
        {"h\r\n1,1,1\r\n2,2,2", "errore: il file risulta di sole 2 righe"},
        {"h\n1,1,1\n2,2,2\n3,3,3\n", "errore: il file risulta di sole 0 righe"},
    };
    for (const auto& c : cases) {
        testing::StageRig rig;
        rig.files.add("p.csv", c.bytes);
        rig.run.state.fileName = "p.csv";
        scan(rig);
        try {
            previewFile(rig.run);
            ADD_FAILURE() << "no end";
        } catch (const ProgramEnd& end) {
            EXPECT_EQ(end.exitStatus, 1);
        }
        EXPECT_EQ(row(rig.console.screen(), 10), c.message);
        EXPECT_EQ(rig.run.stderrLines, std::string(c.message) + "\n");
        EXPECT_FALSE(rig.pointFile.isOpen());
    }
}

// The first three keys are read and answer nothing; the capital N is what ends the wait, and no
// key is left over.
TEST(ScanAndPreview, NoLeavesThePointCountAndOtherKeysWait) {
    testing::StageRig rig;
    rig.files.add("p.csv", testing::crlfFile({"h", "1,1,1", "2,2,2"}));
    rig.run.state.fileName = "p.csv";
    rig.face.type("\rq").press(72).type("N");
    scan(rig);
    EXPECT_FALSE(previewFile(rig.run));
    EXPECT_EQ(rig.run.state.pointCount, 0);
    EXPECT_EQ(rig.face.keysLeft(), 0u);
    // The last counted line is kept raw, with its leading line feed and its carriage return, not
    // the lone "\n" that follows it.
    EXPECT_EQ(rig.run.state.lastLineText, "\n2,2,2\r");
}

TEST(ScanAndPreview, OpenFailuresNameThePass) {
    testing::StageRig rig;
    rig.run.state.fileName = "missing.csv";
    EXPECT_EQ(rig.failure([&] { scan(rig); }), std::make_pair(53, 2550));
    rig.files.add("p.csv", testing::crlfFile({"h", "1,1,1", "2,2,2"}));
    rig.run.state.fileName = "p.csv";
    scan(rig);
    // Every pass reads the file the first one opened: removed or replaced since, it is read on;
    // written over in place, it fails where the next pass goes back to its start.
    rig.files.remove("p.csv");
    rig.face.type("n");
    EXPECT_FALSE(previewFile(rig.run));
    EXPECT_EQ(rig.run.state.lastLineText, "\n2,2,2\r");
    // Adding the file again gives the next scan a new one to open; the rewrite below then changes
    // that same file between the two passes.
    rig.files.add("p.csv", testing::crlfFile({"h", "1,1,1", "2,2,2"}));
    scan(rig);
    rig.files.rewrite("p.csv", testing::crlfFile({"h", "1,1,1", "2,2,2", "3,3,3"}));
    EXPECT_EQ(rig.failure([&] { previewFile(rig.run); }), std::make_pair(54, 2660));
    rig.files.add("empty.csv", "");
    rig.run.state.fileName = "empty.csv";
    // An empty file does open, so the pair is the one the line reader fails with, not that of a
    // failed open.
    EXPECT_EQ(rig.failure([&] { scan(rig); }), std::make_pair(62, 1440));
}

}  // namespace
}  // namespace centroide
