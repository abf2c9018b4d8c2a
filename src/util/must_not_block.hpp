#pragma once

// Threads that must never wait: the HTTP server's I/O threads, each serving every connection it
// owns from one loop, where one handler that waits (for a pooled database connection, for the
// write lock) holds up all of them. Such a thread is marked for its whole run, and the calls
// that may wait check the mark with `TW_ASSERT(util::may_block(), ...)`, so the test that sends
// a blocking call to the I/O side stops at that call.
//
//     threads.emplace_back([ctx] { util::MustNotBlock mark; ctx->run(); });

namespace tarnwick::util {

// The mark itself, one a thread; read and set only through may_block() and MustNotBlock.
inline thread_local bool this_thread_must_not_block = false;

// False on a thread marked by a live `MustNotBlock`.
inline bool may_block() noexcept {
    return !this_thread_must_not_block;
}

// Marks the current thread, for the guard's life, as one that must never wait.
class MustNotBlock {
public:
    MustNotBlock() noexcept : previous_(this_thread_must_not_block) {
        this_thread_must_not_block = true;
    }
    ~MustNotBlock() { this_thread_must_not_block = previous_; }
    MustNotBlock(const MustNotBlock&) = delete;
    MustNotBlock& operator=(const MustNotBlock&) = delete;

private:
    bool previous_;
};

} // namespace tarnwick::util
