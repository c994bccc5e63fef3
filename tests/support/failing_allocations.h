#pragma once
// Memory running out, on one thread: the test binaries that link this replace operator new, and
// a thread that asks for it has every allocation fail as an exhausted heap fails it.

#include <cstddef>

namespace centroide::testing {

/// From now on, on the calling thread only, operator new throws std::bad_alloc (or no longer).
void failAllocationsOnThisThread(bool fail);

/// From now on, on the calling thread only, a request for `bytes` or more fails (0: none does),
/// so that one large allocation deep inside a call fails while the small ones around it do not.
void failAllocationsFrom(std::size_t bytes);

}  // namespace centroide::testing
