/*
 * Writes items to a bare ScreenModel and compares whole rows, the cursor and the colours with what
 * is expected. Rows run from 1 to 25 and columns from 1 to 80. Filling column 80 moves the cursor
 * to the next row at once, except on rows 24 and 25, where the step stays pending until more is
 * written. That delay is what lets both bottom rows be filled without scrolling the rest away.
 */
#include <gtest/gtest.h>

#include "console/screen_model.h"
#include "support/screen_text.h"

namespace centroide {
namespace {

using testing::row;

TEST(ScreenModel, FitRuleMovesAnItemThatDoesNotFit) {
    ScreenModel screen;
    screen.moveCursor(5, 75);
    screen.writeItem("12345678");  // eight characters at column 75 start on the next row
    EXPECT_EQ(row(screen, 5), "");
    EXPECT_EQ(row(screen, 6), "12345678");
    screen.moveCursor(7, 73);
    screen.writeItem("ABCDEFGH");  // at column 73 they fill 73..80
    EXPECT_EQ(row(screen, 7), std::string(72, ' ') + "ABCDEFGH");
    EXPECT_EQ(screen.cursorRow(), 8);
    EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST(ScreenModel, LongItemStartsAtTheCursorAndRunsOn) {
    ScreenModel screen;
    screen.moveCursor(3, 71);
    // 85 characters fit on no row, so moving the item would not help and it starts where the
    // cursor is: 10 in columns 71 to 80, the other 75 on row 4.
    screen.writeItem(std::string(85, 'x'));
    EXPECT_EQ(row(screen, 3), std::string(70, ' ') + std::string(10, 'x'));
    EXPECT_EQ(row(screen, 4), std::string(75, 'x'));
}

TEST(ScreenModel, FullRowsAtTheBottomScrollNothingUntilWritingGoesOn) {
    ScreenModel screen;
    screen.moveCursor(1, 1);
    screen.writeItem("top");
    for (const int r : {24, 25}) {
        screen.moveCursor(r, 1);
        screen.writeItem(std::string(80, r == 24 ? 'a' : 'b'));
        EXPECT_TRUE(screen.wrapPending());
        EXPECT_EQ(screen.cursorColumn(), 80);
    }
    EXPECT_EQ(row(screen, 1), "top");
    // The pending step happens before the next character: rows 1..24 scroll, row 25 stays.
    screen.writeItem("c");
    EXPECT_EQ(row(screen, 1), "");
    // The row of a's moves up from 24 to 23 and makes room for the c, although the last full row
    // was 25.
    EXPECT_EQ(row(screen, 23), std::string(80, 'a'));
    EXPECT_EQ(row(screen, 24), "c");
    EXPECT_EQ(row(screen, 25), std::string(80, 'b'));
}

TEST(ScreenModel, EndLineCarriesOutAPendingWrapFirst) {
    ScreenModel screen;
    screen.moveCursor(2, 1);
    // Starts on row 2 so that the scrolls can be counted: after one it would stand on row 1, after
    // two it is gone, which the last check relies on.
    screen.writeItem("keep");
    screen.moveCursor(24, 1);
    screen.writeItem(std::string(80, 'a'));
    screen.endLine();  // the wrap scrolls once, the new line once more
    EXPECT_EQ(row(screen, 22), std::string(80, 'a'));
    EXPECT_EQ(row(screen, 23), "");
    EXPECT_EQ(screen.cursorRow(), 24);
    EXPECT_EQ(row(screen, 0 + 1), "");
}

TEST(ScreenModel, RowsAboveTheBottomWrapAtOnce) {
    ScreenModel screen;
    screen.moveCursor(10, 1);
    screen.writeItem(std::string(80, 'a'));
    EXPECT_FALSE(screen.wrapPending());
    EXPECT_EQ(screen.cursorRow(), 11);
    EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST(ScreenModel, ControlCodesAreCharacters) {
    ScreenModel screen;
    screen.writeItem("a\rb\nc");
    EXPECT_EQ(row(screen, 1), "a♪b◙c");
    EXPECT_EQ(screen.cursorColumn(), 6);
}

TEST(ScreenModel, ColoursAndPositionsAreChecked) {
    ScreenModel screen;
    // Each pair lies one step outside a different edge of the screen.
    for (const auto& [r, c] : {std::pair{0, 1}, {26, 1}, {1, 0}, {1, 81}}) {
        try {
            screen.moveCursor(r, c);
            // Records the failure without leaving the test, so the remaining pairs are still
            // tried.
            ADD_FAILURE() << r << "," << c;
        } catch (const ProgramError& e) {
            EXPECT_EQ(e.number, 5);
        }
    }
    EXPECT_THROW(screen.setColours(32, 0), ProgramError);
    EXPECT_THROW(screen.setColours(7, 16), ProgramError);
    screen.setColours(0, 7);
    screen.writeItem("R");
    screen.setColours(7, 0);
    screen.writeItem("n");
    // The third cell was never written and still reads n, the same as text in colours 7 on 0.
    EXPECT_EQ(testing::rowColours(screen, 1).substr(0, 3), "rnn");
}

TEST(ScreenModel, EraseBackStepsToTheRowAbove) {
    ScreenModel screen;
    screen.moveCursor(5, 80);
    screen.writeCharacters("xy");  // x in column 80, y at row 6 column 1
    // The first call removes y and leaves the cursor at row 6, column 1; the second has to cross
    // back to row 5 to remove x.
    screen.eraseBack();
    screen.eraseBack();
    EXPECT_EQ(row(screen, 5), "");
    EXPECT_EQ(row(screen, 6), "");
    EXPECT_EQ(screen.cursorRow(), 5);
    EXPECT_EQ(screen.cursorColumn(), 80);
}

}  // namespace
}  // namespace centroide
