#pragma once

// The single flights of the LRCLIB lookups: at most one lookup per key runs at a time, and at
// most 64 are registered at once. A registration (`InflightLookup`) is the running lookup's
// entry in the in-flight map, its unit of the in-flight count and the only sending side of its
// completion cell; callers that find the key in flight join by watching that cell.
//
//     auto start = register_lookup(registry, key);
//     if (start.registration) run_in_background(std::move(*start.registration));
//     if (start.watcher) start.watcher->wait_changed(deadline);

#include "util/watch.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarnwick::remote::lyrics {

using Completion = util::Watcher<bool>;

// Lookup key -> a watcher of that lookup's completion cell, split into shards, each a hash
// table under its own reader-writer lock. A key's shard comes from the high bits of a keyed
// hash whose keys are drawn once per process.
class InflightMap {
public:
    // Four shards per processor, rounded up to a power of two; four without a processor count.
    static std::size_t shard_count_for(unsigned processors) noexcept;

    explicit InflightMap(std::size_t shards);
    InflightMap();

    // A new watcher of the entry under `key`, made while the shard is read-locked.
    std::optional<Completion> join(std::string_view key) const;
    // Under the shard's write lock: a watcher of the entry already there, or nothing after
    // storing `entry` under `key`. `on_found` runs while the lock is still held.
    template <typename OnFound>
    std::optional<Completion> insert_or_join(std::string_view key, Completion entry,
                                             OnFound&& on_found);
    // Takes the entry out under the shard's write lock; the key text and the watcher are
    // released only after the lock. True when there was one.
    bool remove(std::string_view key) noexcept;

    std::size_t shard_count() const noexcept { return shard_count_; }
    std::size_t shard_of(std::string_view key) const noexcept;
    std::size_t size() const;

private:
    struct KeyHash {
        std::uint64_t k0 = 0;
        std::uint64_t k1 = 0;
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const noexcept;
    };
    struct KeyEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
    };
    struct Shard {
        explicit Shard(KeyHash hash) : table(8, hash) {}
        mutable std::shared_mutex lock;
        std::unordered_map<std::string, Completion, KeyHash, KeyEqual> table;
    };

    KeyHash hash_;
    std::size_t shard_count_;
    unsigned shift_;
    std::unique_ptr<std::unique_ptr<Shard>[]> shards_;
};

// What the registrations share: the map and the count of live registrations.
struct InflightRegistry {
    static constexpr std::size_t limit = 64;

    InflightRegistry();
    explicit InflightRegistry(std::size_t shards);

    InflightMap map;
    // The count's cell (nobody watches it from the start; the sender keeps it open).
    util::WatchSender<std::size_t> count;

    std::size_t in_flight() const { return count.cell()->get(); }
};

// One registered lookup. Movable, not copyable; its destruction releases it exactly once:
// the key leaves the map, any remaining watcher sees `true`, the count's unit is given back;
// then the members go (the registry handle, the key, and last the sending side, which closes
// the cell).
class InflightLookup {
public:
    InflightLookup(std::shared_ptr<InflightRegistry> registry, std::string key,
                   util::WatchSender<bool> done);
    InflightLookup(InflightLookup&&) noexcept = default;
    InflightLookup& operator=(InflightLookup&&) = delete;
    InflightLookup(const InflightLookup&) = delete;
    InflightLookup& operator=(const InflightLookup&) = delete;
    ~InflightLookup() { release(); }

    const std::string& key() const noexcept { return key_; }

private:
    void release() noexcept;

    // Declared in reverse of their release order: members are destroyed last-declared first.
    util::WatchSender<bool> done_;
    std::string key_;
    std::shared_ptr<InflightRegistry> registry_;
};

// The outcome of `register_lookup`: refused (both empty), joined (a watcher only) or started
// (a watcher and the new registration, which the caller hands to the task that runs it).
struct LookupStart {
    std::optional<Completion> watcher;
    std::optional<InflightLookup> registration;
};

// Joins the key's running lookup, or registers a new one while fewer than 64 are registered.
// `registry` is kept by the registration (an aliasing handle keeps its owner alive).
LookupStart register_lookup(const std::shared_ptr<InflightRegistry>& registry,
                            std::string_view key);

template <typename OnFound>
std::optional<Completion> InflightMap::insert_or_join(std::string_view key, Completion entry,
                                                      OnFound&& on_found) {
    Shard& shard = *shards_[shard_of(key)];
    std::unique_lock lock(shard.lock);
    if (auto found = shard.table.find(key); found != shard.table.end()) {
        Completion joined(found->second.cell());
        on_found();
        return joined;
    }
    shard.table.emplace(std::string(key), std::move(entry));
    return std::nullopt;
}

} // namespace tarnwick::remote::lyrics
