#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

// The shared state of transcoding beyond its limits: the threads that run live transcodes and
// cache fills (owned here, stopped by serve), the locks of cache keys, and when each cached
// entry was last used.
namespace tarnwick::media {

// The threads of live transcodes and cache fills. Every transcode holds a global permit while it
// runs, so their number is bounded by the global limit. `stop` wakes them all through
// `stop_fd` (each kills its FFmpeg and deletes its working file) and joins them; nothing runs
// after it.
class TranscodeTasks {
public:
    TranscodeTasks();
    ~TranscodeTasks();
    TranscodeTasks(const TranscodeTasks&) = delete;
    TranscodeTasks& operator=(const TranscodeTasks&) = delete;

    // Runs `task` on a thread of its own; false (and `task` dropped unrun) once stopping or
    // when no thread can be had.
    bool run(std::function<void()> task);
    // Readable once stopping: tasks poll it beside their own descriptors.
    int stop_fd() const noexcept;
    bool stopping() const;
    // Signals every task and joins them. Idempotent. From one of its own tasks (the task held
    // the last handle of the owner), that task's thread is left to end by itself: it holds the
    // shared state, so its lock, slot and stop descriptor outlive the owner.
    void stop() noexcept;

private:
    struct State;
    std::shared_ptr<State> state_;
};

class KeyLocks;

// One held cache key; dropping it lets the next holder in.
class KeyLock {
public:
    KeyLock(KeyLock&& other) noexcept = default;
    KeyLock& operator=(KeyLock&&) = delete;
    KeyLock(const KeyLock&) = delete;
    ~KeyLock();
    void release() noexcept;
    const std::string& key() const noexcept { return key_; }

private:
    friend class KeyLocks;
    KeyLock(std::shared_ptr<KeyLocks> locks, std::string key) noexcept
        : locks_(std::move(locks)), key_(std::move(key)) {}
    std::shared_ptr<KeyLocks> locks_;
    std::string key_;
};

// Keys held by one holder at a time: the cache keys a live transcode tees into or an awaited
// fill makes (waited for), and the keys of background fills (only tried). A key is in the set
// only while held; a guard keeps its set alive.
class KeyLocks : public std::enable_shared_from_this<KeyLocks> {
public:
    static std::shared_ptr<KeyLocks> create() { return std::shared_ptr<KeyLocks>(new KeyLocks()); }
    // Waits until the key is free, then holds it.
    KeyLock acquire(std::string_view key);
    // Holds the key when it is free right now.
    std::optional<KeyLock> try_acquire(std::string_view key);
    bool held(std::string_view key) const;

private:
    friend class KeyLock;
    KeyLocks() = default;
    void release(const std::string& key) noexcept;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::set<std::string, std::less<>> held_;
};

// When each cache entry was last answered or committed; in memory only, so after a restart the
// files' modification times stand in.
class LastUsed {
public:
    void record(const std::filesystem::path& path);
    std::optional<std::filesystem::file_time_type> get(const std::filesystem::path& path) const;
    void forget(const std::filesystem::path& path);

private:
    mutable std::mutex mutex_;
    std::map<std::filesystem::path, std::filesystem::file_time_type> times_;
};

} // namespace tarnwick::media
