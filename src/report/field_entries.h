#pragma once
// The entries of a field file, one a group (or the file's one failure), kept from the analysis
// of its groups until the file is written: a break leaves nothing of a file under way, so no
// entry is written before the last group is done; and a million groups must not hold a million
// results in memory. The first entries stay in memory, the rest wait serialised in a scratch
// file of the file system, and they come back as records, in their order, as often as they are
// read.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compute/engine.h"
#include "console/file_system.h"
#include "report/report_output.h"

namespace centroide {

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

    /// Reads the entries back in order; a part of the scratch file that cannot be read back
    /// gives its entries as failures of reading (error 57).
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = FileReport;
        using difference_type = std::ptrdiff_t;
        using pointer = const FileReport*;
        using reference = const FileReport&;

        const_iterator() = default;
        reference operator*() const { return current_; }
        pointer operator->() const { return &current_; }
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
        FileReport current_;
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
    FileReport entryAt(std::string_view bytes, std::size_t& at) const;

    FileReport shared_;
    FileSystem* scratchFrom_ = nullptr;
    std::vector<Chunk> chunks_;
    std::unique_ptr<ScratchFile> file_;
    std::uint64_t fileSize_ = 0;
    bool fileFailed_ = false;  // no scratch file could be had or written: the rest stays in memory
    std::size_t count_ = 0;
};

/// A field file's entry for a group analysed: the file's shared part and the group's result,
/// named as the group.
FileReport fieldEntry(const FileReport& shared, std::string_view group, GroupResult result);

}  // namespace centroide
