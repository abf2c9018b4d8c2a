#pragma once

#include <optional>

#include "services/service_state.hpp"
#include "storage/rows/track_rows.hpp"
#include "util/uuid.hpp"

// The media source of an id, for one account: its track, else a downloaded podcast episode.
namespace tarnwick::media {

// The account's track with that id (through a membership of an enabled account, available or
// not), else the completed download of the podcast episode with that id (episodes are
// server-wide): its file in the podcast folder, always available, no replay gains. Nothing when
// neither exists; `ServiceError::Database` when a query fails. This is the access check of every
// stream route.
std::optional<storage::rows::TrackMediaSource>
stored_episode_file(const services::ServiceState& state, const util::Uuid& account,
                    const util::Uuid& id);

} // namespace tarnwick::media
