#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "http/message.hpp"
#include "state/app_state.hpp"
#include "util/uuid.hpp"

// The sync WebSocket: a wake-up channel that sends {"cursor":N} whenever the account's journal
// moves, checks again every tick that the credential which opened it still authenticates, and
// keeps the connection alive with pings. The session is a state machine on the socket's
// executor: signals, ticks and pongs are events taken one at a time in arrival order, and each
// database read runs as a short job on the server's worker pool that posts its outcome back.
namespace tarnwick::api::sync {

// The credential that opened the socket: a session by id, or an API token by its digest.
struct SocketCredential {
    util::Uuid account_id;
    std::optional<util::Uuid> session_id;
    std::vector<std::uint8_t> token_digest; // SHA-256 of the bearer text as sent
};

struct CloseMessage {
    std::uint16_t code = 0;
    std::string_view reason;
};

inline constexpr CloseMessage credential_lapsed{
    1008, "the credential that opened this socket no longer authenticates"};
inline constexpr CloseMessage credential_unchecked{
    1011, "the credential that opened this socket could not be checked; reconnect"};

// Nothing while the credential still authenticates (a session by its refresh expiry and its
// device, not its access expiry), else the close message to send. Never throws.
std::optional<CloseMessage> recheck_credential(const storage::Database& db,
                                               const SocketCredential& credential,
                                               std::int64_t now);

// GET /api/v2/sync/socket: the query, the upgrade checks, then the caller; 101 and a session.
http::Response sync_socket(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::sync
