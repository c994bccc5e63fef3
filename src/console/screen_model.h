#pragma once
// The 25 x 80 text screen as the program sees it: cells of code page 437 characters with
// colours, a cursor with a pending-wrap flag, and the scrolling window of rows 1 to 24.
// It does no I/O: the terminal and the test console only show it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace centroide {

struct Cell {
    std::uint8_t code = ' ';
    std::uint8_t foreground = 7;  // 0..31, 16 and up blink
    std::uint8_t background = 0;  // 0..15, shown as 0..7
    bool operator==(const Cell&) const = default;
};

class ScreenModel {
public:
    static constexpr int kRows = 25;
    static constexpr int kColumns = 80;
    /// The last row of the scrolling window; row 25 is reached only by positioning.
    static constexpr int kWindowBottom = 24;

    ScreenModel() { clear(); }

    /// Blanks in the current colours everywhere, cursor home.
    void clear();
    /// Row 1..25, column 1..80, else error 5. Drops a pending wrap.
    void moveCursor(int row, int column);
    /// Foreground 0..31, background 0..15, else error 5.
    void setColours(int foreground, int background);
    /// One item: the fit rule (an item of at most 80 characters that does not fit in the rest
    /// of the row starts on the next one), then its characters.
    void writeItem(std::string_view text);
    /// Characters at the cursor without the fit rule.
    void writeCharacters(std::string_view text);
    /// Column 1 of the next row; a pending wrap is carried out first.
    void endLine();
    /// Line-input erase: the cursor steps back one cell (to column 80 of the row above from
    /// column 1) and that cell is blanked.
    void eraseBack();

    const Cell& cell(int row, int column) const { return cells_[index(row, column)]; }
    int cursorRow() const { return row_; }
    int cursorColumn() const { return column_; }
    bool wrapPending() const { return wrapPending_; }
    int foreground() const { return foreground_; }
    int background() const { return background_; }
    /// Grows on every change; lets a face skip a repaint of an unchanged screen.
    std::uint64_t version() const { return version_; }

    /// The bytes of one row (80 characters), for tests and diagnostics.
    std::string rowBytes(int row) const;

private:
    static std::size_t index(int row, int column) { return static_cast<std::size_t>((row - 1) * kColumns + (column - 1)); }
    void putCharacter(std::uint8_t code, bool lastOfItem);
    void stepToNextRow();
    void scrollWindow();

    std::array<Cell, kRows * kColumns> cells_{};
    int row_ = 1;
    int column_ = 1;
    bool wrapPending_ = false;
    std::uint8_t foreground_ = 7;
    std::uint8_t background_ = 0;
    std::uint64_t version_ = 0;
};

}  // namespace centroide
