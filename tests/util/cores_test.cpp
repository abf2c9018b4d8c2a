#include "util/cores.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace tarnwick::util {
namespace {

TEST(UsableCores, AreTheCoresTheProcessMayRunOn) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(usable_cores(), static_cast<std::size_t>(CPU_COUNT(&allowed)));
    // A thread held to one of those cores (as `taskset` holds a process) counts one, however
    // many the machine has; threads it starts inherit that.
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) {
        ++first;
    }
    std::size_t counted = 0;
    std::thread held([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
        counted = usable_cores();
    });
    held.join();
    EXPECT_EQ(counted, 1u);
}

} // namespace
} // namespace tarnwick::util
