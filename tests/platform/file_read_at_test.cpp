#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/program_error.h"
#include "platform/reading_process.h"
#include "platform/real_file_system.h"

namespace centroide {
namespace {

class FileReadAt : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() / ("centroide-read-at-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root_);
        for (int i = 0; i < 40000; ++i) bytes_ += std::to_string(i) + (i % 7 == 0 ? "\r\n" : ",");
        std::ofstream(path("campo.csv"), std::ios::binary) << bytes_;
        const int fd = ::open(path("campo.csv").c_str(), O_RDONLY);
        local_ = fd >= 0 && readsWaitOnlyOnTheDevice(fd);
        if (fd >= 0) ::close(fd);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    std::string path(const std::string& name) const { return (root_ / name).string(); }

    // Up to `count` bytes from `at`, as readAt gives them.
    static std::string readAt(ByteSource& source, std::uint64_t at, std::size_t count) {
        std::string got(count, '\0');
        const long n = source.readAt(at, reinterpret_cast<unsigned char*>(got.data()), count);
        if (n < 0) return "error " + std::to_string(-n);
        got.resize(static_cast<std::size_t>(n));
        return got;
    }

    std::filesystem::path root_;
    std::string bytes_;
    bool local_ = false;
    RealFileSystem files_;
};

// Any offset, in any order, from several threads at once, wherever read() has got to; the
// passes' read() still reads the file from its start, and a rewind is still one.
TEST_F(FileReadAt, BytesAtTheirOffsetsBesideTheReadsInOrder) {
    if (!local_) GTEST_SKIP() << "the temporary folder is no local file system";
    OpenResult opened = files_.openExactly(path("campo.csv"));
    ASSERT_TRUE(opened.source);
    ByteSource& source = *opened.source;
    ASSERT_EQ(source.sizeForReadAt(), bytes_.size());
    EXPECT_FALSE(opened.stream);
    unsigned char first[10];
    ASSERT_EQ(source.read(first, sizeof first), 10);
    const std::uint64_t offsets[] = {bytes_.size() - 5, 0, 12345, 1, bytes_.size() / 2};
    for (const std::uint64_t at : offsets) EXPECT_EQ(readAt(source, at, 100), bytes_.substr(at, 100)) << at;
    EXPECT_EQ(readAt(source, bytes_.size(), 100), "");  // the end
    EXPECT_EQ(readAt(source, bytes_.size() + 1000, 100), "");
    EXPECT_EQ(readAt(source, std::uint64_t{1} << 63, 100), "");  // beyond any offset the system takes
    unsigned char next[10];
    ASSERT_EQ(source.read(next, sizeof next), 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(next), 10), bytes_.substr(10, 10));
    EXPECT_EQ(source.rewind(), 0);
    ASSERT_EQ(source.read(next, sizeof next), 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(next), 10), bytes_.substr(0, 10));

    // Eight threads, each its stretch: together the whole file.
    std::string together(bytes_.size(), '\0');
    std::vector<std::thread> threads;
    const std::size_t stretch = bytes_.size() / 8 + 1;
    for (std::size_t t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t at = t * stretch, end = std::min(bytes_.size(), at + stretch); at < end;) {
                const long got =
                    source.readAt(at, reinterpret_cast<unsigned char*>(together.data() + at), std::min<std::size_t>(end - at, 4093));
                if (got <= 0) break;
                at += static_cast<std::size_t>(got);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(together == bytes_);
}

// A file cut short as it is read ends where it is cut; one grown, where it now ends. The size
// stays the one it was opened with.
TEST_F(FileReadAt, AFileCutOrGrownEndsWhereItEndsNow) {
    if (!local_) GTEST_SKIP() << "the temporary folder is no local file system";
    OpenResult opened = files_.openExactly(path("campo.csv"));
    ASSERT_TRUE(opened.source);
    ASSERT_EQ(::truncate(path("campo.csv").c_str(), 1000), 0);
    EXPECT_EQ(readAt(*opened.source, 990, 100), bytes_.substr(990, 10));
    EXPECT_EQ(readAt(*opened.source, 5000, 100), "");
    std::ofstream(path("campo.csv"), std::ios::binary | std::ios::app) << "più";
    EXPECT_EQ(readAt(*opened.source, 999, 100), bytes_.substr(999, 1) + "più");
    EXPECT_EQ(opened.source->sizeForReadAt(), bytes_.size());
    EXPECT_TRUE(opened.source->changed());
}

// Only a regular file's bytes have offsets: a FIFO is read as the stream it is.
TEST_F(FileReadAt, AStreamHasNoOffsets) {
    ASSERT_EQ(::mkfifo(path("tubo").c_str(), 0600), 0);
    std::thread writer([&] { std::ofstream(path("tubo")) << "x,y\n1,2\n"; });
    OpenResult opened = files_.openExactly(path("tubo"));
    ASSERT_TRUE(opened.source);
    EXPECT_TRUE(opened.stream);
    EXPECT_FALSE(opened.source->sizeForReadAt());
    unsigned char buffer[4];
    EXPECT_EQ(opened.source->readAt(0, buffer, sizeof buffer), -error::kIllegalCall);
    unsigned char all[64];
    long got = 0;
    for (long n = 0; (n = opened.source->read(all + got, sizeof all - static_cast<std::size_t>(got))) != 0;) {
        if (n < 0 && n != ByteSource::kInterrupted) break;
        if (n > 0) got += n;
    }
    writer.join();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(all), static_cast<std::size_t>(got)), "x,y\n1,2\n");
}

}  // namespace
}  // namespace centroide
