#pragma once

#include "http/message.hpp"
#include "state/app_state.hpp"

// Account administration over the JSON API: an administrator lists, creates, changes and
// removes accounts, naming them by user name. The caller arrives authenticated as an
// administrator; the services check it again, and once more under the write lock.
namespace tarnwick::api::accounts {

http::Response list_users(const state::AppState& state, http::Request& request);
http::Response create_user(const state::AppState& state, http::Request& request);
http::Response update_user(const state::AppState& state, http::Request& request);
http::Response delete_user(const state::AppState& state, http::Request& request);
// The progress of a deletion a request left under way: 404 once it has landed.
http::Response get_deletion(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::accounts
