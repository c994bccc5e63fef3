/*
 * Checks how the number of processors is worked out: a quota text becomes a count, cgroup and
 * mount tables give the folders where quotas are looked for, and the smallest limit is taken.
 * These steps are fed plain text and numbers; only the last test depends on the machine, narrowing
 * its own affinity mask for a moment.
 */
#include "platform/posix_threads.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <optional>
#include <string>
#include <vector>

namespace centroide {
namespace {

TEST(PosixThreads, QuotaGivesItsShareRoundedUp) {
    const struct {
        const char* text;
        std::optional<int> processors;
    } cases[] = {
        {"max 100000\n", std::nullopt}, {"200000 100000\n", 2}, {"150000 100000", 2},      {"50000 100000\n", 1},
        {"-1 100000", std::nullopt},    {"", std::nullopt},     {"garbage", std::nullopt}, {"100000 0", std::nullopt},
    };
    // 150000 out of 100000 is one and a half processors, so 2; half a processor still counts as 1.
    // A quota of max, a negative one, a zero period or unreadable text sets no limit.
    for (const auto& c : cases) EXPECT_EQ(processorsOfQuota(c.text), c.processors) << c.text;
}

TEST(PosixThreads, QuotaFoldersFromTheProcessUpToTheMount) {
    const std::string mounts =
        "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n"
        "31 25 0:27 /docker /sys/fs/cgroup/cpu,cpuacct rw shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
        "32 25 0:28 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
        "33 25 8:1 / / rw - ext4 /dev/sda1 rw\n";
    // The mount's root is cut from the process's path before the rest is added to the mount point:
    // /docker/abc under root /docker leaves /abc. A path such as /other, outside that root, gives
    // no folder.
    const struct {
        const char* name;
        std::string selfCgroup;
        std::vector<QuotaFolder> folders;
    } cases[] = {
        {"unified",
         "0::/user.slice/session-2.scope\n",
         {{"/sys/fs/cgroup/user.slice/session-2.scope", false}, {"/sys/fs/cgroup/user.slice", false}, {"/sys/fs/cgroup", false}}},
        {"unified root", "0::/\n", {{"/sys/fs/cgroup", false}}},
        {"v1 below the mount's root",
         "4:memory:/x\n3:cpu,cpuacct:/docker/abc\n",
         {{"/sys/fs/cgroup/cpu,cpuacct/abc", true}, {"/sys/fs/cgroup/cpu,cpuacct", true}}},
        {"v1 outside the mount's root", "3:cpu,cpuacct:/other\n", {}},
        {"no cpu controller", "4:memory:/x\n", {}},
    };
    for (const auto& c : cases) {
        const std::vector<QuotaFolder> folders = quotaFolders(c.selfCgroup, mounts);
        // Stops the test on a different count, so the loop below can't index past the expected
        // folders.
        ASSERT_EQ(folders.size(), c.folders.size()) << c.name;
        for (std::size_t i = 0; i < folders.size(); ++i) {
            EXPECT_EQ(folders[i].path, c.folders[i].path) << c.name;
            EXPECT_EQ(folders[i].version1, c.folders[i].version1) << c.name;
        }
    }
}

TEST(PosixThreads, TheSmallestLimitWins) {
    EXPECT_EQ(processorsAllowed(15, {}), 15);
    // An absent limit is skipped, leaving the least of 15, 4 and 6.
    EXPECT_EQ(processorsAllowed(15, {std::nullopt, 4, 6}), 4);
    EXPECT_EQ(processorsAllowed(2, {8}), 2);
    // The result never falls below one, even from zero processors.
    EXPECT_EQ(processorsAllowed(0, {}), 1);
}

TEST(PosixThreads, ProcessorsFollowTheAffinityMask) {
    cpu_set_t original;
    ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    // Picks from the processors already allowed, whose numbers need not start at 0 or be adjacent.
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &original)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    }
    if (taken < 2) GTEST_SKIP() << "one processor only";
    ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
    const int processors = PosixThreadStarter().processors();
    ::sched_setaffinity(0, sizeof original, &original);
    EXPECT_EQ(processors, 2);
}

}  // namespace
}  // namespace centroide
