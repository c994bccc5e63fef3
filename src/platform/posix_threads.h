#pragma once
// Worker threads as the terminal program wants them: small stacks, so that a small address
// space still starts them all, and the terminal's signals blocked, so that their handlers
// run only on the main thread, between two of its steps. As many as the process has processors:
// those of its affinity mask, fewer where a control group gives it a smaller CPU quota.

#include <pthread.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_starter.h"

namespace centroide {

class PosixThreadStarter final : public ThreadStarter {
public:
    PosixThreadStarter() = default;
    ~PosixThreadStarter() override { joinAll(); }
    PosixThreadStarter(const PosixThreadStarter&) = delete;
    PosixThreadStarter& operator=(const PosixThreadStarter&) = delete;

    bool start(std::function<void()> work) override;
    void joinAll() override;
    /// The affinity mask is asked each time (one call); the control groups' quotas, a dozen
    /// file reads, only the first time: a report of a thousand small files searches a thousand
    /// times.
    int processors() const override;

private:
    std::vector<pthread_t> threads_;
    mutable std::once_flag quotasRead_;
    mutable std::vector<std::optional<int>> quotas_;
};

/// The processors a CPU quota gives, a share rounded up: "150000 100000" (cgroup v2 cpu.max)
/// is 2; none for "max" or anything unreadable. v1 gives the quota and the period in two files
/// (cpu.cfs_quota_us, cpu.cfs_period_us, -1 for none): pass them joined by a space.
std::optional<int> processorsOfQuota(std::string_view quotaAndPeriod);

/// The control group folders whose CPU quota binds the process, innermost first: its own and
/// every one above it up to the hierarchy's root, each with the file that holds the quota (v2:
/// cpu.max; v1: cpu.cfs_quota_us, whose period is beside it). From /proc/self/cgroup and
/// /proc/self/mountinfo.
struct QuotaFolder {
    std::string path;
    bool version1 = false;
};
std::vector<QuotaFolder> quotaFolders(std::string_view selfCgroup, std::string_view mountInfo);

/// The affinity count bounded by the smallest quota of the folders, at least 1.
int processorsAllowed(int affinity, const std::vector<std::optional<int>>& quotas);

/// Where the address space is limited (ulimit -v), glibc's allocator keeps to its one main
/// arena: any other arena reserves 64 MiB of address space, and whether glibc gets one depends
/// on where the randomised layout puts its mapping, so a file that fits the limit would fail
/// now and then for want of memory it never used. Nothing changes without a limit.
void keepArenasWithinAddressLimit();

}  // namespace centroide
