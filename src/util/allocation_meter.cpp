#include "util/allocation_meter.hpp"

#include <dlfcn.h>
#include <malloc.h>

namespace tarnwick::util {

namespace {

using Mallctl = int (*)(const char*, void*, std::size_t*, void*, std::size_t);

// jemalloc's per-thread counters of bytes allocated and freed, when it is the allocator.
struct ThreadCounters {
    const std::uint64_t* allocated = nullptr;
    const std::uint64_t* freed = nullptr;
};

ThreadCounters thread_counters() noexcept {
    thread_local const ThreadCounters counters = [] {
        ThreadCounters out;
        const auto mallctl = reinterpret_cast<Mallctl>(dlsym(RTLD_DEFAULT, "mallctl"));
        if (mallctl == nullptr) {
            return out;
        }
        std::uint64_t* allocated = nullptr;
        std::uint64_t* freed = nullptr;
        std::size_t size = sizeof(allocated);
        if (mallctl("thread.allocatedp", static_cast<void*>(&allocated), &size, nullptr, 0) != 0) {
            return out;
        }
        size = sizeof(freed);
        if (mallctl("thread.deallocatedp", static_cast<void*>(&freed), &size, nullptr, 0) != 0) {
            return out;
        }
        out.allocated = allocated;
        out.freed = freed;
        return out;
    }();
    return counters;
}

std::uint64_t in_use() noexcept {
    return static_cast<std::uint64_t>(mallinfo2().uordblks);
}

} // namespace

AllocationMeter::AllocationMeter() noexcept {
    const auto counters = thread_counters();
    if (counters.allocated != nullptr) {
        allocated_ = *counters.allocated;
        freed_ = *counters.freed;
    } else {
        allocated_ = in_use();
    }
}

std::size_t AllocationMeter::bytes() const noexcept {
    const auto counters = thread_counters();
    std::uint64_t allocated = 0;
    std::uint64_t freed = 0;
    if (counters.allocated != nullptr) {
        allocated = *counters.allocated - allocated_;
        freed = *counters.freed - freed_;
    } else {
        allocated = in_use();
        freed = allocated_;
    }
    return allocated > freed ? static_cast<std::size_t>(allocated - freed) : 0;
}

} // namespace tarnwick::util
