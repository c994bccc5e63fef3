#include "report/spool.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "base/program_error.h"
#include "support/memory_file_system.h"

namespace centroide {
namespace {

/// Bytes that come once, a few at a time, as a pipe gives them.
class OnceSource final : public ByteSource {
public:
    explicit OnceSource(std::string bytes) : bytes_(std::move(bytes)) {}
    long read(unsigned char* buffer, std::size_t capacity) override {
        const std::size_t n = std::min({capacity, bytes_.size() - at_, std::size_t{3}});
        std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        return static_cast<long>(n);
    }

private:
    std::string bytes_;
    std::size_t at_ = 0;
};

std::string readAll(ByteSource& source) {
    std::string text;
    unsigned char block[5];
    for (long got; (got = source.read(block, sizeof block)) > 0;)
        text.append(reinterpret_cast<char*>(block), static_cast<std::size_t>(got));
    return text;
}

// Each pass reads the stream from its start: the first from the stream, the later ones from the
// kept copy, and the stream is read once.
TEST(Spool, EveryPassReadsTheStreamWhole) {
    MemoryFileSystem scratchFrom;
    const auto spool = std::make_shared<Spool>(std::make_unique<OnceSource>("n,x,y\r\n1,2,3\r\n"), scratchFrom);
    SpoolSource first(spool), second(spool);
    EXPECT_EQ(readAll(first), "n,x,y\r\n1,2,3\r\n");
    EXPECT_TRUE(spool->keptWhole());
    EXPECT_EQ(readAll(second), "n,x,y\r\n1,2,3\r\n");
    ASSERT_EQ(first.rewind(), 0);
    EXPECT_EQ(readAll(first), "n,x,y\r\n1,2,3\r\n");
}

// Beyond what is kept a later pass finds the end where the kept bytes end, and says so; the
// last pass, told that it is, reads the rest of the stream after the kept bytes.
TEST(Spool, ALongStreamIsKeptOnlyInPart) {
    MemoryFileSystem scratchFrom;
    const auto spool = std::make_shared<Spool>(std::make_unique<OnceSource>("abcdefghijkl"), scratchFrom, 4);
    SpoolSource first(spool);
    unsigned char block[6];
    ASSERT_EQ(first.read(block, sizeof block), 3);
    ASSERT_EQ(first.read(block, sizeof block), 3);
    EXPECT_FALSE(spool->keptWhole());
    SpoolSource again(spool);
    EXPECT_EQ(readAll(again), "abcd");  // then bytes read and not kept: the end
    spool->keepNoMore();
    EXPECT_EQ(readAll(first), "ghijkl");
}

// A copy that cannot be written fails the reading with the error the copy met, in the program's
// numbers: the stream itself was read well.
TEST(Spool, ACopyThatCannotBeKeptFailsTheReading) {
    const struct {
        int errnoValue;
        int errorNumber;
    } cases[] = {{ENOSPC, error::kDiskFull}, {EACCES, error::kPathAccess}, {ENOENT, error::kPathNotFound}, {EIO, error::kDeviceIo}};
    for (const auto& c : cases) {
        struct Refusing final : FileSystem {
            int errnoValue;
            explicit Refusing(int e) : errnoValue(e) {}
            OpenResult openForReading(std::string_view) override { return {}; }
            OpenResult openExactly(std::string_view) override { return {}; }
            std::unique_ptr<ScratchFile> makeScratch(int& systemError) override {
                systemError = errnoValue;
                return nullptr;
            }
        } refusing(c.errnoValue);
        Spool spool(std::make_unique<OnceSource>("abc"), refusing);
        unsigned char block[4];
        EXPECT_EQ(spool.readAt(0, block, sizeof block), -c.errorNumber) << c.errnoValue;
        EXPECT_EQ(spool.keepingFailure(), c.errnoValue);
        EXPECT_FALSE(spool.keptWhole());
    }
}

}  // namespace
}  // namespace centroide
