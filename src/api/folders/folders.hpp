#pragma once

// The library folder endpoints: the filed tree, creating, renaming or moving and deleting a
// folder, one folder's (or the unfiled) tracks, and filing tracks. Path ids, the query and the
// JSON body are decoded by the route before the caller is authenticated; the `folder` segment
// of the track page is routed as text ("unfiled" or a folder id). Service refusals are answered
// through the shared mapping (a listener's write looks like a missing folder: 404).

#include <optional>

#include "http/message.hpp"
#include "state/app_state.hpp"

namespace tarnwick::api::folders {

// The folder tree and a folder's tracks are remembered as their answers while the tables they
// read stand; the `_at_once` forms answer on the I/O side from one so kept, or give nothing.
http::Response list_folders(const state::AppState& state, http::Request& request);
std::optional<http::Response> list_folders_at_once(const state::AppState& state,
                                                   http::Request& request);
http::Response create_folder(const state::AppState& state, http::Request& request);
http::Response update_folder(const state::AppState& state, http::Request& request);
http::Response delete_folder(const state::AppState& state, http::Request& request);
http::Response folder_tracks(const state::AppState& state, http::Request& request);
std::optional<http::Response> folder_tracks_at_once(const state::AppState& state,
                                                    http::Request& request);
http::Response place_tracks(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::folders
