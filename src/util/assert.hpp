#pragma once

// `TW_ASSERT(condition, "what it guards")`: a contract a wrong caller could break, checked in the
// tree `make test` builds, in Debug and in sanitizer builds, and compiled out of the server
// `make run` builds. A broken one prints the file, the line, the condition and the text to
// standard error and aborts, so the test or the developer's run that broke it stops at the call
// that did, rather than later at the harm it does. Keep the condition cheap: the tests run with
// it on every call.
//
// The switch is the CMake option `TARNWICK_ASSERTIONS` (the Makefile turns it on for the test
// tree; it defaults to on for Debug and sanitizer builds). Compiled out, the condition is not
// evaluated (it may call into the database), but it still has to compile, so a build without the
// checks cannot rot them.

#include <cstdio>
#include <cstdlib>

namespace tarnwick::util {

// True when this build checks `TW_ASSERT` (tests and diagnostics).
inline constexpr bool kAssertionsEnabled =
#if defined(TARNWICK_ASSERTIONS) && TARNWICK_ASSERTIONS
    true;
#else
    false;
#endif

[[noreturn]] inline void assertion_failed(const char* file, int line, const char* condition,
                                          const char* what) noexcept {
    std::fprintf(stderr, "%s:%d: assertion failed: %s (%s)\n", file, line, what, condition);
    std::fflush(stderr);
    std::abort();
}

} // namespace tarnwick::util

#if defined(TARNWICK_ASSERTIONS) && TARNWICK_ASSERTIONS
#define TW_ASSERT(condition, what)                                                                 \
    ((condition) ? static_cast<void>(0)                                                            \
                 : ::tarnwick::util::assertion_failed(__FILE__, __LINE__, #condition, what))
#else
// `sizeof` keeps the condition compiled (names checked, types checked) without running it.
#define TW_ASSERT(condition, what)                                                                 \
    (static_cast<void>(sizeof(static_cast<bool>(condition))), static_cast<void>(what))
#endif
