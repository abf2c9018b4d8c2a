#pragma once

// The track full-text rows are keyed by the `track` row's rowid. VACUUM, restores and migrations
// that rebuild `track` may renumber those rowids, so boot checks that the two tables still agree
// and otherwise rebuilds the full-text table the way the catalogue writes it.

#include <cstdint>
#include <optional>

#include "catalog/identity.hpp"
#include "storage/database.hpp"

namespace tarnwick::catalog {

// True when `track` and `track_fts` have as many rows and every full-text row's rowid is the
// rowid of the track its `track_id` names.
bool track_fts_agrees(storage::Connection& connection);

// Rebuilds every full-text row on the caller's transaction: title (the correction's when there
// is one), album, artists (participants recomputed from the stored credits, correction and
// decisions, then the artist display) and genres. Answers the number of rows written.
std::int64_t rebuild_track_fts(storage::Connection& transaction, const PidRules& rules);

// Boot's step: checks agreement and, when it fails, rebuilds under the write lock in one
// transaction and logs one WARN with the row count.
void ensure_track_fts(const storage::Database& db, const PidRules& rules);

// The artists' full-text rows are keyed the same way, by the `artist` row's rowid (the search
// reads a match as its artist's rowid). True when every row's rowid is the rowid of the artist
// its `artist_id` names. An artist without a row is not a disagreement: a scan's derivation
// writes the rows of its new artists.
bool artist_fts_agrees(storage::Connection& connection);

// Rewrites every artist row of the index from the artists on the caller's transaction; answers
// the number written.
std::int64_t rebuild_artist_fts(storage::Connection& transaction);

// Boot's step for the artists' rows, as `ensure_track_fts` for the tracks'.
void ensure_artist_fts(const storage::Database& db);

} // namespace tarnwick::catalog
