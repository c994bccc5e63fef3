/*
 * Opens files in a real folder tree through PointFile and RealFileSystem, and checks which file a
 * typed name finds and which error number a failed open gives. The fixture builds the tree before
 * each test and removes it after. Names on disk are UTF-8 while typed names carry one byte per
 * accented letter, so a lookup has to convert as well as ignore case. The tree needs a file system
 * that tells upper from lower case, since two of its names differ only in that.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "base/program_error.h"
#include "console/point_file.h"
#include "support/point_file_reading.h"
#include "platform/real_file_system.h"

namespace centroide {
namespace {

using testing::errorOf;
using testing::readAll;

class RealFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process number keeps simultaneous runs out of each other's folder; the tests of one
        // run reuse the path in turn.
        root_ = std::filesystem::temp_directory_path() / ("centroide-files-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root_ / "DATI");
        write("FOOT.CSV", "upper");
        write("DATI/FOOT.CSV", "nested");
        write("Twin.csv", "first");
        write("twin.CSV", "second");
        write("caff\xC3\xA8.csv", "accent");       // caffè.csv in UTF-8
        write("\xC3\x89T\xC3\x89.csv", "summer");  // ÉTÉ.csv
        write("secret.csv", "hidden");
        ::chmod((root_ / "secret.csv").c_str(), 0);
        write("\xC3.csv", "a lone byte");  // not UTF-8: the byte C3, then ".csv"
        // The file goes in before the folder is closed: with mode 0 an ordinary user could no
        // longer create anything there.
        std::filesystem::create_directories(root_ / "CHIUSA");
        write("CHIUSA/x.csv", "closed");
        ::chmod((root_ / "CHIUSA").c_str(), 0);
    }
    // Permissions come back first, because an ordinary user's remove_all cannot list or empty a
    // folder of mode 0.
    void TearDown() override {
        ::chmod((root_ / "secret.csv").c_str(), 0600);
        ::chmod((root_ / "CHIUSA").c_str(), 0700);
        std::filesystem::remove_all(root_);
    }
    void write(const std::string& name, const std::string& bytes) { std::ofstream(root_ / name) << bytes; }
    std::string path(const std::string& name) const { return (root_ / name).string(); }
    std::string contents(const std::string& typed) {
        PointFile file(files_);
        file.openForReading(typed);
        return readAll(file);
    }
    int openError(const std::string& typed) {
        PointFile file(files_);
        return errorOf([&] { file.openForReading(typed); });
    }

    std::filesystem::path root_;
    RealFileSystem files_;
};

// "TWIN.csv" matches neither twin exactly, so byte order decides: T is 54 hex and t is 74, which
// puts "Twin.csv" first.
TEST_F(RealFiles, LetterCaseDoesNotMatter) {
    EXPECT_EQ(contents(path("foot.csv")), "upper");
    EXPECT_EQ(contents(path("dati/Foot.csv")), "nested");
    EXPECT_EQ(contents(path("twin.CSV")), "second");      // an exact match wins
    EXPECT_EQ(contents(path("TWIN.csv")), "first");       // else the first in byte order
    EXPECT_EQ(contents(path("CAFF\x8A.CSV")), "accent");  // typed è becomes UTF-8 è
    EXPECT_EQ(contents(path("caff\x8A.csv")), "accent");
    EXPECT_EQ(contents(path("\x82t\x82.CSV")), "summer");  // été.CSV finds ÉTÉ.csv
}

// Typed î is C3 AE in UTF-8, so "îcsv" is C3 AE 63 73 76 against C3 2E 63 73 76 on disk: the same
// length, but another second byte.
TEST_F(RealFiles, NamesAreComparedByWholeCharacters) {
    // The literal is in two pieces because a hex escape swallows every hex digit after it, and the
    // c of csv is one.
    EXPECT_EQ(openError(path("\x8C"
                             "csv")),
              53);                               // îcsv is not the byte C3 and ".csv"
    EXPECT_EQ(openError(path("\x8C.csv")), 53);  // nor is î.csv
}

TEST_F(RealFiles, TheErrorDoesNotDependOnTheLetterCaseTyped) {
    EXPECT_EQ(openError(path("FOOT.CSV/inside.csv")), 76);
    EXPECT_EQ(openError(path("foot.csv/inside.csv")), 76);
    EXPECT_EQ(openError(path("nowhere/foot.csv")), 76);
    EXPECT_EQ(openError(path("NOWHERE/FOOT.CSV")), 76);
    if (::geteuid() != 0) {  // root looks into any folder
        EXPECT_EQ(openError(path("CHIUSA/x.csv")), 75);
        EXPECT_EQ(openError(path("chiusa/x.csv")), 75);
    }
}

TEST_F(RealFiles, PlatformFailuresHaveTheirNumbers) {
    EXPECT_EQ(openError(path("missing.csv")), 53);
    EXPECT_EQ(openError(path("nowhere/foot.csv")), 76);
    EXPECT_EQ(openError(path("FOOT.CSV/inside.csv")), 76);
    EXPECT_EQ(openError(path("DATI")), 75);
    EXPECT_EQ(openError(path("*.csv")), 64);
    // A typed name is never a stream: a device or a FIFO is refused before any read.
    ::mkfifo(path("tubo").c_str(), 0600);
    // Nobody writes to this FIFO, and a plain blocking open for reading would wait for a writer,
    // hanging the test instead of failing it.
    EXPECT_EQ(openError(path("tubo")), 75);
    EXPECT_EQ(openError("/dev/zero"), 75);
    if (::geteuid() != 0) {
        EXPECT_EQ(openError(path("secret.csv")), 75);  // root reads anything
    }
    EXPECT_EQ(errorNumberFromErrno(EACCES), 75);
    EXPECT_EQ(errorNumberFromErrno(EMFILE), 67);
    EXPECT_EQ(errorNumberFromErrno(ENOTDIR), 76);
    EXPECT_EQ(errorNumberFromErrno(ELOOP), 57);
}

TEST_F(RealFiles, NothingIsWrittenOrCreated) {
    const auto before = std::distance(std::filesystem::directory_iterator(root_), {});
    openError(path("new.csv"));
    contents(path("foot.csv"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_), {}), before);
    EXPECT_FALSE(std::filesystem::exists(root_ / "new.csv"));
}

}  // namespace
}  // namespace centroide
