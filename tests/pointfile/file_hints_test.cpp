#include <gtest/gtest.h>

#include "pointfile/file_hints.h"
#include "support/memory_file_system.h"
#include "support/screen_text.h"

namespace centroide {
namespace {

using testing::crlfFile;

TEST(FileHints, EachHintForItsFileAndNoOther) {
    MemoryFileSystem files;
    const struct {
        const char* name;
        std::string bytes;
        PointSetKind kind;
        const char* hint;  // a word of the one hint expected, or nothing
    } cases[] = {
        {"buono.csv", crlfFile({"n,x,y", "1,1,5", "2,2,-1", "3,4,2"}), PointSetKind::Bidimensional, nullptr},
        {"spazio.csv", crlfFile({"n,x,y,z", "1,1,5,0", "2,2,-1,1", "3,4,2,2"}), PointSetKind::Tridimensional, nullptr},
        {"unix.csv", "n,x,y\n1,1,5\n2,2,-1\n3,4,2\n", PointSetKind::Bidimensional, "unix2dos"},
        {"senza_fine.csv", "n,x,y\r\n1,1,5\r\n2,2,-1\r\n3,4,2", PointSetKind::Bidimensional, "non e' stata presa"},
        {"italiano.csv", crlfFile({"n;x;y", "1;1;5", "2;2;-1", "3;4;2"}), PointSetKind::Bidimensional, "punti e virgola"},
        {"decimali.csv", crlfFile({"n,x,y", "1,1,5", "2,2,5,1", "3,4,2"}), PointSetKind::Bidimensional, "virgole decimali"},
        {"vuota.csv", crlfFile({"n,x,y", "1,1,5", "2,2,-1", "3,4,2", ""}), PointSetKind::Bidimensional, "riga vuota"},
    };
    for (const auto& c : cases) files.add(c.name, c.bytes);
    for (const auto& c : cases) {
        const std::vector<Text> hints = fileHints(files, c.name, c.kind);
        if (c.hint == nullptr) {
            EXPECT_TRUE(hints.empty()) << c.name << ": " << (hints.empty() ? "" : hints.front());
            continue;
        }
        ASSERT_EQ(hints.size(), 1u) << c.name;
        EXPECT_NE(hints.front().find(c.hint), Text::npos) << hints.front();
        EXPECT_EQ(hints.front().rfind(std::string("centroide: ") + c.name + ": ", 0), 0u) << hints.front();
    }
    EXPECT_TRUE(fileHints(files, "mancante.csv", PointSetKind::Bidimensional).empty());
}

TEST(FileHints, EveryFileOnceInTheOrderRead) {
    MemoryFileSystem files;
    files.add("a.csv", "n,x,y\n1,1,5\n");
    files.add("b.csv", crlfFile({"n;x;y", "1;1;5"}));
    const std::vector<Text> hints = hintsFor(files, {{"b.csv", PointSetKind::Bidimensional},
                                                     {"a.csv", PointSetKind::Bidimensional},
                                                     {"b.csv", PointSetKind::Bidimensional}});
    ASSERT_EQ(hints.size(), 2u);
    EXPECT_EQ(hints[0].rfind("centroide: b.csv: ", 0), 0u);
    EXPECT_EQ(hints[1].rfind("centroide: a.csv: ", 0), 0u);
}

TEST(FileHints, TheInteractiveRunListsTheFilesItRead) {
    testing::HeadlessRun run;
    run.file("tre.csv", crlfFile({"num , -X- , -Y-", "1 , 1 , 5", "2 , 2 , -1", "3 , 4 , 2"}))
        .type("BI\rtre.csv\r0.1\ryyy")
        .type("TRI\rno.csv\r0.1\ry");
    EXPECT_EQ(run.run().exitStatus, 1);  // no.csv is missing
    ASSERT_EQ(run.outcome.filesRead.size(), 2u);
    EXPECT_EQ(run.outcome.filesRead[1].name, "no.csv");
    EXPECT_EQ(run.outcome.filesRead[1].kind, PointSetKind::Tridimensional);
    EXPECT_EQ(run.outcome.results.size(), 1u);
    EXPECT_EQ(run.outcome.results[0].fileName, "tre.csv");
}

}  // namespace
}  // namespace centroide
