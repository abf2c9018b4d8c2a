// Linked into the thread-sanitizer build alone (make tsan, CMakeLists.txt). libstdc++'s
// std::timed_mutex waits for a steady-clock deadline through pthread_mutex_clocklock, which the
// thread sanitizer of g++ 12 does not intercept: it never sees such a lock taken, reports its
// release as the unlock of an unlocked mutex, and every access the lock guards as a data race.
// This definition comes before the C library's and waits through pthread_mutex_timedlock, which
// the sanitizer follows, with the deadline moved onto the system clock. The wait may end early
// or late by as much as the system clock is set meanwhile; the tests do not set it.
#include <cerrno>
#include <pthread.h>
#include <time.h>

extern "C" int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock,
                                       const struct timespec* deadline) noexcept {
    if (clock == CLOCK_REALTIME) {
        return pthread_mutex_timedlock(mutex, deadline);
    }
    if (clock != CLOCK_MONOTONIC) {
        return EINVAL;
    }
    timespec monotonic{};
    timespec real{};
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    clock_gettime(CLOCK_REALTIME, &real);
    constexpr long long kSecond = 1'000'000'000;
    const long long left =
        (deadline->tv_sec - monotonic.tv_sec) * kSecond + (deadline->tv_nsec - monotonic.tv_nsec);
    const long long at = real.tv_sec * kSecond + real.tv_nsec + (left > 0 ? left : 0);
    const timespec on_the_system_clock{static_cast<time_t>(at / kSecond),
                                       static_cast<long>(at % kSecond)};
    return pthread_mutex_timedlock(mutex, &on_the_system_clock);
}
