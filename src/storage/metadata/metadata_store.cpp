#include "storage/metadata/metadata_store.hpp"

#include "storage/catalog/library_events.hpp"
#include "storage/decode.hpp"
#include "util/assert.hpp"

namespace tarnwick::storage::metadata {

namespace {

LyricsLookupOutcome parse_outcome(std::string_view text) {
    if (text == "hit") {
        return LyricsLookupOutcome::Hit;
    }
    if (text == "miss") {
        return LyricsLookupOutcome::Miss;
    }
    if (text == "instrumental") {
        return LyricsLookupOutcome::Instrumental;
    }
    throw storage::DecodeError::decode("unknown lyrics outcome " + std::string(text));
}

// Runs one of the fill statements (bound: hash, now, name, hash, hash, name, hash) and records
// an event for every row it changed.
void fill(storage::Connection& transaction, std::string_view sql, std::string_view name,
          std::string_view hash, std::int64_t now) {
    std::vector<std::pair<std::string, std::string>> changed;
    {
        auto stmt = transaction.cached(sql);
        stmt.bind(1, hash).bind(2, now).bind(3, name).bind(4, hash).bind(5, hash);
        stmt.bind(6, name).bind(7, hash);
        for (storage::Row row : stmt.rows()) {
            changed.emplace_back(storage::col_text(row, "id"),
                                 storage::col_text(row, "library_id"));
        }
    }
    record_artist_events(transaction, changed, now);
}

} // namespace

std::optional<LyricsLookupRow> read_lyrics_lookup(const storage::Database& db,
                                                  std::string_view provider,
                                                  std::string_view lookup_key) {
    auto conn = db.acquire();
    auto stmt = conn->cached("SELECT outcome, synced_lyrics, plain_lyrics, fetched_at, "
                             "expires_at FROM lyrics_lookup WHERE provider = ? AND lookup_key = ?");
    stmt.bind(1, provider).bind(2, lookup_key);
    if (!stmt.step()) {
        return std::nullopt;
    }
    const storage::Row row = stmt.row();
    LyricsLookupRow out;
    out.outcome = parse_outcome(storage::col_text(row, "outcome"));
    out.synced_lyrics = storage::col_opt_text(row, "synced_lyrics");
    out.plain_lyrics = storage::col_opt_text(row, "plain_lyrics");
    out.fetched_at = storage::col_int(row, "fetched_at");
    out.expires_at = storage::col_int(row, "expires_at");
    return out;
}

void set_artist_artwork(storage::Connection& transaction, std::string_view canonical_name,
                        std::string_view image_hash, std::int64_t now) {
    TW_ASSERT(transaction.in_transaction(),
              "a portrait and its change events are written in one transaction");
    fill(transaction,
         "UPDATE artist SET artwork_hash = ?, updated_at = ? WHERE canonical_name = ? AND "
         "artwork_hash IS NOT ? AND EXISTS (SELECT 1 FROM artwork WHERE artwork.hash = ?) AND "
         "EXISTS (SELECT 1 FROM metadata_artist WHERE name_canonical = ? AND image_hash = ?) "
         "RETURNING id, library_id",
         canonical_name, image_hash, now);
}

void set_artist_fanart(storage::Connection& transaction, std::string_view canonical_name,
                       const std::optional<std::string>& fanart_hash, std::int64_t now) {
    TW_ASSERT(transaction.in_transaction(),
              "a banner and its change events are written in one transaction");
    if (!fanart_hash) {
        return;
    }
    fill(transaction,
         "UPDATE artist SET fanart_hash = ?, updated_at = ? WHERE canonical_name = ? AND "
         "fanart_hash IS NOT ? AND EXISTS (SELECT 1 FROM artwork WHERE artwork.hash = ?) AND "
         "EXISTS (SELECT 1 FROM metadata_artist WHERE name_canonical = ? AND fanart_hash = ?) "
         "RETURNING id, library_id",
         canonical_name, *fanart_hash, now);
}

void record_artist_events(storage::Connection& transaction,
                          const std::vector<std::pair<std::string, std::string>>& rows,
                          std::int64_t now) {
    for (const auto& [id, library_id] : rows) {
        const util::Uuid artist = storage::decode_uuid(id);
        const util::Uuid library = storage::decode_uuid(library_id);
        catalog::record_library_event(transaction, library, "artist", artist, "upsert", "{}", now,
                                      std::nullopt);
    }
}

} // namespace tarnwick::storage::metadata
