#include <gtest/gtest.h>
#include <malloc.h>

#include <random>

#include "support/screen_text.h"

namespace centroide {
namespace {

/// The memory file system, noting the heap in use each time a pass opens a file.
class SamplingFileSystem final : public FileSystem {
public:
    explicit SamplingFileSystem(MemoryFileSystem& files) : files_(files) {}
    OpenResult openForReading(std::string_view name) override {
        heapInUse.push_back(mallinfo2().uordblks);
        return files_.openForReading(name);
    }
    OpenResult openExactly(std::string_view path) override { return files_.openExactly(path); }
    std::vector<std::size_t> heapInUse;

private:
    MemoryFileSystem& files_;
};

std::string pointFile(int count, bool spatial, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> coordinate(-5, 5);
    std::string file = spatial ? "n,x,y,z\r\n" : "n,x,y\r\n";
    for (int i = 1; i <= count; ++i) {
        file += std::to_string(i) + "," + std::to_string(coordinate(random)) + "," + std::to_string(coordinate(random));
        if (spatial) file += "," + std::to_string(coordinate(random));
        file += "\r\n";
    }
    return file;
}

TEST(Soak, AThousandAnalysesInARow) {
    constexpr int kAnalyses = 1000;
    ScriptedFace face;
    face.keepScreens(false);
    MemoryFileSystem files;
    files.add("piano.csv", pointFile(120, false, 1));
    files.add("spazio.csv", pointFile(80, true, 2));
    files.add("Poco.csv", pointFile(3, false, 3));
    const char* const kinds[] = {"BI", "TRI", "bi"};
    const char* const names[] = {"piano.csv", "spazio.csv", "Poco.csv"};
    const char* const steps[] = {"0.1", "0.01", "0.001", ".1"};
    for (int k = 0; k < kAnalyses; ++k) {
        face.type(kinds[k % 3]).type("\r").type(names[k % 3]).type("\r").type(steps[k % 4]).type("\ryy");
        face.type(k + 1 < kAnalyses ? "y" : "n");
    }
    SamplingFileSystem sampling(files);
    FixedClock clock;
    const RunOutcome outcome = analysisDriver(face, clock, sampling);
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.stderrLines;
    EXPECT_EQ(face.keysLeft(), 0u);
    ASSERT_EQ(sampling.heapInUse.size(), 1u * kAnalyses);  // one open for the scan, the preview, the extraction
    EXPECT_EQ(files.liveSources(), 0);
#if !defined(__SANITIZE_ADDRESS__)
    // The heap at the start of the 100th analysis and at the start of the last one: the same.
    const long growth = static_cast<long>(sampling.heapInUse[kAnalyses - 1]) - static_cast<long>(sampling.heapInUse[99]);
    EXPECT_LE(growth, 4096) << "heap grew by " << growth << " bytes over 900 analyses";
#endif
}

}  // namespace
}  // namespace centroide
