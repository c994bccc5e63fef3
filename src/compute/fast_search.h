#pragma once
// The equidistant point search at the cost of the grid points that could win: the same
// result as the plain search, bit for bit, ties and all.

#include <chrono>

#include "compute/search.h"
#include "base/thread_starter.h"

namespace centroide {

/// The clock the search reads, on the calling thread only, to decide when its own work stops
/// for the display: when the first moment alone is over, when a display is due, and so where a
/// block evaluated whole is left to be resumed. The steady clock when none is given; a test's
/// clock may end every piece of work at once.
class SearchClock {
public:
    virtual ~SearchClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
};

/// The plain search's result (best point, best sum, centroid sum, cut-short walks, the number
/// of grid points and the ties), found by skipping only what a bound proves cannot win. Reports the
/// best sum so far and a grid point in hand to `progress` about 30 times a second, from the
/// calling thread; an exception thrown there stops the search and passes on. `threads` 0 takes
/// as many as the processors `threadStarter` says the process may use (the machine's count when
/// it cannot tell); the workers are started by it (std::thread when none is given). `clock` times
/// the calling thread's work (the steady clock when null).
SearchResult fastSearch(const SearchProblem& problem, const SearchCodes& codes, std::uint16_t& locationCode, SearchObserver* progress,
                        int threads = 0, ThreadStarter* threadStarter = nullptr, SearchClock* clock = nullptr);

/// The grid points whose float sum is `sum`, and the first `keep` of them in grid order, in a
/// search of their own (the search counts those of its best sum as it goes). Counts them
/// rigorously: a block is skipped only where its bound proves every sum in it above `sum`, and
/// counted whole where its two float bounds prove every sum equal to it.
TiedGridPoints tiedGridPoints(const SearchProblem& problem, SingleReal sum, std::size_t keep = 100, int threads = 0,
                              ThreadStarter* threadStarter = nullptr);

}  // namespace centroide
