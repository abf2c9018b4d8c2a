#pragma once

#include <optional>

#include "http/message.hpp"
#include "state/app_state.hpp"
#include "util/service_error.hpp"

// The canvas routes of the media table: a track's looping video by its content hash or by the
// track, placed and removed by the library's owners and managers, and played with a ticket.
// Each takes its credential itself; every refusal is a bodiless media answer.
namespace tarnwick::api::media {

http::Response canvas_by_hash(const state::AppState& state, http::Request& request);
http::Response canvas_for_track(const state::AppState& state, http::Request& request);
// Before a canvas's body is read: the caller's credential, which must allow writing. A refusal
// is the answer `put_canvas` would give.
std::optional<http::Response> admit_canvas(const state::AppState& state, http::Request& request);
http::Response put_canvas(const state::AppState& state, http::Request& request);
http::Response delete_canvas(const state::AppState& state, http::Request& request);
http::Response create_canvas_ticket(const state::AppState& state, http::Request& request);
http::Response canvas_with_ticket(const state::AppState& state, http::Request& request);

// Maps a service failure to the media answer's kind; a database failure is logged first.
[[noreturn]] void fail_with(const util::ServiceError& error, std::string_view target,
                            std::string_view message);

} // namespace tarnwick::api::media
