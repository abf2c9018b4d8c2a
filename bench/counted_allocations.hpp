#pragma once

// Replaces the global operator new of a benchmark executable with one that counts every
// allocation in `allocations`, so a benchmark can show how many a call makes. Include it in the
// one source file of the benchmark: the replacement functions must be defined exactly once.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

static std::atomic<std::size_t> allocations{0};

// The replaced operator new allocates with malloc, so freeing with free is the matching call;
// g++ cannot see that through the replacement and warns.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
