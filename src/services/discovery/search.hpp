#pragma once

// The catalogue search: one free-text query answered with the visible artists, albums and
// songs that match every word of it (the last word also as a prefix), each list in name order
// and paged on its own.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "storage/database.hpp"
#include "storage/rows/catalog_rows.hpp"
#include "storage/rows/track_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::services::discovery {

struct SearchResult {
    std::vector<storage::rows::ArtistItem> artists;
    std::vector<storage::rows::AlbumItem> albums;
    std::vector<storage::rows::SongItem> songs;
};

// The paging values as the client gave them; each list's own offset falls back to `offset`,
// then to 0, and `limit` to 100.
struct SearchPaging {
    std::optional<std::int64_t> offset;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> artist_offset;
    std::optional<std::int64_t> album_offset;
    std::optional<std::int64_t> song_offset;
};

// Checks the paging first (Invalid for a limit outside 1..500, then a negative artist, album
// or song offset, in that order), then answers three empty lists without reading anything
// when the text has no searchable word; otherwise runs the song, album and artist queries in
// that order. An empty `library_ids` means every library of the account. Throws
// `ServiceError` (Invalid, Database).
SearchResult catalog_search(const storage::Database& db, const util::Uuid& account,
                            std::string_view text, std::span<const util::Uuid> library_ids,
                            const SearchPaging& paging);

// One list's window: `limit` must lie in 1..500 and `offset` must not be negative.
struct SearchPage {
    std::int64_t offset = 0;
    std::int64_t limit = 20;
};

// The window of each of the three lists.
struct SearchPages {
    SearchPage artists;
    SearchPage albums;
    SearchPage songs;
};

// As `catalog_search`, each list with its own window: the windows are checked first
// (Invalid), then a text without a searchable word answers three empty lists unread.
SearchResult full_text_search(const storage::Database& db, const util::Uuid& account,
                              std::string_view text, std::span<const util::Uuid> library_ids,
                              const SearchPages& pages);

// Every visible artist, album and song, each list in the same order and window as a search
// but without its text condition; artists first, then albums, then songs.
SearchResult list_everything(const storage::Database& db, const util::Uuid& account,
                             std::span<const util::Uuid> library_ids, const SearchPages& pages);

} // namespace tarnwick::services::discovery
