#pragma once

#include <optional>

#include "http/message.hpp"
#include "state/app_state.hpp"

// The star and rating routes: an account's stars and ratings listed, stars set and cleared,
// ratings set. Path and body are decoded before the caller is authenticated; every write then
// reads the request's operation id and device and is journalled by the service.
namespace tarnwick::api::user_data {

// The lists are remembered as their answers' text while the tables they read stand; the
// `_at_once` forms answer on the I/O side from a list so kept, or give nothing.
http::Response list_favorites(const state::AppState& state, http::Request& request);
std::optional<http::Response> list_favorites_at_once(const state::AppState& state,
                                                     http::Request& request);
http::Response add_favorite(const state::AppState& state, http::Request& request);
http::Response remove_favorite(const state::AppState& state, http::Request& request);
// The whole behaviour of both star writes: one star (`starred`) or unstar in its own frame.
http::Response set_favorite(const state::AppState& state, http::Request& request, bool starred);

http::Response list_ratings(const state::AppState& state, http::Request& request);
std::optional<http::Response> list_ratings_at_once(const state::AppState& state,
                                                   http::Request& request);
http::Response set_rating(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::user_data
