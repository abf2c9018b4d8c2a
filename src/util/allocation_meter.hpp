#pragma once

// The bytes the calling thread allocated and did not free between the meter's making and its
// reading: what an answer built in that time holds in memory, near enough to budget kept
// answers by. Under jemalloc (the server's allocator) it reads the thread's own counters; under
// another allocator it reads the process's bytes in use, which other threads' work can move too
// (then it is an estimate, never below zero).
//
//     util::AllocationMeter meter;
//     auto answer = build();
//     const std::size_t bytes = meter.bytes();

#include <cstddef>
#include <cstdint>

namespace tarnwick::util {

class AllocationMeter {
public:
    AllocationMeter() noexcept;
    std::size_t bytes() const noexcept;

private:
    std::uint64_t allocated_ = 0;
    std::uint64_t freed_ = 0;
};

} // namespace tarnwick::util
