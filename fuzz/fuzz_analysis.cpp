// A whole headless analysis: an arbitrary point file and arbitrary keys among the answers.
// Input: one byte of choices, one byte of key count, the keys, then the file's bytes.
#include <cstdlib>
#include <string>

#include "analysis/driver.h"
#include "support/headless.h"
#include "support/memory_file_system.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace centroide;
    if (size < 2) return 0;
    const unsigned choices = data[0];
    const std::size_t keyCount = std::min<std::size_t>(data[1], size - 2);
    const std::string keys(reinterpret_cast<const char*>(data + 2), keyCount);
    const std::string file(reinterpret_cast<const char*>(data + 2 + keyCount), size - 2 - keyCount);

    static const char* const kSteps[] = {"0.1", "0.01", "0.001", ".1"};
    ScriptedFace face;
    face.keepScreens(false);
    face.type(choices & 1 ? "TRI\r" : "BI\r").type("f.csv\r").type(kSteps[(choices >> 1) & 3]).type("\r");
    if (choices & 8) face.type(keys);  // among the answers
    face.type("yy");
    if (!(choices & 8)) face.type(keys);  // at the closing prompt and after
    face.type("n");
    face.breakAfterProgress(30);  // a user who gives up on a long search after a second or so
    FixedClock clock;
    MemoryFileSystem files;
    files.add("f.csv", file);

    const RunOutcome outcome = analysisDriver(face, clock, files);
    if (files.liveSources() != 0) std::abort();  // every file is closed at the end
    if (outcome.exitStatus != 0 && outcome.exitStatus != 1 && outcome.exitStatus != 130) std::abort();
    if (outcome.exitStatus == 1) {
        const auto at = outcome.stderrLines.find("error number ");
        if (at != std::string::npos) {
            const int number = std::atoi(outcome.stderrLines.c_str() + at + 13);
            // What a file or a typed name can cause; anything else is a fault of the program.
            if (number != 6 && number != 9 && number != 15 && number != 53 && number != 62 && number != 64) std::abort();
        } else if (outcome.stderrLines.rfind("errore: il file risulta di sole", 0) != 0) {
            std::abort();
        }
    }
    return 0;
}
