#pragma once

#include <cstdint>
#include <string_view>

#include "http/message.hpp"
#include "http/router.hpp"
#include "state/app_state.hpp"

// The one HTTP entry point of the Subsonic API, GET and POST `/rest/{method}`: parameters,
// output flags, the method name, the client probe, sign-in, then the media methods or the
// dispatcher, and the envelope. Every failure is answered inside the envelope with status 200,
// except the two media failures whose own answers pass through.
namespace tarnwick::subsonic {

// The largest form body a POST may carry.
inline constexpr std::uint64_t form_body_limit = 705536;

// The method segment without one trailing ".view" (case-sensitive).
std::string_view method_name(std::string_view segment) noexcept;

http::Response handle_request(const state::AppState& state, std::string_view method_segment,
                              const http::Request& request);

// The answer of `handle_request` when it can be given on the I/O side without blocking: `ping`
// by GET with an API key verified since the last commit, and `getCoverArt` by GET with such a key
// for a cover resolved for its account since then. Nothing otherwise.
std::optional<http::Response> answer_at_once(const state::AppState& state,
                                             std::string_view method_segment,
                                             const http::Request& request);

// Registers GET and POST `/rest/{method}`: access None (the front signs the caller in itself),
// the form body limit with over-limit bodies handed to the front, no compression and no
// request time-out (streams are long-lived).
void add_routes(http::Router& router, state::AppState state);

} // namespace tarnwick::subsonic
