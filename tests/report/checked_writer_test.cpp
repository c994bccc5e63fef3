#include "report/checked_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace centroide {
namespace {

FileReport failing(const char* name) {
    FileReport report;
    report.name = name;
    report.increment = 0.5f;
    report.message = "non si apre";
    return report;
}

std::string written(ReportFormat format, int entries) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    CheckedWriter writer(out, format, false);
    writer.begin();
    for (int k = 0; k < entries; ++k) writer.record(failing(k == 0 ? "a.csv" : "b.csv"));
    writer.end();
    EXPECT_EQ(writer.failure(), 0);
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

// The CSV header comes first, the JSON array holds every record and is closed after none or
// some; a failing entry has no text block.
TEST(CheckedWriter, EachFormatIsWholeAfterAnyNumberOfRecords) {
    EXPECT_EQ(written(ReportFormat::Json, 0), "[]\n");
    const std::string json = written(ReportFormat::Json, 2);
    EXPECT_EQ(json.substr(0, 4), "[\n  ");
    EXPECT_NE(json.find("\"file\": \"b.csv\""), std::string::npos) << json;
    EXPECT_EQ(json.substr(json.size() - 4), "}\n]\n");
    EXPECT_EQ(written(ReportFormat::Csv, 0), csvHeader());
    EXPECT_EQ(written(ReportFormat::Csv, 1), csvHeader() + csvRow(failing("a.csv")));
    EXPECT_EQ(written(ReportFormat::Text, 2), "");
}

// A full device is the first failure, kept, and said in words.
TEST(CheckedWriter, TheFirstFailedWriteIsKept) {
    std::FILE* full = std::fopen("/dev/full", "w");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    CheckedWriter writer(full, ReportFormat::Csv, false);
    writer.begin();
    EXPECT_EQ(writer.failure(), ENOSPC);
    writer.record(failing("a.csv"));
    writer.end();
    EXPECT_EQ(writer.failure(), ENOSPC);
    std::fclose(full);
    EXPECT_EQ(writeFailure(writer.failure()), "dispositivo pieno");
}

}  // namespace
}  // namespace centroide
