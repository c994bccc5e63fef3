#include "report/field_entries.h"

#include <cstring>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/error_messages.h"
#include "base/program_error.h"

namespace centroide {

namespace {

// A part of the entries goes to the file once it holds this much.
constexpr std::size_t kChunkBytes = 1 << 20;

// The records are written member by member. A member added to one of them must be written and
// read here too: each mirror holds the members that are, and a record that grows no longer
// matches its mirror.
struct TiedGridPointsMembers {
    std::uint64_t count;
    std::vector<std::pair<SingleReal, SingleReal>> first;
};
static_assert(sizeof(TiedGridPointsMembers) == sizeof(TiedGridPoints), "a member of TiedGridPoints is not kept");
struct SearchResultMembers {
    SingleReal bestX, bestY, bestSum, centroidSum;
    bool improved, cutShort;
    std::uint64_t gridPoints, distanceEvaluations;
    TiedGridPoints ties;
};
static_assert(sizeof(SearchResultMembers) == sizeof(SearchResult), "a member of SearchResult is not kept");
struct GridOutcomeMembers {
    SearchResult search;
    TiedGridPoints ties;
    double distanceToOptimum, excess;
    SumBracket exactSum;
};
static_assert(sizeof(GridOutcomeMembers) == sizeof(GridOutcome), "a member of GridOutcome is not kept");
struct GroupResultMembers {
    std::string name;
    std::size_t count;
    double totalWeight;
    Vector3 centroid, minimum, maximum;
    std::optional<SingleStatistics> singles;
    ContinuousOptimum plane;
    std::optional<ContinuousOptimum> space;
    std::optional<GridOutcome> grid;
    std::optional<EarthResult> earth;
};
static_assert(sizeof(GroupResultMembers) == sizeof(GroupResult), "a member of GroupResult is not kept");

// Plain values go as their bytes: the file is read back by the program that wrote it.
template <typename T>
void put(std::string& out, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}
void putText(std::string& out, std::string_view text) {
    put(out, text.size());
    out.append(text);
}
template <typename T>
void putOptional(std::string& out, const std::optional<T>& value) {
    put(out, value.has_value());
    if (value) put(out, *value);
}
void putTies(std::string& out, const TiedGridPoints& ties) {
    put(out, ties.count);
    put(out, ties.first.size());
    for (const auto& [x, y] : ties.first) put(out, x), put(out, y);
}

struct Reader {
    std::string_view bytes;
    std::size_t& at;

    template <typename T>
    T get() {
        static_assert(std::is_trivially_copyable_v<T>);
        T value;
        std::memcpy(&value, bytes.data() + at, sizeof value);
        at += sizeof value;
        return value;
    }
    std::string text() {
        const auto length = get<std::size_t>();
        std::string value(bytes.substr(at, length));
        at += length;
        return value;
    }
    template <typename T>
    std::optional<T> optional() {
        if (!get<bool>()) return std::nullopt;
        return get<T>();
    }
    TiedGridPoints ties() {
        TiedGridPoints value;
        value.count = get<std::uint64_t>();
        value.first.resize(get<std::size_t>());
        for (auto& [x, y] : value.first) x = get<SingleReal>(), y = get<SingleReal>();
        return value;
    }
};

enum class Kind : unsigned char { Result, Failure };

}  // namespace

FileReport fieldEntry(const FileReport& shared, std::string_view group, GroupResult result) {
    FileReport entry = shared;
    entry.group = group;
    result.name = group;
    entry.result = std::move(result);
    return entry;
}

FieldEntries::FieldEntries(FileReport shared, FileSystem* scratchFrom) : shared_(std::move(shared)), scratchFrom_(scratchFrom) {}

std::string& FieldEntries::open() {
    if (chunks_.empty() || chunks_.back().inFile || chunks_.back().bytes.size() >= kChunkBytes) chunks_.emplace_back();
    return chunks_.back().bytes;
}

// The entry is in the last part; a full part goes to the file, where the file can be had.
void FieldEntries::written() {
    ++count_;
    Chunk& chunk = chunks_.back();
    ++chunk.entries;
    if (chunk.bytes.size() < kChunkBytes || fileFailed_ || scratchFrom_ == nullptr) return;
    try {
        if (!file_) {
            int systemError = 0;
            file_ = scratchFrom_->makeScratch(systemError);
        }
    } catch (const std::bad_alloc&) {
        file_.reset();  // the entry is filed all the same, in memory
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(chunk.bytes.data());
    if (!file_ || file_->append(bytes, chunk.bytes.size()) != 0) {
        fileFailed_ = true;  // what part of it was written is never read
        return;
    }
    chunk.inFile = true;
    chunk.offset = fileSize_;
    chunk.length = chunk.bytes.size();
    fileSize_ += chunk.length;
    std::string().swap(chunk.bytes);
}

std::pair<std::size_t, std::size_t> FieldEntries::mark() const {
    return {chunks_.size(), chunks_.empty() ? 0 : chunks_.back().bytes.size()};
}

void FieldEntries::cutBackTo(std::pair<std::size_t, std::size_t> to) {
    while (chunks_.size() > to.first) chunks_.pop_back();
    if (!chunks_.empty() && !chunks_.back().inFile) chunks_.back().bytes.resize(to.second);
}

void FieldEntries::addResult(std::string_view group, const GroupResult& r) {
    const auto before = mark();
    try {
        write(group, r);
    } catch (...) {
        cutBackTo(before);
        throw;
    }
    written();
}

void FieldEntries::write(std::string_view group, const GroupResult& r) {
    std::string& out = open();
    put(out, Kind::Result);
    putText(out, group);
    put(out, r.count);
    put(out, r.totalWeight);
    put(out, r.centroid), put(out, r.minimum), put(out, r.maximum);
    putOptional(out, r.singles);
    put(out, r.plane);
    putOptional(out, r.space);
    put(out, r.grid.has_value());
    if (r.grid) {
        const SearchResult& s = r.grid->search;
        put(out, s.bestX), put(out, s.bestY), put(out, s.bestSum), put(out, s.centroidSum);
        put(out, s.improved), put(out, s.cutShort);
        put(out, s.gridPoints), put(out, s.distanceEvaluations);
        putTies(out, s.ties);
        putTies(out, r.grid->ties);
        put(out, r.grid->distanceToOptimum), put(out, r.grid->excess), put(out, r.grid->exactSum);
    }
    putOptional(out, r.earth);
}

void FieldEntries::addFailure(std::string_view group, int errorNumber, std::uint16_t locationCode, std::string_view message) {
    const auto before = mark();
    try {
        std::string& out = open();
        put(out, Kind::Failure);
        putText(out, group);
        put(out, errorNumber);
        put(out, locationCode);
        putText(out, message);
    } catch (...) {
        cutBackTo(before);
        throw;
    }
    written();
}

FileReport FieldEntries::entryAt(std::string_view bytes, std::size_t& at) const {
    Reader in{bytes, at};
    const auto kind = in.get<Kind>();
    std::string group = in.text();
    if (kind == Kind::Failure) {
        FileReport entry = shared_;
        entry.group = std::move(group);
        entry.errorNumber = in.get<int>();
        entry.locationCode = in.get<std::uint16_t>();
        entry.message = in.text();
        return entry;
    }
    GroupResult r;
    r.count = in.get<std::size_t>();
    r.totalWeight = in.get<double>();
    r.centroid = in.get<Vector3>(), r.minimum = in.get<Vector3>(), r.maximum = in.get<Vector3>();
    r.singles = in.optional<SingleStatistics>();
    r.plane = in.get<ContinuousOptimum>();
    r.space = in.optional<ContinuousOptimum>();
    if (in.get<bool>()) {
        GridOutcome& grid = r.grid.emplace();
        SearchResult& s = grid.search;
        s.bestX = in.get<SingleReal>(), s.bestY = in.get<SingleReal>(), s.bestSum = in.get<SingleReal>();
        s.centroidSum = in.get<SingleReal>();
        s.improved = in.get<bool>(), s.cutShort = in.get<bool>();
        s.gridPoints = in.get<std::uint64_t>(), s.distanceEvaluations = in.get<std::uint64_t>();
        s.ties = in.ties();
        grid.ties = in.ties();
        grid.distanceToOptimum = in.get<double>(), grid.excess = in.get<double>(), grid.exactSum = in.get<SumBracket>();
    }
    r.earth = in.optional<EarthResult>();
    return fieldEntry(shared_, group, std::move(r));
}

FieldEntries::const_iterator::const_iterator(const FieldEntries* entries, std::size_t index) : entries_(entries), index_(index) {
    if (index_ < entries_->count_) load();
}

FieldEntries::const_iterator& FieldEntries::const_iterator::operator++() {
    if (++index_ < entries_->count_) load();
    return *this;
}

// The next entry: from the part in hand, or from the next part, read back when it is in the file.
void FieldEntries::const_iterator::load() {
    if (leftInChunk_ == 0) {
        if (started_) ++chunk_;
        started_ = true;
        const Chunk& chunk = entries_->chunks_[chunk_];
        leftInChunk_ = chunk.entries;
        at_ = 0;
        unreadable_ = false;
        inFile_ = chunk.inFile;
        if (inFile_) {
            loaded_.resize(chunk.length);
            auto* to = reinterpret_cast<unsigned char*>(loaded_.data());
            for (std::size_t done = 0; done < chunk.length && !unreadable_;) {
                const long got = entries_->file_->readAt(chunk.offset + done, to + done, chunk.length - done);
                unreadable_ = got <= 0;
                done += got > 0 ? static_cast<std::size_t>(got) : 0;
            }
        }
    }
    --leftInChunk_;
    if (unreadable_) {
        current_ = entries_->shared_;
        current_.errorNumber = error::kDeviceIo;
        current_.message = errorMessage(error::kDeviceIo, 0);
        return;
    }
    current_ = entries_->entryAt(inFile_ ? loaded_ : entries_->chunks_[chunk_].bytes, at_);
}

}  // namespace centroide
