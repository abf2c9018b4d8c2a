#include "remote/oidc/oidc_provider.hpp"
#include "util/cores.hpp"

#include <algorithm>
#include <thread>

#include "auth/security.hpp"
#include "remote/http/outbound.hpp"
#include "util/base64url.hpp"
#include "util/clock.hpp"
#include "util/form_encoding.hpp"
#include "util/logging.hpp"
#include "json/fit.hpp"
#include "json/reader.hpp"

namespace tarnwick::remote::oidc {

namespace {

using auth::ProviderError;
using auth::ProviderReasons;

constexpr std::string_view log_target = "tarnwick_server::auth::oidc::provider";

using json::Kind;
using json::Member;

constexpr Member document_members[] = {
    json::member("issuer", Kind::String),
    json::member("authorization_endpoint", Kind::String),
    json::member("token_endpoint", Kind::String),
    json::member("userinfo_endpoint", Kind::String).optional(),
    json::member("jwks_uri", Kind::String),
    json::list_member("id_token_signing_alg_values_supported", Kind::String).defaulted(),
    json::list_member("token_endpoint_auth_methods_supported", Kind::String).optional(),
};
constexpr json::RecordDecl document_decl{"Document", document_members};

constexpr SigningAlgorithm all_algorithms[] = {SigningAlgorithm::RS256, SigningAlgorithm::PS256,
                                               SigningAlgorithm::ES256, SigningAlgorithm::EdDSA};

// The endpoint parsed and allowed, else the reason given.
config::Url checked_endpoint(const config::Url& issuer, std::string_view text,
                             std::string_view reason) {
    try {
        config::Url endpoint = config::parse_url(text);
        if (endpoint_allowed(issuer, endpoint)) {
            return endpoint;
        }
    } catch (const config::UrlError&) {
    }
    throw ProviderError::unavailable(reason);
}

std::string offered_text(const std::vector<std::string>& methods) {
    std::string out = "[";
    for (std::size_t i = 0; i < methods.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += util::log_quoted(methods[i]);
    }
    out += ']';
    return out;
}

} // namespace

Document read_document(std::string_view body) {
    json::Reader probe(body);
    const auto first = probe.peek_significant();
    if (!first || *first != '{') {
        // Only the object form: the array form the request reader also knows is no document.
        probe.data_error("expected a discovery document object");
    }
    auto values = json::fit_body(document_decl, body);
    Document doc;
    doc.issuer = std::move(values[0].text);
    doc.authorization_endpoint = std::move(values[1].text);
    doc.token_endpoint = std::move(values[2].text);
    doc.userinfo_endpoint = json::optional_text(values[3]);
    doc.jwks_uri = std::move(values[4].text);
    if (values[5].set()) {
        doc.id_token_signing_alg_values_supported = json::texts(values[5]);
    }
    if (values[6].set()) {
        doc.token_endpoint_auth_methods_supported = json::texts(values[6]);
    }
    return doc;
}

OidcProvider::OidcProvider(config::OidcSettings settings_in, std::string public_url_in,
                           auth::SharedInstanceKey instance_key_in,
                           std::chrono::milliseconds timeout_in,
                           std::shared_ptr<const http::Client> http_in, std::size_t gate_permits)
    : settings(std::move(settings_in)), public_url(std::move(public_url_in)),
      instance_key(std::move(instance_key_in)), timeout(timeout_in), http(std::move(http_in)),
      gate_(std::max<std::size_t>(1, gate_permits)),
      waiting_bound_(4 * std::max<std::size_t>(1, gate_permits)) {}

std::optional<util::Semaphore::Permit> OidcProvider::enter_gate(Deadline deadline) {
    if (auto permit = gate_.try_acquire()) {
        return permit;
    }
    if (waiting_.fetch_add(1) >= waiting_bound_) {
        waiting_.fetch_sub(1);
        return std::nullopt;
    }
    auto until = SteadyClock::now() + gate_wait;
    if (deadline && *deadline < until) {
        until = *deadline;
    }
    auto permit = gate_.try_acquire_until(until);
    waiting_.fetch_sub(1);
    return permit;
}

std::shared_ptr<OidcProvider> build(const config::OidcSettings& settings, std::string public_url,
                                    auth::SharedInstanceKey instance_key,
                                    std::chrono::milliseconds timeout) {
    auto http =
        http::Client::build({.connect_timeout = timeout / 3, .user_agent = "TarnwickServer/2.4.0"});
    const std::size_t cores = util::usable_cores();
    return std::make_shared<OidcProvider>(settings, std::move(public_url), std::move(instance_key),
                                          timeout, std::move(http),
                                          std::max<std::size_t>(2, cores));
}

void fetch_json(const OidcProvider& provider, const config::Url& address,
                std::optional<std::string_view> bearer, Deadline deadline,
                const std::function<void(std::string_view)>& read) {
    http::Request request;
    request.url = address.serialize();
    request.headers.emplace_back("Accept", "application/json");
    if (bearer) {
        request.headers.emplace_back("Authorization", "Bearer " + std::string(*bearer));
    }
    http::ExchangeLimits limits;
    limits.time_limit = provider.timeout;
    limits.cap = body_limit;
    limits.deadline = deadline;
    limits.body = http::BodyWanted::When2xx;
    const auto answer = provider.http->send(request, limits);
    if (answer.timed_out) {
        throw ProviderError::unavailable(answer.connected ? ProviderReasons::too_slow
                                                          : ProviderReasons::unreachable);
    }
    if (answer.status == 0) {
        throw ProviderError::unavailable(ProviderReasons::unreachable);
    }
    if (answer.status < 200 || answer.status > 299) {
        throw ProviderError::unavailable(ProviderReasons::error_status);
    }
    if (answer.error) {
        throw ProviderError::unavailable(ProviderReasons::unreadable);
    }
    try {
        read(answer.body);
    } catch (const json::DecodeError&) {
        throw ProviderError::unavailable(ProviderReasons::not_expected_json);
    }
}

bool endpoint_allowed(const config::Url& issuer, const config::Url& endpoint) {
    if (endpoint.scheme == "https") {
        return true;
    }
    return endpoint.scheme == "http" && issuer.scheme == "http" && config::is_localhost(issuer) &&
           config::is_localhost(endpoint);
}

config::Url keys_endpoint(const config::Url& issuer, std::string_view jwks_uri) {
    return checked_endpoint(issuer, jwks_uri, ProviderReasons::keys_not_https);
}

std::vector<SigningAlgorithm> accepted_signing_algorithms(const std::vector<std::string>& names) {
    std::vector<SigningAlgorithm> out;
    for (const SigningAlgorithm algorithm : all_algorithms) {
        if (names.empty() ||
            std::find(names.begin(), names.end(), algorithm_name(algorithm)) != names.end()) {
            out.push_back(algorithm);
        }
    }
    return out;
}

ProviderMetadata discover(OidcProvider& provider, Deadline deadline) {
    std::string_view issuer_text = provider.settings.issuer;
    std::string address(issuer_text);
    if (!address.empty() && address.back() == '/') {
        address.pop_back();
    }
    address += "/.well-known/openid-configuration";
    config::Url discovery_url;
    try {
        discovery_url = config::parse_url(address);
    } catch (const config::UrlError&) {
        throw ProviderError::unavailable(ProviderReasons::issuer_not_url);
    }
    Document doc;
    fetch_json(provider, discovery_url, std::nullopt, deadline,
               [&](std::string_view body) { doc = read_document(body); });

    if (doc.issuer != issuer_text) {
        throw ProviderError::unavailable(ProviderReasons::other_issuer);
    }
    config::Url issuer;
    try {
        issuer = config::parse_url(issuer_text);
    } catch (const config::UrlError&) {
        throw ProviderError::unavailable(ProviderReasons::issuer_not_url);
    }
    ProviderMetadata metadata;
    metadata.authorization_endpoint = checked_endpoint(issuer, doc.authorization_endpoint,
                                                       ProviderReasons::authorization_not_https);
    metadata.token_endpoint =
        checked_endpoint(issuer, doc.token_endpoint, ProviderReasons::token_not_https);
    if (doc.userinfo_endpoint) {
        metadata.userinfo_endpoint =
            checked_endpoint(issuer, *doc.userinfo_endpoint, ProviderReasons::userinfo_not_https);
    }
    metadata.jwks_uri = keys_endpoint(issuer, doc.jwks_uri);
    metadata.signing_algorithms =
        accepted_signing_algorithms(doc.id_token_signing_alg_values_supported);
    if (const auto& offered = doc.token_endpoint_auth_methods_supported) {
        const std::string_view method =
            provider.settings.token_auth_post ? "client_secret_post" : "client_secret_basic";
        if (std::find(offered->begin(), offered->end(), method) == offered->end()) {
            util::log_warn(log_target,
                           "the provider does not list the token endpoint method "
                           "TARNWICK_OIDC_TOKEN_AUTH_METHOD names; trying it anyway",
                           {{"method", method}, {"offered", offered_text(*offered)}});
        }
    }
    return metadata;
}

std::shared_ptr<const ProviderMetadata> metadata(OidcProvider& provider, Deadline deadline) {
    std::unique_lock lock(provider.metadata_lock_, std::defer_lock);
    if (deadline) {
        if (!lock.try_lock_until(*deadline)) {
            throw ProviderError::unavailable(ProviderReasons::too_slow);
        }
    } else {
        lock.lock();
    }
    if (const auto& entry = provider.metadata_entry_) {
        const auto now = provider.clock();
        const auto age =
            now > entry->fetched_at ? now - entry->fetched_at : SteadyClock::duration::zero();
        if (age < metadata_max_age) {
            return entry->metadata;
        }
    }
    auto fresh = std::make_shared<const ProviderMetadata>(discover(provider, deadline));
    provider.metadata_entry_ = OidcProvider::CacheEntry{provider.clock(), fresh};
    return fresh;
}

// ---- the completion's half: key set, ID token, code exchange and userinfo ----

namespace {

constexpr json::Member token_answer_members[] = {
    json::member("access_token", json::Kind::String).optional(),
    json::member("id_token", json::Kind::String).optional(),
};
constexpr json::RecordDecl token_answer_decl{"TokenAnswer", token_answer_members};

constexpr json::Member error_answer_members[] = {
    json::member("error", json::Kind::String),
};
constexpr json::RecordDecl error_answer_decl{"ErrorAnswer", error_answer_members};

// Only the object form: both answers are JSON objects.
std::vector<json::Value> fit_object(const json::RecordDecl& decl, std::string_view body) {
    json::Reader probe(body);
    const auto first = probe.peek_significant();
    if (!first || *first != '{') {
        probe.data_error("expected an object");
    }
    return json::fit_body(decl, body);
}

// Standard base64 with its "=" padding, as HTTP Basic credentials are written.
std::string padded_base64(std::string_view text) {
    std::string out = util::base64_encode(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    while (out.size() % 4 != 0) {
        out += '=';
    }
    return out;
}

std::string form_encoded(std::string_view text) {
    std::string out;
    util::append_form_encoded(out, text);
    return out;
}

} // namespace

std::shared_ptr<const auth::KeySet> key_set(OidcProvider& provider, const config::Url& address,
                                            bool refetch, Deadline deadline) {
    std::unique_lock lock(provider.key_lock_, std::defer_lock);
    if (deadline) {
        if (!lock.try_lock_until(*deadline)) {
            throw ProviderError::unavailable(ProviderReasons::too_slow);
        }
    } else {
        lock.lock();
    }
    const std::string text = address.serialize();
    bool recent = false;
    if (provider.key_last_attempt_ && provider.key_last_attempt_->first == text) {
        const auto now = provider.clock();
        const auto began = provider.key_last_attempt_->second;
        recent = began > now || now - began < provider.settings.key_refetch_floor;
    }
    if (provider.key_fetched_ && provider.key_fetched_->first == text && (!refetch || recent)) {
        return provider.key_fetched_->second;
    }
    if (recent) {
        throw ProviderError::unavailable(ProviderReasons::keys_a_moment_ago);
    }
    provider.key_last_attempt_ = std::make_pair(text, provider.clock());
    auto fresh = std::make_shared<auth::KeySet>();
    fetch_json(provider, address, std::nullopt, deadline,
               [&](std::string_view body) { *fresh = auth::read_key_set(body); });
    std::shared_ptr<const auth::KeySet> set = std::move(fresh);
    provider.key_fetched_ = std::make_pair(text, set);
    return set;
}

VerifiedIdToken verify_id_token(OidcProvider& provider, const ProviderMetadata& metadata,
                                std::string_view token_text, std::string_view nonce,
                                Deadline deadline) {
    const auto token = auth::parse_token(token_text);
    if (!token) {
        throw ProviderError::failed(auth::unreadable_token_reason(token_text));
    }
    try {
        (void)config::parse_url(provider.settings.issuer);
    } catch (const config::UrlError&) {
        throw ProviderError::unavailable(ProviderReasons::issuer_not_url);
    }
    for (const bool refetch : {false, true}) {
        const auto keys = key_set(provider, metadata.jwks_uri, refetch, deadline);
        const auth::CheckContext context{provider.settings.issuer, provider.settings.client_id,
                                         &metadata.signing_algorithms, util::now_millis(), nonce};
        const auto failed = auth::check_token(*token, *keys, context);
        if (!failed) {
            break;
        }
        if (*failed != auth::CheckGroup::Signature || refetch) {
            throw ProviderError::failed(ProviderReasons::did_not_verify);
        }
    }
    if (token->payload.azp && *token->payload.azp != provider.settings.client_id) {
        throw ProviderError::failed(ProviderReasons::other_azp);
    }
    if (token->payload.sub.empty() || token->payload.sub.size() > 255) {
        throw ProviderError::failed(ProviderReasons::bad_subject);
    }
    auto claims = auth::token_claims(token_text);
    if (!claims) {
        throw ProviderError::failed(auth::unreadable_text);
    }
    return VerifiedIdToken{token->payload.sub, std::move(*claims)};
}

VerifiedIdToken exchange_code(OidcProvider& provider, const ProviderMetadata& metadata,
                              std::string_view code, std::string_view verifier,
                              std::string_view nonce, Deadline deadline) {
    const auto& settings = provider.settings;
    util::FormPairs pairs{{"grant_type", "authorization_code"},
                          {"code", std::string(code)},
                          {"redirect_uri", settings.redirect_url},
                          {"code_verifier", std::string(verifier)}};
    http::Request request;
    request.url = metadata.token_endpoint.serialize();
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.headers.emplace_back("Accept", "application/json");
    if (settings.token_auth_post) {
        pairs.emplace_back("client_id", settings.client_id);
        pairs.emplace_back("client_secret", settings.client_secret);
    } else {
        std::string credentials =
            form_encoded(settings.client_id) + ":" + form_encoded(settings.client_secret);
        request.headers.emplace_back("Authorization", "Basic " + padded_base64(credentials));
        auth::wipe(credentials);
    }
    request.body = util::form_urlencode(pairs);
    http::ExchangeLimits limits;
    limits.time_limit = provider.timeout;
    limits.cap = body_limit;
    limits.deadline = deadline;
    // Bodies are read for a success and for a refusal of the request; other answers end at
    // their head.
    limits.accept_head = [](const http::AnswerHead& head) {
        return (head.status >= 200 && head.status <= 299) ||
               (head.status >= 400 && head.status <= 499);
    };
    auto answer = provider.http->send(request, limits);
    for (auto& [name, value] : request.headers) {
        auth::wipe(value);
    }
    if (request.body) {
        auth::wipe(*request.body);
    }
    if (answer.timed_out) {
        throw ProviderError::unavailable(answer.connected ? ProviderReasons::token_too_slow
                                                          : ProviderReasons::token_unreachable);
    }
    if (answer.status == 0) {
        throw ProviderError::unavailable(ProviderReasons::token_unreachable);
    }
    if (answer.status >= 400 && answer.status <= 499) {
        if (!answer.error && answer.body.size() <= token_error_body_limit) {
            try {
                auto values = fit_object(error_answer_decl, answer.body);
                if (values[0].text == "invalid_client") {
                    throw ProviderError::unavailable(ProviderReasons::client_refused);
                }
            } catch (const json::DecodeError&) {
            }
        }
        throw ProviderError::code_refused();
    }
    if (answer.status < 200 || answer.status > 299) {
        throw ProviderError::unavailable(ProviderReasons::token_error_status);
    }
    if (answer.error) {
        throw ProviderError::unavailable(ProviderReasons::token_unreadable);
    }
    std::optional<std::string> access_token;
    std::optional<std::string> id_token;
    try {
        auto values = fit_object(token_answer_decl, answer.body);
        access_token = json::optional_text(values[0]);
        id_token = json::optional_text(values[1]);
    } catch (const json::DecodeError&) {
        auth::wipe(answer.body);
        throw ProviderError::unavailable(ProviderReasons::token_not_json);
    }
    auth::wipe(answer.body);
    if (!id_token) {
        throw ProviderError::failed(ProviderReasons::no_id_token);
    }
    VerifiedIdToken verified = verify_id_token(provider, metadata, *id_token, nonce, deadline);
    if (metadata.userinfo_endpoint && access_token) {
        std::optional<auth::Members> userinfo;
        fetch_json(provider, *metadata.userinfo_endpoint, *access_token, deadline,
                   [&](std::string_view body) {
                       userinfo = auth::read_object(body);
                       if (!userinfo) {
                           json::Reader(body).data_error("expected one object of distinct members");
                       }
                   });
        const auto sub = auth::string_member(*userinfo, "sub");
        if (!sub || *sub != verified.subject) {
            throw ProviderError::failed(ProviderReasons::userinfo_other_subject);
        }
        std::sort(userinfo->begin(), userinfo->end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& member : *userinfo) {
            if (!auth::find_member(verified.claims, member.first)) {
                verified.claims.push_back(std::move(member));
            }
        }
    }
    if (access_token) {
        auth::wipe(*access_token);
    }
    return verified;
}

} // namespace tarnwick::remote::oidc
