#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "http/message.hpp"
#include "http/router.hpp"
#include "http/webui.hpp"
#include "state/app_state.hpp"
#include "util/uuid.hpp"

// The public share routes: whoever holds a share's link opens `/share/{token}` without an
// account. A browser gets the web client's page; the client then asks the same address for the
// share's payload, which counts one visit and carries, per track, a stream and a cover address
// with a 12-hour visit pass. Tokens and passes are capabilities: these handlers log fixed
// messages and the error only, and the request line is logged with the path redacted.
namespace tarnwick::api::shares {

inline constexpr std::string_view log_target = "tarnwick_server::http::public_share";

// The page route under the request time-out, the two media routes without one; all without
// compression and with the strict page headers. Not described in the OpenAPI document.
http::Router router(const state::AppState& state, std::shared_ptr<http::WebClient> web_client,
                    std::chrono::milliseconds request_timeout);

// `vary: accept` and `cache-control: no-store`, replacing what is there.
http::Response page_headers(http::Response response);

// `/share/{token}`: the page for HEAD or an HTML `accept`, else the payload.
http::Response share_page(const state::AppState& state, http::WebClient& web_client,
                          std::string_view token, const http::Request& request);

// Counts one visit and answers the payload (bodiless 404 when the share is not open).
using Deadline = std::optional<std::chrono::steady_clock::time_point>;
http::Response share_payload(const state::AppState& state, std::string_view token,
                             Deadline deadline = {});

// The share owner's account when the pass is a live share-visit pass for exactly this share and
// track; otherwise the bodiless status to answer (404, or 500 after a logged failure).
struct PassCheck {
    std::optional<util::Uuid> owner;
    int status = 404;
};
PassCheck check_visit_pass(const state::AppState& state, std::string_view token,
                           const util::Uuid& track_id, std::optional<std::string_view> visit);

http::Response share_cover(const state::AppState& state, http::Request& request);
http::Response share_stream(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::shares
