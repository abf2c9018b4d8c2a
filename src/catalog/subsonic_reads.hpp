#pragma once

// The catalogue reads only the Subsonic methods make: the folder view's album artists, albums
// and album-less songs (whole lists, unpaged), everything an account starred, the track that
// answers a lyrics question by artist and title, and the artists of one canonical name.
// Everything here only reads, for one account, through its library memberships. Failures are
// `ServiceError`s. The album artists, the album-less songs and the starred items are whole lists
// that depend only on stored rows: each is remembered per account and filter until a commit by
// anyone writes a table it read (catalog/remembered.hpp), and callers asking for one at once
// share one read.
// The starred lists are read and kept in subsonic_starred.cpp; the other reads and every
// statement's text are in subsonic_reads.cpp.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/database.hpp"
#include "storage/rows/catalog_rows.hpp"
#include "storage/rows/track_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::catalog {

// An artist with its album-artist album count.
using CountedArtist = std::pair<storage::rows::ArtistItem, std::int64_t>;

// The artists that are album artist of something (an "albumartist" statistics row) in the
// account's libraries, narrowed to `library_ids` when any are named; by name (NOCASE) only.
std::vector<CountedArtist> album_artists(const storage::Database& db, const util::Uuid& account,
                                         std::span<const util::Uuid> library_ids);
// The same list as the remembered answer itself, shared rather than copied.
std::shared_ptr<const std::vector<CountedArtist>>
shared_album_artists(const storage::Database& db, const util::Uuid& account,
                     std::span<const util::Uuid> library_ids);

// Every visible album (at least one available track) of those libraries, by title (NOCASE)
// only, relations attached.
std::vector<storage::rows::AlbumItem> visible_albums(const storage::Database& db,
                                                     const util::Uuid& account,
                                                     std::span<const util::Uuid> library_ids);

// The available songs without an album, by the file's title (NOCASE), then id, at most
// `limit` of them; a limit below 1 is Invalid before any statement runs.
std::vector<storage::rows::SongItem> albumless_songs(const storage::Database& db,
                                                     const util::Uuid& account,
                                                     std::span<const util::Uuid> library_ids,
                                                     std::int64_t limit);
std::shared_ptr<const std::vector<storage::rows::SongItem>>
shared_albumless_songs(const storage::Database& db, const util::Uuid& account,
                       std::span<const util::Uuid> library_ids, std::int64_t limit);

struct StarredItems {
    std::vector<CountedArtist> artists;
    std::vector<storage::rows::AlbumItem> albums;
    std::vector<storage::rows::SongItem> songs;
};

// What the account starred and can still see, each group newest star first, then id: artists
// whatever their tracks, albums with an available track, available songs. The three statements
// and the relations run on one pooled connection, outside any transaction.
StarredItems starred_items(const storage::Database& db, const util::Uuid& account,
                           std::span<const util::Uuid> library_ids);
std::shared_ptr<const StarredItems> shared_starred_items(const storage::Database& db,
                                                         const util::Uuid& account,
                                                         std::span<const util::Uuid> library_ids);

// The same lists with the songs as their ids alone, in the same order, for answers that write
// the songs from their kept texts (catalog/songs.hpp, `load_song_texts`); remembered as the
// whole lists are. The artists and the albums are each kept apart while every table they were
// read from but the stars stands and the reader's stars of their kind are unchanged (a star of
// a song leaves them be): the same list stands for the same pointer, so what an answer writes
// from one can be kept beside it for as long as the pointer is held.
struct StarredHeads {
    std::shared_ptr<const std::vector<CountedArtist>> artists;
    std::shared_ptr<const std::vector<storage::rows::AlbumItem>> albums;
    std::vector<util::Uuid> song_ids;
};
std::shared_ptr<const StarredHeads> shared_starred_heads(const storage::Database& db,
                                                         const util::Uuid& account,
                                                         std::span<const util::Uuid> library_ids);

// The first available track whose artist text and (file) title equal the given ones ignoring
// ASCII case (an absent text matches every track), by title (NOCASE), then id; with
// `with_stored_lyrics` only tracks that have a stored lyrics row.
std::optional<util::Uuid> lyrics_track(const storage::Database& db, const util::Uuid& account,
                                       const std::optional<std::string>& artist,
                                       const std::optional<std::string>& title,
                                       bool with_stored_lyrics);

// The ids, as stored, of the account's artists whose canonical name is `canonical`, by id.
std::vector<std::string> artist_ids_named(const storage::Database& db, const util::Uuid& account,
                                          std::string_view canonical);

} // namespace tarnwick::catalog
