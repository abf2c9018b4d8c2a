#pragma once

#include "http/message.hpp"
#include "services/app_state.hpp"

// The star and rating routes: an account's stars and ratings listed, stars set and cleared,
// ratings set. Path and body are decoded before the caller is authenticated; every write then
// reads the request's operation id and device and is journalled by the service.
namespace tarnwick::api::user_data::favorites {

http::Response list_favorites(const services::AppState& state, http::Request& request);
http::Response add_favorite(const services::AppState& state, http::Request& request);
http::Response remove_favorite(const services::AppState& state, http::Request& request);
// The whole behaviour of both star writes: one star (`starred`) or unstar in its own frame.
http::Response set_favorite(const services::AppState& state, http::Request& request, bool starred);

http::Response list_ratings(const services::AppState& state, http::Request& request);
http::Response set_rating(const services::AppState& state, http::Request& request);

} // namespace tarnwick::favorites
