#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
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

TEST(ReadingThread, AFailedReadIsItsErrorNumber) {
    const int fd = ::open("/tmp", O_RDONLY | O_DIRECTORY);  // read() on a folder fails with EISDIR
    ASSERT_GE(fd, 0);
    const auto source = makeDescriptorSource(fd);
    unsigned char buffer[16];
    EXPECT_EQ(readThrough(*source, buffer, sizeof buffer), -error::kPathAccess);
}

}  // namespace
}  // namespace centroide
