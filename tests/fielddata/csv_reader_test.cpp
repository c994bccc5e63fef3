#include "fielddata/csv_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <new>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/number_format.h"
#include "base/thread_starter.h"
#include "compute/pass_pool.h"
#include "reading_text.h"
#include "support/failing_allocations.h"

namespace centroide {
namespace {

// A text as a file the threads read at their offsets. A read gives at most `most` bytes, as a
// system may; `end`: the bytes end there, whatever size() says (a file cut short as it is read),
// though a read from `resumes` on gives them again (a file grown back meanwhile).
struct TextAtOffsets final : CsvFileBytes {
    TextAtOffsets(const std::string& bytes, std::size_t readAtMost = 4093) : text(bytes), most(readAtMost), end(bytes.size()) {}
    std::uint64_t size() const override { return claimed != 0 ? claimed : text.size(); }
    std::size_t readAt(std::uint64_t at, char* buffer, std::size_t capacity) override {
        ++reads;
        if (stopped) ++readsAfterTheBreak;
        const std::size_t until = at >= resumes ? text.size() : end;
        if (at >= until) return 0;
        const std::size_t count = std::min({capacity, most, until - static_cast<std::size_t>(at)});
        text.copy(buffer, count, static_cast<std::size_t>(at));
        for (std::uint64_t was = farthest; was < at + count && !farthest.compare_exchange_weak(was, at + count);) {}
        return count;
    }
    bool broken() override {
        stopped = stopped || ++asked == breakAt;
        return stopped;
    }

    const std::string& text;
    std::size_t most;
    std::size_t end;
    std::size_t resumes = static_cast<std::size_t>(-1);
    std::uint64_t claimed = 0;  // the size said, where it is not the text's
    int breakAt = 0;            // the call of broken() that says yes; 0: none
    int asked = 0;
    bool stopped = false;
    std::atomic<int> reads{0}, readsAfterTheBreak{0};
    std::atomic<std::uint64_t> farthest{0};  // the end of the farthest bytes read
};

// A stream that cannot tell its size (a pipe).
struct UnseekableText final : std::streambuf {
    explicit UnseekableText(const std::string& text) {
        char* const first = const_cast<char*>(text.data());  // only ever read
        setg(first, first, first + text.size());
    }
    std::uint64_t taken() const { return static_cast<std::uint64_t>(gptr() - eback()); }
};

// Every text is read by one thread a block at a time, and again by three threads on pieces of
// a few bytes, which must find the very same: the points to the bit, the same failure. The
// pieces are read from a stream that tells its size, from one that cannot (its first two pieces
// then read in order), and from the bytes at their offsets, read by the threads.
FieldReading readText(const std::string& text, const FieldOptions& options = {}) {
    FieldOptions alone = options;
    alone.threads = 1;
    std::istringstream in(text);
    FieldReading reading = readCsv(in, alone);
    // Pieces of a few bytes are a piece a line: only for the small texts.
    const std::vector<std::size_t> sizes = text.size() < 20000       ? std::vector<std::size_t>{1, 4, 29}
                                           : text.size() < (1 << 20) ? std::vector<std::size_t>{512, 8192}
                                                                     : std::vector<std::size_t>{65536};
    for (const std::size_t bytes : sizes) {
        FieldOptions pieces = options;
        pieces.threads = 3;
        pieces.pieceBytes = bytes;
        SCOPED_TRACE(::testing::Message() << "pieces of " << bytes << " bytes: " << ::testing::PrintToString(text.substr(0, 200)));
        std::istringstream again(text);
        testing::expectSameReading(reading, readCsv(again, pieces));
        UnseekableText stream(text);
        std::istream unseekable(&stream);
        testing::expectSameReading(reading, readCsv(unseekable, pieces));
        TextAtOffsets file(text);
        testing::expectSameReading(reading, readCsv(file, pieces));
    }
    return reading;
}

using testing::failureOf;
using testing::pointsOf;

struct ReadCase {
    const char* what;
    std::string text;
    std::string points;
};

TEST(CsvReader, DelimitersLineEndsQuotesAndMarks) {
    const ReadCase cases[] = {
        {"comma, LF", "x,y\n1,2\n3.5,-4\n", "1 2;3.5 -4;"},
        {"comma, CR LF", "x,y\r\n1,2\r\n3,4\r\n", "1 2;3 4;"},
        {"comma, CR", "x,y\r1,2\r3,4\r", "1 2;3 4;"},
        {"no last line end", "x,y\n1,2\n3,4", "1 2;3 4;"},
        {"byte-order mark", "\xEF\xBB\xBFx,y\n1,2\n", "1 2;"},
        {"semicolon, decimal comma", "x;y\r\n450,5;0,78\r\n-1;2e3\r\n", "450.5 0.78;-1 2000;"},
        {"tab", "x\ty\n1\t2\n", "1 2;"},
        {"bar", "x|y\n1|2\n", "1 2;"},
        {"names in any case and order", "id,Y,X\n7,2,1\n8,4,3\n", "1 2;3 4;"},
        {"quoted names and cells", "\"x\",\"y\"\n\"1\",\"2\"\n", "1 2;"},
        {"blanks and tabs around cells", "x , y\n 1 ,\t2\t\n", "1 2;"},
        {"tab delimiter with blanks", "x\ty\n 1 \t 2\n", "1 2;"},
        {"blank lines", "x,y\n\n1,2\n\n\n3,4\n", "1 2;3 4;"},
        {"numbers as programs write them", "x,y\n-12.5,3\n1e-3,2.5E+07\n.5,+7\n", "-12.5 3;0.001 2.5e+07;0.5 7;"},
        {"delimiter and line breaks inside quotes", "name,x,y\n\"a, b\",1,2\n\"two\r\nlines\",3,4\n", "1 2;3 4;"},
        {"doubled quotes", "name,x,y\n\"say \"\"hi\"\"\",1,2\n", "1 2;"},
        {"blank lines before the header", "\n\r\n\r  \nx;y\n1,5;2\n", "1.5 2;"},
        {"a mark, then a blank line", "\xEF\xBB\xBF\r\nx|y\n1|2\n", "1 2;"},
    };
    for (const ReadCase& c : cases) {
        const FieldReading reading = readText(c.text);
        EXPECT_EQ(failureOf(reading), "(read)") << c.what;
        EXPECT_EQ(pointsOf(reading), c.points) << c.what;
    }
}

TEST(CsvReader, DelimiterFromTheFirstLine) {
    EXPECT_EQ(delimiterOf("x;y;z"), ';');
    EXPECT_EQ(delimiterOf("\"a,b\";x;y"), ';');
    EXPECT_EQ(delimiterOf("x\ty"), '\t');
    EXPECT_EQ(delimiterOf("x|y"), '|');
    EXPECT_EQ(delimiterOf("x,y\n1;2;3;4"), ',');
    EXPECT_EQ(delimiterOf("x"), ',');
    // Blank lines are no rows: the delimiter is that of the first line that is one.
    EXPECT_EQ(delimiterOf("\nx;y\n1;2"), ';');
    EXPECT_EQ(delimiterOf("\r\n\r\rx\ty"), '\t');
    EXPECT_EQ(delimiterOf(" \t \n\nx|y,z|w"), '|');
}

TEST(CsvReader, OptionsPickColumnsDelimiterAndDecimals) {
    struct OptionCase {
        const char* what;
        std::string text;
        FieldOptions options;
        std::string points;
    };
    FieldOptions byName;
    byName.x = "LON";
    byName.y = "lat";
    FieldOptions byNumber;
    byNumber.x = "3";
    byNumber.y = "2";
    FieldOptions noHeader;
    noHeader.header = false;
    FieldOptions space;
    space.dimensions = 3;
    FieldOptions givenDelimiter;
    givenDelimiter.delimiter = ';';
    givenDelimiter.decimalComma = false;
    givenDelimiter.x = "1";
    givenDelimiter.y = "2";
    FieldOptions tabComma;
    tabComma.decimalComma = true;
    FieldOptions farColumn;  // beyond the columns whose roles a table holds
    farColumn.header = false;
    farColumn.x = "2000";
    std::string farRow;
    for (int c = 1; c <= 2000; ++c) farRow += std::to_string(c % 7) + (c < 2000 ? "," : "\n");
    const OptionCase cases[] = {
        {"by name", "id,lon,lat\n1,12.5,45\n", byName, "12.5 45;"},
        {"by number", "a,b,c\n1,2,3\n", byNumber, "3 2;"},
        {"a header name that is a number wins", "3,2,1\n10,20,30\n", byNumber, "10 20;"},
        {"no header: columns 1 and 2", "1,2,9\n3,4,9\n", noHeader, "1 2;3 4;"},
        {"z by name", "x,y,z\n1,2,3\n", space, "1 2 3;"},
        {"semicolon with decimal points", "a;b\n1.5;2.5\n", givenDelimiter, "1.5 2.5;"},
        {"tab with decimal commas", "x\ty\n1,5\t2\n", tabComma, "1.5 2;"},
        {"a column far to the right", farRow + farRow, farColumn, "5 2;5 2;"},
    };
    for (const OptionCase& c : cases) {
        const FieldReading reading = readText(c.text, c.options);
        EXPECT_EQ(failureOf(reading), "(read)") << c.what;
        EXPECT_EQ(pointsOf(reading), c.points) << c.what;
    }
}

TEST(CsvReader, EveryBadCellNamesItsLineColumnAndText) {
    struct ErrorCase {
        std::string text;
        std::string message;
    };
    const ErrorCase cases[] = {
        {"x,y\n1,\n", "riga 2, colonna 2 (y): la cella è vuota"},
        {"x,y\n1,2\n3,n/a\n", "riga 3, colonna 2 (y): la cella \"n/a\" non è un numero"},
        {"x,y\r\n1,2\r\n\"1.234,5\",2\r\n", "riga 3, colonna 1 (x): la cella \"1.234,5\" non è un numero"},
        {"x,y\n12 500,1\n", "riga 2, colonna 1 (x): la cella \"12 500\" non è un numero"},
        {"x;y\n1.234,5;1\n", "riga 2, colonna 1 (x): la cella \"1.234,5\" non è un numero"},
        {"x;y\n1.5;1\n", "riga 2, colonna 1 (x): la cella \"1.5\" non è un numero"},
        {"x,y\n1,2 3\t\n", "riga 2, colonna 2 (y): la cella \"2 3\" non è un numero"},
        {"x,y\ninf,1\n", "riga 2, colonna 1 (x): la cella \"inf\" non è un numero"},
        {"x,y\n1,nan\n", "riga 2, colonna 2 (y): la cella \"nan\" non è un numero"},
        {"x,y\n0x10,1\n", "riga 2, colonna 1 (x): la cella \"0x10\" non è un numero"},
        {"x,y\n1,1e400\n", "riga 2, colonna 2 (y): la cella \"1e400\" è fuori dall'intervallo dei numeri"},
        {"x,y\n1\n", "riga 2: manca la colonna 2 (y) (la riga ha 1 cella)"},
        {"x,y\r1,2\r3\r", "riga 3: manca la colonna 2 (y) (la riga ha 1 cella)"},
        // A CR, blanks and an LF are one line end, wherever the pieces are cut.
        {"x,y\n1,2\r \n4,5\r\t\n6,7\r  \n3,n/a\n", "riga 5, colonna 2 (y): la cella \"n/a\" non è un numero"},
        {"n,x,y\n\"two\nlines\",1,2\n\"a\",b,2\n", "riga 4, colonna 2 (x): la cella \"b\" non è un numero"},
        {"x,y\n1,2\"3\n",
         "riga 2: virgolette fuori posto (un campo tra virgolette finisce con le virgolette, seguite dal "
         "delimitatore o dalla fine della riga; le virgolette dentro il campo vanno doppie)"},
        {"x,y\n1,\"2\n3,4\n", "riga 2: virgolette aperte e mai chiuse"},
        {"id,lon,lon,clienti\n1,2,3,4\n",
         "l'intestazione non ha una colonna \"x\" e \"y\" (colonne: id, lon, lon, clienti): indicare le colonne con --x e "
         "--y, per nome o per numero da 1"},
        {"x,z\n1,2\n",
         "l'intestazione non ha una colonna \"y\" (colonne: x, z): indicare le colonne con --x e --y, per "
         "nome o per numero da 1"},
        {"", "il file è vuoto"},
        {"x,y\n", "nessun punto nel file"},
    };
    for (const ErrorCase& c : cases) EXPECT_EQ(failureOf(readText(c.text)), c.message) << c.text;
}

TEST(CsvReader, OptionsThatNameNoColumn) {
    FieldOptions unknown;
    unknown.weight = "peso";
    EXPECT_EQ(failureOf(readText("x,y\n1,2\n", unknown)), "nessuna colonna \"peso\" per --weight nell'intestazione (colonne: x, y)");
    FieldOptions beyond;
    beyond.x = "5";
    EXPECT_EQ(failureOf(readText("x,y\n1,2\n", beyond)), "la colonna 5 di --x non c'è: l'intestazione ha 2 colonne (x, y)");
    FieldOptions named;
    named.header = false;
    named.group = "g";
    EXPECT_EQ(failureOf(readText("1,2\n", named)), "senza intestazione --group vuole il numero della colonna (da 1), non \"g\"");
    FieldOptions far;
    far.header = false;
    far.weight = "4";
    EXPECT_EQ(failureOf(readText("1,2,3\n", far)), "riga 1: manca la colonna 4 (la riga ha 3 celle)");
}

TEST(CsvReader, WeightsZeroFractionalAndWhole) {
    FieldOptions weighted;
    weighted.weight = "w";
    const FieldReading reading = readText("x,y,w\n1,2,3\n3,4,0\n5,6,0.25\n", weighted);
    EXPECT_EQ(failureOf(reading), "(read)");
    EXPECT_EQ(pointsOf(reading), "1 2 w3;5 6 w0.25;");
    EXPECT_EQ(reading.zeroWeights, 1u);
    EXPECT_EQ(fieldNotes(reading, false), std::vector<std::string>{"1 punto di peso zero lasciato fuori"});

    EXPECT_EQ(failureOf(readText("x,y,w\n1,2,0\n3,4,0\n", weighted)), "tutti i pesi sono zero");
    EXPECT_EQ(failureOf(readText("x,y,w\n1,2,-1\n", weighted)), "riga 2, colonna 3 (w): la cella \"-1\" è un peso negativo");
    EXPECT_EQ(failureOf(readText("x,y,w\n1,2,\n", weighted)), "riga 2, colonna 3 (w): la cella è vuota");

    FieldOptions grid = weighted;
    grid.forGrid = true;
    const FieldReading whole = readText("x,y,w\n1,2,3\n3,4,1e1\n", grid);
    EXPECT_EQ(pointsOf(whole), "1 2 w3;3 4 w10;");
    const FieldReading fractional = readText("x,y,w\n1,2,3\n3,4,2.5\n", grid);
    ASSERT_TRUE(fractional.failure);
    EXPECT_TRUE(fractional.failure->usage);
    EXPECT_EQ(fractional.failure->message,
              "riga 3, colonna 3 (w): il peso 2.5 non è intero; con --step ogni punto conta tante volte quanto il suo "
              "peso, e i pesi devono essere numeri interi");
    // A weight is a run of copies the grid counts in an int: one more is refused by its row.
    EXPECT_EQ(pointsOf(readText("x,y,w\n1,2,2147483647\n", grid)), "1 2 w2.14748e+09;");
    const FieldReading beyond = readText("x,y,w\n1,2,3\n3,4,2147483648\n", grid);
    ASSERT_TRUE(beyond.failure);
    EXPECT_EQ(beyond.failure->message,
              "riga 3, colonna 3 (w): il peso 2147483648 supera 2147483647, le volte che la griglia conta un punto");
}

TEST(CsvReader, GroupsInOrderOfFirstAppearance) {
    FieldOptions grouped;
    grouped.group = "deposito";
    grouped.weight = "w";
    const FieldReading reading =
        readText("x,y,w,deposito\n1,1,1,Nord\n2,2,1,Sud\n3,3,0,Est\n4,4,2,Nord\n5,5,1,\"Sud, vecchio\"\n", grouped);
    EXPECT_EQ(failureOf(reading), "(read)");
    // A group whose points all weigh zero is there all the same, empty, where it first appears.
    EXPECT_EQ(pointsOf(reading), "[Nord]1 1 w1;4 4 w2;[Sud]2 2 w1;[Est][Sud, vecchio]5 5 w1;");
    EXPECT_EQ(failureOf(readText("x,y,w,deposito\n1,1,0,Nord\n", grouped)), "(read)");
}

// Groups of every size, their rows interleaved: small groups in the shared columns, large ones
// moving to columns of their own (the shared ones closed up behind them), each group's points in
// the order of the file, whether copied out, handed over or taken group by group.
TEST(CsvReader, GroupsOfEverySizeKeepTheirPointsInOrder) {
    std::mt19937 random(23);
    std::vector<std::vector<int>> expected(400);
    std::string text = "x,y,w,g\n";
    for (int row = 0; row < 60000; ++row) {
        // A few groups take most rows; the rest get a handful each.
        const int group = row % 3 == 0 ? static_cast<int>(random() % 400) : static_cast<int>(random() % 4);
        expected[static_cast<std::size_t>(group)].push_back(row);
        text += std::to_string(row) + "," + std::to_string(-row) + ",1,g" + std::to_string(group) + "\n";
    }
    FieldOptions grouped;
    grouped.weight = "w";
    grouped.group = "g";
    FieldReading reading = readText(text, grouped);
    ASSERT_EQ(failureOf(reading), "(read)");
    const PointSet copied = reading.points.pointSet();
    ASSERT_EQ(copied.groups.size(), reading.points.size());
    PointGroup scratch;
    for (std::size_t g = 0; g < reading.points.size(); ++g) {
        const std::size_t named = std::stoul(std::string(reading.points.name(g).substr(1)));
        const std::vector<int>& rows = expected.at(named);
        ASSERT_EQ(reading.points.pointCount(g), rows.size()) << g;
        const PointGroup& taken = reading.points.take(g, scratch);
        for (const PointGroup* group : {&copied.groups[g], &taken}) {
            ASSERT_EQ(group->x.size(), rows.size()) << g;
            ASSERT_EQ(group->weight.size(), rows.size()) << g;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                ASSERT_EQ(group->x[i], rows[i]) << g << " " << i;
                ASSERT_EQ(group->y[i], -rows[i]) << g << " " << i;
            }
        }
    }
}

TEST(CsvReader, SkipInvalidCountsTheRowsAndNamesTheFirstLines) {
    FieldOptions skipping;
    skipping.skipInvalid = true;
    std::string text = "x,y\n";
    for (int i = 0; i < 8; ++i) text += i % 2 == 0 ? "1,2\n" : "1,?\n";
    const FieldReading reading = readText(text, skipping);
    EXPECT_EQ(failureOf(reading), "(read)");
    EXPECT_EQ(reading.rows, 8u);
    EXPECT_EQ(reading.skipped, 4u);
    EXPECT_EQ(pointsOf(reading), "1 2;1 2;1 2;1 2;");
    EXPECT_EQ(fieldNotes(reading, false), std::vector<std::string>{"4 righe saltate per valori non validi (righe 3, 5, 7, 9)"});
    text += "1\n1,x\n";
    EXPECT_EQ(fieldNotes(readText(text, skipping), false),
              std::vector<std::string>{"6 righe saltate per valori non validi (righe 3, 5, 7, 9, 10, ...)"});
    EXPECT_EQ(fieldNotes(readText("x,y\n1,2\n1,?\n", skipping), false),
              std::vector<std::string>{"1 riga saltata per valori non validi (riga 3)"});
    // Every row skipped: the failure says how many and which.
    EXPECT_EQ(failureOf(readText("x,y\n1,?\n", skipping)), "nessun punto nel file: 1 riga saltata per valori non validi (riga 2)");
    EXPECT_EQ(failureOf(readText("x,y\n1,?\n\n?,2\n", skipping)),
              "nessun punto nel file: 2 righe saltate per valori non validi (righe 2, 4)");
}

TEST(CsvReader, GridSinglesAreThoseOfThePointFile) {
    FieldOptions grid;
    grid.forGrid = true;
    grid.delimiter = ';';
    const std::vector<std::string> texts{"0.1", "1e-3", "16777217", "-3.4028235e38", "2.5E+07", "0.30000001"};
    std::string text = "x;y\n";
    for (const std::string& t : texts) {
        std::string comma = t;
        for (char& c : comma) c = c == '.' ? ',' : c;
        text += comma + ";1\n";
    }
    const FieldReading reading = readText(text, grid);
    ASSERT_EQ(failureOf(reading), "(read)") << text;
    const PointSet set = reading.points.pointSet();
    const PointGroup& group = set.groups.at(0);
    ASSERT_EQ(group.xs.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(group.xs[i], storeSingle(numericValue(texts[i]))) << texts[i];
        EXPECT_EQ(group.x[i], std::stod(texts[i])) << texts[i];
    }
    FieldOptions plain;
    plain.forGrid = true;
    EXPECT_EQ(failureOf(readText("x,y\n1e39,1\n", plain)),
              "riga 2, colonna 1 (x): la cella \"1e39\" è fuori dall'intervallo della precisione singola (la griglia)");
}

// Only the grid needs singles: without it a value beyond the single range or below it is read in
// double and no single is made; with it a value a single cannot hold is named by its line and
// column, and one below the range is the single the point file gives (0 or a subnormal).
TEST(CsvReader, SinglesOnlyForTheGrid) {
    const std::string beyond = " è fuori dall'intervallo della precisione singola (la griglia)";
    const struct {
        std::string text;
        bool grid;
        std::string failure;
        std::vector<SingleReal> xs;
        double secondX;  // read in double all the same
    } cases[] = {
        {"x,y\n1e-310,1e-310\n2e-310,0\n0,3e-310\n", false, "(read)", {}, 2e-310},
        {"x,y\n1e-300,1e-300\n1e300,-1e300\n", false, "(read)", {}, 1e300},
        {"x;y\n1;5e-310\n3;4e39\n", false, "(read)", {}, 3},
        {"x,y\n1e-310,1e-310\n2e-310,0\n1e-40,3e-310\n", true, "(read)", {0, 0, storeSingle(numericValue("1e-40"))}, 2e-310},
        {"x,y\n1e-300,1e-300\n1e300,-1e300\n", true, "riga 3, colonna 1 (x): la cella \"1e300\"" + beyond, {}, 0},
        {"x;y\n1;5e-310\n3;4e39\n", true, "riga 3, colonna 2 (y): la cella \"4e39\"" + beyond, {}, 0},
        {"x;y\n1;5e-310\n3;-4,5e39\n", true, "riga 3, colonna 2 (y): la cella \"-4,5e39\"" + beyond, {}, 0},
    };
    for (const auto& c : cases) {
        FieldOptions options;
        options.forGrid = c.grid;
        const FieldReading reading = readText(c.text, options);
        EXPECT_EQ(failureOf(reading), c.failure) << c.text;
        if (reading.failure) continue;
        const PointSet set = reading.points.pointSet();
        const PointGroup& group = set.groups.at(0);
        EXPECT_EQ(group.xs, c.xs) << c.text;
        EXPECT_EQ(group.ys.size(), c.xs.size()) << c.text;
        EXPECT_EQ(group.x.at(1), c.secondX) << c.text;
    }
}

TEST(CsvReader, LongitudeAndLatitudeGetTheHint) {
    FieldOptions geographic;
    geographic.x = "lon";
    geographic.y = "Latitude";
    EXPECT_TRUE(readText("lon,Latitude\n12.5,45.1\n-179,-89\n", geographic).looksGeographic);
    EXPECT_FALSE(readText("lon,Latitude\n12.5,45.1\n-179,-91\n", geographic).looksGeographic);
    EXPECT_FALSE(readText("x,y\n12.5,45.1\n", {}).looksGeographic);
    geographic.x = "lng";
    geographic.y = "2";
    EXPECT_TRUE(readText("lng,quota\n12.5,4500\n", geographic).looksGeographic);
    // Groups of zero weights only have no coordinates to look like anything.
    geographic.weight = "w";
    geographic.group = "g";
    EXPECT_FALSE(readText("lng,quota,w,g\n12.5,4500,0,a\n", geographic).looksGeographic);
}

TEST(CsvReader, ColumnsNamedAsLongitudeAndLatitude) {
    const std::pair<const char*, int> names[] = {
        {"lon", 1}, {"LNG", 1},        {"Long", 1}, {"longitude", 1}, {"Longitudine", 1}, {"lat", 2}, {"LATITUDE", 2}, {"latitudine", 2},
        {"x", 0},   {"longitudin", 0}, {"lati", 0}, {"", 0},          {"lon ", 0},
    };
    for (const auto& [name, axis] : names) EXPECT_EQ(geographicAxis(name), axis) << name;
}

// Without --geo or --planar a file is on the Earth when its X is named as a longitude, its Y as
// a latitude, and every value lies within them; else it is read in the plane as it always was.
TEST(CsvReader, LongitudeAndLatitudeFoundByTheirNamesAndRanges) {
    const struct {
        const char* text;
        const char* x;
        const char* y;
        bool geographic, hint;
    } cases[] = {
        {"id;Longitudine;Latitudine\n1;9,19;45,46\n2;-180;-90\n", "Longitudine", "latitudine", true, false},
        {"lng,LAT\n179.5,45\n-179.5,45\n", "lng", "lat", true, false},
        {"lon,lat\n12.5,45.1\n-179,-91\n", "lon", "lat", false, false},  // a latitude beyond the pole: the plane
        {"lon,lat\n180.5,45.1\n", "lon", "lat", false, false},
        {"lat,lon\n45.1,12.5\n", "lat", "lon", false, true},  // X a latitude: the plane, the hint
        {"lon,quota\n12.5,45\n", "lon", "quota", false, true},
        {"x,y\n12.5,45.1\n", "", "", false, false},
    };
    for (const auto& c : cases) {
        FieldOptions options;
        options.distances = Distances::Auto;
        options.x = c.x;
        options.y = c.y;
        const FieldReading reading = readText(c.text, options);
        ASSERT_EQ(failureOf(reading), "(read)") << c.text;
        EXPECT_EQ(reading.geographic, c.geographic) << c.text;
        EXPECT_EQ(reading.points.geographic(), c.geographic) << c.text;
        EXPECT_EQ(reading.looksGeographic, c.hint) << c.text;
        for (const PointGroup& group : reading.points.pointSet().groups) EXPECT_EQ(group.geographic, c.geographic) << c.text;
        PointGroup scratch;
        FieldReading taken = readText(c.text, options);
        EXPECT_EQ(taken.points.take(0, scratch).geographic, c.geographic) << c.text;
    }
    // Read in the plane, the same file gets the hint as before; three coordinates are planar.
    FieldOptions planar;
    planar.x = "lon";
    planar.y = "lat";
    const FieldReading inThePlane = readText("lon,lat\n12.5,45.1\n", planar);
    EXPECT_FALSE(inThePlane.geographic);
    EXPECT_TRUE(inThePlane.looksGeographic);
    planar.distances = Distances::Auto;
    planar.dimensions = 3;
    planar.z = "h";
    const FieldReading spatial = readText("lon,lat,h\n12.5,45.1,300\n", planar);
    EXPECT_FALSE(spatial.geographic);
    EXPECT_TRUE(spatial.looksGeographic);
}

// Without --x and --y a header that names no x and no y but one longitude and one latitude
// gives them as X and Y; two of either are no answer, and the file asks for --x and --y.
TEST(CsvReader, TheLongitudeAndTheLatitudeAreXAndYWhereNoColumnIsNamedSo) {
    const struct {
        const char* text;
        const char* failure;
        double x, y;
    } cases[] = {
        {"nome;Latitudine;Longitudine\nA;45,46;9,19\n", "(read)", 9.19, 45.46},
        {"LAT,id,lng\n-33.9,7,18.4\n", "(read)", 18.4, -33.9},
        {"id,lon,lat,clienti\n1,2,3,4\n", "(read)", 2, 3},
        {"lon,lat,longitude\n1,2,3\n", "l'intestazione non ha una colonna \"x\" e \"y\" (colonne: lon, lat, longitude", 0, 0},
        {"x,lat,lon\n1,2,3\n", "l'intestazione non ha una colonna \"y\" (colonne: x, lat, lon", 0, 0},
    };
    for (const auto& c : cases) {
        FieldOptions options;
        options.distances = Distances::Auto;
        const FieldReading reading = readText(c.text, options);
        const std::string asked = "): indicare le colonne con --x e --y, per nome o per numero da 1";
        EXPECT_EQ(failureOf(reading), c.failure == std::string("(read)") ? c.failure : c.failure + asked) << c.text;
        if (reading.failure) continue;
        const PointSet set = reading.points.pointSet();
        ASSERT_EQ(set.groups.size(), 1u);
        EXPECT_EQ(set.groups[0].x[0], c.x) << c.text;
        EXPECT_EQ(set.groups[0].y[0], c.y) << c.text;
        EXPECT_TRUE(reading.geographic) << c.text;
    }
}

// --geo: any columns are longitude and latitude, and a value beyond them stops the file at its
// row, or is skipped with --skip-invalid; the grid and a third coordinate are refused.
TEST(CsvReader, GeoHoldsEveryRowToTheRanges) {
    FieldOptions geo;
    geo.distances = Distances::Geodesic;
    const FieldReading read = readText("x,y\n12.5,45.1\n-180,90\n", geo);
    ASSERT_EQ(failureOf(read), "(read)");
    EXPECT_TRUE(read.geographic);
    EXPECT_FALSE(read.looksGeographic);
    const std::string tail = " (con --geo X è la longitudine e Y la latitudine, in gradi)";
    const std::pair<const char*, std::string> failures[] = {
        {"x,y\n12.5,45.1\n180.5,0\n", "riga 3, colonna 1 (x): la longitudine 180.5 è fuori dall'intervallo da -180 a 180" + tail},
        {"x,y\n12.5,-90.25\n", "riga 2, colonna 2 (y): la latitudine -90.25 è fuori dall'intervallo da -90 a 90" + tail},
        {"y;x\n1;2\n\"91\";500000\n", "riga 3, colonna 2 (x): la longitudine 500000 è fuori dall'intervallo da -180 a 180" + tail},
    };
    for (const auto& [text, message] : failures) EXPECT_EQ(failureOf(readText(text, geo)), message) << text;
    geo.skipInvalid = true;
    const FieldReading skipped = readText("x,y\n12.5,45.1\n180.5,0\n1,2\n", geo);
    ASSERT_EQ(failureOf(skipped), "(read)");
    EXPECT_EQ(pointsOf(skipped), "12.5 45.1;1 2;");
    EXPECT_EQ(skipped.skippedLines, (std::vector<std::uint64_t>{3}));
    geo.skipInvalid = false;

    geo.forGrid = true;
    const FieldReading grid = readText("x,y\n1,2\n", geo);
    ASSERT_TRUE(grid.failure);
    EXPECT_TRUE(grid.failure->usage);
    EXPECT_NE(grid.failure->message.find("--planar"), std::string::npos) << grid.failure->message;
    geo.forGrid = false;
    geo.dimensions = 3;
    const FieldReading spatial = readText("x,y,z\n1,2,3\n", geo);
    ASSERT_TRUE(spatial.failure);
    EXPECT_TRUE(spatial.failure->usage);
    EXPECT_EQ(spatial.failure->message, "--geo legge longitudine e latitudine, due coordinate: non va con --tri");

    // Found by the names, the grid is refused all the same; in the plane it runs as before.
    FieldOptions named;
    named.distances = Distances::Auto;
    named.x = "lon";
    named.y = "lat";
    named.forGrid = true;
    const FieldReading found = readText("lon,lat\n1,2\n", named);
    ASSERT_TRUE(found.failure);
    EXPECT_TRUE(found.failure->usage);
    EXPECT_NE(found.failure->message.find("--planar"), std::string::npos) << found.failure->message;
    named.distances = Distances::Planar;
    EXPECT_EQ(failureOf(readText("lon,lat\n1,2\n", named)), "(read)");
}

// A cell read as a number holds no line end; one that is no number may, and its error names
// the last of its lines, in a coordinate, a weight or a group column alike (the line ends of
// the cell itself escaped, so that the message stays one line).
TEST(CsvReader, LineEndsInsideTheCellsOfEveryColumn) {
    FieldOptions weighted;
    weighted.weight = "w";
    weighted.group = "g";
    const std::pair<std::string, std::string> cases[] = {
        {"x,y,w,g\n\"1\n2\",3,1,a\n", "riga 3, colonna 1 (x): la cella \"1\\x0A2\" non è un numero"},
        {"x,y,w,g\n1,2,\"3\r\n\",a\n", "riga 3, colonna 3 (w): la cella \"3\\x0D\\x0A\" non è un numero"},
        {"x,y,w,g\n1,2,3,\"a\rb\"\n4,?,1,c\n", "riga 4, colonna 2 (y): la cella \"?\" non è un numero"},
        {"x,y,w,g\n1,2,-3.5,a\n", "riga 2, colonna 3 (w): la cella \"-3.5\" è un peso negativo"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(failureOf(readText(text, weighted)), message) << text;
}

// The value from_chars gives the cell (with a decimal comma read as a point), or none where
// the reader must refuse it: what every quicker way of reading a cell has to match.
std::optional<double> fromChars(std::string cell, bool decimalComma) {
    if (cell.empty() || (decimalComma && cell.find('.') != std::string::npos)) return std::nullopt;
    if (decimalComma) std::replace(cell.begin(), cell.end(), ',', '.');
    double value = 0;
    const auto [end, failure] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
    if (failure != std::errc{} || end != cell.data() + cell.size()) return std::nullopt;
    return value;
}

TEST(CsvReader, CellsReadToTheDoubleFromCharsGives) {
    std::vector<std::pair<std::string, bool>> cells{
        {"1234567.1", false},
        {"12345678.5", false},
        {"1234567.", false},
        {"1234567.12345678", false},
        {"-1234567.12345678", false},
        {"0.123456789", false},
        {"-0.000000", false},
        {"-0", false},
        {"0000000.1", false},
        {"9007199254740993", false},
        {"1234567", false},
        {"-1234567", false},
        {"5.", false},
        {".5", false},
        {"-", false},
        {"1.2.3456789", false},
        // Longer than any coordinate a program writes, and read all the same, whatever the decimal sign.
        {"0," + std::string(70, '0') + "15", true},
        {"0." + std::string(70, '0') + "15", false},
        {"-" + std::string(80, '9') + ",5e-70", true},
        {std::string(65, '1'), true},
        {"123,4567", false},
        {"123.4567", true},
        {"123,45678", true},
        {"1234.5678x", false},
        {"12 45.678", false},
        {"1.5e3", false},
        {"0.30000000000000004", false},
        {"-98765.4321", true},
    };
    // Coordinates as programs write them, and their neighbours: up to 9 whole and 10 more digits.
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        const bool comma = random() % 2 == 0;
        std::string cell = random() % 3 == 0 ? "-" : "";
        const auto whole = random() % 10, fraction = random() % 11;
        for (std::uint64_t d = 0; d < whole; ++d) cell += static_cast<char>('0' + random() % 10);
        if (fraction > 0 || random() % 4 == 0) cell += comma ? ',' : '.';
        for (std::uint64_t d = 0; d < fraction; ++d) cell += static_cast<char>('0' + random() % 10);
        cells.emplace_back(cell, comma);
    }
    for (const auto& [cell, comma] : cells) {
        double value = 0;
        const CellProblem found = parseCell(cell, comma, value, nullptr);
        const std::optional<double> expected = fromChars(cell, comma);
        ASSERT_EQ(found == CellProblem::None, expected.has_value()) << cell << (comma ? " (comma)" : "");
        if (expected) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(*expected)) << cell;
        }
    }
}

// Lines end across the reader's blocks of a mebibyte: a CR at the end of one block and its LF
// at the start of the next are one line end.
TEST(CsvReader, LinesAcrossBlocks) {
    // The pads put the CR of a data line on the last byte of the first block.
    const std::pair<std::string, std::size_t> cases[] = {{"\r\n", 1}, {"\r", 3}, {"\r\n", 0}, {"\r", 0}, {"\n", 0}};
    for (const auto& [end, pad] : cases) {
        {
            std::string text = "x,y," + std::string(pad, 'a') + end;
            const int rows = 210000;
            for (int i = 0; i < rows; ++i) text += "1,2" + end;
            text += "1,?" + end;
            EXPECT_EQ(failureOf(readText(text)), "riga " + std::to_string(rows + 2) + ", colonna 2 (y): la cella \"?\" non è un numero")
                << pad << " " << end.size();
        }
    }
}

// A long cell, column name or weight is quoted by its first 40 characters and an ellipsis,
// whatever bytes they take.
TEST(CsvReader, LongTextsQuotedByTheirStart) {
    const std::string forty(40, 'a');
    const std::string accented = "\u00e8" + std::string(39, 'b');  // è: two bytes
    const std::pair<std::string, std::string> cases[] = {
        {"x,y\n1,2\n3,\"" + forty + "\"\n", "riga 3, colonna 2 (y): la cella \"" + forty + "\" non è un numero"},
        {"x,y\n1,2\n3,\"" + forty + "c\"\n", "riga 3, colonna 2 (y): la cella \"" + forty + "\u2026\" non è un numero"},
        {"x,y\n3,\"" + accented + "\u00e8\u00e8\"\n", "riga 2, colonna 2 (y): la cella \"" + accented + "\u2026\" non è un numero"},
        {"x,y\n3,\"" + std::string(5000000, 'z') + "\"\n",
         "riga 2, colonna 2 (y): la cella \"" + std::string(40, 'z') + "\u2026\" non è un numero"},
        {"x,\"" + forty + "d\"\n1,?\n", "riga 2, colonna 2 (" + forty + "\u2026): la cella \"?\" non è un numero"},
    };
    FieldOptions byNumber;
    byNumber.x = "1";
    byNumber.y = "2";
    for (const auto& [text, failure] : cases) EXPECT_EQ(failureOf(readText(text, byNumber)), failure) << text.substr(0, 60);
}

// Memory that runs out inside the parser's callbacks (for a header cell of megabytes) comes out
// of the reading as the failure it is once libcsv has returned, never through its C code; and
// the next file is read as ever.
TEST(CsvReader, MemoryRunningOutInsideTheParserIsThrownAfterIt) {
    std::istringstream in("x,\"" + std::string(4 << 20, 'y') + "\"\n1,2\n");
    testing::failAllocationsFrom(2 << 20);
    EXPECT_THROW(readCsv(in, {}), std::bad_alloc);
    testing::failAllocationsFrom(0);
    EXPECT_EQ(failureOf(readText("x,y\n1,2\n")), "(read)");
}

// A spreadsheet's plain CSV is in its code page: read with its encoding, its texts are UTF-8;
// read as UTF-8, its bytes stay escaped and the note names the option. Windows-1252 and ISO
// 8859-1 differ from 0x80 to 0x9F only.
TEST(CsvReader, EncodingsOfSpreadsheets) {
    const struct {
        std::string bytes;
        TextEncoding encoding;
        const char* points;
        bool notUtf8;
    } cases[] = {
        {"x;y;g\n1;2;Cant\xF9\n", TextEncoding::Utf8, "[Cant\xF9]1 2;", true},
        {"x;y;g\n1;2;Cant\xF9\n", TextEncoding::Cp1252, "[Cant\xC3\xB9]1 2;", false},
        {"x;y;g\n1;2;Cant\xF9\n", TextEncoding::Latin1, "[Cant\xC3\xB9]1 2;", false},
        {"x;y;g\n1;2;\x80 \x92\n", TextEncoding::Cp1252, "[\xE2\x82\xAC \xE2\x80\x99]1 2;", false},
        {"x;y;g\n1;2;\x80\n", TextEncoding::Latin1, "[\xC2\x80]1 2;", false},
        {"x;y;g\n1;2;Cant\xC3\xB9\n", TextEncoding::Utf8, "[Cant\xC3\xB9]1 2;", false},
        {"x;y;g\n1;2;Cant\xC3\n", TextEncoding::Utf8, "[Cant\xC3]1 2;", true},
        {"x;y;g\n1;2;\xE2\x82\xAC\n", TextEncoding::Utf8, "[\xE2\x82\xAC]1 2;", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        FieldOptions options;
        options.group = "g";
        options.encoding = c.encoding;
        const FieldReading reading = readText(c.bytes, options);
        EXPECT_EQ(failureOf(reading), "(read)");
        EXPECT_EQ(pointsOf(reading), c.points);
        EXPECT_EQ(reading.notUtf8, c.notUtf8);
        const std::vector<std::string> notes = fieldNotes(reading, false);
        EXPECT_EQ(
            std::any_of(notes.begin(), notes.end(), [](const std::string& n) { return n.find("--encoding cp1252") != std::string::npos; }),
            c.notUtf8);
    }
    // A character cut between two blocks of the reading (a mebibyte each) is still one character.
    FieldOptions options;
    options.group = "g";
    const std::size_t block = 1 << 20;
    std::string big = "x;y;g\n";
    while (big.size() + 6 < block - 1 - 4 - 6) big += "1;2;a\n";
    big += "1;2;" + std::string(block - 1 - 4 - 1 - 4 - big.size(), 'a') + "\n";
    big += "1;2;\xC3\xB9\n";
    ASSERT_EQ(big.substr(block - 1, 2), "\xC3\xB9");
    const FieldReading cut = readText(big, options);
    EXPECT_FALSE(cut.notUtf8);
}

}  // namespace
}  // namespace centroide

namespace centroide {
namespace {

// A file of several blocks, as the threads read it: rows of every shape (quoted groups with
// line ends and doubled quotes, CR LF, CR and LF, blank lines, a quoted cell longer than a
// block, bad cells) read by three threads on small pieces exactly as one thread reads it, the
// first error in file order the one that stops the file.
TEST(CsvReader, PiecesOnManyThreadsReadAsOneThreadReads) {
    std::mt19937 random(41);
    const char* const ends[] = {"\n", "\r\n", "\r"};
    const char* const groups[] = {"a", "\"b\nc\"", "\"d\"\"e\"", "\"f\r\ng\"", "h"};
    std::string text = "x,y,w,g\n";
    for (int row = 0; row < 60000; ++row) {
        const unsigned pick = random() % 1000;
        if (pick == 0) text += "\n";
        const std::string cell = pick == 1 ? "?" : std::to_string(row % 997) + "." + std::to_string(random() % 1000);
        text += cell + "," + std::to_string(-row) + "e-3," + std::to_string(random() % 5) + "," + groups[random() % 5] + ends[random() % 3];
        if (row == 30000) text += "1,2,3,\"" + std::string(70000, 'q') + "\n\"\n";
    }
    const std::string lastBad = text + "1,\"2\"x,1,a\n3,?,1,a\n";
    FieldOptions options;
    options.weight = "w";
    options.group = "g";
    options.skipInvalid = true;
    for (const std::string* file : std::vector<const std::string*>{&text, &lastBad}) {
        for (const bool skip : {true, false}) {
            options.skipInvalid = skip;
            FieldOptions alone = options;
            alone.threads = 1;
            std::istringstream in(*file);
            const FieldReading reading = readCsv(in, alone);
            // The rows skipped are many, the first error stops the file, or the quote does.
            EXPECT_EQ(reading.failure.has_value(), !skip || file == &lastBad) << failureOf(reading);
            for (const std::size_t bytes : {100, 1000, 5000}) {
                FieldOptions pieces = options;
                pieces.threads = 3;
                pieces.pieceBytes = bytes;
                std::istringstream again(*file);
                SCOPED_TRACE(::testing::Message() << "pieces of " << bytes << " bytes, skip " << skip);
                testing::expectSameReading(reading, readCsv(again, pieces));
                TextAtOffsets atOffsets(*file, 65536 + 7);
                testing::expectSameReading(reading, readCsv(atOffsets, pieces));
            }
        }
    }
}

// Rows of coordinates as programs write them, with a weight: some 25 bytes a row.
std::string weightedRows(int rows) {
    std::string text = "x,y,w\n";
    for (int row = 0; row < rows; ++row) {
        text += std::to_string(row % 1009) + "." + std::to_string(row % 97) + "," + std::to_string(-row) + "e-3," +
                std::to_string(row % 5 + 1) + "\n";
    }
    return text;
}

// The bytes of a file read at their offsets end at the first that is not there, where size()
// said more (a file cut as it is read): what a later read finds there (the file grown back
// meanwhile) is not taken, as a reading in order would not have reached it. One grown, or
// smaller than it said, is read to its end.
TEST(CsvReader, AFileAtItsOffsetsEndsWhereItsBytesEnd) {
    const std::string text = weightedRows(150000);
    FieldOptions options;
    options.weight = "w";
    options.threads = 3;
    options.pieceBytes = 65536;
    const std::size_t row = text.find('\n', text.size() / 2) + 1;  // a row's start
    const std::size_t ends[] = {row - 1, row, row + 3, 1 << 20, (1 << 20) + 1, 100, text.size() - 1};
    for (const std::size_t end : ends) {
        SCOPED_TRACE(end);
        FieldOptions alone = options;
        alone.threads = 1;
        std::istringstream cut(text.substr(0, end));
        const FieldReading expected = readCsv(cut, alone);
        TextAtOffsets file(text, 65536 + 7);
        file.end = end;
        file.resumes = end + 1000;
        const FieldReading reading = readCsv(file, options);
        testing::expectSameReading(expected, reading);
    }
    std::istringstream whole(text);
    const FieldReading expected = readCsv(whole, options);
    EXPECT_EQ(expected.rows, 150000u);
    for (const std::uint64_t claimed : {std::uint64_t{1000}, std::uint64_t{text.size() / 2}, std::uint64_t{text.size() * 3}}) {
        TextAtOffsets file(text);
        file.claimed = claimed;
        testing::expectSameReading(expected, readCsv(file, options));
    }
}

// A size far beyond the file's bytes (a file cut short since it was opened) makes no room the
// memory cannot give: the points' columns then grow as the points come, on one thread or three.
TEST(CsvReader, ASizeTooLargeForTheMemoryTakesNoRoomAtOnce) {
    const std::string text = weightedRows(100000);
    std::istringstream in(text);
    FieldOptions options;
    options.weight = "w";
    options.threads = 1;
    const FieldReading expected = readCsv(in, options);
    for (const int threads : {1, 3}) {
        options.threads = threads;
        TextAtOffsets file(text);
        file.claimed = std::uint64_t{1} << 40;
        testing::failAllocationsFrom(std::size_t{1} << 30);
        const auto reading = [&] {
            try {
                return readCsv(file, options);
            } catch (const std::bad_alloc&) {
                FieldReading failed;
                failed.failure = FieldFailure{"memoria esaurita"};
                return failed;
            }
        }();
        testing::failAllocationsFrom(0);
        testing::expectSameReading(expected, reading);
    }
}

// A break ends the reading of a file at its offsets after the block being read: no byte is
// asked for after it.
TEST(CsvReader, ABreakEndsAFileReadAtItsOffsets) {
    const std::string text = weightedRows(200000);
    FieldOptions options;
    options.weight = "w";
    options.threads = 3;
    for (const int breakAt : {1, 2, 3}) {
        TextAtOffsets file(text);
        file.breakAt = breakAt;
        const FieldReading reading = readCsv(file, options);
        EXPECT_TRUE(file.stopped) << breakAt;
        EXPECT_GT(file.reads, 0) << breakAt;
        EXPECT_EQ(file.readsAfterTheBreak, 0) << breakAt;
        EXPECT_LT(reading.rows, 200000u) << breakAt;
    }
}

// The threads, started by their starter, and how much of the file had been read when the first
// of them was asked for.
struct WatchedStarter final : ThreadStarter {
    explicit WatchedStarter(std::function<std::uint64_t()> readSoFar) : read(std::move(readSoFar)) {}
    bool start(std::function<void()> work) override {
        if (started++ == 0) readAtFirst = read();
        return threads.start(std::move(work));
    }
    void joinAll() override { threads.joinAll(); }

    std::function<std::uint64_t()> read;
    StandardThreadStarter threads;
    int started = 0;
    std::uint64_t readAtFirst = 0;
};

// The head, read in order by one thread, is only as long as it must be: a file known to be
// small (under 8 MiB) is read by it whole, as one thread reads it, within that thread's memory;
// one known to be larger takes the threads once its header is read (its first mebibyte); a
// stream, which cannot tell, after its first 8 MiB.
TEST(CsvReader, TheHeadReadInOrderIsAsLongAsItMustBe) {
    const std::string small = weightedRows(150000), large = weightedRows(500000);
    ASSERT_LT(small.size(), 8u << 20);
    ASSERT_GT(large.size(), 9u << 20);
    FieldOptions options;
    options.weight = "w";
    options.threads = 3;
    FieldOptions alone = options;
    alone.threads = 1;
    const struct {
        const std::string* text;
        bool atOffsets;
        int threads;  // started
    } cases[] = {{&small, true, 0}, {&small, false, 0}, {&large, true, 2}, {&large, false, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.text->size() << " bytes, at offsets " << c.atOffsets);
        std::istringstream in(*c.text);
        const FieldReading expected = readCsv(in, alone);
        TextAtOffsets file(*c.text);
        UnseekableText stream(*c.text);
        std::istream unseekable(&stream);
        WatchedStarter starter([&] { return c.atOffsets ? file.farthest.load() : stream.taken(); });
        FieldOptions watched = options;
        watched.threadStarter = &starter;
        testing::expectSameReading(expected, c.atOffsets ? readCsv(file, watched) : readCsv(unseekable, watched));
        EXPECT_EQ(starter.started, c.threads);
        if (c.threads > 0) {
            if (c.atOffsets) {
                EXPECT_LE(starter.readAtFirst, 1u << 20);
            } else {
                EXPECT_GE(starter.readAtFirst, 8u << 20);
            }
        }
    }
}

// A header longer than the first block, a whole piece or more, is read by the head before any
// piece starts: the columns are those it names.
TEST(CsvReader, AHeaderLongerThanABlockBeforeThePieces) {
    std::string text = "\"" + std::string((1 << 20) + 300, 'n') + "\",x,y\n";
    for (int row = 0; row < 100000; ++row) text += "a," + std::to_string(row) + ",1\n";
    const FieldReading reading = readText(text);
    EXPECT_EQ(failureOf(reading), "(read)");
    EXPECT_EQ(reading.rows, 100000u);
}

}  // namespace
}  // namespace centroide
