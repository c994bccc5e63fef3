/*
 * Plays typed keys into the dialog's questions and checks the outcome, the stored answers and the
 * screens. The scripted face records a screen for each key waited for, so waits().front() is the
 * question before any typing, and a later index is found by counting the keys typed before it.
 */
#include <gtest/gtest.h>

#include "analysis/dialog.h"
#include "support/screen_text.h"

namespace centroide {
namespace {

using testing::row;

// Leading blanks are dropped but a trailing one counts: "   bi" proceeds and "BI " restarts. All
// capitals, a capital first letter and all small letters are accepted; the mixed "bI" is not, and
// an empty answer restarts too.
TEST(Dialog, KindAnswersAreWholeCaseSensitiveTexts) {
    const struct {
        const char* typed;
        StageOutcome outcome;
        PointSetKind kind;
    } cases[] = {
        {"BI", StageOutcome::Proceed, PointSetKind::Bidimensional},    {"Bi", StageOutcome::Proceed, PointSetKind::Bidimensional},
        {"   bi", StageOutcome::Proceed, PointSetKind::Bidimensional}, {"TRI", StageOutcome::Proceed, PointSetKind::Tridimensional},
        {"Tri", StageOutcome::Proceed, PointSetKind::Tridimensional},  {"tri", StageOutcome::Proceed, PointSetKind::Tridimensional},
        {"bI", StageOutcome::Restart, PointSetKind::Bidimensional},    {"BIDIM", StageOutcome::Restart, PointSetKind::Bidimensional},
        {"2", StageOutcome::Restart, PointSetKind::Bidimensional},     {"", StageOutcome::Restart, PointSetKind::Bidimensional},
        {"BI ", StageOutcome::Restart, PointSetKind::Bidimensional},   {"x", StageOutcome::Quit, PointSetKind::Bidimensional},
        {"X", StageOutcome::Quit, PointSetKind::Bidimensional},
    };
    for (const auto& c : cases) {
        // A new rig for each case, since a kind stored by one would otherwise carry into the next.
        testing::StageRig rig;
        rig.face.type(c.typed).type("\r");
        EXPECT_EQ(askKind(rig.run), c.outcome) << c.typed;
        EXPECT_EQ(rig.run.state.kind, c.kind) << c.typed;
    }
}

TEST(Dialog, KindScreen) {
    testing::StageRig rig;
    rig.face.type("BI\r");
    askKind(rig.run);
    testing::expectGolden(rig.face.waits().front(), "dialog_kind");
    EXPECT_EQ(row(rig.console.screen(), 15), "                     Scrivere BI oppure TRI , use X to Exit? BI");
}

TEST(Dialog, EmptyFileNameAsksAgainWithTheEmptyNameShown) {
    testing::StageRig rig;
    rig.face.type("\rdati.csv\r");
    EXPECT_EQ(askFileName(rig.run), StageOutcome::Proceed);
    EXPECT_EQ(rig.run.state.fileName, "dati.csv");
    testing::expectGolden(rig.face.waits().front(), "dialog_file_name");
    // The lone Enter is key 0, so wait 1 is the repeated question; the box shows the empty answer
    // in place of the default name.
    EXPECT_EQ(row(rig.face.waits()[1], 24), "│ Insieme BIdimensionale  │ Filename =              │                          │");

    rig.face.type("X\r");
    EXPECT_EQ(askFileName(rig.run), StageOutcome::Quit);
    // The answer that quits is still stored as the file name.
    EXPECT_EQ(rig.run.state.fileName, "X");
}

// Text that reads as zero quits, whether typed as 0 or -0, left empty or not a number at all; the
// other spellings come to 0.1, 0.01 or 0.001.
TEST(Dialog, IncrementAnswers) {
    const struct {
        const char* typed;
        StageOutcome outcome;
    } cases[] = {
        {"0.1", StageOutcome::Proceed},  {".1", StageOutcome::Proceed},   {"0.10", StageOutcome::Proceed}, {"1E-1", StageOutcome::Proceed},
        {"0.01", StageOutcome::Proceed}, {"1e-3", StageOutcome::Proceed}, {"0", StageOutcome::Quit},       {"", StageOutcome::Quit},
        {"abc", StageOutcome::Quit},     {"-0", StageOutcome::Quit},
    };
    for (const auto& c : cases) {
        testing::StageRig rig;
        rig.face.type(c.typed).type("\r");
        EXPECT_EQ(askIncrement(rig.run), c.outcome) << c.typed;
        EXPECT_EQ(rig.face.keysLeft(), 0u);
    }
}

TEST(Dialog, RejectedIncrementStaysShownUntilTheNextAnswer) {
    testing::StageRig rig;
    rig.face.type("0.5\r0.1001\r0.001\r");
    EXPECT_EQ(askIncrement(rig.run), StageOutcome::Proceed);
    EXPECT_EQ(rig.run.state.increment, 0.001f);
    const ScreenModel& again = rig.face.waits()[4];  // first key of the second answer
    EXPECT_EQ(row(again, 12), "errore nell'incremento");
    EXPECT_EQ(row(again, 11), "?");
    EXPECT_EQ(row(again, 25), "│ Numero di punti = 0     │ Numero di linee = 0     │ Incremento = .5          │");
    testing::expectGolden(again, "dialog_increment_rejected");
    // Four keys for 0.5 and seven for 0.1001, Enter included, make wait 11 the first of the third
    // answer. Offset 66 is column 67, where the box writes the increment.
    EXPECT_EQ(rig.face.waits()[11].rowBytes(25).substr(66, 7), " .1001 ");
}

TEST(Dialog, HugeIncrementFailsWhenStored) {
    testing::StageRig rig;
    rig.face.type("1E50\r");
    // The pair is the error number, then the location code: 1E50 can be read but does not fit a
    // single, which is overflow, error 6.
    EXPECT_EQ(rig.failure([&] { askIncrement(rig.run); }), std::make_pair(6, 1040));
}

TEST(Dialog, ConfirmationWaitsForYesOrNo) {
    testing::StageRig rig;
    rig.run.state = {PointSetKind::Tridimensional, "p.csv", 0.01f, 0, 0, "a"};
    // Enter, Escape, q and the pressed key are consumed without effect; n is the first key that
    // answers, with no Enter after it.
    rig.face.type("\r\x1bq").press(72).type("n");
    EXPECT_EQ(confirmParameters(rig.run), StageOutcome::Restart);
    EXPECT_EQ(rig.face.keysLeft(), 0u);
    testing::expectGolden(rig.face.waits().front(), "dialog_confirm");
    rig.face.type("Y");
    EXPECT_EQ(confirmParameters(rig.run), StageOutcome::Proceed);
}

TEST(Dialog, RunsTheQuestionsInOrder) {
    testing::StageRig rig;
    rig.face.type("tri\rp.csv\r.01\ry");
    EXPECT_EQ(runParameterDialog(rig.run), StageOutcome::Proceed);
    EXPECT_EQ(rig.run.state.kind, PointSetKind::Tridimensional);
    EXPECT_EQ(rig.run.state.fileName, "p.csv");
    EXPECT_EQ(rig.run.state.increment, 0.01f);
    testing::StageRig quitting;
    quitting.face.type("bi\rx\r");
    EXPECT_EQ(runParameterDialog(quitting.run), StageOutcome::Quit);
}

}  // namespace
}  // namespace centroide
