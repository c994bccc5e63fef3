/*
 * Hands a stage's blocks to the workers, first from a fixed list by an atomic index, then from a
 * locked stack of halves given away, and reads their tallies for the progress. The list is read
 * without the lock, so reset must not run while workers take.
 */
#include "compute/search_tasks.h"

#include <utility>

namespace centroide {

void TaskPool::reset(std::vector<GridRect> tasks, std::uint64_t share) {
    tasks_ = std::move(tasks);
    share_ = share;
    nextTask_ = 0;
    givenAway_.clear();
    givenAwayCount_ = 0;
    holding_ = 0;
    running_ = 1;
}

bool TaskPool::take(GridRect& r, bool& held) {
    if (nextTask_.load(std::memory_order_relaxed) < tasks_.size()) {
        // Two workers can both pass the check above: with 5 tasks and the index at 4, one draws 4
        // and the other 5, which the next check turns away.
        const std::size_t t = nextTask_.fetch_add(1, std::memory_order_relaxed);
        if (t < tasks_.size()) {
            r = tasks_[t];
            if (!held) holding_.fetch_add(1, std::memory_order_acq_rel);
            held = true;
            return true;
        }
    }
    if (!held && givenAwayCount_.load(std::memory_order_acquire) == 0) return false;
    const std::lock_guard lock(givingAway_);
    if (!givenAway_.empty()) {
        r = givenAway_.back();
        givenAway_.pop_back();
        givenAwayCount_.store(givenAway_.size(), std::memory_order_release);
        if (!held) holding_.fetch_add(1, std::memory_order_acq_rel);
        held = true;
        return true;
    }
    // Still under the lock, so no half can arrive between finding the stack empty and letting go.
    if (held) holding_.fetch_sub(1, std::memory_order_acq_rel);
    held = false;
    return false;
}

void TaskPool::giveAway(const GridRect& r) {
    const std::lock_guard lock(givingAway_);
    givenAway_.push_back(r);
    givenAwayCount_.store(givenAway_.size(), std::memory_order_release);
}

std::uint64_t Tallies::settled() const {
    std::uint64_t total = 0;
    for (const Tally& t : tallies_) total += t.settled.load(std::memory_order_relaxed);
    return total;
}

std::uint64_t Tallies::inHand() const {
    std::uint64_t most = 0, hand = 0;
    for (const Tally& t : tallies_) {
        const std::uint64_t done = t.settled.load(std::memory_order_relaxed);
        // Of equal tallies the later one wins.
        if (done >= most) {
            most = done;
            hand = t.inHand.load(std::memory_order_relaxed);
        }
    }
    return hand;
}

}  // namespace centroide
