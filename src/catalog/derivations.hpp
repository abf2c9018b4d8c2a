#pragma once

// Library-wide values derived from the available tracks after every scan, purge and credit
// decision, never written per track: album and artist sort names, MusicBrainz ids, album
// participants, per-role artist statistics, the removal of albums and artists nothing refers
// to, and the artist search index. Only what differs from what the tables hold is written, so
// the tables end as a rebuild would leave them and an unchanged library writes no row. No
// transaction or lock of their own (the caller's write path provides both).

#include "storage/sqlite.hpp"
#include "util/uuid.hpp"

namespace tarnwick::derivations {

// Album and artist sort names: the value most available tracks carry, ties to the smallest.
void consolidate_sort_names(database::Connection& connection, const util::Uuid& library_id);

// MusicBrainz ids, album participants, role statistics, orphan removal (albums before artists)
// and the artist search index.
void rederive_library(database::Connection& connection, const util::Uuid& library_id);

} // namespace tarnwick::derivations
