#pragma once

// An administrator's reads of other accounts' regular playlists. Each statement holds only while
// the reader is an enabled administrator at the time it runs, whatever the caller was told at
// sign-in; the songs are counted and listed as the reader sees them.

#include <optional>
#include <string_view>
#include <vector>

#include "storage/database.hpp"
#include "storage/rows/playlist_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::services::playlists {

// The regular playlists of the account of that name (ignoring ASCII case), newest change first,
// each with the entries the administrator sees counted. ServiceError NotFound for a name no
// account has (or an administrator no longer one); Database for a failing read.
std::vector<storage::rows::PlaylistSummary> playlists_of_account(const storage::Database& db,
                                                                 const util::Uuid& administrator,
                                                                 std::string_view username);

// Any account's regular playlist with its songs; none when there is no such playlist (or the
// reader is no longer an administrator). ServiceError Database for a failing read.
std::optional<storage::rows::PlaylistItem>
any_playlist(const storage::Database& db, const util::Uuid& administrator, const util::Uuid& id);

} // namespace tarnwick::services::playlists
