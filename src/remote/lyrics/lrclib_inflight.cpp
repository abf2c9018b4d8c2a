#include "remote/lyrics/lrclib_inflight.hpp"
#include "util/cores.hpp"

#include <bit>
#include <cstring>
#include <random>
#include <thread>

namespace tarnwick::remote::lyrics {

namespace {

std::uint64_t mix(std::uint64_t x) noexcept {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBULL;
    x ^= x >> 31;
    return x;
}

// Drawn once per process, so nobody outside can aim keys at one shard or bucket.
std::pair<std::uint64_t, std::uint64_t> process_keys() {
    static const auto keys = [] {
        std::random_device device;
        const auto draw = [&] { return (static_cast<std::uint64_t>(device()) << 32) ^ device(); };
        const std::uint64_t k0 = draw();
        return std::pair{k0, draw()};
    }();
    return keys;
}

} // namespace

std::size_t InflightMap::KeyHash::operator()(std::string_view key) const noexcept {
    std::uint64_t h = k0 ^ (key.size() * 0x9E3779B97F4A7C15ULL);
    std::size_t at = 0;
    while (at < key.size()) {
        std::uint64_t word = 0;
        const std::size_t take = std::min<std::size_t>(8, key.size() - at);
        std::memcpy(&word, key.data() + at, take);
        h = mix(h ^ word ^ k1);
        at += take;
    }
    return static_cast<std::size_t>(mix(h ^ k1));
}

std::size_t InflightMap::shard_count_for(unsigned processors) noexcept {
    if (processors == 0) {
        return 4;
    }
    return std::bit_ceil(std::max<std::size_t>(2, std::size_t{4} * processors));
}

InflightMap::InflightMap()
    : InflightMap(shard_count_for(static_cast<unsigned>(util::usable_cores()))) {}

InflightMap::InflightMap(std::size_t shards) {
    const auto [k0, k1] = process_keys();
    hash_ = KeyHash{k0, k1};
    shard_count_ = std::bit_ceil(std::max<std::size_t>(2, shards));
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(shard_count_));
    shards_ = std::make_unique<std::unique_ptr<Shard>[]>(shard_count_);
    for (std::size_t i = 0; i < shard_count_; ++i) {
        shards_[i] = std::make_unique<Shard>(hash_);
    }
}

std::size_t InflightMap::shard_of(std::string_view key) const noexcept {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(hash_(key)) >> shift_);
}

std::optional<Completion> InflightMap::join(std::string_view key) const {
    const Shard& shard = *shards_[shard_of(key)];
    std::shared_lock lock(shard.lock);
    const auto found = shard.table.find(key);
    if (found == shard.table.end()) {
        return std::nullopt;
    }
    return Completion(found->second.cell());
}

bool InflightMap::remove(std::string_view key) noexcept {
    Shard& shard = *shards_[shard_of(key)];
    decltype(shard.table)::node_type taken;
    {
        std::unique_lock lock(shard.lock);
        const auto found = shard.table.find(key);
        if (found != shard.table.end()) {
            taken = shard.table.extract(found);
        }
    }
    // The key text and the watcher go here, after the lock.
    return !taken.empty();
}

std::size_t InflightMap::size() const {
    std::size_t total = 0;
    for (std::size_t i = 0; i < shard_count_; ++i) {
        std::shared_lock lock(shards_[i]->lock);
        total += shards_[i]->table.size();
    }
    return total;
}

InflightRegistry::InflightRegistry() : InflightRegistry(0) {}

InflightRegistry::InflightRegistry(std::size_t shards)
    : map(shards == 0 ? InflightMap::shard_count_for(static_cast<unsigned>(util::usable_cores()))
                      : shards),
      count(std::make_shared<util::WatchCell<std::size_t>>(0)) {}

InflightLookup::InflightLookup(std::shared_ptr<InflightRegistry> registry, std::string key,
                               util::WatchSender<bool> done)
    : done_(std::move(done)), key_(std::move(key)), registry_(std::move(registry)) {}

void InflightLookup::release() noexcept {
    if (!registry_) {
        return; // moved from
    }
    // 1. The key leaves the map, so the next caller starts a new lookup; the map's own watcher
    //    goes with it, before the count of watchers is read.
    registry_->map.remove(key_);
    // 2. Whoever still watches learns that the lookup is done. Nobody can start watching after
    //    step 1 (watchers are made only from the map's entry), so a zero stays zero.
    done_.send_if_watched(true);
    // 3. The registration's unit of the count, always.
    registry_->count.cell()->modify([](std::size_t& n) { --n; });
}

LookupStart register_lookup(const std::shared_ptr<InflightRegistry>& registry,
                            std::string_view key) {
    LookupStart out;
    // 1. In flight already: join it.
    if (auto joined = registry->map.join(key)) {
        out.watcher = std::move(joined);
        return out;
    }
    // 2. One unit of the count, while under the limit.
    bool admitted = false;
    registry->count.cell()->modify([&](std::size_t& n) {
        if (n >= InflightRegistry::limit) {
            return false;
        }
        ++n;
        admitted = true;
        return true;
    });
    if (!admitted) {
        return out;
    }
    // 3. The completion cell, then the second look under the shard's write lock: a racing
    //    start that got there first wins, and this one gives its unit back (shard, then count).
    auto [done, starter] = util::watch_channel(false);
    Completion entry(done.cell());
    auto joined = registry->map.insert_or_join(key, std::move(entry), [&] {
        registry->count.cell()->modify([](std::size_t& n) { --n; });
    });
    if (joined) {
        out.watcher = std::move(joined);
        return out;
    }
    // 4. The registration, for the task that runs the lookup.
    out.registration.emplace(registry, std::string(key), std::move(done));
    out.watcher = std::move(starter);
    return out;
}

} // namespace tarnwick::remote::lyrics
