#pragma once

// A table of FIFO mutexes by key, each made on its first use and dropped with its last user, so
// work on one key (one upload session, say) runs one holder at a time in arrival order while
// different keys proceed in parallel, and the table holds only keys somebody is using.
//
//     util::KeyedFifoLocks locks;
//     auto lease = locks.lease(key);               // the key's mutex, kept while leased
//     auto guard = lease.mutex().try_lock_until(deadline);
//
// Finding or inserting a key's entry is one step under the table's own lock, so concurrent
// callers of one key always share one mutex.

#include "util/fifo_mutex.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tarnwick::util {

class KeyedFifoLocks {
    struct Table;

public:
    // One user's hold on a key's entry; the entry leaves the table when its last lease goes.
    // Drop a guard of the mutex before its lease.
    class Lease {
    public:
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();

        FifoMutex& mutex() const noexcept { return *mutex_; }

    private:
        friend class KeyedFifoLocks;
        Lease(std::shared_ptr<Table> table, std::string key, std::shared_ptr<FifoMutex> mutex)
            : table_(std::move(table)), key_(std::move(key)), mutex_(std::move(mutex)) {}
        std::shared_ptr<Table> table_;
        std::string key_;
        std::shared_ptr<FifoMutex> mutex_;
    };

    KeyedFifoLocks();

    // The key's entry, created free when absent.
    Lease lease(std::string_view key);

    // The number of keys in the table (tests and diagnostics).
    std::size_t size() const;

private:
    std::shared_ptr<Table> table_;
};

} // namespace tarnwick::util
