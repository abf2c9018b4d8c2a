#pragma once

#include <csignal>
#include <sys/resource.h>

// A full disk for this process, which root cannot bypass (unlike folder permissions) and which
// needs no mount: while it lives, a write that would grow any file past `bytes` fails (EFBIG),
// the way writes on a full file system fail (ENOSPC). Each test runs in its own process.
namespace tarnwick::test {

class FullDisk {
public:
    explicit FullDisk(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN); // the error, not the signal, reports it
        struct rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FullDisk() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    struct rlimit saved_ {};
    void (*previous_)(int) = nullptr;
};

} // namespace tarnwick::test
