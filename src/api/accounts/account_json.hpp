#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/rows/account_rows.hpp"
#include "util/uuid.hpp"
#include "json/writer.hpp"

// The JSON forms of the bodies that hand out or describe a credential: token answers, the
// signed-in account, API tokens, the Subsonic API key, media tickets, identity links and the
// Last.fm authorisation journey. A fresh secret appears in exactly one of these bodies, once.
namespace tarnwick::api::accounts {

// The signed-in account; `scopes` is left out when empty (unrestricted).
struct AuthUser {
    util::Uuid id;
    std::string username;
    storage::rows::AccountRole role = storage::rows::AccountRole::User;
    std::vector<std::string> scopes;
};

// The answer of native sign-in, refresh and the OAuth token grant.
struct AuthTokens {
    std::string access_token;
    std::string refresh_token;
    std::string token_type = "Bearer";
    std::uint64_t expires_in = 0; // seconds
    AuthUser user;
    util::Uuid device_id;
};

// The browser sign-in answer: the refresh token travels only in its cookie.
struct WebAuthResponse {
    std::string access_token;
    std::string token_type = "Bearer";
    std::uint64_t expires_in = 0;
    AuthUser user;
    util::Uuid device_id;
    std::optional<std::string> return_to; // left out when absent
};

// An issued token with its secret, shown once.
struct CreateApiTokenResponse {
    storage::rows::ApiTokenRecord token;
    std::string secret;
};

struct SubsonicCredentialResponse {
    std::string api_key; // shown once
};

struct StreamTicketResponse {
    std::string url; // relative to this server, never absolute
    std::int64_t expires_at = 0;
};

struct OwnOidcLink {
    std::string provider;
    std::optional<storage::rows::OidcLink> link; // written null, never left out
    bool created_by_provider = false;
};

struct LastFmAuthorizationResponse {
    std::string authorize_url;
    std::uint64_t expires_in = 0;
};

void to_json(std::string& out, const AuthUser& user);
void to_json(std::string& out, const AuthTokens& tokens);
void to_json(std::string& out, const WebAuthResponse& response);
void to_json(std::string& out, const storage::rows::ApiTokenRecord& token);
void to_json(std::string& out, const std::vector<storage::rows::ApiTokenRecord>& tokens);
void to_json(std::string& out, const CreateApiTokenResponse& created);
void to_json(std::string& out, const SubsonicCredentialResponse& credential);
void to_json(std::string& out, const StreamTicketResponse& ticket);
void to_json(std::string& out, const OwnOidcLink& link);
void to_json(std::string& out, const LastFmAuthorizationResponse& journey);
// A deletion still under way, as its progress address shows it.
struct DeletionProgressResponse {
    std::string id;
    std::string kind;
    std::int64_t started_at = 0;
    std::int64_t left = 0;
};
void to_json(std::string& out, const DeletionProgressResponse& progress);
// One account as the administrators see it, and the listing of them.
void to_json(std::string& out, const storage::rows::UserItem& user);
void to_json(std::string& out, const std::vector<storage::rows::UserItem>& users);

// The member `user` of both token answers.
void write_user(json::Object& object, const AuthUser& user);
// The member `expires_in` (seconds, unsigned) of the token answers and the Last.fm journey.
void write_expires_in(json::Object& object, std::uint64_t seconds);
// An identity link as the member `name` ("oidc", "link"): null when there is none.
void write_oidc_link(json::Object& object, std::string_view name,
                     const std::optional<storage::rows::OidcLink>& link);

} // namespace tarnwick::api::accounts
