#pragma once

// What an account may reach: its visible libraries, the artwork access check, and the
// visibility test of the entity a user-data write names.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.hpp"
#include "storage/rows/library_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::catalog {

// The account's libraries by name (NOCASE), narrowed to `library_ids` when any are named
// (naming other accounts' libraries adds nothing). Failures are `ServiceError::Database`.
std::vector<storage::rows::IdName> visible_libraries(const storage::Database& db,
                                                     const util::Uuid& account,
                                                     std::span<const util::Uuid> library_ids);

struct ResolvedArtwork {
    std::string hash;
    std::string format;
    friend bool operator==(const ResolvedArtwork&, const ResolvedArtwork&) = default;
};

// The stored artwork an account may fetch through `key`, in this order: an artwork hash named
// by something the account may see (its libraries' tracks, albums, artists and their chosen or
// fanart images; image-search candidates for owners and managers; any podcast channel; its own
// radio stations), then the artwork of a track, an album, or an artist (its chosen portrait
// first) with that id in one of its libraries. The key is compared as given, so an id in upper
// case resolves nothing; availability plays no part. Failures are `ServiceError::Database`. An
// artwork found is remembered until the next commit to the database by any process, so a change
// of membership or of the artwork a row names counts from the next request on.
std::optional<ResolvedArtwork> resolve_artwork(const storage::Database& db,
                                               const util::Uuid& account, std::string_view key);

// The artwork `resolve_artwork` found for the account and key when nothing was committed since;
// nothing otherwise (then only `resolve_artwork` answers). No database read.
std::optional<ResolvedArtwork> remembered_artwork(const storage::Database& db,
                                                  const util::Uuid& account, std::string_view key);

// Succeeds when the account is a member of the library holding the entity: any "artist" row,
// an "album" with an available track, an available "track". NotFound otherwise, Invalid for
// another kind (before any query); a database failure is `ServiceError::Database`. Runs on the
// caller's connection, so a writer tests inside its own transaction.
void can_see_entity(storage::Connection& conn, std::string_view kind, const util::Uuid& entity_id,
                    const util::Uuid& account_id);

} // namespace tarnwick::catalog
