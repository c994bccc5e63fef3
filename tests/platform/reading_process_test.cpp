#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>

#include "base/program_error.h"
#include "platform/reading_process.h"

namespace centroide {
namespace {

// Reads until something other than kInterrupted comes back.
long readThrough(ByteSource& source, unsigned char* buffer, std::size_t capacity) {
    long got;
    do got = source.read(buffer, capacity);
    while (got == ByteSource::kInterrupted);
    return got;
}

TEST(ReadingProcess, AReadThatWaitsLetsTheCallerLookAtTheBreak) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const auto source = makeDescriptorSource(ends[0]);
    unsigned char buffer[128];
    EXPECT_EQ(source->read(buffer, sizeof buffer), ByteSource::kInterrupted);  // nothing written yet
    ASSERT_EQ(::write(ends[1], "abc", 3), 3);
    ASSERT_EQ(readThrough(*source, buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "abc");
    ::close(ends[1]);
    EXPECT_EQ(readThrough(*source, buffer, sizeof buffer), 0);
    EXPECT_EQ(readThrough(*source, buffer, sizeof buffer), 0);  // and at the end it stays
}

TEST(ReadingProcess, AFileComesWholeAndInOrderThroughASmallBuffer) {
    std::string bytes;
    for (int i = 0; i < 300'000; ++i) bytes.push_back(static_cast<char>(i * 7 % 251));
    char path[] = "/tmp/centroide-reading-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    const auto source = makeDescriptorSource(::open(path, O_RDONLY));
    std::string got;
    unsigned char buffer[128];
    for (long count; (count = readThrough(*source, buffer, sizeof buffer)) > 0;) {
        ASSERT_LE(count, 128);
        got.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(count));
    }
    ::unlink(path);
    EXPECT_EQ(got, bytes);
}

std::ptrdiff_t threadsOfProcess() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
}

// No read is left to a thread, which the end of the process would wait for: a file of memory's
// file system is read where it is asked for, a pipe is waited on with the display interval.
TEST(ReadingProcess, NoReadGetsAThread) {
    char path[] = "/dev/shm/centroide-reading-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) GTEST_SKIP() << "no /dev/shm";
    ::unlink(path);
    struct statfs where {};
    if (::fstatfs(fd, &where) != 0 || where.f_type != TMPFS_MAGIC) {
        ::close(fd);
        GTEST_SKIP() << "/dev/shm is no tmpfs";
    }
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    const std::ptrdiff_t before = threadsOfProcess();
    const auto file = makeDescriptorSource(fd);
    unsigned char buffer[16];
    EXPECT_EQ(file->read(buffer, sizeof buffer), 3);

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const auto pipe = makeDescriptorSource(ends[0]);
    EXPECT_EQ(pipe->read(buffer, sizeof buffer), ByteSource::kInterrupted);
    EXPECT_EQ(threadsOfProcess(), before);
    ::close(ends[1]);
    EXPECT_EQ(readThrough(*pipe, buffer, sizeof buffer), 0);
}

// Each pass reads the same open file from its start: one renamed over it is not looked at, one
// written over in place is error 54 (in the pass that goes back, or after the last read).
TEST(ReadingProcess, PassesOverOneVersionOfTheFile) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    const std::string path = (folder / ("centroide-passes-" + std::to_string(::getpid()))).string();
    const auto writeFile = [](const std::string& where, const std::string& bytes) {
        const int fd = ::open(where.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    };
    const auto readWhole = [](ByteSource& source) {
        std::string got;
        unsigned char buffer[7];
        for (long count; (count = readThrough(source, buffer, sizeof buffer)) > 0;)
            got.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(count));
        return got;
    };
    writeFile(path, "first version");
    const auto source = makeDescriptorSource(::open(path.c_str(), O_RDONLY));
    EXPECT_EQ(readWhole(*source), "first version");
    writeFile(path + ".new", "second version, longer");
    ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
    EXPECT_FALSE(source->changed());
    ASSERT_EQ(source->rewind(), 0);
    EXPECT_EQ(readWhole(*source), "first version");

    const auto rewritten = makeDescriptorSource(::open(path.c_str(), O_RDONLY));
    EXPECT_EQ(readWhole(*rewritten), "second version, longer");
    writeFile(path, "third");
    EXPECT_TRUE(rewritten->changed());
    EXPECT_EQ(rewritten->rewind(), error::kFileChanged);
    ::unlink(path.c_str());
}

TEST(ReadingProcess, AFailedReadIsItsErrorNumber) {
    const int fd = ::open("/tmp", O_RDONLY | O_DIRECTORY);  // read() on a folder fails with EISDIR
    ASSERT_GE(fd, 0);
    const auto source = makeDescriptorSource(fd);
    unsigned char buffer[16];
    EXPECT_EQ(readThrough(*source, buffer, sizeof buffer), -error::kPathAccess);
}

}  // namespace
}  // namespace centroide
