#pragma once

#include <cstdint>
#include <string_view>

#include "api/libraries/library_json.hpp"
#include "http/message.hpp"
#include "state/app_state.hpp"
#include "util/uuid.hpp"

// First-run setup: whether the server still needs its first administrator, and creating it
// from a user name, a password and the one-time setup token, then the first library from the
// configured music folder.
namespace tarnwick::api::auth {

http::Response setup_status(const state::AppState& state, http::Request& request);
http::Response setup(const state::AppState& state, http::Request& request);

// The first library, "Music" over TARNWICK_MUSIC_DIR, owned by the new administrator: nothing
// when the setting is unset or a library exists already, or (logged as a warning) when the
// libraries cannot be listed or the folder cannot be registered.
std::optional<libraries::CreateLibraryResponse> first_library(const state::AppState& state,
                                                              const util::Uuid& admin);

} // namespace tarnwick::api::auth
