/*
 * Runs a Console on a scripted keyboard and a fixed clock, then checks what its input calls return
 * and what they leave on the screen. Keys are queued on the face before the call that reads them,
 * so a call that waits for input finds its keys ready. Each test gets its own face, clock and
 * console, so no key or screen text carries over. Clock texts are checked apart from the console,
 * from a count of hundredths of a second.
 */
#include <gtest/gtest.h>

#include "console/console.h"
#include "support/headless.h"
#include "support/screen_text.h"

namespace centroide {
namespace {

using testing::row;

struct ConsoleTest : ::testing::Test {
    ScriptedFace face;
    FixedClock clock;
    // Must stay below face and clock: members are built in declaration order, and the console is
    // constructed from both.
    Console console{face, clock};
};

TEST_F(ConsoleTest, TextRuleOfTypedAnswers) {
    const struct {
        const char* typed;
        const char* answer;
    } cases[] = {
        {"  BI  ", "BI  "}, {"\tBI", "BI"}, {"a,b", "a"}, {"\"x,y\" z", "x,y"},
        {"\"open", "open"}, {"", ""},       {"  ", ""},   {"foot.csv", "foot.csv"},
    };
    for (const auto& c : cases) {
        face.type(c.typed).type("\r");
        EXPECT_EQ(console.inputText(), c.answer) << '"' << c.typed << '"';
    }
}

TEST_F(ConsoleTest, LineInputEchoesAndEdits) {
    console.moveCursor(3, 1);
    // Only EF survives because Escape drops the whole line typed so far, and Down adds nothing. EF
    // sits in a literal of its own because \x takes every hex digit that follows, E and F
    // included.
    face.type("AB\bC").press(scan::kLeft).type("D\x1b").type("EF").press(scan::kDown).type("\r");
    EXPECT_EQ(console.inputText(), "EF");
    EXPECT_EQ(row(console.screen(), 3), "? EF");
    EXPECT_EQ(console.screen().cursorRow(), 4);
    EXPECT_EQ(console.screen().cursorColumn(), 1);
}

TEST_F(ConsoleTest, ErasingStepsBackToColumn80OfTheRowAbove) {
    // The prompt fills columns 77 and 78, a and b fill 79 and 80, so the cursor is already on row
    // 4 when the erasing starts.
    console.moveCursor(3, 77);
    face.type("ab");
    face.type("\b\b");
    face.type("\b");  // nothing left to erase: no effect
    face.type("z\r");
    EXPECT_EQ(console.inputText(), "z");
    EXPECT_EQ(row(console.screen(), 3), std::string(76, ' ') + "? z");
    EXPECT_EQ(row(console.screen(), 4), "");
}

TEST_F(ConsoleTest, LineHoldsAtMost255Characters) {
    face.type(std::string(300, 'a')).type("\r");
    EXPECT_EQ(console.inputText(), std::string(255, 'a'));
}

TEST_F(ConsoleTest, NumbersFromTypedLines) {
    face.type("12abc\r\r1E-1\r");
    EXPECT_EQ(console.inputNumber(), 12);
    EXPECT_EQ(console.inputNumber(), 0);
    EXPECT_EQ(storeSingle(console.inputNumber()), 0.1f);
}

TEST_F(ConsoleTest, PollKeyNeverWaits) {
    EXPECT_EQ(console.pollKey(), "");
    face.press(scan::kUp).type("y");
    const KeyText arrow = console.pollKey();
    ASSERT_EQ(arrow.size(), 2u);
    EXPECT_EQ(arrow[0], '\0');
    EXPECT_EQ(arrow[1], scan::kUp);
    EXPECT_EQ(console.pollKey(), "y");
    EXPECT_EQ(console.pollKey(), "");
}

TEST_F(ConsoleTest, YesNoDropsEveryOtherKey) {
    face.type("\rqx\x1b").press(scan::kF1).type("N");
    EXPECT_FALSE(waitForYesNo(console));
    EXPECT_EQ(face.keysLeft(), 0u);
    face.type("aY");
    EXPECT_TRUE(waitForYesNo(console));
}

TEST_F(ConsoleTest, BreakEndsTheProgramAtTheNextOutput) {
    face.breakAfter(0);
    try {
        console.writeText("x");
        FAIL() << "no end";
    } catch (const ProgramEnd& end) {
        EXPECT_EQ(end.exitStatus, 130);
    }
}

TEST(ClockText, SecondsAreRoundedAndCarry) {
    const auto at = [](long h, long m, long s, long hundredths) { return ((h * 60 + m) * 60 + s) * 100 + hundredths; };
    EXPECT_EQ(clockText(at(9, 5, 7, 49)), "09:05:07");
    EXPECT_EQ(clockText(at(9, 5, 7, 50)), "09:05:08");
    EXPECT_EQ(clockText(at(9, 59, 59, 50)), "10:00:00");
    // 86399.5 seconds round up to 86400, a full day, which has to wrap to midnight and not show as
    // 24:00:00.
    EXPECT_EQ(clockText(at(23, 59, 59, 50)), "00:00:00");
    EXPECT_EQ(clockText(0), "00:00:00");
}

}  // namespace
}  // namespace centroide
