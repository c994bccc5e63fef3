/*
 * Reads files held in memory through a PointFile and checks the bytes it gives, where it sees the
 * end, and the error number each misuse raises. A file ends at its last byte or at the first 0x1A,
 * whichever comes first, and reading on from there raises 62. One PointFile holds one open file at
 * a time, so a test closes it before opening the next name. Capped and interrupted reads must not
 * change the bytes that come out.
 */
#include <gtest/gtest.h>

#include "console/point_file.h"
#include "support/point_file_reading.h"
#include "support/memory_file_system.h"
#include "base/program_error.h"

namespace centroide {
namespace {

using testing::errorOf;
using testing::readAll;

TEST(PointFile, EndTestLooksAheadAndStopsAtTheMark) {
    MemoryFileSystem files;
    files.add("empty", "");
    files.add("ab", "AB");
    // The literal is split because \x1AB would be read as a single escape. The B after the mark
    // must never be returned.
    files.add("mark",
              "A\x1A"
              "B");
    PointFile file(files);

    file.openForReading("empty");
    // True before any read, so atEnd has to look at the next byte itself and cannot rely on a
    // failed readChar.
    EXPECT_TRUE(file.atEnd());
    EXPECT_EQ(errorOf([&] { file.readChar(); }), 62);
    file.closePointFile();

    file.openForReading("ab");
    EXPECT_EQ(file.readChar(), 'A');
    EXPECT_FALSE(file.atEnd());
    EXPECT_EQ(file.readChar(), 'B');
    EXPECT_TRUE(file.atEnd());
    EXPECT_EQ(errorOf([&] { file.readChar(); }), 62);
    file.closeAllFiles();

    file.openForReading("mark");
    EXPECT_EQ(file.readChar(), 'A');
    EXPECT_TRUE(file.atEnd());
    EXPECT_EQ(errorOf([&] { file.readChar(); }), 62);
}

TEST(PointFile, TheRestIsReadInBlocksToTheMark) {
    const struct {
        std::string bytes;
        std::size_t taken;  // readChar calls before the rest
        std::string rest;
    } cases[] = {
        {std::string(300, 'a') + "bc", 5, std::string(295, 'a') + "bc"},
        {std::string(200, 'a') + "\x1A"
                                 "zz",
         130, std::string(70, 'a')},
        {"ab", 2, ""},
        {std::string(70000, 'q') + "\x1A", 0, std::string(70000, 'q')},
    };
    for (const std::size_t limit : {0u, 7u}) {
        for (const auto& c : cases) {
            MemoryFileSystem files;
            files.limitReads(limit);
            files.interruptReads(1);
            files.add("f", c.bytes);
            int heard = 0;
            PointFile file(files, [&heard] { ++heard; });
            file.openForReading("f");
            // readRest has to go on from where readChar stopped: in the second case 130 of 200
            // characters are taken, so 70 remain before the mark.
            for (std::size_t k = 0; k < c.taken; ++k) file.readChar();
            std::string rest;
            // The bytes may arrive in several calls, so each one is appended.
            file.readRest(
                [&rest](const unsigned char* bytes, std::size_t count) { rest.append(reinterpret_cast<const char*>(bytes), count); });
            EXPECT_EQ(rest, c.rest) << c.bytes.size() << " " << limit;
            EXPECT_TRUE(file.atEnd());
            EXPECT_GT(heard, 0);  // an interrupted read heeds the break and is tried again
        }
    }
}

TEST(PointFile, BlockEdgesEndRightAfterTheLastByte) {
    for (const std::size_t size : {127u, 128u, 129u, 256u}) {
        for (const std::size_t limit : {0u, 7u}) {  // whole blocks, and short reads
            MemoryFileSystem files;
            files.limitReads(limit);
            std::string bytes(size, 'x');
            // The letters do not repeat in step with 128 bytes: byte 0 is 'a' but byte 128 is 'y',
            // since 128 % 26 is 24. A block given twice or left out therefore shows up in the
            // comparison.
            for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
            files.add("f", bytes);
            PointFile file(files);
            file.openForReading("f");
            EXPECT_EQ(readAll(file), bytes) << size;
        }
    }
}

TEST(PointFile, OpenAndCloseRules) {
    MemoryFileSystem files;
    files.add("f", "xy");
    files.failOpen("locked", 70);
    PointFile file(files);
    EXPECT_EQ(errorOf([&] { file.atEnd(); }), 52);
    EXPECT_EQ(errorOf([&] { file.readChar(); }), 52);
    file.closePointFile();
    file.closeAllFiles();  // nothing open: no effect
    file.openForReading("f");
    file.readChar();
    EXPECT_EQ(errorOf([&] { file.openForReading("f"); }), 55);
    EXPECT_TRUE(file.isOpen());  // the open file stays open after 55
    file.closePointFile();
    file.openForReading("f");
    EXPECT_EQ(file.readChar(), 'x');  // reopened from the first byte
    file.closePointFile();
    EXPECT_EQ(errorOf([&] { file.openForReading("missing"); }), 53);
    // A failed open leaves nothing open, otherwise the next attempt would raise 55 and not its own
    // error.
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(errorOf([&] { file.openForReading("locked"); }), 70);
    // None of these three names exists in the file system, yet the answer is 64 and not 53: a
    // malformed name is reported ahead of a missing file.
    EXPECT_EQ(errorOf([&] { file.openForReading(""); }), 64);
    EXPECT_EQ(errorOf([&] { file.openForReading("*.csv"); }), 64);
    EXPECT_EQ(errorOf([&] { file.openForReading("a?.csv"); }), 64);
}

}  // namespace
}  // namespace centroide
