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
#include "platform/reading_thread.h"

namespace centroide {
namespace {

// Reads until something other than kInterrupted comes back.
long readThrough(ByteSource& source, unsigned char* buffer, std::size_t capacity) {
    long got;
    do got = source.read(buffer, capacity);
    while (got == ByteSource::kInterrupted);
    return got;
}

TEST(ReadingThread, AReadThatWaitsLetsTheCallerLookAtTheBreak) {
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

TEST(ReadingThread, AFileComesWholeAndInOrderThroughASmallBuffer) {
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

// A file of memory's file system is read where it is asked for: a thread for it would cost more
// than its read (a report of many small files would start three a file). A pipe, whose read may
// wait for ever, gets its thread.
TEST(ReadingThread, OnlyAReadThatMayWaitGetsAThread) {
    char path[] = "/dev/shm/centroide-reading-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) GTEST_SKIP() << "no /dev/shm";
    ::unlink(path);
    struct statfs where{};
    if (::fstatfs(fd, &where) != 0 || where.f_type != TMPFS_MAGIC) {
        ::close(fd);
        GTEST_SKIP() << "/dev/shm is no tmpfs";
    }
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    const std::ptrdiff_t before = threadsOfProcess();
    const auto file = makeDescriptorSource(fd);
    EXPECT_EQ(threadsOfProcess(), before);
    unsigned char buffer[16];
    EXPECT_EQ(file->read(buffer, sizeof buffer), 3);

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const auto pipe = makeDescriptorSource(ends[0]);
    EXPECT_EQ(threadsOfProcess(), before + 1);
    ::close(ends[1]);
    EXPECT_EQ(readThrough(*pipe, buffer, sizeof buffer), 0);
}

TEST(ReadingThread, AFailedReadIsItsErrorNumber) {
    const int fd = ::open("/tmp", O_RDONLY | O_DIRECTORY);  // read() on a folder fails with EISDIR
    ASSERT_GE(fd, 0);
    const auto source = makeDescriptorSource(fd);
    unsigned char buffer[16];
    EXPECT_EQ(readThrough(*source, buffer, sizeof buffer), -error::kPathAccess);
}

}  // namespace
}  // namespace centroide
