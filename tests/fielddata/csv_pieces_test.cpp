/*
 * Checks how a block of CSV text is cut into pieces that can be parsed apart. A slow single pass,
 * boundariesOf, works out every offset where a record may end and the line ends before each
 * offset. expectSound then holds the result of cutCsvPieces to that answer, with or without a pool
 * of threads. Fixed cases pin exact cuts, random texts cover mixtures of quotes and line ends, and
 * a large regular block checks that the pieces come out about equal.
 */
#include "fielddata/csv_pieces.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "compute/pass_pool.h"

namespace centroide {
namespace {

// The record boundaries one pass from the start finds, with the lines before each.
struct Boundaries {
    // Offsets just past the end of a record, so a cut there starts the next one. The block's
    // start, offset 0, is not among them.
    std::set<std::size_t> at;
    std::vector<std::uint64_t> lines;  // for every offset, the line ends before it
};

Boundaries boundariesOf(const std::string& block, bool last) {
    Boundaries found;
    found.lines.assign(block.size() + 1, 0);
    bool quoted = false;
    for (std::size_t i = 0; i < block.size(); ++i) {
        const char c = block[i];
        // The CR of a CR LF is not counted, so the pair is one line end and the boundary falls
        // after the LF.
        const bool crlfHalf = c == '\r' && i + 1 < block.size() && block[i + 1] == '\n';
        const bool lineEnd = c == '\n' || (c == '\r' && !crlfHalf);
        found.lines[i + 1] = found.lines[i] + (lineEnd ? 1 : 0);
        // A doubled quote flips the state twice and so leaves it as it was, which is why it needs
        // no case of its own.
        if (c == '"') quoted = !quoted;
        // A CR on the last byte is no boundary while more text may come, because an LF could
        // follow. For "a\rb\r" that leaves only offset 2; when the block is the last, 4 counts
        // too.
        if (!quoted && lineEnd && (last || c != '\r' || i + 1 < block.size())) found.at.insert(i + 1);
    }
    // The end of the text closes the last record even without a line end. If it had one, the set
    // already holds this offset.
    if (last && !block.empty()) found.at.insert(block.size());
    return found;
}

void expectSound(const std::string& block, std::size_t pieces, bool last, PassPool* pool) {
    SCOPED_TRACE(testing::Message() << pieces << " pieces, last " << last << ": " << testing::PrintToString(block));
    const Boundaries truth = boundariesOf(block, last);
    const CsvPieces cut = cutCsvPieces(block, pieces, last, pool);
    // These are assertions because the loop below indexes both lists together and starts from the
    // cut before.
    ASSERT_EQ(cut.cuts.size(), cut.linesBefore.size());
    ASSERT_EQ(cut.cuts.front(), 0u);
    EXPECT_LE(cut.count(), pieces);
    for (std::size_t i = 1; i < cut.cuts.size(); ++i) {
        // Strictly rising cuts mean that no piece is empty.
        EXPECT_LT(cut.cuts[i - 1], cut.cuts[i]);
        EXPECT_TRUE(truth.at.count(cut.cuts[i]) == 1) << "cut " << cut.cuts[i] << " is no record boundary";
        EXPECT_EQ(cut.linesBefore[i], truth.lines[cut.cuts[i]]) << "at cut " << cut.cuts[i];
    }
    // Nothing that could be parsed is left over: the pieces end at the last boundary.
    const std::size_t lastBoundary = truth.at.empty() ? 0 : *truth.at.rbegin();
    EXPECT_EQ(cut.cuts.back(), lastBoundary);
}

TEST(CsvPieces, CutsAtLineEndsOutsideQuotes) {
    struct Case {
        const char* what;
        std::string block;
        std::size_t pieces;
        bool last;
        std::vector<std::size_t> cuts;
        std::vector<std::uint64_t> lines;
    };
    // Cuts include both ends, so n offsets bound n - 1 pieces. In the case with line ends inside
    // quotes the first record takes 12 bytes and holds three line ends plus its own, hence 4 lines
    // before offset 12, and only two pieces come back though four were asked for.
    const Case cases[] = {
        {"even rows", "a,1\nb,2\nc,3\nd,4\n", 4, true, {0, 4, 8, 12, 16}, {0, 1, 2, 3, 4}},
        {"a last row without a line end", "a,1\nb,2\nc", 3, true, {0, 4, 8, 9}, {0, 1, 2, 2}},
        {"the same, more to come", "a,1\nb,2\nc", 3, false, {0, 4, 8}, {0, 1, 2}},
        {"CR LF cut after its LF", "a\r\nb\r\nc\r\n", 3, true, {0, 3, 6, 9}, {0, 1, 2, 3}},
        {"a CR at the block's end may be half a CR LF", "a\rb\r", 2, false, {0, 2}, {0, 1}},
        {"the same CR ends the file", "a\rb\r", 2, true, {0, 2, 4}, {0, 1, 2}},
        {"line ends inside quotes counted, not cut", "\"a\nb\nc\nd\",1\ne,2\n", 4, true, {0, 12, 16}, {0, 4, 5}},
        {"doubled quotes", "\"a\"\"\n\"\"b\",1\nc,2\n", 3, true, {0, 12, 16}, {0, 2, 3}},
        {"one quoted field longer than the block", "\"a\nb\nc\nd\ne", 3, false, {0}, {0}},
        {"empty", "", 4, true, {0}, {0}},
        {"one piece", "a\nb\n", 1, false, {0, 4}, {0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CsvPieces cut = cutCsvPieces(c.block, c.pieces, c.last, nullptr);
        EXPECT_EQ(cut.cuts, c.cuts);
        EXPECT_EQ(cut.linesBefore, c.lines);
    }
}

// Records of plain and quoted fields (quotes doubled, line ends of every kind inside them),
// between line ends of every kind, blank lines among them.
std::string randomCsv(std::mt19937& random, std::size_t records) {
    // The order matters: entries 0 to 7 are parts of a record and 8 to 10 are line ends, as the
    // ranges below pick them. Quotes are balanced within each entry, so the line end added after a
    // record always falls outside quotes.
    const char* const pieces[] = {"a", "12.5", ",", "\"q\"", "\"x\ny\"", "\"\"\"\"", "\"r\r\ns\"", "\"\r\"", "\n", "\r\n", "\r"};
    std::uniform_int_distribution<int> pick(0, 7), end(8, 10), fields(1, 6);
    std::string text;
    for (std::size_t r = 0; r < records; ++r) {
        for (int f = fields(random); f > 0; --f) text += pieces[pick(random)];
        text += pieces[end(random)];
    }
    return text;
}

TEST(CsvPieces, EveryCutIsARecordBoundaryWithItsLines) {
    std::mt19937 random(7);
    PassPool pool(3, nullptr);
    for (int round = 0; round < 300; ++round) {
        const std::string block = randomCsv(random, 1 + round % 40);
        // Cut anywhere, as a block read from a stream ends: inside a record, a quote, a CR LF.
        const std::string head = block.substr(0, block.size() - static_cast<std::size_t>(round) % 7 % block.size());
        for (const std::size_t pieces : {1, 2, 5, 16}) {
            // The whole block is checked as the end of a file, the shortened head as text with
            // more to come. Even rounds use the pool and odd rounds none, under the same rules.
            expectSound(block, pieces, true, round % 2 == 0 ? &pool : nullptr);
            expectSound(head, pieces, false, round % 2 == 0 ? &pool : nullptr);
        }
    }
}

TEST(CsvPieces, PiecesOfAboutEqualSize) {
    std::string block;
    for (int i = 0; i < 10000; ++i) block += "123.456,789.012,3\n";
    PassPool pool(4, nullptr);
    const CsvPieces cut = cutCsvPieces(block, 8, true, &pool);
    ASSERT_EQ(cut.count(), 8u);
    for (std::size_t i = 0; i < cut.count(); ++i) {
        const std::size_t size = cut.cuts[i + 1] - cut.cuts[i];
        // The block is 10000 rows of 18 bytes, so an equal share is 22500 bytes. The tolerance of
        // 20 allows a piece to be off by one row, since cuts can only fall at row ends.
        EXPECT_NEAR(static_cast<double>(size), block.size() / 8.0, 20.0);
    }
}

}  // namespace
}  // namespace centroide
