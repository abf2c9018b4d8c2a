#pragma once

// The ListenBrainz adapter: one listen per call, POSTed as JSON to "1/submit-listens" under the
// destination's base with the user token in `Authorization: Token ...`; the verdict comes from
// the status line and the rate-limit headers alone (the body is never read).

#include "remote/http/outbound.hpp"
#include "remote/scrobbling/scrobble_adapter.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::remote::scrobbling {

inline constexpr std::string_view listenbrainz_log_target =
    "tarnwick_server::remote::scrobblers::listenbrainz";

// The request body: {"listen_type":"single","payload":[{"listened_at":..,"track_metadata":..}]}
// with the optional members left out when the listen lacks them.
std::string listenbrainz_payload(const ScrobbleListen& listen);

// The delay a 429 names: `x-ratelimit-reset-in` (digits, an optional "+"), else `Retry-After`.
std::optional<std::uint64_t> requested_delay(const http::CappedBody& answer,
                                             std::int64_t now_millis);

class ListenBrainzClient final : public EndpointAdapter {
public:
    using EndpointAdapter::EndpointAdapter;
    Submission submit(const ScrobbleListen& listen, std::string_view credential,
                      const Cancel& cancel) const override;
};

// Throws config::ReasonError (malformed) when the base cannot carry a path.
std::shared_ptr<ListenBrainzClient>
new_listenbrainz_client(std::shared_ptr<const http::Client> http, std::string_view base_url);

} // namespace tarnwick::remote::scrobbling
