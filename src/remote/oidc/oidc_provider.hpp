#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/instance_key.hpp"
#include "auth/jose.hpp"
#include "auth/oidc_attempt.hpp"
#include "config/config.hpp"
#include "config/config_urls.hpp"
#include "util/semaphore.hpp"

namespace tarnwick::remote::http {
class Client;
}

// The identity provider's client: its settings, the public address and instance key the sign-in
// start uses, the spent-state register, the HTTP client, the discovery document kept for an
// hour, and the gate every request to the provider passes.
//
// Requests to the provider run on the request's own worker: each stops at the provider's time
// limit (10 s) or the request's deadline, whichever is first. Every failure is an
// `oidc::ProviderError` with one of the fixed reasons; nothing the provider says is logged.
namespace tarnwick::remote::oidc {

using SteadyClock = std::chrono::steady_clock;
using Deadline = std::optional<SteadyClock::time_point>;

// The ID-token signing algorithms this server ever accepts, in this order.
using SigningAlgorithm = auth::Algorithm;
using auth::algorithm_name;

struct ProviderMetadata {
    config::Url authorization_endpoint;
    config::Url token_endpoint;
    std::optional<config::Url> userinfo_endpoint;
    config::Url jwks_uri;
    std::vector<SigningAlgorithm> signing_algorithms;
};

// The discovery document as read: members by name, unknown ones ignored, a member twice refused.
struct Document {
    std::string issuer;
    std::string authorization_endpoint;
    std::string token_endpoint;
    std::optional<std::string> userinfo_endpoint;
    std::string jwks_uri;
    std::vector<std::string> id_token_signing_alg_values_supported; // absent: empty
    std::optional<std::vector<std::string>> token_endpoint_auth_methods_supported;
};
// Throws json::DecodeError for anything but one such JSON object (white space may follow).
Document read_document(std::string_view body);

// The most a provider's answer may hold.
inline constexpr std::uint64_t body_limit = 2097152;
// A discovery document is served from memory for this long.
inline constexpr std::chrono::seconds metadata_max_age{3600};
// The most of a token endpoint's refusal that is read.
inline constexpr std::size_t token_error_body_limit = 16384;

// The person the provider vouches for: the verified subject and every claim of the ID token,
// completed from userinfo.
struct VerifiedIdToken {
    std::string subject;
    auth::Members claims;
};

// The longest wait for a turn at the gate.
inline constexpr std::chrono::seconds gate_wait{5};

class OidcProvider {
public:
    OidcProvider(config::OidcSettings settings, std::string public_url,
                 auth::SharedInstanceKey instance_key, std::chrono::milliseconds timeout,
                 std::shared_ptr<const http::Client> http, std::size_t gate_permits);

    const config::OidcSettings settings;
    const std::string public_url;
    const auth::SharedInstanceKey instance_key;
    const std::chrono::milliseconds timeout;
    const std::shared_ptr<const http::Client> http;
    auth::SpentStates spent_states;

    // The gate of all provider work of the sign-in endpoints: `gate_permits` at once, four times
    // as many waiting at most (a request beyond that is refused at once).
    std::size_t gate_permits() const noexcept { return gate_.capacity(); }
    std::size_t gate_waiting_bound() const noexcept { return waiting_bound_; }
    // A turn, waited for until min(5 s, deadline); nothing when none came.
    std::optional<util::Semaphore::Permit> enter_gate(Deadline deadline);

    // The monotonic clock the metadata's age is read on (tests move it).
    std::function<SteadyClock::time_point()> clock = [] { return SteadyClock::now(); };

private:
    friend std::shared_ptr<const ProviderMetadata> metadata(OidcProvider& provider,
                                                            Deadline deadline);
    friend std::shared_ptr<const auth::KeySet>
    key_set(OidcProvider& provider, const config::Url& address, bool refetch, Deadline deadline);
    struct CacheEntry {
        SteadyClock::time_point fetched_at;
        std::shared_ptr<const ProviderMetadata> metadata;
    };
    std::timed_mutex metadata_lock_; // held across the one discovery in flight
    std::optional<CacheEntry> metadata_entry_;
    // The key set: the last fetched (address, set) and the last fetch begun (address, when).
    std::timed_mutex key_lock_; // held across the one keys fetch in flight
    std::optional<std::pair<std::string, std::shared_ptr<const auth::KeySet>>> key_fetched_;
    std::optional<std::pair<std::string, SteadyClock::time_point>> key_last_attempt_;
    util::Semaphore gate_;
    std::size_t waiting_bound_;
    std::atomic<std::size_t> waiting_{0};
};

// The provider of a configured issuer: the HTTP client is built (user agent
// "TarnwickServer/2.4.0", a third of `timeout` to connect, no proxy, no redirects), nothing is
// asked of the provider yet. Throws http::ClientBuildError.
std::shared_ptr<OidcProvider> build(const config::OidcSettings& settings, std::string public_url,
                                    auth::SharedInstanceKey instance_key,
                                    std::chrono::milliseconds timeout);

// The metadata in force: the cached discovery while under an hour old, else a fresh discovery
// (one at a time; others wait for it until their deadline). A failed refresh is the failure: an
// old entry is never served once stale.
std::shared_ptr<const ProviderMetadata> metadata(OidcProvider& provider, Deadline deadline);

// One discovery request and its checks, no cache.
ProviderMetadata discover(OidcProvider& provider, Deadline deadline);

// GETs a JSON document from the provider and hands its body (at most 2 MiB, status 2xx) to
// `read`, which throws json::DecodeError for a body it cannot take. The bearer token, when
// given, goes in "Authorization".
void fetch_json(const OidcProvider& provider, const config::Url& address,
                std::optional<std::string_view> bearer, Deadline deadline,
                const std::function<void(std::string_view)>& read);

// Whether an endpoint may be used with this issuer: https, or http when the issuer is http too
// and both hosts are loopback.
bool endpoint_allowed(const config::Url& issuer, const config::Url& endpoint);
// The key-set address, checked like every endpoint.
config::Url keys_endpoint(const config::Url& issuer, std::string_view jwks_uri);
// The accepted algorithms among those the provider names (all four when it names none).
std::vector<SigningAlgorithm> accepted_signing_algorithms(const std::vector<std::string>& names);

// The provider's key set at the address: the cached one, or a fetch when there is none for this
// address, or when `refetch` asks for one and the last fetch of the address began the settings'
// re-fetch floor (a minute unless set) ago or more. Failures are Unavailable.
std::shared_ptr<const auth::KeySet> key_set(OidcProvider& provider, const config::Url& address,
                                            bool refetch, Deadline deadline);

// Verifies an ID token: readable, then the checks against the key set (a signature failure tries
// once more with a fresh set), then `azp` and the subject's length.
VerifiedIdToken verify_id_token(OidcProvider& provider, const ProviderMetadata& metadata,
                                std::string_view token, std::string_view nonce, Deadline deadline);

// Redeems the code with the PKCE verifier at the token endpoint (client_secret_basic or
// client_secret_post), verifies the ID token and completes its claims from userinfo. The secret,
// the code, the verifier and the tokens reach no log.
VerifiedIdToken exchange_code(OidcProvider& provider, const ProviderMetadata& metadata,
                              std::string_view code, std::string_view verifier,
                              std::string_view nonce, Deadline deadline);

} // namespace tarnwick::remote::oidc
