#pragma once

// The Subsonic account administration methods, fronts over the account services the JSON API
// uses; a write goes under a fresh random operation id, since Subsonic requests carry none.

#include <string_view>

#include "state/app_state.hpp"
#include "subsonic/credential_inputs.hpp"
#include "subsonic/params.hpp"
#include "subsonic/tree.hpp"

namespace tarnwick::subsonic::accounts {

using state::AppState;

// The six account administration methods, told apart by `name`.
SubsonicNode manage_users(const AppState& state, const SubsonicPrincipal& caller,
                          const SubsonicParams& params, std::string_view name);

} // namespace tarnwick::subsonic::accounts
