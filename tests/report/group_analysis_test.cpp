#include "report/group_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/program_error.h"
#include "compute/optimum_pass.h"
#include "fielddata/csv_reader.h"
#include "report/checked_writer.h"
#include "report/report.h"
#include "report/report_output.h"
#include "report/report_run.h"
#include "support/memory_file_system.h"

namespace centroide {
namespace {

using testing::caughtReport;
using testing::ReportRun;

// std::thread, as many processors as asked, and a count of the threads it started and of
// those not yet joined.
class CountedThreads final : public ThreadStarter {
public:
    explicit CountedThreads(int processors) : processors_(processors) {}
    ~CountedThreads() override { joinAll(); }
    bool start(std::function<void()> work) override {
        threads_.emplace_back(std::move(work));
        ++started_;
        return true;
    }
    void joinAll() override {
        for (auto& thread : threads_) thread.join();
        threads_.clear();
    }
    int processors() const override { return processors_; }
    int started() const { return started_; }
    std::size_t unjoined() const { return threads_.size(); }

private:
    int processors_;
    int started_ = 0;
    std::vector<std::thread> threads_;
};

struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    InputOptions input;
    // The entries written (CSV rows) and the status.
    std::size_t entries;
    int status;
    // What the standard error says, in this order.
    std::vector<std::string> said = {};
    // A break comes at this call of the break status (0: none).
    int breakAt = 0;
};

ReportRun reportOn(const Case& c, ReportFormat format, ThreadStarter& threads) {
    MemoryFileSystem files;
    ReportOptions options;
    for (const auto& [name, bytes] : c.files) {
        files.add(name, bytes);
        options.files.push_back(name);
    }
    options.format = format;
    return caughtReport("", [&](ReportStreams streams) {
        auto calls = std::make_shared<int>(0);
        if (c.breakAt > 0) streams.breakStatus = [calls, at = c.breakAt] { return ++*calls >= at ? 130 : 0; };
        FixedClock clock;
        return runReport(options, c.input, files, clock, &threads, streams);
    });
}

// `count` groups named g0, g1, ... of sizes drawn by `size`, their rows shuffled, so that a
// group's points lie all over the file; weights from 1 to 9, or zero for every point of the
// groups in `zero`; a Z column in three dimensions.
std::string groupedRows(std::size_t count, const std::function<std::size_t(std::size_t)>& size, unsigned seed, int dimensions = 2,
                        const std::vector<std::size_t>& zero = {}, const char* header = "x,y") {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> digits(0, 999999), weight(1, 9);
    std::vector<std::string> rows;
    for (std::size_t g = 0; g < count; ++g) {
        const bool zeroWeights = std::find(zero.begin(), zero.end(), g) != zero.end();
        for (std::size_t i = size(g); i > 0; --i) {
            char line[128];
            std::snprintf(line, sizeof line, "%d.%06d,%d.%06d%s,%d,g%zu\n", digits(random) % 90, digits(random), digits(random) % 45,
                          digits(random), dimensions == 3 ? (",-" + std::to_string(digits(random) % 300)).c_str() : "",
                          zeroWeights ? 0 : weight(random), g);
            rows.push_back(line);
        }
    }
    // The first row of each group stays before the others' first rows: the groups' order is theirs.
    std::vector<std::string> firsts, rest;
    std::vector<bool> seen(count);
    for (const std::string& row : rows) {
        const std::size_t g = std::stoul(row.substr(row.rfind(",g") + 2));
        (seen[g] ? rest : firsts).push_back(row);
        seen[g] = true;
    }
    std::shuffle(rest.begin(), rest.end(), random);
    std::string text = std::string(header) + (dimensions == 3 ? ",z" : "") + ",w,g\n";
    std::size_t r = 0;
    for (const std::string& row : firsts) {
        text += row;
        for (int k = 0; k < 3 && r < rest.size(); ++k) text += rest[r++];
    }
    while (r < rest.size()) text += rest[r++];
    return text;
}

InputOptions grouped(int dimensions = 2) {
    InputOptions input;
    input.input = ReportInput::Csv;
    input.field.dimensions = dimensions;
    input.field.weight = "w";
    input.field.group = "g";
    return input;
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The groups one a thread give the entries of one thread, byte for byte in every format, with
// the same failures, notes and status, and the same break; the threads were there, and all are
// joined at the end.
TEST(GroupAnalysis, ManyThreadsWriteWhatOneWrites) {
    InputOptions earth = grouped();
    earth.field.x = "lon";
    earth.field.y = "lat";
    earth.field.distances = Distances::Auto;
    // A group of coordinates whose centroid is beyond the largest double: error 6.
    std::string overflowing = groupedRows(160, [](std::size_t g) { return g % 7 + 1; }, 5, 2, {41});
    overflowing += "1.7e308,0,3,g77\n-1.7e308,1,3,g77\n";
    constexpr std::size_t big = kPassPiece + 9;
    const std::vector<Case> cases = {
        {"one point a group",
         {{"uno.csv", groupedRows(
                          300, [](std::size_t) { return 1; }, 1)}},
         grouped(),
         300,
         0},
        {"mixed sizes, one beyond a pass piece",
         {{"misti.csv", groupedRows(
                            90, [](std::size_t g) { return g == 50       ? big
                                                           : g % 11 == 3 ? 1500
                                                                         : g % 5 + 1; }, 2)}},
         grouped(),
         90,
         0},
        {"three dimensions",
         {{"spazio.csv", groupedRows(
                             120, [](std::size_t g) { return g % 9 + 1; }, 3, 3)}},
         grouped(3),
         120,
         0},
        {"on the Earth",
         {{"terra.csv", groupedRows(
                            140, [](std::size_t g) { return g % 6 + 1; }, 4, 2, {}, "lon,lat")}},
         earth,
         140,
         0},
        {"failing groups among them",
         {{"guasti.csv", overflowing}},
         grouped(),
         160,
         1,
         {"centroide: guasti.csv (gruppo g41): tutti i pesi del gruppo sono zero\n",
          "centroide: guasti.csv (gruppo g77): error number 6: risultato fuori dall'intervallo della doppia precisione\n"}},
        // The first file's groups only: nothing of a file under way is written. The first is
        // analysed one group at a time on either count of threads, and hears the break as often;
        // the second hears it at least once a group, more often on one thread (the engine's
        // passes hear it too).
        {"a break in the second file",
         {{"primo.csv", groupedRows(
                            3, [](std::size_t g) { return g + 1; }, 6)},
          {"secondo.csv", groupedRows(
                              400, [](std::size_t g) { return g % 3 + 1; }, 7)}},
         grouped(),
         3,
         130,
         {},
         250},
    };
    for (const Case& c : cases) {
        for (const ReportFormat format : {ReportFormat::Text, ReportFormat::Csv, ReportFormat::Json}) {
            SCOPED_TRACE(std::string(c.what) + " format " + std::to_string(static_cast<int>(format)));
            CountedThreads one(1), many(7);
            const ReportRun alone = reportOn(c, format, one);
            const ReportRun together = reportOn(c, format, many);
            EXPECT_EQ(one.started(), 0);
            EXPECT_GT(many.started(), 0);
            EXPECT_EQ(many.unjoined(), 0u);
            EXPECT_EQ(together.status, alone.status);
            EXPECT_EQ(together.err, alone.err);
            EXPECT_TRUE(together.out == alone.out) << "the outputs differ";
            if (format != ReportFormat::Csv) continue;
            EXPECT_EQ(alone.status, c.status) << alone.err;
            EXPECT_EQ(countOf(alone.out, "\n"), c.entries + 1);
            std::size_t at = 0;
            for (const std::string& line : c.said) {
                at = alone.err.find(line, at);
                EXPECT_NE(at, std::string::npos) << line << "\n" << alone.err;
            }
        }
    }
}

// Every entry as the report's JSON writes it.
std::string entriesText(const FieldEntries& entries) {
    std::string text;
    for (const FileReport& entry : entries) text += jsonObject(entry) + "\n";
    return text;
}

// A window of a few groups, filled many times over by threads that outrun the filing: every
// group is filed once, in its place, with the bits of one thread.
TEST(GroupAnalysis, ASmallWindowFilesEveryGroupOnceInOrder) {
    const std::string text = groupedRows(700, [](std::size_t g) { return g % 4 + 1; }, 9, 2, {300});
    for (const std::size_t window : {1, 2, 5, 33}) {
        SCOPED_TRACE(window);
        std::string written[2];
        for (const int threads : {1, 6}) {
            FieldOptions options;
            options.weight = "w";
            options.group = "g";
            std::istringstream in(text);
            FieldReading reading = readCsv(in, options);
            ASSERT_FALSE(reading.failure);
            ASSERT_EQ(reading.points.size(), 700u);
            FileReport shared;
            shared.grouped = true;
            FieldEntries entries(shared);
            GroupRun run;
            run.engine.threads = threads;
            run.windowGroups = window;
            const GroupsAnalysed analysed = analyseGroups(reading.points, entries, run);
            EXPECT_TRUE(analysed.failed);  // the group of zero weights
            ASSERT_EQ(entries.size(), 700u);
            written[threads == 1 ? 0 : 1] = entriesText(entries);
        }
        EXPECT_EQ(countOf(written[0], "\"group\": \"g699\""), 1u);
        EXPECT_EQ(countOf(written[0], "tutti i pesi del gruppo sono zero"), 1u);
        EXPECT_TRUE(written[0] == written[1]) << "the entries differ";
    }
}

// Thousands of groups, so that their entries fill several batches and go to the scratch file,
// some failing (the first, the last, the two about a batch's end): their texts, made ahead on
// one thread or on seven, are written in order as each record alone writes it, in every form.
TEST(GroupAnalysis, TextsMadeAheadOnAnyThreadsAreEachRecordsOwn) {
    constexpr std::size_t count = 4500;
    const std::string text = groupedRows(count, [](std::size_t g) { return g % 3 + 1; }, 11, 2, {0, 2047, 2048, count - 1});
    const RecordForm forms[] = {
        {ReportFormat::Text, false}, {ReportFormat::Csv, false}, {ReportFormat::Csv, true}, {ReportFormat::Json, false}};
    for (const int processors : {1, 7}) {
        FieldOptions options;
        options.weight = "w";
        options.group = "g";
        std::istringstream in(text);
        FieldReading reading = readCsv(in, options);
        ASSERT_FALSE(reading.failure);
        FileReport shared;
        shared.name = "campo;\"molti\".csv";  // quoted in CSV, escaped in JSON
        shared.grouped = true;
        MemoryFileSystem scratchFrom;
        FieldEntries entries(shared, &scratchFrom);
        CountedThreads threads(processors);
        GroupRun run;
        run.engine.threadStarter = &threads;
        const GroupsAnalysed analysed = analyseGroups(reading.points, entries, run);
        EXPECT_TRUE(analysed.failed);
        ASSERT_EQ(entries.size(), count);
        // Copies of the entries make their own texts, one record at a time.
        const std::vector<FileReport> copies(entries.begin(), entries.end());
        EXPECT_EQ(std::count_if(copies.begin(), copies.end(), [](const FileReport& e) { return !e.result; }), 4);
        for (const RecordForm form : forms) {
            SCOPED_TRACE(std::to_string(processors) + " threads, form " + std::to_string(static_cast<int>(form.format)) +
                         (form.semicolon ? ";" : ""));
            std::string expected = form.format == ReportFormat::Csv    ? csvHeader(form.semicolon)
                                   : form.format == ReportFormat::Json ? "["
                                                                       : "";
            for (std::size_t k = 0; k < copies.size(); ++k) {
                if (form.format == ReportFormat::Text && copies[k].result) expected += textReport(copies[k]) + "\n";
                if (form.format == ReportFormat::Csv) expected += csvRow(copies[k], form.semicolon);
                if (form.format == ReportFormat::Json) expected += jsonElement(copies[k], k == 0);
            }
            if (form.format == ReportFormat::Json) expected += jsonEnd(false);
            char* written = nullptr;
            std::size_t size = 0;
            std::FILE* out = open_memstream(&written, &size);
            CheckedWriter writer(out, form.format, form.semicolon);
            writer.begin();
            for (const FileReport& entry : entries) writer.record(entry);
            writer.end();
            EXPECT_EQ(writer.failure(), 0);
            std::fclose(out);
            const std::string all(written, size);
            std::free(written);
            EXPECT_TRUE(all == expected) << "the outputs differ from byte "
                                         << std::mismatch(all.begin(), all.end(), expected.begin(), expected.end()).first - all.begin();
        }
        EXPECT_EQ(threads.started() > 0, processors > 1);
        EXPECT_EQ(threads.unjoined(), 0u);
    }
}

// Output that fails midway, after some thousands of rows made ahead: what went out is the start
// of the whole output, the failure is said once as before (a closed pipe ends quietly), and
// nothing of the file's groups is said after it.
TEST(GroupAnalysis, AWriteThatFailsMidwayIsSaidAsEver) {
    const Case many{
        "many groups", {{"molti.csv", groupedRows(3000, [](std::size_t g) { return g % 2 + 1; }, 12, 2, {2500})}}, grouped(), 3000, 1};
    struct Sink {
        std::string taken;
        std::size_t room;
        int failure;
    };
    // A device that takes whole writes until one finds no room, and none after it, as a full
    // disk or a closed pipe (a write taken in part fails without an errno on stdio's cookies).
    const auto take = [](void* cookie, const char* bytes, std::size_t size) -> ssize_t {
        Sink& sink = *static_cast<Sink*>(cookie);
        if (sink.taken.size() + size > sink.room) {
            sink.room = 0;
            errno = sink.failure;
            return -1;
        }
        sink.taken.append(bytes, size);
        return static_cast<ssize_t>(size);
    };
    struct FailingCase {
        int failure, status;
        std::string said;
    };
    for (const FailingCase& c :
         {FailingCase{ENOSPC, 1, "centroide: impossibile scrivere i risultati: dispositivo pieno\n"}, FailingCase{EPIPE, 128 + 13, ""}}) {
        for (const ReportFormat format : {ReportFormat::Csv, ReportFormat::Json}) {
            SCOPED_TRACE(std::to_string(c.failure) + " format " + std::to_string(static_cast<int>(format)));
            CountedThreads whole(7), cut(7);
            const ReportRun full = reportOn(many, format, whole);
            ASSERT_EQ(full.status, 1);
            ASSERT_GT(full.out.size(), 200'000u);
            Sink sink{{}, full.out.size() / 2, c.failure};
            std::FILE* out = fopencookie(&sink, "w", cookie_io_functions_t{nullptr, take, nullptr, nullptr});
            ReportRun failed;
            MemoryFileSystem files;
            files.add("molti.csv", many.files[0].second);
            ReportOptions options;
            options.files = {"molti.csv"};
            options.format = format;
            failed = caughtReport("", [&](ReportStreams streams) {
                streams.out = out;
                FixedClock clock;
                return runReport(options, many.input, files, clock, &cut, streams);
            });
            std::fclose(out);
            EXPECT_EQ(failed.status, c.status);
            EXPECT_EQ(failed.err, c.said);
            EXPECT_GT(sink.taken.size(), 0u);
            EXPECT_TRUE(full.out.compare(0, sink.taken.size(), sink.taken) == 0) << "what went out is not the output's start";
            EXPECT_EQ(cut.unjoined(), 0u);
        }
    }
}

}  // namespace
}  // namespace centroide
