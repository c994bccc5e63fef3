/*
 * Draws the header and the status box that frame a screen, placing text by fixed rows and columns.
 * The box is composed as whole rows with the labels in them, and the values are then written over
 * the finished rows, so the rows have to come first.
 */
#include "screen/frame.h"

#include <string>

namespace centroide {

namespace {

// Code page 437 single-line box characters.
constexpr char kDownRight = '\xDA', kHorizontal = '\xC4', kDownHorizontal = '\xC2', kDownLeft = '\xBF', kVertical = '\xB3';
// The strokes stand in columns 1, 27, 53 and 80: cells of 25, 25 and 26 columns.
constexpr std::size_t kCellWidths[3] = {25, 25, 26};

// Each label is padded with the fill character, or cut, to its cell's width; with the four strokes
// a row comes to 1 + 25 + 1 + 25 + 1 + 26 + 1 = 80 characters.
std::string boxRow(char left, char joint, char right, char fill, const std::string_view (&labels)[3]) {
    std::string row(1, left);
    for (int cell = 0; cell < 3; ++cell) {
        std::string content(labels[cell]);
        content.resize(kCellWidths[cell], fill);
        row += content;
        row += cell < 2 ? joint : right;
    }
    return row;
}

const std::string& boxTop() {
    static const std::string row = boxRow(kDownRight, kDownHorizontal, kDownLeft, kHorizontal, {"", "", ""});
    return row;
}
const std::string& boxMiddle() {
    static const std::string row = boxRow(kVertical, kVertical, kVertical, ' ', {" Insieme ?", " Filename =", ""});
    return row;
}
const std::string& boxBottom() {
    static const std::string row =
        boxRow(kVertical, kVertical, kVertical, ' ', {" Numero di punti =", " Numero di linee =", " Incremento ="});
    return row;
}

}  // namespace

void writeCentred(Console& console, int row, std::string_view text) {
    console.moveCursor(row, centredColumn(text));
    console.writeText(text);
}

// A text of 27 characters gives 1 + 53 / 2 = 27. The size is cast to int before the subtraction,
// because an unsigned one would wrap for a text over 80.
int centredColumn(std::string_view text) { return 1 + (80 - static_cast<int>(text.size())) / 2; }

void drawHeader(Console& console, const AnalysisState& state) {
    console.clearScreen();
    console.setColours(0, 7);
    writeCentred(console, 1, frame::kTitle);
    console.endLine();
    console.setColours(7, 0);
    writeCentred(console, 2, frame::kSubtitle);
    writeCentred(console, 3, frame::kCredit);
    writeCentred(console, 5, frame::kWarning);
    console.endLine();
    drawStatusBox(console, state);
}

void drawStatusBox(Console& console, const AnalysisState& state) {
    console.moveCursor(23, 1);
    console.writeText(boxTop());
    console.moveCursor(24, 1);
    console.writeText(boxMiddle());
    console.moveCursor(25, 1);
    console.writeText(boxBottom());
    console.moveCursor(24, 3);
    // Both texts are 23 characters long, the shorter padded with a blank, so either one fully
    // covers the other and the label's question mark.
    console.writeText(state.kind == PointSetKind::Bidimensional ? "Insieme BIdimensionale " : "Insieme TRIdimensionale");
    console.moveCursor(24, 40);
    console.writeText(state.fileName);
    console.moveCursor(25, 20);
    console.writeNumber(state.pointCount);
    console.moveCursor(25, 46);
    console.writeNumber(state.lineCount);
    console.moveCursor(25, 67);
    console.writeNumber(state.increment);
}

}  // namespace centroide
