#pragma once

#include "http/message.hpp"
#include "services/app_state.hpp"

// Account administration over the JSON API: an administrator manages other accounts by their
// user name. The caller arrives authenticated as an administrator.
namespace tarnwick::users {

http::Response delete_user(const services::AppState& state, http::Request& request);

} // namespace tarnwick::users
