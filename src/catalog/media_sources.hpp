#pragma once

// What serving one track's file needs, read for one account.

#include <memory>
#include <optional>

#include "storage/database.hpp"
#include "storage/rows/track_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::catalog {

// The track's file, its library's root, link setting and the other libraries' roots. Answered
// only through a membership of an account that is not disabled; unavailable tracks are answered
// too (the caller decides with `is_available`). Failures are `ServiceError::Database`. A source
// found is remembered until the next commit to the database by any process, so a change of
// membership, account, track or library counts from the next request on.
std::optional<storage::rows::TrackMediaSource>
media_source(const storage::Database& db, const util::Uuid& account, const util::Uuid& track_id);

// The source `media_source` found for the account and track when nothing was committed since;
// null otherwise (then only `media_source` answers). No database read.
std::shared_ptr<const storage::rows::TrackMediaSource>
remembered_media_source(const storage::Database& db, const util::Uuid& account,
                        const util::Uuid& track_id);

} // namespace tarnwick::catalog
