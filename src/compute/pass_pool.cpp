/*
 * Shares the numbered pieces of one job between kept threads and the calling thread. run() puts
 * the job on its own stack and publishes it under the mutex with a new generation; workers waiting
 * in serve() wake, and they and the caller draw piece numbers through take(). Runs must not
 * overlap, as there is one job slot.
 */
#include "compute/pass_pool.h"

#include <algorithm>
#include <system_error>

namespace centroide {

bool StandardThreadStarter::start(std::function<void()> work) {
    try {
        threads_.emplace_back(std::move(work));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void StandardThreadStarter::joinAll() {
    for (auto& thread : threads_) thread.join();
    threads_.clear();
}

int workersFor(int threads, const ThreadStarter* threadStarter) {
    if (threads > 0) return threads;
    const int processors = threadStarter != nullptr ? threadStarter->processors() : 0;
    if (processors > 0) return processors;
    // hardware_concurrency() may give 0 when the count is unknown; the caller still counts as one.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

PassPool::PassPool(int workers, ThreadStarter* starter) : starter_(starter != nullptr ? *starter : standard_) {
    try {
        // From 1, since the caller is a worker too: 4 workers start three threads, 1 starts none.
        for (int w = 1; w < workers; ++w) {
            if (!starter_.start([this] { serve(); })) break;
        }
    } catch (...) {
        stop();  // the threads started wait for work that never comes: let them go first
        throw;
    }
}

PassPool::~PassPool() { stop(); }

void PassPool::stop() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the mutex, or a worker between its test and its sleep could miss the wake-up.
        stopping_ = true;
    }
    wake_.notify_all();
    starter_.joinAll();
}

std::size_t PassPool::take(Job& job) {
    std::size_t mine = 0;
    // Each number is drawn once. The counter overshoots: 3 pieces and two threads leave it at 5.
    for (std::size_t piece = job.next.fetch_add(1, std::memory_order_relaxed); piece < job.pieces;
         piece = job.next.fetch_add(1, std::memory_order_relaxed)) {
        (*job.work)(piece);
        ++mine;
    }
    return mine;
}

void PassPool::serve() {
    std::uint64_t seen = 0;
    for (;;) {
        Job* job = nullptr;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
            job = job_;
            if (job == nullptr) continue;  // woke after the job was over
            // Counted under the lock that read job_, so that run() cannot return while this worker
            // uses the job.
            ++job->active;
        }
        const std::size_t mine = take(*job);
        const std::lock_guard lock(mutex_);
        job->done += mine;
        --job->active;
        if (job->done == job->pieces && job->active == 0) finished_.notify_all();
    }
}

void PassPool::run(std::size_t pieces, const std::function<void(std::size_t)>& work) {
    if (pieces == 0) return;
    Job job{&work, pieces};
    {
        const std::lock_guard lock(mutex_);
        job_ = &job;
        ++generation_;
    }
    wake_.notify_all();
    const std::size_t mine = take(job);
    std::unique_lock lock(mutex_);
    job.done += mine;
    // All pieces done is not enough: a late worker may still be reading the counter in this stack
    // frame.
    finished_.wait(lock, [&] { return job.done == job.pieces && job.active == 0; });
    job_ = nullptr;
}

}  // namespace centroide
