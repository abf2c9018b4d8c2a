#pragma once

#include <memory>
#include <optional>

#include "http/kept_answer.hpp"
#include "http/message.hpp"
#include "state/app_state.hpp"
#include "util/uuid.hpp"

namespace tarnwick::services::user_data {
struct SyncSnapshot;
}

// The sync endpoints of an account's own user data: the changes feed, the devices'
// acknowledgements, the snapshot and the WebSocket wake-up channel (sync_socket.hpp).
namespace tarnwick::api::sync {

// GET /api/v2/sync/changes: the caller's journal events after `after` (0), `limit` (100) a page.
http::Response sync_changes(const state::AppState& state, http::Request& request);
// PUT /api/v2/sync/ack: 204, or 422 for a cursor or device the journal cannot accept.
http::Response sync_ack(const state::AppState& state, http::Request& request);
// GET /api/v2/sync/snapshot: the caller's user data and the journal cursor it stands at.
// The snapshot is remembered as its answer while the tables it read stand (any journal event
// moves them); `sync_snapshot_at_once` answers one so kept on the I/O side, or gives nothing.
http::Response sync_snapshot(const state::AppState& state, http::Request& request);
std::optional<http::Response> sync_snapshot_at_once(const state::AppState& state,
                                                    http::Request& request);
// The snapshot's body, as the snapshot endpoint answers it.
void write_snapshot(std::string& out, const services::user_data::SyncSnapshot& snapshot);
// The account's snapshot read and written as the endpoint does: the same text, its playlists
// taken from their kept listing (api/playlists/kept_listing.hpp) in the snapshot's transaction.
// The answer holds the listing's text as one of its pieces (http/kept_answer.hpp), shared, not
// copied; `write_account_snapshot` appends the same bytes to `out`.
std::shared_ptr<const http::KeptAnswer> account_snapshot_answer(const state::AppState& state,
                                                                const util::Uuid& account,
                                                                bool through_ingress);
void write_account_snapshot(std::string& out, const state::AppState& state,
                            const util::Uuid& account, bool through_ingress);

} // namespace tarnwick::api::sync
