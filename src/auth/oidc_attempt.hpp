#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "auth/instance_key.hpp"
#include "auth/security.hpp"
#include "config/config.hpp"
#include "config/config_urls.hpp"
#include "util/uuid.hpp"

// A sign-in through the identity provider spans two requests of one browser, and the server
// keeps nothing between them: the start seals everything the completion needs (the `Attempt`)
// with the instance key into an opaque `flow` the browser carries, beside a `binding` of which
// the attempt holds only the digest. This module holds the attempt and its sealing, the
// provider's authorization address, the choice of the page to return to, the register of spent
// states, and the provider failures with the one place they are logged. No HTTP type here.
namespace tarnwick::auth {

// Who is linked when the purpose is a link.
struct LinkTarget {
    enum class Kind : std::uint8_t { Session, Invitation };
    Kind kind = Kind::Session;
    util::Uuid session_id; // Session: the signed-in session that asked, and its account
    util::Uuid user_id;
    std::string token_hash; // Invitation: SHA-256 of the secret, base64url (43 characters)

    friend bool operator==(const LinkTarget&, const LinkTarget&) = default;
};

struct AttemptPurpose {
    enum class Kind : std::uint8_t { SignIn, Link, Setup };
    Kind kind = Kind::SignIn;
    std::optional<LinkTarget> link; // present exactly for Link

    friend bool operator==(const AttemptPurpose&, const AttemptPurpose&) = default;
};

struct Attempt {
    AttemptPurpose purpose;
    std::string state;
    std::string nonce;
    std::string verifier;
    std::string binding_hash;
    std::string device_name;
    std::string return_to;
    std::int64_t expires_at = 0;

    friend bool operator==(const Attempt&, const Attempt&) = default;
};

// How long a started attempt reads: ten minutes.
inline constexpr std::int64_t attempt_lifetime_ms = 600000;
// The longest flow text read at all.
inline constexpr std::size_t max_flow_chars = 8192;
// The 24 characters and the zero byte that open every sealed attempt.
inline constexpr std::string_view attempt_label{"tarnwick/oidc-attempt/v1\0", 25};

// The attempt as compact JSON, members in their fixed order.
std::string attempt_json(const Attempt& attempt);
// Reads the JSON of an attempt (the object in any member order, or the array of its eight
// members); nothing when it does not fit. No expiry test here.
std::optional<Attempt> parse_attempt_json(std::string_view json);

// Seals the attempt into its flow text; throws the sealing's SecurityError.
std::string seal_attempt(const Attempt& attempt, const InstanceKey& key);
// The attempt a flow carries while `now` is before its expiry; nothing for any flow that is
// oversized, malformed, foreign, altered or expired. Logs nothing.
std::optional<Attempt> read_attempt(std::string_view flow, const InstanceKey& key,
                                    std::int64_t now);

// SHA-256 of the text as unpadded base64url: the binding's digest and the PKCE challenge.
std::string digest_text(std::string_view text);
// Whether the presented binding is the one whose digest the attempt holds (constant time).
bool binding_matches(const Attempt& attempt, std::string_view binding);

// The only PKCE method used.
inline constexpr std::string_view code_challenge_method = "S256";

// The provider's authorization address: the endpoint with its own query, then exactly
// response_type, client_id, redirect_uri, scope, state, nonce, code_challenge and
// code_challenge_method, form-encoded.
std::string authorization_url(const config::OidcSettings& settings, const config::Url& endpoint,
                              std::string_view state, std::string_view nonce,
                              std::string_view code_challenge);

// The absolute address on the public origin to return to after the sign-in: the requested path
// resolved against the public address when it is a plain path on the same origin and at most
// 2048 bytes long, otherwise the origin's root.
std::string join_return_path(std::string_view public_url,
                             std::optional<std::string_view> return_to);

// The states of completed attempts, kept until their attempt expires so that one flow completes
// once. At most 65,536 entries; expired ones are dropped only when that ceiling is reached.
class SpentStates {
public:
    static constexpr std::size_t capacity = 65536;
    enum class Outcome : std::uint8_t { Recorded, Replayed, Full };

    Outcome spend(std::string_view state, std::int64_t expires_at, std::int64_t now);
    std::size_t size() const;

private:
    struct DigestHash {
        std::size_t operator()(const Digest& digest) const noexcept;
    };
    mutable std::mutex mutex_;
    std::unordered_map<Digest, std::int64_t, DigestHash> entries_;
};

SpentStates::Outcome spend_state(SpentStates& states, const Attempt& attempt, std::int64_t now);

// A failure of the identity provider's client. The reason is always one of the program's fixed
// texts, never anything the provider said.
class ProviderError : public std::exception {
public:
    enum class Kind : std::uint8_t { Unavailable, CodeRefused, Failed };

    static ProviderError unavailable(std::string_view reason) {
        return ProviderError(Kind::Unavailable, reason);
    }
    static ProviderError code_refused() {
        return ProviderError(Kind::CodeRefused, "the token endpoint refused the code");
    }
    static ProviderError failed(std::string_view reason) {
        return ProviderError(Kind::Failed, reason);
    }

    Kind kind() const noexcept { return kind_; }
    std::string_view reason() const noexcept { return reason_; }
    const char* what() const noexcept override { return reason_.data(); }

private:
    ProviderError(Kind kind, std::string_view reason) : kind_(kind), reason_(reason) {}
    Kind kind_;
    std::string_view reason_; // a literal of the program
};

// The fixed reasons of the provider client.
struct ProviderReasons {
    static constexpr std::string_view unreachable = "the provider could not be reached";
    static constexpr std::string_view error_status = "the provider answered an error";
    static constexpr std::string_view unreadable = "the provider's answer could not be read";
    static constexpr std::string_view too_slow = "the provider did not answer in time";
    static constexpr std::string_view not_expected_json =
        "the provider's answer is not the JSON expected";
    static constexpr std::string_view other_issuer = "the discovery document names another issuer";
    static constexpr std::string_view issuer_not_url = "the issuer is not a URL";
    static constexpr std::string_view authorization_not_https =
        "the authorization endpoint is not https";
    static constexpr std::string_view token_not_https = "the token endpoint is not https";
    static constexpr std::string_view userinfo_not_https = "the userinfo endpoint is not https";
    static constexpr std::string_view keys_not_https = "the keys endpoint is not https";
    static constexpr std::string_view keys_a_moment_ago =
        "the keys could not be fetched a moment ago";
    static constexpr std::string_view token_unreachable = "the token endpoint could not be reached";
    static constexpr std::string_view client_refused =
        "the token endpoint refused this server's client credentials";
    static constexpr std::string_view token_error_status = "the token endpoint answered an error";
    static constexpr std::string_view token_unreadable = "the token answer could not be read";
    static constexpr std::string_view token_not_json = "the token answer is not JSON";
    static constexpr std::string_view token_too_slow = "the token endpoint did not answer in time";
    static constexpr std::string_view no_id_token = "the token answer carries no ID token";
    static constexpr std::string_view userinfo_other_subject = "userinfo names another subject";
    static constexpr std::string_view did_not_verify = "the ID token did not verify";
    static constexpr std::string_view other_azp = "azp names another client";
    static constexpr std::string_view bad_subject = "the subject is empty or too long";
};

// What a provider failure is answered with: 503 "oidc_unavailable" or 400 "oidc_failed".
enum class ProviderAnswer : std::uint8_t { Unavailable, Failed };

// Logs the failure once at WARN with its reason and gives the answer it gets.
ProviderAnswer token_error(const ProviderError& error);

} // namespace tarnwick::auth
