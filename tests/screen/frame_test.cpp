/*
 * Checks how text is centred on the 80 columns and what the header and the status box leave on the
 * screen: characters, colours and cursor. The box is drawn from default values, from a filled
 * analysis state and with file names that reach or pass the right edge.
 */
#include <gtest/gtest.h>

#include "screen/frame.h"
#include "support/screen_text.h"

namespace centroide {
namespace {

using testing::row;

// The expected columns count from 1 and equal (82 - length) / 2 rounded down: 75 characters give 7
// / 2 = 3, so an odd space left over falls on the right.
TEST(Frame, CentredColumn) {
    EXPECT_EQ(centredColumn(std::string(80, 'a')), 1);
    EXPECT_EQ(centredColumn(""), 41);
    EXPECT_EQ(centredColumn(std::string(75, 'a')), 3);
    EXPECT_EQ(centredColumn(frame::kTitle), 4);
    EXPECT_EQ(centredColumn(frame::kCredit), 10);
    EXPECT_EQ(frame::kCredit.size(), 62u);
}

TEST(Frame, HeaderAndStatusBoxWithTheDefaults) {
    testing::StageRig rig;
    drawHeader(rig.console, rig.run.state);
    const ScreenModel& screen = rig.console.screen();
    testing::expectGolden(screen, "frame_defaults");
    // The coloured title takes columns 4 to 77, in agreement with the centred column 4 expected
    // above.
    EXPECT_EQ(testing::rowColours(screen, 1), std::string(3, 'n') + std::string(74, 'r') + std::string(3, 'n'));
    for (int r = 2; r <= 25; ++r) EXPECT_EQ(testing::rowColours(screen, r), std::string(80, 'n')) << r;
    EXPECT_EQ(row(screen, 4), "");
    EXPECT_EQ(screen.cursorRow(), 25);
    EXPECT_EQ(screen.cursorColumn(), 70);  // behind " 0 " of the increment
    EXPECT_EQ(screen.foreground(), 7);
    EXPECT_EQ(screen.background(), 0);
}

TEST(Frame, StatusBoxShowsTheAnalysis) {
    testing::StageRig rig;
    AnalysisState state;
    state.kind = PointSetKind::Tridimensional;
    state.fileName = "dati.csv";
    state.pointCount = 999;
    state.lineCount = 1000;
    state.increment = 0.001f;
    drawHeader(rig.console, state);
    EXPECT_EQ(row(rig.console.screen(), 24), "│ Insieme TRIdimensionale │ Filename = dati.csv     │                          │");
    EXPECT_EQ(row(rig.console.screen(), 25), "│ Numero di punti = 999   │ Numero di linee = 1000  │ Incremento = .001        │");
}

TEST(Frame, LongFileNamesRunOverTheBoxAndPastTheRow) {
    testing::StageRig rig;
    AnalysisState state;
    state.fileName = std::string(41, 'n');  // up to column 80
    drawHeader(rig.console, state);
    // The name starts in column 40, after the label, and 41 characters end exactly in column 80;
    // the title still in row 1 shows that nothing scrolled.
    EXPECT_EQ(row(rig.console.screen(), 24).substr(row(rig.console.screen(), 24).size() - 41), std::string(41, 'n'));
    EXPECT_EQ(row(rig.console.screen(), 1).substr(3, 10), " Centroide");

    // Only 41 columns are left for 50 characters, so the name goes whole to the start of a line,
    // and the top edge of the box ends two rows above it.
    state.fileName = std::string(50, 'n');  // does not fit: the fit rule scrolls the window
    drawHeader(rig.console, state);
    EXPECT_EQ(row(rig.console.screen(), 24), std::string(50, 'n'));
    EXPECT_TRUE(row(rig.console.screen(), 22).starts_with("┌──"));
}

}  // namespace
}  // namespace centroide
