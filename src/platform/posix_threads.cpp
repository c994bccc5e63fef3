/*
 * Counts the processors this process may use, and starts and joins worker threads that run with
 * the terminal's signals blocked. The count begins from the affinity mask, asked again at each
 * call, and is lowered by the cgroup CPU quotas, which are read once and kept. Those quotas are
 * found by matching the process's cgroup path against the mounted hierarchies. start() records
 * each thread it creates and joinAll() waits for them; the list has no lock here, so the two must
 * not run at the same time.
 */
#include "platform/posix_threads.h"

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>

#include <charconv>
#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <algorithm>
#include <thread>

namespace centroide {

namespace {

// The search keeps its data on the heap; a worker's own frames are a few kilobytes.
constexpr std::size_t kWorkerStack = 256 * 1024;

// Takes over the heap-allocated function that start() passes, and deletes it when the work
// returns. The work must not let an exception out, since nothing here catches it.
extern "C" void* runWork(void* argument) {
    const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(argument));
    (*work)();
    return nullptr;
}

// Empty parts are kept: "a,,b" gives three parts and an empty text gives one empty part. The parts
// are views, valid only while the text behind them lives.
std::vector<std::string_view> splitOn(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// Compares whole names, so "cpu" is found in "cpu,cpuacct" but not in "cpuset".
bool hasPart(std::string_view list, std::string_view part) {
    for (const std::string_view p : splitOn(list, ',')) {
        if (p == part) return true;
    }
    return false;
}

// The number must fill the whole text: "max", "12x", an empty text and a value too large for the
// type all give nothing.
std::optional<long long> wholeNumber(std::string_view text) {
    long long value = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A file that cannot be opened reads as empty, which the parsers here turn into no quota.
std::string readWhole(const std::string& path) {
    std::ifstream in(path);
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    return text;
}

}  // namespace

// Rounds up, so a part of a processor counts as one: "150000 100000" gives (150000 + 99999) /
// 100000 = 2. The upper bound keeps the result within an int.
std::optional<int> processorsOfQuota(std::string_view quotaAndPeriod) {
    const std::vector<std::string_view> parts = splitOn(trimmed(quotaAndPeriod), ' ');
    if (parts.size() != 2) return std::nullopt;
    const std::optional<long long> quota = wholeNumber(parts[0]), period = wholeNumber(parts[1]);
    if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;  // "max", -1: no quota
    return static_cast<int>(std::min<long long>((*quota + *period - 1) / *period, 1 << 20));
}

std::vector<QuotaFolder> quotaFolders(std::string_view selfCgroup, std::string_view mountInfo) {
    // The process's place in the unified hierarchy ("0::/path") or in the v1 hierarchy of the
    // cpu controller ("4:cpu,cpuacct:/path").
    std::optional<std::string> unifiedPath, cpuPath;
    for (const std::string_view line : splitOn(selfCgroup, '\n')) {
        // Only the first two colons separate fields; any later one belongs to the path.
        const std::size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string path(line.substr(second + 1));
        if (line.substr(0, first) == "0" && controllers.empty()) unifiedPath = path;
        else if (hasPart(controllers, "cpu")) cpuPath = path;
    }
    std::vector<QuotaFolder> folders;
    for (const std::string_view line : splitOn(mountInfo, '\n')) {
        // id parent device root mount-point options [optional fields] - type source super-options
        const std::vector<std::string_view> fields = splitOn(line, ' ');
        std::size_t dash = 0;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        // Guards the indexing below: root and mount point before the dash, type and super-options
        // after it. The empty piece after the last newline is dropped here too.
        if (dash < 5 || dash + 3 >= fields.size()) continue;
        const std::string_view type = fields[dash + 1];
        const bool version1 = type == "cgroup" && hasPart(fields[dash + 3], "cpu");
        const std::optional<std::string>& path = version1 ? cpuPath : unifiedPath;
        if ((type != "cgroup2" && !version1) || !path) continue;
        std::string root(fields[3]), mountPoint(fields[4]);
        if (root == "/") root.clear();
        if (path->compare(0, root.size(), root) != 0) continue;  // the process lies outside this mount
        // With root "/a" and path "/a/b/c", inside is "/b/c", and the loop adds the mount point
        // followed by "/b/c", then by "/b", then alone.
        std::string inside = path->substr(root.size());
        // Every folder from the process's own up to the mount point bounds it.
        for (;;) {
            while (!inside.empty() && inside.back() == '/') inside.pop_back();
            folders.push_back({mountPoint + inside, version1});
            if (inside.empty()) break;
            inside.erase(inside.rfind('/'));
        }
    }
    return folders;
}

// The smallest limit wins and absent quotas are skipped; the result is at least 1 even when the
// affinity is unknown (0).
int processorsAllowed(int affinity, const std::vector<std::optional<int>>& quotas) {
    int allowed = affinity;
    for (const std::optional<int>& quota : quotas) {
        if (quota && *quota < allowed) allowed = *quota;
    }
    return std::max(allowed, 1);
}

int PosixThreadStarter::processors() const {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    int affinity = 0;
    if (::sched_getaffinity(0, sizeof mask, &mask) == 0) affinity = CPU_COUNT(&mask);
    if (affinity <= 0) affinity = static_cast<int>(std::thread::hardware_concurrency());
    std::call_once(quotasRead_, [this] {
        for (const QuotaFolder& folder : quotaFolders(readWhole("/proc/self/cgroup"), readWhole("/proc/self/mountinfo"))) {
            if (folder.version1) {
                // Version 1 keeps quota and period in two files; joined by a space they take the
                // form of version 2's cpu.max, so one parser serves both.
                quotas_.push_back(processorsOfQuota(std::string(trimmed(readWhole(folder.path + "/cpu.cfs_quota_us"))) + " " +
                                                    std::string(trimmed(readWhole(folder.path + "/cpu.cfs_period_us")))));
            } else {
                quotas_.push_back(processorsOfQuota(readWhole(folder.path + "/cpu.max")));
            }
        }
    });
    return processorsAllowed(affinity, quotas_);
}

// On false the work has not run and is destroyed with the local pointer.
bool PosixThreadStarter::start(std::function<void()> work) {
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    threads_.reserve(threads_.size() + 1);  // once started, the thread must be recorded
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return false;
    ::pthread_attr_setstacksize(&attributes, kWorkerStack);

    // A new thread inherits the mask of the one that starts it: block the terminal's signals
    // around the start, so that not one of them can reach the worker before it runs.
    sigset_t terminalSignals, previous;
    sigemptyset(&terminalSignals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH}) {
        sigaddset(&terminalSignals, signal);
    }
    ::pthread_sigmask(SIG_BLOCK, &terminalSignals, &previous);
    pthread_t thread;
    const int failed = ::pthread_create(&thread, &attributes, runWork, owned.get());
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::pthread_attr_destroy(&attributes);
    if (failed != 0) return false;
    // Released only after the thread exists, so a failed start still frees the work. The worker
    // may already have deleted it by now, but release() does not touch the object.
    owned.release();  // the thread owns its work now
    threads_.push_back(thread);
    return true;
}

// The list is cleared because a thread may be joined only once; afterwards new ones can be
// started.
void PosixThreadStarter::joinAll() {
    for (const pthread_t thread : threads_) ::pthread_join(thread, nullptr);
    threads_.clear();
}

// Each further malloc arena reserves address space well beyond what it uses, and RLIMIT_AS counts
// reservations. It has to run before the workers start, as main() does.
void keepArenasWithinAddressLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    ::mallopt(M_ARENA_MAX, 1);
}

}  // namespace centroide
