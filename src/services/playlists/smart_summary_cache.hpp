#pragma once

// What each account was last shown of each smart playlist: the counts of its last complete
// evaluation for that reader, kept for the life of the process so a listing can show them
// without evaluating anything. Bounded by clearing: a write that finds 10,000 entries or more
// empties the whole cache first.

#include "util/uuid.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

namespace tarnwick::services::playlists {

struct SmartSummary {
    std::int64_t updated_at = 0; // the playlist's, when it was evaluated
    std::int64_t evaluated_at = 0;
    std::int64_t song_count = 0;
    std::int64_t duration_ms = 0;
    friend bool operator==(const SmartSummary&, const SmartSummary&) = default;
};

class SmartSummaryCache {
public:
    static constexpr std::size_t kMaxEntries = 10000;
    static constexpr std::size_t kShards = 16;

    // Writes the summary under (playlist, reader), clearing the cache first when full.
    void record(const util::Uuid& playlist, const util::Uuid& reader, const SmartSummary& summary);
    // The summary when one is held and was taken at the given `updated_at`.
    std::optional<SmartSummary> lookup(const util::Uuid& playlist, const util::Uuid& reader,
                                       std::int64_t updated_at) const;
    std::size_t size() const;

private:
    struct Key {
        util::Uuid playlist;
        util::Uuid reader;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };
    struct Shard {
        mutable std::shared_mutex mutex;
        std::unordered_map<Key, SmartSummary, KeyHash> entries;
    };
    Shard& shard_of(const Key& key) const;

    mutable std::array<Shard, kShards> shards_;
};

} // namespace tarnwick::services::playlists
