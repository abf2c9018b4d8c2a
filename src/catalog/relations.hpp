#pragma once

// The list fields of songs and albums, filled for a whole batch with a fixed number of
// statements (three per song batch, three per album batch), never one per item.

#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/rows/catalog_rows.hpp"
#include "storage/rows/song_view.hpp"
#include "storage/rows/track_rows.hpp"
#include "storage/sqlite.hpp"
#include "util/uuid.hpp"

namespace tarnwick::catalog {

template <class T>
using ByOwner = std::unordered_map<util::Uuid, std::vector<T>, util::UuidHash>;

// The list fields of a batch of songs, by track (album artists by album), read before the
// songs' own rows so that each row can be written as it comes (catalog/song_json.hpp).
struct SongRelations {
    ByOwner<storage::rows::ArtistRef> artists;
    ByOwner<std::string> genres;
    ByOwner<storage::rows::Contributor> contributors;
    ByOwner<storage::rows::ArtistRef> album_artists;

    // Points the song's lists at its own (empty when it has none); valid while this is.
    void point(storage::rows::SongView& song) const;
};

// The lists of the listed tracks the account sees, with the same statements as
// `attach_song_relations` (the album artists found through the tracks). Throws
// `ServiceError::Database`.
SongRelations song_relations(storage::Connection& conn, std::span<const util::Uuid> track_ids,
                             const util::Uuid& account);

// Fills `artists`, `genres`, `contributors` and `album_artists` of every song, on the given
// connection (so a caller inside a transaction keeps it). Lists are moved into the first song
// holding an id, so a batch should name each track once; album artists are copied to every
// song of the album. The songs change only after every statement succeeded. Throws
// `ServiceError::Database`.
void attach_song_relations(storage::Connection& conn, std::span<storage::rows::SongItem> songs,
                           const util::Uuid& account);

// Fills `artists`, `genres` and `disc_titles` of every album, likewise.
void attach_album_relations(storage::Connection& conn, std::span<storage::rows::AlbumItem> albums,
                            const util::Uuid& account);

} // namespace tarnwick::catalog
