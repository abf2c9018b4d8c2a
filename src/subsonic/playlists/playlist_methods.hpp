#pragma once

// The Subsonic playlist methods, thin fronts over the playlist service the JSON API uses: each
// reads its parameters in a fixed order, answers the first failure as a `SubsonicError`
// (thrown; a ServiceError that escapes is mapped by the dispatcher), and writes under a fresh
// random operation id, since Subsonic requests carry none.

#include <string_view>

#include "state/app_state.hpp"
#include "subsonic/credential_inputs.hpp"
#include "subsonic/params.hpp"
#include "subsonic/tree.hpp"

namespace tarnwick::subsonic::playlists {

using state::AppState;

// Playlists: regular ones read and written, smart ones read only.
SubsonicNode get_playlists(const AppState& state, const SubsonicPrincipal& caller,
                           const SubsonicParams& params, std::string_view name);
SubsonicNode get_playlist(const AppState& state, const SubsonicPrincipal& caller,
                          const SubsonicParams& params, std::string_view name);
SubsonicNode create_playlist(const AppState& state, const SubsonicPrincipal& caller,
                             const SubsonicParams& params, std::string_view name);
SubsonicNode update_playlist(const AppState& state, const SubsonicPrincipal& caller,
                             const SubsonicParams& params, std::string_view name);
SubsonicNode delete_playlist(const AppState& state, const SubsonicPrincipal& caller,
                             const SubsonicParams& params, std::string_view name);

} // namespace tarnwick::subsonic::playlists
