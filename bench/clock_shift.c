/* Preloaded into the server by bench/size_report.sh: moves the wall clock by TW_CLOCK_SHIFT_MS
 * milliseconds, so that a server over the generated benchmark catalogue lives on the day after
 * its last play and "the last 7 days" hold plays whatever day the benchmark runs. Only the
 * wall clock moves; the monotonic clocks that time requests and waits are left alone.
 *
 * A wait until a wall-clock time (a condition variable on the wall clock: the allocator's
 * purging threads sleep so, their deadline the moved time plus their interval) is moved back
 * before it reaches the kernel, whose wall clock did not move: a deadline left in the moved
 * time lay 19 days in the past, and each such thread spun on a wait that ended at once, taking
 * a whole core from the server it ran in. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

typedef int (*clock_gettime_fn)(clockid_t, struct timespec*);
typedef int (*gettimeofday_fn)(struct timeval*, void*);
typedef int (*cond_timedwait_fn)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
typedef int (*cond_clockwait_fn)(pthread_cond_t*, pthread_mutex_t*, clockid_t,
                                 const struct timespec*);

static long long shift_ns;
static clock_gettime_fn real_clock_gettime;
static gettimeofday_fn real_gettimeofday;
static cond_timedwait_fn real_cond_timedwait;
static cond_clockwait_fn real_cond_clockwait;

__attribute__((constructor)) static void load(void) {
    const char* text = getenv("TW_CLOCK_SHIFT_MS");
    shift_ns = text == NULL ? 0 : atoll(text) * 1000000LL;
    real_clock_gettime = (clock_gettime_fn)dlsym(RTLD_NEXT, "clock_gettime");
    real_gettimeofday = (gettimeofday_fn)dlsym(RTLD_NEXT, "gettimeofday");
    real_cond_timedwait = (cond_timedwait_fn)dlsym(RTLD_NEXT, "pthread_cond_timedwait");
    real_cond_clockwait = (cond_clockwait_fn)dlsym(RTLD_NEXT, "pthread_cond_clockwait");
}

static void moved(struct timespec* at, long long by_ns) {
    long long ns = (long long)at->tv_sec * 1000000000LL + at->tv_nsec + by_ns;
    at->tv_sec = (time_t)(ns / 1000000000LL);
    at->tv_nsec = (long)(ns % 1000000000LL);
}

static void shift(struct timespec* at) {
    moved(at, shift_ns);
}

/* The allocator asks the time before this library's constructor has run: the system call then. */
int clock_gettime(clockid_t id, struct timespec* at) {
    const int result = real_clock_gettime != NULL ? real_clock_gettime(id, at)
                                                  : (int)syscall(SYS_clock_gettime, id, at);
    if (result == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE)) {
        shift(at);
    }
    return result;
}

int gettimeofday(struct timeval* at, void* zone) {
    const int result = real_gettimeofday != NULL ? real_gettimeofday(at, zone)
                                                 : (int)syscall(SYS_gettimeofday, at, zone);
    if (result == 0) {
        struct timespec spec = {at->tv_sec, at->tv_usec * 1000L};
        shift(&spec);
        at->tv_sec = spec.tv_sec;
        at->tv_usec = spec.tv_nsec / 1000L;
    }
    return result;
}

time_t time(time_t* out) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (out != NULL) {
        *out = now.tv_sec;
    }
    return now.tv_sec;
}

/* glibc keeps a condition variable's clock in bit 1 of its waiter count: set for the monotonic
 * clock (pthread_condattr_setclock), clear for the wall clock, the default. */
static int waits_on_wall_clock(const pthread_cond_t* cond) {
    return (cond->__data.__wrefs & 2u) == 0;
}

int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex,
                           const struct timespec* until) {
    if (real_cond_timedwait == NULL) { /* a wait before the constructor ran */
        real_cond_timedwait = (cond_timedwait_fn)dlsym(RTLD_NEXT, "pthread_cond_timedwait");
    }
    if (waits_on_wall_clock(cond)) {
        struct timespec real = *until;
        moved(&real, -shift_ns);
        return real_cond_timedwait(cond, mutex, &real);
    }
    return real_cond_timedwait(cond, mutex, until);
}

int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                           const struct timespec* until) {
    if (real_cond_clockwait == NULL) {
        real_cond_clockwait = (cond_clockwait_fn)dlsym(RTLD_NEXT, "pthread_cond_clockwait");
    }
    if (clock == CLOCK_REALTIME) {
        struct timespec real = *until;
        moved(&real, -shift_ns);
        return real_cond_clockwait(cond, mutex, clock, &real);
    }
    return real_cond_clockwait(cond, mutex, clock, until);
}
