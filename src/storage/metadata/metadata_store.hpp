#pragma once

// The lyrics lookup cache read and the provider fill of artist portraits and banners (with one
// library event per changed artist row).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/database.hpp"

namespace tarnwick::storage::metadata {

enum class LyricsLookupOutcome { Hit, Miss, Instrumental };

struct LyricsLookupRow {
    LyricsLookupOutcome outcome = LyricsLookupOutcome::Miss;
    std::optional<std::string> synced_lyrics;
    std::optional<std::string> plain_lyrics;
    std::int64_t fetched_at = 0;
    std::int64_t expires_at = 0;
};

// The cached lookup, fresh or not (the caller judges `expires_at`). An outcome other than
// "hit", "miss" or "instrumental" fails with the decode error "unknown lyrics outcome <text>".
std::optional<LyricsLookupRow> read_lyrics_lookup(const storage::Database& db,
                                                  std::string_view provider,
                                                  std::string_view lookup_key);

// Sets the portrait of every artist of that canonical name whose portrait differs, provided the
// artwork still exists and some provider's cache row of the name names it; records one change
// event per changed row. Runs on the caller's transaction.
void set_artist_artwork(storage::Connection& transaction, std::string_view canonical_name,
                        std::string_view image_hash, std::int64_t now);
// The same for the banner; an absent hash does nothing.
void set_artist_fanart(storage::Connection& transaction, std::string_view canonical_name,
                       const std::optional<std::string>& fanart_hash, std::int64_t now);

// The (id, library_id) texts of changed artist rows: one "upsert" event each, in order.
void record_artist_events(storage::Connection& transaction,
                          const std::vector<std::pair<std::string, std::string>>& rows,
                          std::int64_t now);

} // namespace tarnwick::storage::metadata
