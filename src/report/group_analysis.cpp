#include "report/group_analysis.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "base/error_messages.h"
#include "base/program_error.h"
#include "compute/optimum_pass.h"
#include "compute/pass_pool.h"

namespace centroide {

namespace {

// A thread takes this many groups at a time, or fewer that make this many points: a group of
// ten points is analysed in some ten microseconds, and a claim under the lock for each would
// cost a good part of that once many threads ask at once.
constexpr std::size_t kBatchGroups = 32;
constexpr std::size_t kBatchPoints = 4096;
// The groups in flight beyond the last filed, for each thread: enough that the one the entries
// wait for is seldom the last to be done, few enough that their results take little memory.
constexpr std::size_t kWindowBatches = 8;
// The calling thread looks for a break this often while it waits for a group of another thread.
constexpr std::chrono::milliseconds kBreakLook{20};

// One group analysed, before it is filed.
struct Analysed {
    std::string name;
    std::optional<GroupResult> result;
    int errorNumber = 0;
    std::uint16_t locationCode = 0;
    std::string message;
    // What no entry can say: it passes on when the group's turn to be filed comes.
    std::exception_ptr unexpected;
    PointGroup points;  // when kept
};

// The group's entry as the engine leaves it: its result, or why it has none.
void analyse(Analysed& out, const PointGroup& group, int dimensions, const EngineOptions& engine) {
    out.name = group.name;
    if (group.x.empty()) {
        // Every point of the group weighs zero (a reading without groups fails as a whole).
        out.message = "tutti i pesi del gruppo sono zero";
        return;
    }
    std::uint16_t locationCode = 0;
    try {
        out.result = analyseGroup(group, dimensions, engine, locationCode);
    } catch (const ProgramError& failed) {
        out.errorNumber = failed.number;
        out.locationCode = locationCode;
        out.message = errorMessage(failed.number, locationCode);
    } catch (const std::bad_alloc&) {
        out.errorNumber = error::kOutOfMemory;
        out.message = errorMessage(error::kOutOfMemory, 0);
    }
}

void file(Analysed& analysed, FieldEntries& entries, GroupsAnalysed& outcome, const GroupRun& run) {
    if (analysed.unexpected) std::rethrow_exception(analysed.unexpected);
    bool added = false;
    if (analysed.result) {
        try {
            if (run.filed) run.filed(*analysed.result);
            entries.addResult(analysed.name, *analysed.result);
            added = true;
        } catch (const std::bad_alloc&) {
            analysed.errorNumber = error::kOutOfMemory;
            analysed.locationCode = 0;
            analysed.message = errorMessage(error::kOutOfMemory, 0);
        }
    }
    if (!added) {
        entries.addFailure(analysed.name, analysed.errorNumber, analysed.locationCode, analysed.message);
        outcome.failed = true;
    }
    if (run.keepPoints) outcome.kept.push_back(std::move(analysed.points));
}

// Groups [from, to), none analysed alone, on `workers` threads, the calling thread among them,
// which alone files the entries, in order, and hears the break. A thread takes the next few
// groups not taken, within a window past the last filed, and leaves each analysed in its place
// of the window.
class Together {
public:
    Together(GroupedPoints& points, const GroupRun& run, std::size_t from, std::size_t to)
        : points_(points), run_(run), next_(from), filed_(from), to_(to) {
        engine_.countTies = run.engine.countTies;
        engine_.threads = 1;  // a group of one piece; no thread of its own to start
    }
    Together(const Together&) = delete;
    Together& operator=(const Together&) = delete;
    ~Together() { stop(); }

    void run(int workers, FieldEntries& entries, GroupsAnalysed& outcome) {
        window_ = run_.windowGroups != 0 ? run_.windowGroups : kWindowBatches * kBatchGroups * static_cast<std::size_t>(workers);
        slots_.resize(std::min(window_, to_ - filed_));
        window_ = slots_.size();
        done_.assign(window_, false);
        ThreadStarter& starter = run_.engine.threadStarter != nullptr ? *run_.engine.threadStarter : standard_;
        starter_ = &starter;
        for (int w = 1; w < workers; ++w) {
            if (!starter.start([this] { serve(); })) break;  // the others do its share
        }
        PointGroup scratch;
        while (filed_ < to_) {
            std::unique_lock lock(mutex_);
            // The groups done from the next to file on: filed without the lock, since no thread
            // takes a group that would use their places before they are filed.
            std::size_t ready = 0;
            while (ready < window_ && filed_ + ready < to_ && done_[(filed_ + ready) % window_]) ++ready;
            if (ready > 0) {
                lock.unlock();
                for (std::size_t g = filed_; g < filed_ + ready; ++g) {
                    if (const int status = run_.breakStatus ? run_.breakStatus() : 0) throw ProgramEnd{status};
                    Analysed& analysed = slots_[g % window_];
                    file(analysed, entries, outcome, run_);
                    analysed = Analysed{};
                }
                lock.lock();
                for (std::size_t g = filed_; g < filed_ + ready; ++g) done_[g % window_] = false;
                filed_ += ready;
                const bool wake = waiting_ > 0;
                lock.unlock();
                if (wake) room_.notify_all();
                continue;
            }
            if (const std::size_t end = claim(); end != 0) {
                const std::size_t begin = next_;
                next_ = end;
                lock.unlock();
                work(begin, end, scratch);
                lock.lock();
                for (std::size_t g = begin; g < end; ++g) done_[g % window_] = true;
                continue;
            }
            if (const int status = run_.breakStatus ? run_.breakStatus() : 0) throw ProgramEnd{status};
            callerWaits_ = true;
            ready_.wait_for(lock, kBreakLook);
            callerWaits_ = false;
        }
    }

private:
    // The end of the groups the next claim takes, 0 when none can be taken now. Under the lock.
    std::size_t claim() const {
        std::size_t end = next_, points = 0;
        const std::size_t last = std::min(to_, filed_ + window_);
        while (end < last && end - next_ < kBatchGroups && points < kBatchPoints) points += points_.pointCount(end++);
        return end == next_ ? 0 : end;
    }

    void work(std::size_t begin, std::size_t end, PointGroup& scratch) {
        for (std::size_t g = begin; g < end; ++g) {
            Analysed& slot = slots_[g % window_];
            try {
                analyse(slot, points_.take(g, scratch), points_.dimensions(), engine_);
                if (run_.keepPoints) slot.points = std::exchange(scratch, PointGroup{});
            } catch (...) {
                slot.unexpected = std::current_exception();
            }
        }
    }

    void serve() {
        PointGroup scratch;
        std::unique_lock lock(mutex_);
        for (;;) {
            if (stopping_ || next_ >= to_) return;
            const std::size_t end = claim();
            if (end == 0) {
                ++waiting_;
                room_.wait(lock);
                --waiting_;
                continue;
            }
            const std::size_t begin = next_;
            next_ = end;
            lock.unlock();
            work(begin, end, scratch);
            lock.lock();
            for (std::size_t g = begin; g < end; ++g) done_[g % window_] = true;
            if (callerWaits_) ready_.notify_one();
        }
    }

    // The threads let go and joined, also when the calling thread leaves at a break or a
    // failure: each ends with the groups it holds.
    void stop() {
        if (starter_ == nullptr) return;
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        room_.notify_all();
        starter_->joinAll();
        starter_ = nullptr;
    }

    GroupedPoints& points_;
    const GroupRun& run_;
    EngineOptions engine_;
    StandardThreadStarter standard_;
    ThreadStarter* starter_ = nullptr;
    std::mutex mutex_;
    std::condition_variable room_, ready_;
    std::vector<Analysed> slots_;  // group g in g % window_
    std::vector<bool> done_;       // under the mutex
    std::size_t window_ = 1;
    std::size_t next_, filed_, to_;  // the next group to take, to file, the end; under the mutex
    int waiting_ = 0;                // threads waiting for room in the window
    bool callerWaits_ = false;
    bool stopping_ = false;
};

}  // namespace

bool analysedAlone(std::size_t pointCount, bool geographic, const EngineOptions& engine) {
    // The optimum on the Earth makes its passes on one thread, whatever their length.
    return engine.step.has_value() || (!geographic && pointCount > kPassPiece);
}

GroupsAnalysed analyseGroups(GroupedPoints& points, FieldEntries& entries, const GroupRun& run) {
    GroupsAnalysed outcome;
    // The entries' texts are made on every thread the run may use, also after a grid's search.
    entries.makeTextsOn(run.engine.threadStarter, workersFor(run.engine.threads, run.engine.threadStarter));
    const int threads = run.engine.step ? 1 : workersFor(run.engine.threads, run.engine.threadStarter);
    const std::size_t count = points.size();
    PointGroup scratch;
    for (std::size_t at = 0; at < count;) {
        // The groups up to the next one analysed alone, and the points they hold.
        std::size_t end = at, held = 0;
        while (threads > 1 && end < count && !analysedAlone(points.pointCount(end), points.geographic(), run.engine)) {
            held += points.pointCount(end++);
        }
        const std::size_t batches = std::max((end - at + kBatchGroups - 1) / kBatchGroups, (held + kBatchPoints - 1) / kBatchPoints);
        const int workers = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads), batches));
        if (workers > 1) {
            Together(points, run, at, end).run(workers, entries, outcome);
            at = end;
            continue;
        }
        // One group at a time, as the engine's options say: many groups without a grid are
        // analysed with no search to hear the break.
        for (end = std::max(end, at + 1); at < end; ++at) {
            if (const int status = run.breakStatus ? run.breakStatus() : 0) throw ProgramEnd{status};
            Analysed analysed;
            analyse(analysed, points.take(at, scratch), points.dimensions(), run.engine);
            if (run.keepPoints) analysed.points = std::exchange(scratch, PointGroup{});
            file(analysed, entries, outcome, run);
        }
    }
    return outcome;
}

}  // namespace centroide
