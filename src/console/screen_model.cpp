/*
 * Turns written text into coloured cells and moves the cursor over them. Text goes from writeItem
 * through writeCharacters to putCharacter, which leaves row changes to stepToNextRow, and that
 * scrolls at the bottom of the window. While wrapPending_ is set the cursor still stands in column
 * 80, so code that moves it must carry out or drop the wrap.
 */
#include "console/screen_model.h"

#include <algorithm>

#include "base/program_error.h"

namespace centroide {

void ScreenModel::clear() {
    cells_.fill(Cell{' ', foreground_, background_});
    row_ = 1;
    column_ = 1;
    wrapPending_ = false;
    ++version_;
}

void ScreenModel::moveCursor(int row, int column) {
    // index does no range check of its own, so the cursor must never leave the grid.
    if (row < 1 || row > kRows || column < 1 || column > kColumns) raiseError(error::kIllegalCall);
    row_ = row;
    column_ = column;
    wrapPending_ = false;
    ++version_;
}

void ScreenModel::setColours(int foreground, int background) {
    if (foreground < 0 || foreground > 31 || background < 0 || background > 15) raiseError(error::kIllegalCall);
    // version_ stays as it is: new colours touch no cell until something is written or blanked.
    foreground_ = static_cast<std::uint8_t>(foreground);
    background_ = static_cast<std::uint8_t>(background);
}

void ScreenModel::writeItem(std::string_view text) {
    const auto n = static_cast<int>(text.size());
    // From column 75, 6 characters end in column 80 and stay; 7 would end in 81 and move down.
    // Longer than 80, an item fits no row and just wraps.
    if (n <= kColumns && column_ + n - 1 > kColumns) endLine();
    writeCharacters(text);
}

void ScreenModel::writeCharacters(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        putCharacter(static_cast<std::uint8_t>(text[i]), i + 1 == text.size());
    }
}

void ScreenModel::putCharacter(std::uint8_t code, bool lastOfItem) {
    if (wrapPending_) {
        wrapPending_ = false;
        stepToNextRow();
    }
    cells_[index(row_, column_)] = Cell{code, foreground_, background_};
    ++version_;
    if (column_ < kColumns) {
        ++column_;
    } else if (lastOfItem && row_ >= kWindowBottom) {
        // The step would scroll: it waits until something else is written on the next row,
        // so a full-width row at the bottom leaves the screen where it is.
        wrapPending_ = true;
    } else {
        stepToNextRow();
    }
}

void ScreenModel::endLine() {
    if (wrapPending_) {
        wrapPending_ = false;
        stepToNextRow();
    }
    stepToNextRow();
}

void ScreenModel::stepToNextRow() {
    column_ = 1;
    // Row 25 takes this branch as well: the window scrolls and the cursor lands on row 24.
    if (row_ >= kWindowBottom) {
        scrollWindow();
        row_ = kWindowBottom;
    } else {
        ++row_;
    }
    ++version_;
}

void ScreenModel::scrollWindow() {
    // Rows 2 to 24 move up one and row 25 is left alone. The ranges overlap, which a forward copy
    // allows since the target starts first.
    std::copy(cells_.begin() + kColumns, cells_.begin() + kWindowBottom * kColumns, cells_.begin());
    std::fill(cells_.begin() + (kWindowBottom - 1) * kColumns, cells_.begin() + kWindowBottom * kColumns,
              Cell{' ', foreground_, background_});
}

void ScreenModel::eraseBack() {
    if (wrapPending_) {
        // The cursor still stands on the last character written, in column 80.
        wrapPending_ = false;
    } else if (column_ > 1) {
        --column_;
    } else if (row_ > 1) {
        --row_;
        column_ = kColumns;
    }
    // At row 1, column 1 the cursor has not moved, and that cell itself is blanked.
    cells_[index(row_, column_)] = Cell{' ', foreground_, background_};
    ++version_;
}

std::string ScreenModel::rowBytes(int row) const {
    std::string out;
    out.reserve(kColumns);
    for (int column = 1; column <= kColumns; ++column) out.push_back(static_cast<char>(cell(row, column).code));
    return out;
}

}  // namespace centroide
