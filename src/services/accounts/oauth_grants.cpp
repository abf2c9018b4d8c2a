#include "services/accounts/oauth_grants.hpp"

#include "auth/authentication.hpp"
#include "auth/security.hpp"
#include "config/config_urls.hpp"
#include "storage/accounts/account_store.hpp"
#include "storage/database.hpp"
#include "util/base64url.hpp"
#include "util/form_encoding.hpp"
#include "util/text.hpp"

namespace tarnwick::services::accounts {

namespace {

constexpr std::size_t challenge_length = 43;
constexpr std::size_t min_verifier = 43;
constexpr std::size_t max_verifier = 128;

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

bool redirect_uri_allowed(std::string_view redirect_uri) {
    config::Url parsed;
    try {
        parsed = config::parse_url(redirect_uri);
    } catch (const config::UrlError&) {
        return false;
    }
    // A "#" with nothing after it leaves no fragment in some parsers; the text decides.
    if (parsed.fragment || redirect_uri.find('#') != std::string_view::npos) {
        return false;
    }
    if (parsed.scheme == "https") {
        return true;
    }
    if (parsed.scheme == "http") {
        return parsed.host == "127.0.0.1" || parsed.host == "[::1]" || parsed.host == "localhost";
    }
    return parsed.scheme.find('.') != std::string::npos;
}

bool challenge_valid(std::string_view method, std::string_view challenge) {
    if (!equals_ignoring_ascii_case(method, code_challenge_method)) {
        return false;
    }
    if (challenge.size() != challenge_length) {
        return false;
    }
    const auto bytes = util::base64url_decode(challenge);
    return bytes && bytes->size() == 32;
}

std::string redirect_with_code(std::string_view redirect_uri, std::string_view code,
                               const std::optional<std::string>& state) {
    const config::Url parsed = config::parse_url(redirect_uri);
    std::string query = parsed.query.value_or("");
    util::FormPairs pairs{{"code", std::string(code)}};
    if (state) {
        pairs.emplace_back("state", *state);
    }
    config::Url out = parsed;
    out.query =
        parsed.query ? query + "&" + util::form_urlencode(pairs) : util::form_urlencode(pairs);
    return out.serialize();
}

bool verifier_matches(std::string_view challenge, std::string_view verifier) {
    if (verifier.size() < min_verifier || verifier.size() > max_verifier) {
        return false;
    }
    const std::string computed = util::base64url_encode(auth::sha256(verifier));
    return auth::constant_time_eq(computed, challenge);
}

std::optional<GrantRequest> check_grant_request(std::string_view client_id,
                                                std::string_view redirect_uri,
                                                std::string_view code_challenge,
                                                std::string_view method,
                                                std::string_view device_name) {
    if (!redirect_uri_allowed(redirect_uri) || !challenge_valid(method, code_challenge)) {
        return std::nullopt;
    }
    const std::string_view client = util::trim(client_id);
    if (client.empty()) {
        return std::nullopt;
    }
    GrantRequest out;
    try {
        // The rule the session opener applies again at redemption: a name it would refuse
        // there must not be granted a code here.
        out.device_name = auth::checked_device_name(device_name);
    } catch (const auth::AuthenticationFailure&) {
        return std::nullopt;
    }
    out.client_id = std::string(client);
    out.redirect_uri = std::string(redirect_uri);
    out.code_challenge = std::string(code_challenge);
    return out;
}

std::string
issue_authorization_code(const storage::Database& db, const util::Uuid& account,
                         const GrantRequest& request, const std::vector<std::string>& scopes,
                         storage::rows::SessionOrigin origin, std::int64_t now,
                         std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::string code = auth::random_token("twc_");
    storage::accounts::OAuthGrant grant;
    const auto digest = auth::sha256(code);
    std::copy(digest.begin(), digest.end(), grant.code_hash.begin());
    grant.user_id = account;
    grant.client_id = request.client_id;
    grant.redirect_uri = request.redirect_uri;
    grant.code_challenge = request.code_challenge;
    grant.device_name = request.device_name;
    grant.created_at = now;
    grant.expires_at = now + storage::accounts::oauth_code_ttl_ms;
    grant.scopes = scopes;
    grant.origin = origin;

    auto guard = storage::write_lock(db, deadline);
    auto tx = storage::begin_immediate(db);
    storage::accounts::insert_oauth_authorization(*tx, grant);
    storage::audit::insert_audit_event(
        *tx, {account, storage::audit::oauth_authorization_granted, account, now});
    tx.commit();
    return code;
}

} // namespace tarnwick::services::accounts
