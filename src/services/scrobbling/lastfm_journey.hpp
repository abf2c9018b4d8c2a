#pragma once

// The Last.fm browser journey, the server's side of it: opening one for an account (a row of
// `lastfm_authorization` naming the destination, keyed by a random state, paired with the
// browser by the digest of a cookie) and consuming it when the browser comes back. The token
// exchange and the link itself are the callers' next steps.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/uuid.hpp"

namespace tarnwick::storage {
class Database;
}
namespace tarnwick::services {
struct DomainServices;
}

namespace tarnwick::services::scrobbling {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

inline constexpr std::string_view cookie_name = "tarnwick_lastfm_journey";
// Both callback routes and nothing else.
inline constexpr std::string_view callback_path = "/api/v2/scrobble-links/lastfm/callback/";
inline constexpr std::int64_t lifetime_ms = 720000;
inline constexpr std::uint64_t lifetime_secs = 720;

// The request token of a callback query: the value of the first pair named exactly "token",
// when it is not empty and no second "token" follows; none otherwise.
std::optional<std::string> query_token(std::optional<std::string_view> query);

struct OpenedJourney {
    std::string state;        // the last segment of the return address
    std::string cookie_value; // for the browser only; the row keeps its SHA-256
};

// Opens a journey for the account towards the declared Last.fm destination, replacing any
// journey the account had open. Unavailable without the journey settings (checked first),
// NotFound for a name not declared for Last.fm; Database for a database failure (the earlier
// journey then stays).
OpenedJourney open_journey(const storage::Database& db, const services::DomainServices& services,
                           const util::Uuid& account_id, std::string_view destination,
                           std::int64_t now, Deadline deadline = std::nullopt);

// The journey a callback closes.
struct Journey {
    util::Uuid user_id;
    std::string destination;
};

// Reads and deletes the journey named by `state` in one transaction (it is consumed whatever
// follows), then checks it: alive at `now`, the cookie's digest, the destination still declared
// with the same fingerprint. Every refusal is NotFound; Unavailable without the journey
// settings; Database for a database failure or an undecodable row.
Journey consume_journey(const storage::Database& db, const services::DomainServices& services,
                        std::string_view state, std::string_view cookie, std::int64_t now,
                        Deadline deadline = std::nullopt);

// The Set-Cookie texts of the journey cookie: set with its lifetime, and cleared.
std::string opening_cookie(std::string_view value, bool secure);
std::string clearing_cookie(bool secure);

// Where a successful callback sends the browser: the web client's scrobbling settings.
std::string settings_location(std::string_view destination);

} // namespace tarnwick::services::scrobbling
