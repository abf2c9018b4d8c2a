#pragma once

#include <optional>

#include "http/message.hpp"
#include "state/app_state.hpp"

// The playlist routes: list, read one, create, change and delete whole playlists, export one as
// extended M3U and import an M3U file. Paths, queries and JSON bodies are decoded before the
// caller is authenticated; every write takes the request's operation id and device and is
// journalled by the service.
namespace tarnwick::services::user_data {
struct Operation;
}

namespace tarnwick::api::playlists {

// The playlist id of the path (decoded by the route before the handler runs).
util::Uuid path_playlist_id(const http::Request& request);
// The caller's account with the request's operation id and device: what every write needs.
services::user_data::Operation write_operation(const state::AppState& state,
                                               const http::Request& request);

// The list and one playlist are remembered as their answers while the tables they read stand;
// the `_at_once` forms answer on the I/O side from one so kept, or give nothing.
http::Response list_playlists(const state::AppState& state, http::Request& request);
std::optional<http::Response> list_playlists_at_once(const state::AppState& state,
                                                     http::Request& request);
http::Response get_playlist(const state::AppState& state, http::Request& request);
std::optional<http::Response> get_playlist_at_once(const state::AppState& state,
                                                   http::Request& request);
http::Response create_playlist(const state::AppState& state, http::Request& request);
http::Response update_playlist(const state::AppState& state, http::Request& request);
http::Response delete_playlist(const state::AppState& state, http::Request& request);
http::Response export_playlist(const state::AppState& state, http::Request& request);
http::Response import_playlist(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::playlists
