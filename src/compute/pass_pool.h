#pragma once
// Threads for the passes of the optimum over many points, kept for the whole optimum: a pass
// over a million points takes a millisecond or two, and starting threads for each would cost
// as much on a machine of many processors. Also the std::thread starter, for callers given none.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/thread_starter.h"

namespace centroide {

/// The std::thread starter, for a computation given none.
class StandardThreadStarter final : public ThreadStarter {
public:
    ~StandardThreadStarter() override { joinAll(); }
    bool start(std::function<void()> work) override;
    void joinAll() override;

private:
    std::vector<std::thread> threads_;
};

/// As many workers as asked, else as the starter says the process has processors, else the
/// machine's count.
int workersFor(int threads, const ThreadStarter* threadStarter);

/// `workers` threads in all, the calling thread among them, that share the pieces of one job at
/// a time. A worker the system does not give is simply not there: the others do its share.
class PassPool {
public:
    PassPool(int workers, ThreadStarter* starter);
    ~PassPool();
    PassPool(const PassPool&) = delete;
    PassPool& operator=(const PassPool&) = delete;

    /// work(0), ..., work(pieces - 1), each once, on any of the threads; returns when all are
    /// done. `work` must not throw.
    void run(std::size_t pieces, const std::function<void(std::size_t)>& work);

private:
    /// One run: it lives on the caller's stack until every worker that took it has let it go.
    struct Job {
        const std::function<void(std::size_t)>* work;
        std::size_t pieces;
        std::atomic<std::size_t> next{0};
        std::size_t done = 0;  // under the mutex
        int active = 0;        // workers inside it, under the mutex
    };
    static std::size_t take(Job& job);
    void serve();
    void stop();

    StandardThreadStarter standard_;
    ThreadStarter& starter_;
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    Job* job_ = nullptr;
    std::uint64_t generation_ = 0;
    bool stopping_ = false;
};

}  // namespace centroide
