#pragma once

// The list fields of songs and albums, filled for a whole batch with a fixed number of
// statements (four per song batch, three per album batch), never one per item.

#include <span>

#include "storage/rows/catalog_rows.hpp"
#include "storage/rows/track_rows.hpp"
#include "storage/sqlite.hpp"
#include "util/uuid.hpp"

namespace tarnwick::catalog::relations {

// Fills `artists`, `genres`, `contributors` and `album_artists` of every song, on the given
// connection (so a caller inside a transaction keeps it). Lists are moved into the first song
// holding an id, so a batch should name each track once; album artists are copied to every
// song of the album. The songs change only after every statement succeeded. Throws
// `ServiceError::Database`.
void attach_song_relations(storage::Connection& conn, std::span<storage::SongItem> songs,
                           const util::Uuid& account);

// Fills `artists`, `genres` and `disc_titles` of every album, likewise.
void attach_album_relations(storage::Connection& conn, std::span<storage::AlbumItem> albums,
                            const util::Uuid& account);

} // namespace tarnwick::relations
