#pragma once

// The artist projection and the three artist reads: one artist, the artist page and top songs.
// Everything here only reads, for one account: an artist is visible when the account is a
// member of its library, whether or not any of its tracks is available. Failures are
// `ServiceError`s.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "storage/database.hpp"
#include "storage/rows/catalog_rows.hpp"
#include "storage/rows/track_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::catalog {

// The text every artist statement begins with (it ends on "WHERE m.user_id=?"); rows decode
// with `ArtistItem::from_row`, and its `album_count` column is the album-artist album count.
extern const std::string_view kArtistProjection;

// The artist with its album count; NotFound when the account cannot see it.
storage::rows::ArtistSummary artist_by_id(const storage::Database& db, const util::Uuid& account,
                                          const util::Uuid& artist_id);

// Whether a read may give a remembered answer, or reads the rows afresh (the same answer, which
// the consistency tests compare).
enum class ArtistReading : std::uint8_t { MayRemember, Afresh };

// The artist page: the artist, the visible albums credited to it as album artist (oldest year
// first, albums without a year last), its hand-chosen images and the banner to show (the chosen
// one, else the provider's fanart). `appears_on` is left absent. The page of an artist of many
// albums (a compilations artist's) is remembered until a commit writes a table it read.
storage::rows::ArtistDetail artist_detail(const storage::Database& db, const util::Uuid& account,
                                          const util::Uuid& artist_id,
                                          ArtistReading reading = ArtistReading::MayRemember);

// The account's most played songs (submitted plays only) credited to any of the artists as
// artist, or on an album credited to one of them as album artist; ties by the shown title
// (NOCASE), then id. Songs never played are left out.
std::vector<storage::rows::SongItem> top_songs(const storage::Database& db,
                                               const util::Uuid& account,
                                               std::span<const util::Uuid> artist_ids,
                                               std::int64_t limit);

} // namespace tarnwick::catalog
