#pragma once

#include <string>

#include "http/message.hpp"
#include "services/server/update_check.hpp"
#include "state/app_state.hpp"

// The update check as the administrators see and steer it: GET and PUT /api/v2/server/update.
namespace tarnwick::api::server {

http::Response get_server_update(const state::AppState& state, http::Request& request);
http::Response put_server_update(const state::AppState& state, http::Request& request);

// `UpdateStatus`: nine members in order, absent values written null.
void to_json(std::string& out, const services::server::UpdateStatus& status);

} // namespace tarnwick::api::server
