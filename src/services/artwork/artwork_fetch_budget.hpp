#pragma once

// How many station images each account has made the server fetch in its current hour: one
// process-wide map from account to window, split into shards that each hold their own lock, so
// one account's read-modify-write never waits on another's shard for long and never races its
// own. Built empty with the application state; a restart empties it.

#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "util/uuid.hpp"

namespace tarnwick::services::artwork {

struct ArtworkFetchWindow {
    std::int64_t window_start = 0; // Unix ms of the window's first admitted fetch
    std::uint32_t count = 0;       // fetches admitted since then, 0 to 10
};

class ArtworkFetchBudget {
public:
    static constexpr std::size_t shard_count = 64;

    struct Shard {
        std::mutex lock;
        std::unordered_map<util::Uuid, ArtworkFetchWindow, util::UuidHash> windows;
    };

    Shard& shard_of(const util::Uuid& account) noexcept {
        return shards_[util::UuidHash{}(account) % shard_count];
    }

private:
    std::array<Shard, shard_count> shards_;
};

} // namespace tarnwick::services::artwork
