#pragma once

// Songs related to a seed (an artist, an album or a track): the seed artist's name, the names
// of its related artists (the providers' neighbours the account can see, else up to 20 local
// neighbours scored from co-credits, shared genres, listening together and release years),
// and a draw among the account's available songs of those names in which the artists take
// turns, shuffled.
//
//     auto songs = similar_songs(state, account, seed, 50);

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "remote/remote_state.hpp"
#include "storage/rows/track_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::remote::enrichment {

inline constexpr std::uint64_t kMaxSimilarSongs = 500;
inline constexpr std::size_t kLocalNeighbours = 20;
inline constexpr std::int64_t kSeedPlays = 500;
inline constexpr std::int64_t kTogetherWindowMs = 1800000;

// Invalid when `count` exceeds 500 (before anything is read); NotFound when the seed is no
// artist, album or track the account can see; empty for an album or track naming no artist and
// for `count` 0. Database failures, the provider cache's included, are `ServiceError::Database`.
// The cache read's image links give up at `deadline` (the request's).
std::vector<storage::rows::SongItem>
similar_songs(const remote::RemoteState& state, const util::Uuid& account, const util::Uuid& seed,
              std::uint64_t count,
              std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// The local neighbours of a canonical name for the account, best first: (name, score).
std::vector<std::pair<std::string, std::int64_t>> local_neighbours(storage::Connection& conn,
                                                                   const util::Uuid& account,
                                                                   const std::string& seed_name);

// The same, remembered per account and name while the tables they were counted from stand (a
// play report moves the plays' counter, so the plays heard together are counted again after
// one). Read on a pooled connection of its own.
std::shared_ptr<const std::vector<std::pair<std::string, std::int64_t>>>
remembered_neighbours(const storage::Database& db, const util::Uuid& account,
                      const std::string& seed_name);

} // namespace tarnwick::remote::enrichment
