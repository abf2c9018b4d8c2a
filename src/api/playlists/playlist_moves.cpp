#include "api/playlists/playlist_moves.hpp"

#include "api/playlists/playlist_json.hpp"
#include "api/playlists/playlists.hpp"
#include "http/api_error.hpp"
#include "services/playlists/playlist_order.hpp"
#include "services/user_data/journalled_write.hpp"
#include "json/playlist_requests.hpp"

namespace tarnwick::api::playlists {

namespace {

http::Response rewrite(const state::AppState& state, http::Request& request,
                       const util::Uuid& playlist, const services::playlists::OrderChange& change,
                       const std::optional<util::Uuid>& expected_track) {
    const services::user_data::Operation operation = playlists::write_operation(state, request);
    const auto intent = services::playlists::intent(playlist, change, expected_track);
    const storage::rows::PlaylistItem item = services::playlists::rewrite_order(
        state, operation, playlist, change, expected_track, intent, request.context.deadline);
    return http::json_response([&](std::string& out) { to_json(out, item); });
}

} // namespace

http::Response move_playlist_entry(const state::AppState& state, http::Request& request) {
    const util::Uuid playlist = playlists::path_playlist_id(request);
    const auto& body = request.body_as<json::MovePlaylistEntryRequest>();
    services::playlists::OrderChange change;
    change.move = services::playlists::Move{body.from, body.to};
    return rewrite(state, request, playlist, change, body.track_id);
}

http::Response remove_playlist_entry(const state::AppState& state, http::Request& request) {
    const util::Uuid playlist = playlists::path_playlist_id(request);
    const auto& body = request.body_as<json::RemovePlaylistEntryRequest>();
    services::playlists::OrderChange change;
    change.remove = services::playlists::Remove{body.position};
    return rewrite(state, request, playlist, change, body.track_id);
}

} // namespace tarnwick::api::playlists
