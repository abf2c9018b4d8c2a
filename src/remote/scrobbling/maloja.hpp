#pragma once

// The Maloja adapter: one listen per call, POSTed as JSON with the API key inside the body to
// "apis/mlj_1/newscrobble" under the destination's base. The reply (read up to 2 MiB) can turn a
// 2xx into a refusal when its `status` is exactly "failure"; otherwise the status line decides.

#include "remote/http/outbound.hpp"
#include "remote/scrobbling/scrobble_adapter.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace tarnwick::remote::scrobbling {

inline constexpr std::string_view maloja_log_target = "tarnwick_server::remote::scrobblers::maloja";
inline constexpr std::uint64_t maloja_reply_cap = 2097152;

// The request body: key, title, artists, [album], [albumartists], [length], time.
std::string maloja_payload(const ScrobbleListen& listen, std::string_view key);

// True when the reply is one JSON object whose `status` is the text "failure".
bool reply_refuses(std::string_view reply);

class MalojaClient final : public EndpointAdapter {
public:
    using EndpointAdapter::EndpointAdapter;
    Submission submit(const ScrobbleListen& listen, std::string_view credential,
                      const Cancel& cancel) const override;
};

// Throws config::ReasonError (malformed) when the base cannot carry a path.
std::shared_ptr<MalojaClient> new_maloja_client(std::shared_ptr<const http::Client> http,
                                                std::string_view base_url);

} // namespace tarnwick::remote::scrobbling
