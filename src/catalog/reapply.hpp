#pragma once

// Re-applying a library's credit decisions to one stored track without reading its file: the
// participants are recomputed from the stored raw credits and rewritten only when they differ.

#include <cstdint>
#include <optional>
#include <string>

#include "catalog/credits.hpp"
#include "catalog/identity.hpp"
#include "storage/sqlite.hpp"
#include "util/uuid.hpp"

namespace tarnwick::catalog {

struct ReappliedTrack {
    std::string full_hash;
    std::optional<util::Uuid> album_id;
    bool changed = false; // the participants were rewritten
};

// On the caller's transaction; records no library event (the caller does, for changed tracks).
// A missing track fails with "query returned no rows" before anything is written.
ReappliedTrack reapply_track_credits(storage::Connection& transaction, const util::Uuid& library_id,
                                     const util::Uuid& track_id, const CreditDecisionMap& decisions,
                                     const PidRules& rules, std::int64_t now);

// The participants of a stored track as they would be written now: its stored raw credits with
// its correction and the library's decisions. Rows with an unknown role are skipped.
std::vector<Participant> stored_participants(storage::Connection& connection,
                                             const util::Uuid& library_id,
                                             const util::Uuid& track_id,
                                             const CreditDecisionMap& decisions,
                                             const PidRules& rules);

} // namespace tarnwick::catalog
