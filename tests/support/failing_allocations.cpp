#include "support/failing_allocations.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool failing = false;
thread_local std::size_t failingFrom = 0;
}  // namespace

namespace centroide::testing {

void failAllocationsOnThisThread(bool fail) { failing = fail; }
void failAllocationsFrom(std::size_t bytes) { failingFrom = bytes; }

}  // namespace centroide::testing

// The replaceable forms the others (arrays, nothrow) are made of, on malloc as the library's are.
void* operator new(std::size_t size) {
    if (!failing && (failingFrom == 0 || size < failingFrom)) {
        if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    }
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
// The nothrow forms too (the sorts' temporary buffers use them): a sanitizer keeps its own
// otherwise, and the memory it gives would come back here to free.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (failing || (failingFrom != 0 && size >= failingFrom)) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
