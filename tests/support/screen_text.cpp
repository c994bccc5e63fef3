/*
 * Renders screens as plain text and compares that text with stored golden files. Whole screens are
 * built row by row, and the golden check works on any string, either comparing it or replacing the
 * file.
 */
#include "support/screen_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/cp437.h"

namespace centroide::testing {

std::string row(const ScreenModel& screen, int rowNumber) {
    std::string out;
    // Counts bytes, not columns, since a glyph can take several: 'A' and a two-byte glyph followed
    // by blanks give 3. Only code ' ' is dropped at the end.
    std::size_t kept = 0;
    for (int column = 1; column <= ScreenModel::kColumns; ++column) {
        const auto code = screen.cell(rowNumber, column).code;
        appendUtf8(out, cp437Glyph(code));
        if (code != ' ') kept = out.size();
    }
    out.resize(kept);
    return out;
}

std::string screenText(const ScreenModel& screen) {
    std::string out;
    for (int r = 1; r <= ScreenModel::kRows; ++r) out += row(screen, r) + "\n";
    return out;
}

std::string rowColours(const ScreenModel& screen, int rowNumber) {
    std::string out;
    for (int column = 1; column <= ScreenModel::kColumns; ++column) {
        const Cell& cell = screen.cell(rowNumber, column);
        // Both colours must match: 15 on 0 gives '?'. Column c lands at index c - 1.
        out += cell.foreground == 7 && cell.background == 0 ? 'n' : cell.foreground == 0 && cell.background == 7 ? 'r' : '?';
    }
    return out;
}

void expectGoldenFile(const std::string& actual, const std::string& name) {
    const std::string path = std::string(CENTROIDE_GOLDEN_DIR) + "/" + name;
    // Only the first character counts, and this mode returns without comparing anything.
    if (const char* update = std::getenv("CENTROIDE_UPDATE_GOLDEN"); update && *update == '1') {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    // A fatal failure leaves this function only; the calling test carries on.
    ASSERT_TRUE(in) << "missing golden file " << path;
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(expected.str(), actual) << "differs from " << path;
}

void expectGolden(const ScreenModel& screen, const std::string& name) { expectGoldenFile(screenText(screen), name + ".txt"); }

std::string crlfFile(std::initializer_list<std::string_view> lines) {
    std::string out;
    for (const auto line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

}  // namespace centroide::testing
