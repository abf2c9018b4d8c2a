#pragma once

// Last.fm: the signing rule of every call, the form of every call (a form-encoded POST to the
// API base joined with "2.0/", the call's own parameters, then `api_sig` and `format=json`), the
// two authorisation calls (auth.getToken, auth.getSession) and the scrobble submission
// (track.scrobble) with its reading of status line, error code and counts. One `LastFmClient`
// per declared destination serves as its scrobble adapter and as its authoriser.
//
//     const auto token = authorizer->request_token();      // show token.authorize_url
//     const security::WipedText key = authorizer->exchange_token(token.token);
//     links::create_link(state, account, ScrobbleProvider::LastFm, "fm", key.view());

#include "auth/security.hpp"
#include "remote/http/outbound.hpp"
#include "remote/scrobbling/scrobble_adapter.hpp"
#include "storage/database.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::remote::scrobbling {

// A request token and the address at which the person approves the application for it.
struct LastFmToken {
    std::string token;
    std::string authorize_url;
};

// The Last.fm authorisation journey's two calls. Each makes one exchange bounded by the
// destination's request time-out, stores nothing and is safe from any thread.
class LastFmAuthorizer {
public:
    virtual ~LastFmAuthorizer() = default;
    // auth.getSession: the session key of the account that approved the token. Throws
    // ServiceError Invalid when Last.fm refused the call or named no key, Unavailable otherwise.
    virtual auth::WipedText exchange_token(std::string_view token) const = 0;
    // auth.getToken. Throws ServiceError Unavailable.
    virtual LastFmToken request_token() const = 0;
};

inline constexpr std::string_view lastfm_log_target = "tarnwick_server::remote::scrobblers::lastfm";
// The public page where a person approves the application; not under the configured API base.
inline constexpr std::string_view authorize_page = "https://www.last.fm/api/auth/";
// The most of any reply held in memory.
inline constexpr std::uint64_t lastfm_reply_cap = 2097152;

// Ordered (name, value) pairs; the order is the body's, not the signature's.
using Params = std::vector<std::pair<std::string, std::string>>;

// MD5 (lower-case hex) of the pairs sorted by name byte by byte (stable), "format" and
// "callback" left out, each name followed by its raw value, then the secret.
std::string api_sig(const Params& params, std::string_view secret);

// The call's parameters followed by (`api_sig`, their signature) and (`format`, "json").
Params with_signature(Params params, std::string_view secret);

// The track.scrobble parameters of a listen, signed, in the body's order.
Params scrobble_params(const ScrobbleListen& listen, std::string_view session_key,
                       std::string_view api_key, std::string_view secret);

// The verdict of Last.fm's error code in a 2xx reply, with its event.
ScrobbleVerdict verdict_from_error(std::uint32_t code);

// The readings of the replies: nothing when the text is not the expected JSON (not an object,
// a named member of another type or given twice, anything after the object). A present but
// null member reads as absent.
struct TokenReply {
    std::optional<std::string> token;
};
struct SessionReply {
    std::optional<std::string> key; // the session's `key`; none: no session
};
struct ScrobbleReply {
    std::optional<std::uint32_t> error;
    std::optional<std::uint64_t> accepted; // a usable count, or none
    std::optional<std::uint64_t> ignored;
};
std::optional<TokenReply> read_token_reply(std::string_view text);
std::optional<SessionReply> read_session_reply(std::string_view text);
std::optional<ScrobbleReply> read_scrobble_reply(std::string_view text);

class LastFmClient final : public EndpointAdapter, public LastFmAuthorizer {
public:
    LastFmClient(std::shared_ptr<const http::Client> http, std::string endpoint,
                 std::string api_key, std::string secret, std::chrono::milliseconds timeout);

    remote::scrobbling::Submission submit(const ScrobbleListen& listen, std::string_view credential,
                                          const remote::scrobbling::Cancel& cancel) const override;
    auth::WipedText exchange_token(std::string_view token) const override;
    remote::scrobbling::LastFmToken request_token() const override;

    // One signed exchange of an authorisation call named `call`: the 2xx reply's body, or
    // ServiceError Invalid (status outside 2xx) or Unavailable (everything else), each with its
    // event. The whole exchange, body included, ends by the request time-out.
    std::string signed_call(std::string_view call, const Params& params) const;

private:
    std::string api_key_;
    std::string secret_;
    std::chrono::milliseconds timeout_;
};

// A client whose endpoint is the base joined with "2.0/". Throws config::ReasonError (the
// destination error "malformed") when the base cannot carry a path; performs no I/O.
std::shared_ptr<LastFmClient> new_lastfm_client(std::shared_ptr<const http::Client> http,
                                                std::string_view base_url, std::string api_key,
                                                std::string secret,
                                                std::chrono::milliseconds timeout);

// Deletes the authorisation journeys whose `expires_at` is at or before `now`, under the write
// lock; the number deleted. Throws storage::Error.
std::uint64_t drop_expired_journeys(const storage::Database& db, std::int64_t now);

} // namespace tarnwick::remote::scrobbling
