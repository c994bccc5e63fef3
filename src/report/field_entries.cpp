#include "report/field_entries.h"

#include <cstring>
#include <functional>
#include <new>
#include <system_error>
#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/error_messages.h"
#include "base/program_error.h"
#include "compute/pass_pool.h"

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
    std::string_view text() {
        const auto length = get<std::size_t>();
        const std::string_view value = bytes.substr(at, length);
        at += length;
        return value;
    }
    template <typename T>
    std::optional<T> optional() {
        if (!get<bool>()) return std::nullopt;
        return get<T>();
    }
    void ties(TiedGridPoints& value) {
        value.count = get<std::uint64_t>();
        value.first.resize(get<std::size_t>());
        for (auto& [x, y] : value.first) x = get<SingleReal>(), y = get<SingleReal>();
    }
};

// Entries to a batch: enough that the threads' start on it is paid back many times over, few
// enough that the records and texts in hand take a few mebibytes. And to a thread's piece of
// it: an entry's text takes a microsecond or a few.
constexpr std::size_t kBatchEntries = 2048;
constexpr std::size_t kPieceEntries = 32;

enum class Kind : unsigned char { Result, Failure };

// Each record starts with its length, so that the records of a batch are found before any is
// read, and read on many threads.
using RecordLength = std::uint32_t;
void sealed(std::string& out, std::size_t start) {
    const auto length = static_cast<RecordLength>(out.size() - start - sizeof(RecordLength));
    std::memcpy(out.data() + start, &length, sizeof length);
}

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
    const std::size_t start = out.size();
    put(out, RecordLength{0});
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
    sealed(out, start);
}

void FieldEntries::addFailure(std::string_view group, int errorNumber, std::uint16_t locationCode, std::string_view message) {
    const auto before = mark();
    try {
        std::string& out = open();
        const std::size_t start = out.size();
        put(out, RecordLength{0});
        put(out, Kind::Failure);
        putText(out, group);
        put(out, errorNumber);
        put(out, locationCode);
        putText(out, message);
        sealed(out, start);
    } catch (...) {
        cutBackTo(before);
        throw;
    }
    written();
}

void FieldEntries::entryAt(std::string_view bytes, std::size_t& at, FileReport& entry) const {
    Reader in{bytes, at};
    in.get<RecordLength>();
    const auto kind = in.get<Kind>();
    entry.group.assign(in.text());
    if (kind == Kind::Failure) {
        entry.result.reset();
        entry.errorNumber = in.get<int>();
        entry.locationCode = in.get<std::uint16_t>();
        entry.message.assign(in.text());
        return;
    }
    entry.errorNumber = shared_.errorNumber;
    entry.locationCode = shared_.locationCode;
    entry.message.assign(shared_.message);
    GroupResult& r = entry.result ? *entry.result : entry.result.emplace();
    r.name.assign(entry.group);
    r.count = in.get<std::size_t>();
    r.totalWeight = in.get<double>();
    r.centroid = in.get<Vector3>(), r.minimum = in.get<Vector3>(), r.maximum = in.get<Vector3>();
    r.singles = in.optional<SingleStatistics>();
    r.plane = in.get<ContinuousOptimum>();
    r.space = in.optional<ContinuousOptimum>();
    if (in.get<bool>()) {
        GridOutcome& grid = r.grid ? *r.grid : r.grid.emplace();
        SearchResult& s = grid.search;
        s.bestX = in.get<SingleReal>(), s.bestY = in.get<SingleReal>(), s.bestSum = in.get<SingleReal>();
        s.centroidSum = in.get<SingleReal>();
        s.improved = in.get<bool>(), s.cutShort = in.get<bool>();
        s.gridPoints = in.get<std::uint64_t>(), s.distanceEvaluations = in.get<std::uint64_t>();
        in.ties(s.ties);
        in.ties(grid.ties);
        grid.distanceToOptimum = in.get<double>(), grid.excess = in.get<double>(), grid.exactSum = in.get<SumBracket>();
    } else {
        r.grid.reset();
    }
    r.earth = in.optional<EarthResult>();
}

EntriesAhead::EntriesAhead() = default;
EntriesAhead::~EntriesAhead() = default;

std::optional<std::string_view> EntriesAhead::text(std::size_t slot, RecordForm form) {
    if (madeFor_ != form) make(form, nullptr);
    if (!made_[slot]) return std::nullopt;
    return texts_[slot];
}

void EntriesAhead::read(const std::function<void(std::size_t)>& readEntry) {
    const std::optional<RecordForm> form = madeFor_;
    madeFor_.reset();
    if (!form || !pool_) {
        for (std::size_t k = 0; k < count; ++k) readEntry(k);
        return;
    }
    // The writer reads these entries: each is read where its text is made. One that a thread
    // could not read (memory ran out) is read here, and fails here as it always did.
    read_.assign(count, 0);
    make(*form, &readEntry);
    for (std::size_t k = 0; k < count; ++k) {
        if (!read_[k]) readEntry(k);
    }
}

// Every entry's text in hand (each entry first read, where `readEntry` is given), a piece of
// them a thread; a piece that fails (memory ran out) is left to the writer, which makes its
// texts as it would any entry's.
void EntriesAhead::make(RecordForm form, const std::function<void(std::size_t)>* readEntry) {
    madeFor_ = form;
    if (texts_.size() < count) texts_.resize(count);
    made_.assign(count, 0);
    const auto makePiece = [&](std::size_t piece) {
        const std::size_t from = piece * kPieceEntries, to = std::min(count, from + kPieceEntries);
        try {
            for (std::size_t k = from; k < to; ++k) {
                if (readEntry != nullptr) {
                    (*readEntry)(k);
                    read_[k] = 1;
                }
                texts_[k].clear();
                appendRecord(texts_[k], reports[k], form);
                made_[k] = 1;
            }
        } catch (...) {  // the writer makes them again, and meets the failure where it always did
        }
    };
    const std::size_t pieces = (count + kPieceEntries - 1) / kPieceEntries;
    if (workers > 1 && pieces > 1 && !pool_) {
        try {
            pool_ = std::make_unique<PassPool>(workers, starter);
        } catch (const std::bad_alloc&) {
        } catch (const std::system_error&) {}
    }
    if (pool_ && pieces > 1) {
        pool_->run(pieces, makePiece);
    } else {
        for (std::size_t piece = 0; piece < pieces; ++piece) makePiece(piece);
    }
}

FieldEntries::const_iterator::const_iterator(const FieldEntries* entries, std::size_t index) : entries_(entries), index_(index) {
    if (index_ < entries_->count_) load();
}

FieldEntries::const_iterator::const_iterator(const const_iterator& other)
    : entries_(other.entries_),
      index_(other.index_),
      chunk_(other.chunk_),
      leftInChunk_(other.leftInChunk_),
      loaded_(other.loaded_),
      started_(other.started_),
      inFile_(other.inFile_),
      at_(other.at_),
      unreadable_(other.unreadable_),
      slot_(other.slot_) {
    if (!other.ahead_) return;
    ahead_ = std::make_unique<EntriesAhead>();
    ahead_->reports = other.ahead_->reports;  // copies: none of them leads to `other`'s texts
    ahead_->count = other.ahead_->count;
    ahead_->first = other.ahead_->first;
    ahead_->total = other.ahead_->total;
    ahead_->starter = other.ahead_->starter;
    ahead_->workers = other.ahead_->workers;
}

FieldEntries::const_iterator& FieldEntries::const_iterator::operator=(const const_iterator& other) {
    if (this != &other) *this = const_iterator(other);
    return *this;
}

FieldEntries::const_iterator::~const_iterator() = default;

FieldEntries::const_iterator& FieldEntries::const_iterator::operator++() {
    if (++index_ >= entries_->count_) return *this;
    if (++slot_ < ahead_->count) return *this;
    load();
    return *this;
}

// The next batch of entries: from the part in hand, or from the next part, read back when it
// is in the file. A batch stays within its part.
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
    if (!ahead_) {
        ahead_ = std::make_unique<EntriesAhead>();
        ahead_->total = entries_->count_;
        ahead_->starter = entries_->textStarter_;
        ahead_->workers = entries_->textWorkers_;
    }
    EntriesAhead& ahead = *ahead_;
    const std::size_t count = std::min(leftInChunk_, kBatchEntries);
    // Every entry holds the shared part; the places in hand keep it from batch to batch.
    if (ahead.reports.size() < count) ahead.reports.resize(count, entries_->shared_);
    ahead.count = count;
    ahead.first = index_;
    const std::string_view bytes = inFile_ ? std::string_view(loaded_) : std::string_view(entries_->chunks_[chunk_].bytes);
    if (unreadable_) {
        ahead.forget();
        for (std::size_t k = 0; k < count; ++k) {
            FileReport& entry = ahead.reports[k] = entries_->shared_;
            entry.errorNumber = error::kDeviceIo;
            entry.message = errorMessage(error::kDeviceIo, 0);
            entry.ahead.entries = &ahead;
            entry.ahead.slot = k;
        }
    } else {
        // Where each record of the batch starts.
        if (ahead.starts.size() < count) ahead.starts.resize(count);
        for (std::size_t k = 0; k < count; ++k) {
            ahead.starts[k] = at_;
            RecordLength length;
            std::memcpy(&length, bytes.data() + at_, sizeof length);
            at_ += sizeof length + length;
        }
        ahead.read([&](std::size_t k) {
            FileReport& entry = ahead.reports[k];
            std::size_t at = ahead.starts[k];
            entries_->entryAt(bytes, at, entry);
            entry.ahead.entries = &ahead;
            entry.ahead.slot = k;
        });
    }
    leftInChunk_ -= count;
    slot_ = 0;
}

}  // namespace centroide
