#pragma once

#include "auth/credentials.hpp"
#include "http/message.hpp"
#include "http/router.hpp"
#include "services/app_state.hpp"

// The media routes: streams by bearer credential or media ticket, stream tickets, and covers.
// They take their credential themselves (the table registers them without an access level), so
// every refusal is a bodiless media answer, never the JSON error of the API.
namespace tarnwick::media {

// The caller of the request's bearer credential at the lowest level; every failure, a database
// failure included, is MediaError Unauthorized.
access::Principal require_principal(const services::AppState& state, const http::Request& request);

// The media table, in its registration order: no compression, no time-out.
http::Router router(const services::AppState& state);

} // namespace tarnwick::media

namespace tarnwick::stream {

http::Response create_stream_ticket(const services::AppState& state, http::Request& request);
http::Response stream_track(const services::AppState& state, http::Request& request);
http::Response stream_with_ticket(const services::AppState& state, http::Request& request);

} // namespace tarnwick::stream

namespace tarnwick::artwork {

http::Response artwork(const services::AppState& state, http::Request& request);

} // namespace tarnwick::artwork
