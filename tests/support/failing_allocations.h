#pragma once
// Memory running out, on one thread: the test binaries that link this replace operator new, and
// a thread that asks for it has every allocation fail as an exhausted heap fails it.

namespace centroide::testing {

/// From now on, on the calling thread only, operator new throws std::bad_alloc (or no longer).
void failAllocationsOnThisThread(bool fail);

}  // namespace centroide::testing
