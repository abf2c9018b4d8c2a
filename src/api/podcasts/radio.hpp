#pragma once

// The internet radio endpoints: one list of stations per account, read, created, replaced and
// deleted by that account alone; another account's station answers 404 like one that does not
// exist.

#include "http/message.hpp"
#include "state/app_state.hpp"

namespace tarnwick::api::podcasts {

http::Response list_radio_stations(const state::AppState& state, http::Request& request);
http::Response get_radio_station(const state::AppState& state, http::Request& request);
http::Response create_radio_station(const state::AppState& state, http::Request& request);
http::Response replace_radio_station(const state::AppState& state, http::Request& request);
http::Response delete_radio_station(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::podcasts
