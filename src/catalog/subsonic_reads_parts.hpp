#pragma once

// What the Subsonic reads' files share (subsonic_reads.cpp reads the folder view, the lyrics track
// and the named artists and holds every statement's text; subsonic_starred.cpp reads and keeps
// the starred lists): not for use outside this folder.

#include <optional>
#include <string>

#include "storage/sqlite.hpp"

namespace tarnwick::catalog {

// Binds the account and the library filter twice, the start of every list statement here.
inline void bind_scope(storage::Statement& stmt, const std::string& account,
                       const std::optional<std::string>& filter) {
    stmt.bind(1, account).bind(2, filter).bind(3, filter);
}

// The starred lists' statements (subsonic_reads.cpp): each binds the account as ?1 and the library
// filter as ?2 and ?3 (`bind_scope`).
const std::string& starred_artists_sql();
const std::string& starred_albums_sql();
const std::string& starred_songs_sql();
// The starred songs' ids alone, in the same order from the same rows.
const std::string& starred_song_ids_sql();
// The starred albums' ids in the list's order with the reader's marks on each.
const std::string& starred_album_marks_sql();
// The projection of the listed albums (?4, a JSON array of ids) the account sees.
const std::string& albums_by_id_sql();

} // namespace tarnwick::catalog
