#include "services/playlists/smart_summary_cache.hpp"

#include <mutex>

namespace tarnwick::services::playlists {

std::size_t SmartSummaryCache::KeyHash::operator()(const Key& key) const noexcept {
    const util::UuidHash hash;
    return hash(key.playlist) ^ (hash(key.reader) * 31);
}

SmartSummaryCache::Shard& SmartSummaryCache::shard_of(const Key& key) const {
    return shards_[KeyHash{}(key) % kShards];
}

std::size_t SmartSummaryCache::size() const {
    std::size_t total = 0;
    for (const Shard& shard : shards_) {
        const std::shared_lock lock(shard.mutex);
        total += shard.entries.size();
    }
    return total;
}

void SmartSummaryCache::record(const util::Uuid& playlist, const util::Uuid& reader,
                               const SmartSummary& summary) {
    // Counted and cleared shard by shard: concurrent writers may each clear, which only
    // forgets summaries a little earlier.
    if (size() >= kMaxEntries) {
        for (Shard& shard : shards_) {
            const std::unique_lock lock(shard.mutex);
            shard.entries.clear();
        }
    }
    const Key key{playlist, reader};
    Shard& shard = shard_of(key);
    const std::unique_lock lock(shard.mutex);
    shard.entries.insert_or_assign(key, summary);
}

std::optional<SmartSummary> SmartSummaryCache::lookup(const util::Uuid& playlist,
                                                      const util::Uuid& reader,
                                                      std::int64_t updated_at) const {
    const Key key{playlist, reader};
    const Shard& shard = shard_of(key);
    const std::shared_lock lock(shard.mutex);
    const auto found = shard.entries.find(key);
    if (found == shard.entries.end() || found->second.updated_at != updated_at) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace tarnwick::services::playlists
