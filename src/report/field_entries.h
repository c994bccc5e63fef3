#pragma once
// The entries of a field file, one a group (or the file's one failure), kept from the analysis
// of its groups until the file is written: a break leaves nothing of a file under way, so no
// entry is written before the last group is done; and a million groups must not hold a million
// results in memory. The first entries stay in memory, the rest wait serialised in a scratch
// file of the file system, and they come back as records, in their order, as often as they are
// read: some thousands at a time, whose texts the writer then has made for all of them at once
// on the run's threads (EntriesAhead), a hundred thousand rows being no work for one thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/thread_starter.h"
#include "compute/engine.h"
#include "console/file_system.h"
#include "report/report_output.h"

namespace centroide {

class PassPool;

/// Entries read back from FieldEntries, a few thousand at a time, and their texts in the form
/// the writer asks for, made for all of them at once on the threads FieldEntries was given:
/// the writer of the report takes each entry's text from here (see FileReport::ahead), in
/// order, and the rows of a hundred thousand groups are not made one by one on one thread.
struct EntriesAhead {
    EntriesAhead();
    ~EntriesAhead();
    EntriesAhead(const EntriesAhead&) = delete;
    EntriesAhead& operator=(const EntriesAhead&) = delete;

    /// The text of the entry in `slot` as appendRecord makes it; none where it could not be
    /// made ahead (memory ran out on a thread), and the writer makes it.
    std::optional<std::string_view> text(std::size_t slot, RecordForm form);
    /// The entry in `slot` is the last of its file's: what is written so far goes out.
    bool lastOfAll(std::size_t slot) const { return first + slot + 1 == total; }
    /// Other entries are in hand: the texts made are theirs no more.
    void forget() { madeFor_.reset(); }
    /// The entries in hand read by `readEntry(slot)`: on the threads, with their texts, when
    /// the writer asked for the texts of the batch before, else here.
    void read(const std::function<void(std::size_t)>& readEntry);

    std::vector<FileReport> reports;  // the entries in hand; more are kept for the next batch
    std::size_t count = 0;            // of them, in hand
    std::size_t first = 0;            // the index of the first among all entries
    std::size_t total = 0;            // all the entries
    std::vector<std::size_t> starts;  // where each entry's record starts in its part

    ThreadStarter* starter = nullptr;
    int workers = 1;

private:
    void make(RecordForm form, const std::function<void(std::size_t)>* readEntry);

    std::optional<RecordForm> madeFor_;  // the form of `texts_`, when made
    std::vector<std::string> texts_;     // a text an entry, their memory kept from batch to batch
    std::vector<char> made_;             // the text of that entry was made
    std::vector<char> read_;             // that entry was read by a thread
    std::unique_ptr<PassPool> pool_;
};

class FieldEntries {
public:
    FieldEntries() = default;
    /// `shared`: what every entry of the file holds (its name, kind and step, whether it is
    /// grouped). `scratchFrom` gives the scratch file; none, or none it can give, keeps every
    /// entry in memory.
    explicit FieldEntries(FileReport shared, FileSystem* scratchFrom = nullptr);

    /// A group analysed.
    void addResult(std::string_view group, const GroupResult& result);
    /// A group, or the file, that failed: its error number and location code (0: none) and why.
    void addFailure(std::string_view group, int errorNumber, std::uint16_t locationCode, std::string_view message);

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    /// The threads that make the entries' texts ahead of their writing as they are read back
    /// (see EntriesAhead): `workers` in all, the reading thread among them, started by `starter`
    /// (none: std::thread). Until this is said the reading thread alone makes them.
    void makeTextsOn(ThreadStarter* starter, int workers) {
        textStarter_ = starter;
        textWorkers_ = workers;
    }

    /// Reads the entries back in order, some thousands at a time; a part of the scratch file
    /// that cannot be read back gives its entries as failures of reading (error 57).
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = FileReport;
        using difference_type = std::ptrdiff_t;
        using pointer = const FileReport*;
        using reference = const FileReport&;

        const_iterator() = default;
        /// A copy reads on from the same entry; its entries are copies, which make their own texts.
        const_iterator(const const_iterator& other);
        const_iterator& operator=(const const_iterator& other);
        const_iterator(const_iterator&&) noexcept = default;
        const_iterator& operator=(const_iterator&&) noexcept = default;
        ~const_iterator();

        reference operator*() const { return ahead_->reports[slot_]; }
        pointer operator->() const { return &ahead_->reports[slot_]; }
        const_iterator& operator++();
        bool operator==(const const_iterator& other) const { return index_ == other.index_; }

    private:
        friend class FieldEntries;
        const_iterator(const FieldEntries* entries, std::size_t index);
        void load();

        const FieldEntries* entries_ = nullptr;
        std::size_t index_ = 0;
        std::size_t chunk_ = 0;        // the part of the entries being read
        std::size_t leftInChunk_ = 0;  // its entries not yet read
        std::string loaded_;           // a part read back from the file
        bool started_ = false;
        bool inFile_ = false;  // the part in hand is `loaded_`
        std::size_t at_ = 0;
        bool unreadable_ = false;
        // The entries in hand, read from the part; on the heap, so that where the entries say
        // their texts are stays put when the iterator moves.
        std::unique_ptr<EntriesAhead> ahead_;
        std::size_t slot_ = 0;  // the entry's place among them
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, count_}; }

private:
    /// Entries serialised, a mebibyte or so at a time: in memory, or at `offset` in the file.
    struct Chunk {
        std::string bytes;
        bool inFile = false;
        std::uint64_t offset = 0;
        std::size_t length = 0;
        std::size_t entries = 0;
    };

    std::string& open();
    void write(std::string_view group, const GroupResult& result);
    void written();
    /// Where the entries end now, and the entries cut back there: a record half written when
    /// memory ran out would make every entry after it unreadable.
    std::pair<std::size_t, std::size_t> mark() const;
    void cutBackTo(std::pair<std::size_t, std::size_t> to);
    /// The entry at `at` read into `entry`, which holds the shared part already: its texts
    /// keep their memory from one entry to the next.
    void entryAt(std::string_view bytes, std::size_t& at, FileReport& entry) const;

    FileReport shared_;
    FileSystem* scratchFrom_ = nullptr;
    std::vector<Chunk> chunks_;
    std::unique_ptr<ScratchFile> file_;
    std::uint64_t fileSize_ = 0;
    bool fileFailed_ = false;  // no scratch file could be had or written: the rest stays in memory
    std::size_t count_ = 0;
    ThreadStarter* textStarter_ = nullptr;
    int textWorkers_ = 1;
};

/// A field file's entry for a group analysed: the file's shared part and the group's result,
/// named as the group.
FileReport fieldEntry(const FileReport& shared, std::string_view group, GroupResult result);

}  // namespace centroide
