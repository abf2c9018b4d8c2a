/* Preloaded into the server by bench/size_report.sh: moves the wall clock by TW_CLOCK_SHIFT_MS
 * milliseconds, so that a server over the generated benchmark catalogue lives on the day after
 * its last play and "the last 7 days" hold plays whatever day the benchmark runs. Only the
 * wall clock moves; the monotonic clocks that time requests and waits are left alone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

typedef int (*clock_gettime_fn)(clockid_t, struct timespec*);
typedef int (*gettimeofday_fn)(struct timeval*, void*);

static long long shift_ns;
static clock_gettime_fn real_clock_gettime;
static gettimeofday_fn real_gettimeofday;

__attribute__((constructor)) static void load(void) {
    const char* text = getenv("TW_CLOCK_SHIFT_MS");
    shift_ns = text == NULL ? 0 : atoll(text) * 1000000LL;
    real_clock_gettime = (clock_gettime_fn)dlsym(RTLD_NEXT, "clock_gettime");
    real_gettimeofday = (gettimeofday_fn)dlsym(RTLD_NEXT, "gettimeofday");
}

static void shift(struct timespec* at) {
    long long ns = (long long)at->tv_sec * 1000000000LL + at->tv_nsec + shift_ns;
    at->tv_sec = (time_t)(ns / 1000000000LL);
    at->tv_nsec = (long)(ns % 1000000000LL);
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
