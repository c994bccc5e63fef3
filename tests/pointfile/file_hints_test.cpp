/*
 * Checks the hints that explain why a point file is read differently from what its writer meant:
 * wrong line ends, semicolons, extra commas, a blank or unfinished last line. countLines puts them
 * in the caller's vector during its own pass, even when that pass fails, so the file need not be
 * opened again. The byte counts behind them are kept in a FileShape, fed one byte or one block at
 * a time with the same result. At the end of a run hintsFor joins the hints of the files read into
 * one list.
 */
#include <gtest/gtest.h>

#include "pointfile/file_hints.h"
#include "pointfile/scan_preview.h"
#include "support/memory_file_system.h"
#include "support/screen_text.h"

namespace centroide {
namespace {

using testing::crlfFile;

/// The hints the counting pass finds in a file, whether or not the pass succeeds.
std::vector<Text> scannedHints(const std::string& name, const std::string& bytes, PointSetKind kind) {
    testing::StageRig rig;
    rig.files.add(name, bytes);
    rig.run.state.kind = kind;
    rig.run.state.fileName = name;
    std::vector<Text> hints;
    // The vector lives outside the lambda and the failure is ignored, so hints gathered before or
    // after an error in the pass are still returned.
    rig.failure([&] { countLines(rig.run, hints); });
    return hints;
}

constexpr const char* kLineFeeds =
    "le righe finiscono solo con LF (a capo Unix) e il programma vede una riga sola; servono CR LF o CR: "
    "convertire con unix2dos, oppure con sed 's/$/\\r/'; centroide --report --input csv FILE legge il file cosi' com'e'";

// A planar line has two commas, so "2,2,5,1" with its three earns the decimal comma hint, while
// three in a spatial line are normal and earn none. In marca.csv the text after the byte 1A has
// semicolons and a lone LF, yet no hint is due: what follows that mark does not count. Each
// remaining case has a single fault, and comparing the whole vector also catches a second hint
// that should not be there.
TEST(FileHints, EachHintForItsFileAndNoOther) {
    const struct {
        const char* name;
        std::string bytes;
        PointSetKind kind;
        const char* hint;  // the one hint expected after "centroide: NAME: ", or nothing
    } cases[] = {
        {"buono.csv", crlfFile({"n,x,y", "1,1,5", "2,2,-1", "3,4,2"}), PointSetKind::Bidimensional, nullptr},
        {"spazio.csv", crlfFile({"n,x,y,z", "1,1,5,0", "2,2,-1,1", "3,4,2,2"}), PointSetKind::Tridimensional, nullptr},
        {"unix.csv", "n,x,y\n1,1,5\n2,2,-1\n3,4,2\n", PointSetKind::Bidimensional, kLineFeeds},
        // One line longer than the longest text: the pass fails, and the rest is still looked at.
        {"lunga.csv", "n,x,y\n" + std::string(40000, '1') + "\n", PointSetKind::Bidimensional, kLineFeeds},
        {"senza_fine.csv", "n,x,y\r\n1,1,5\r\n2,2,-1\r\n3,4,2", PointSetKind::Bidimensional,
         "l'ultima riga non finisce con un a capo (CR LF) e non e' stata presa come punto"},
        {"italiano.csv", crlfFile({"n;x;y", "1;1;5", "2;2;-1", "3;4;2"}), PointSetKind::Bidimensional,
         "i campi sono separati da punti e virgola (un CSV all'italiana); il programma separa con la virgola e legge "
         "altri numeri; centroide --report --input csv FILE legge il file cosi' com'e'"},
        {"decimali.csv", crlfFile({"n,x,y", "1,1,5", "2,2,5,1", "3,4,2"}), PointSetKind::Bidimensional,
         "ci sono righe con piu' virgole del previsto, forse virgole decimali (450,5): il programma le legge come "
         "separatori e legge altri numeri; centroide --report --input csv FILE legge il file cosi' com'e'"},
        {"vuota.csv", crlfFile({"n,x,y", "1,1,5", "2,2,-1", "3,4,2", ""}), PointSetKind::Bidimensional,
         "c'e' una riga vuota alla fine del file: va tolta, ogni riga dopo la prima e' un punto"},
        {"marca.csv",
         crlfFile({"n,x,y", "1,1,5", "2,2,-1"}) + "\x1A"
                                                  "3;4;2\n",
         PointSetKind::Bidimensional, nullptr},
    };
    for (const auto& c : cases) {
        const std::vector<Text> hints = scannedHints(c.name, c.bytes, c.kind);
        if (c.hint == nullptr) {
            EXPECT_TRUE(hints.empty()) << c.name << ": " << (hints.empty() ? "" : hints.front());
            continue;
        }
        EXPECT_EQ(hints, std::vector<Text>{std::string("centroide: ") + c.name + ": " + c.hint});
    }
    // An empty file has no last line to complain about, so it must not get the hint on a missing
    // line end.
    EXPECT_TRUE(scannedHints("altro.csv", "", PointSetKind::Bidimensional).empty());
}

TEST(FileHints, TheRestOfAFailedScanIsReadWithTheBreakHeard) {
    testing::StageRig rig;
    rig.files.add("lunga.csv", "n,x,y\n" + std::string(300000, '1') + "\n");
    rig.run.state.fileName = "lunga.csv";
    // The line fails at its 32751st byte, in the 256th block of 128: the 257th read is the
    // first of the rest, and the break comes there.
    int reads = 0;
    // The arithmetic: 255 blocks end at byte 32640 and 256 at byte 32768, so byte 32751 falls in
    // the 256th. The file has 300007 bytes, or 2344 blocks, so a pass deaf to the break would go
    // far beyond read 257.
    rig.files.interruptReads(1, [&] {
        if (++reads == 257) rig.face.breakAfter(0);
    });
    std::vector<Text> hints;
    try {
        countLines(rig.run, hints);
        ADD_FAILURE() << "the scan went on";
    } catch (const ProgramEnd& end) {
        // The break has to win over the error of the overlong line, which is already known by then
        // but must not come out in its place.
        EXPECT_EQ(end.exitStatus, 130);
    } catch (const ProgramError& e) {
        ADD_FAILURE() << "error " << e.number << " instead of the break";
    }
    EXPECT_EQ(reads, 257);
}

// Block size must not change the outcome, wherever the cuts fall. With blocks of 3 the first CR
// ends one block and its LF opens the next; with 4096 the run of x spans several blocks; 100000
// takes all 33026 bytes in one call. The text ends in the middle of a line, so the state of the
// unfinished line is compared too, not just the totals.
TEST(FileHints, BytesInBlocksAsOneByOne) {
    const std::string bytes = "n;x;y\r\n1,2,3,4\r\n" + std::string(33000, 'x') + "\n\r \n\t\r\n1;2";
    for (const PointSetKind kind : {PointSetKind::Bidimensional, PointSetKind::Tridimensional}) {
        for (const std::size_t block : {1u, 3u, 4096u, 100000u}) {
            FileShape one = fileShapeFor(kind), blocks = fileShapeFor(kind);
            for (const char c : bytes) takeByte(one, static_cast<unsigned char>(c));
            const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
            for (std::size_t at = 0; at < bytes.size(); at += block) {
                // The last block is cut to what remains: with blocks of 3 it has 2 bytes.
                takeBytes(blocks, data + at, std::min(block, bytes.size() - at));
            }
            EXPECT_EQ(blocks.carriageReturns, one.carriageReturns);
            EXPECT_EQ(blocks.lineFeeds, one.lineFeeds);
            EXPECT_EQ(blocks.semicolons, one.semicolons);
            EXPECT_EQ(blocks.extraCommas, one.extraCommas);
            EXPECT_EQ(blocks.blankAtEnd, one.blankAtEnd);
            EXPECT_EQ(blocks.lineNumber, one.lineNumber);
            EXPECT_EQ(blocks.current, one.current);
        }
    }
}

TEST(FileHints, EveryFileOnceInTheOrderRead) {
    const std::vector<Text> hints = hintsFor({{"b.csv", PointSetKind::Bidimensional, {"b1", "b2"}},
                                              {"a.csv", PointSetKind::Bidimensional, {"a1"}},
                                              {"b.csv", PointSetKind::Bidimensional, {"b3"}}});
    EXPECT_EQ(hints, (std::vector<Text>{"b1", "b2", "a1"}));
}

// The first set runs to its result and the second stops at a missing file. The outcome must keep
// both: the result and hint of tre.csv, whose "2 , 2,5 , -1" has a comma too many, and an entry
// without hints for no.csv.
TEST(FileHints, TheInteractiveRunFindsThemOnItsFirstRead) {
    testing::HeadlessRun run;
    run.file("tre.csv", crlfFile({"num , -X- , -Y-", "1 , 1 , 5", "2 , 2,5 , -1", "3 , 4 , 2"}))
        .type("BI\rtre.csv\r0.1\ryyy")
        .type("TRI\rno.csv\r0.1\ry");
    EXPECT_EQ(run.run().exitStatus, 1);  // no.csv is missing
    // tre.csv for its three passes, the failed open of no.csv: once the run is over, nothing
    // is opened again for the hints.
    EXPECT_EQ(run.files.openCount(), 2);
    ASSERT_EQ(run.outcome.filesRead.size(), 2u);
    EXPECT_EQ(run.outcome.filesRead[1].name, "no.csv");
    EXPECT_EQ(run.outcome.filesRead[1].kind, PointSetKind::Tridimensional);
    EXPECT_TRUE(run.outcome.filesRead[1].hints.empty());
    const std::vector<Text> hints = hintsFor(run.outcome.filesRead);
    ASSERT_EQ(hints.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the hint and leaves the rest of its wording free.
    EXPECT_EQ(hints[0].rfind("centroide: tre.csv: ci sono righe con piu' virgole del previsto", 0), 0u) << hints[0];
    EXPECT_EQ(run.outcome.results.size(), 1u);
    EXPECT_EQ(run.outcome.results[0].fileName, "tre.csv");
}

}  // namespace
}  // namespace centroide
