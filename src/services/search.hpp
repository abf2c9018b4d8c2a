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

namespace tarnwick::search {

struct SearchResult {
    std::vector<ArtistItem> artists;
    std::vector<AlbumItem> albums;
    std::vector<SongItem> songs;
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
SearchResult catalog_search(const database::Database& db, const util::Uuid& account,
                            std::string_view text, std::span<const util::Uuid> library_ids,
                            const SearchPaging& paging);

} // namespace tarnwick::search
