#include "remote/scrobbling/lastfm.hpp"

#include "auth/security.hpp"
#include "util/form_encoding.hpp"
#include "util/logging.hpp"
#include "util/service_error.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace tarnwick::remote::scrobbling {

namespace {

const Voice lastfm_voice{lastfm_log_target, "last.fm", "credentials"};

Params scrobble_pairs(const ScrobbleListen& listen, std::string_view session_key,
                      std::string_view api_key) {
    std::string artist = joined_artists(listen.artists);
    Params params{{"method", "track.scrobble"},
                  {"artist", std::move(artist)},
                  {"track", listen.title},
                  {"timestamp", std::to_string(floor_seconds(listen.played_at))},
                  {"sk", std::string(session_key)}};
    if (listen.album) {
        params.emplace_back("album", *listen.album);
    }
    if (listen.album_artist) {
        params.emplace_back("albumArtist", *listen.album_artist);
    }
    if (listen.duration_ms) {
        params.emplace_back("duration", std::to_string(floor_seconds(*listen.duration_ms)));
    }
    if (listen.musicbrainz_recording_id) {
        params.emplace_back("mbid", *listen.musicbrainz_recording_id);
    }
    params.emplace_back("api_key", std::string(api_key));
    return params;
}

void wipe_params(Params& params) {
    for (auto& [name, value] : params) {
        auth::wipe(value);
    }
}

} // namespace

std::string api_sig(const Params& params, std::string_view secret) {
    std::vector<const std::pair<std::string, std::string>*> sorted;
    for (const auto& pair : params) {
        if (pair.first != "format" && pair.first != "callback") {
            sorted.push_back(&pair);
        }
    }
    // std::string compares by unsigned bytes (char_traits<char>::compare is memcmp).
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto* a, const auto* b) { return a->first < b->first; });
    std::string signed_text;
    for (const auto* pair : sorted) {
        signed_text += pair->first;
        signed_text += pair->second;
    }
    signed_text += secret;
    std::string sig = auth::md5_hex({signed_text});
    auth::wipe(signed_text);
    return sig;
}

Params with_signature(Params params, std::string_view secret) {
    std::string sig = api_sig(params, secret);
    params.emplace_back("api_sig", std::move(sig));
    params.emplace_back("format", "json");
    return params;
}

Params scrobble_params(const ScrobbleListen& listen, std::string_view session_key,
                       std::string_view api_key, std::string_view secret) {
    return with_signature(scrobble_pairs(listen, session_key, api_key), secret);
}

ScrobbleVerdict verdict_from_error(std::uint32_t code) {
    switch (code) {
    case 2:
    case 3:
    case 5:
    case 6:
    case 7:
    case 13:
        util::log_warn(lastfm_log_target, "last.fm refused the submission", {{"code", code}});
        return ScrobbleVerdict::rejected();
    case 4:
    case 9:
    case 14:
    case 15:
    case 26:
        util::log_warn(lastfm_log_target, "last.fm refused the credentials", {{"code", code}});
        return ScrobbleVerdict::auth_broken();
    case 29:
        util::log_info(lastfm_log_target, "last.fm asked for room", {{"code", code}});
        return ScrobbleVerdict::retryable(0);
    default:
        util::log_warn(lastfm_log_target, "last.fm answered with an error", {{"code", code}});
        return ScrobbleVerdict::retryable();
    }
}

LastFmClient::LastFmClient(std::shared_ptr<const http::Client> http, std::string endpoint,
                           std::string api_key, std::string secret,
                           std::chrono::milliseconds timeout)
    : EndpointAdapter(std::move(http), std::move(endpoint)), api_key_(std::move(api_key)),
      secret_(std::move(secret)), timeout_(timeout) {}

Submission LastFmClient::submit(const ScrobbleListen& listen, std::string_view credential,
                                const Cancel& cancel) const {
    Params params = scrobble_params(listen, credential, api_key_, secret_);
    http::Request request{.url = endpoint_,
                          .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                          .body = util::form_urlencode(params)};
    wipe_params(params);
    const http::CappedBody answer = http_->send(request, {.time_limit = unbounded,
                                                          .cap = lastfm_reply_cap,
                                                          .stop = cancel.stop,
                                                          .deadline = cancel.deadline,
                                                          .body = http::BodyWanted::When2xx});
    auth::wipe(*request.body);
    if (answer.cancelled || answer.timed_out || answer.status == 0) {
        return unanswered(lastfm_voice, answer);
    }
    const auto delay = http::retry_after(answer);
    if (answer.status < 200 || answer.status > 299) {
        return {verdict_from_status(lastfm_voice, answer.status, delay)};
    }
    if (answer.error) {
        util::log_warn(lastfm_log_target, "last.fm's answer was not read; its status line decides",
                       {{"error", http::display_text(*answer.error)}});
        return {ScrobbleVerdict::accepted()};
    }
    const auto reply = read_scrobble_reply(answer.body);
    if (!reply) {
        return {ScrobbleVerdict::accepted()};
    }
    if (reply->error) {
        return {verdict_from_error(*reply->error)};
    }
    if (reply->accepted && reply->ignored && *reply->accepted == 0 && *reply->ignored > 0) {
        util::log_warn(lastfm_log_target, "last.fm ignored the submission");
        return {ScrobbleVerdict::rejected()};
    }
    return {ScrobbleVerdict::accepted()};
}

std::string LastFmClient::signed_call(std::string_view call, const Params& params) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    http::Request request{.url = endpoint_,
                          .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                          .body = util::form_urlencode(params)};
    const http::CappedBody answer = http_->send(request, {.time_limit = timeout_,
                                                          .cap = lastfm_reply_cap,
                                                          .deadline = deadline,
                                                          .body = http::BodyWanted::When2xx});
    auth::wipe(*request.body);
    const std::string call_text(call);
    if (answer.timed_out || answer.cancelled) {
        util::log_warn(lastfm_log_target, "last.fm did not answer in time", {{"call", call_text}});
        throw util::ServiceError::unavailable();
    }
    if (answer.status == 0) {
        util::log_warn(lastfm_log_target, "last.fm was not reached", {{"call", call_text}});
        throw util::ServiceError::unavailable();
    }
    if (answer.status < 200 || answer.status > 299) {
        util::log_warn(lastfm_log_target, "last.fm refused the call",
                       {{"call", call_text}, {"status", status_text(answer.status)}});
        throw util::ServiceError::invalid();
    }
    if (answer.error) {
        util::log_warn(lastfm_log_target, "last.fm's answer was not read",
                       {{"call", call_text}, {"error", http::display_text(*answer.error)}});
        throw util::ServiceError::unavailable();
    }
    return answer.body;
}

auth::WipedText LastFmClient::exchange_token(std::string_view token) const {
    constexpr std::string_view call = "auth.getSession";
    Params params = with_signature(
        {{"method", std::string(call)}, {"api_key", api_key_}, {"token", std::string(token)}},
        secret_);
    std::string body;
    try {
        body = signed_call(call, params);
    } catch (...) {
        wipe_params(params);
        throw;
    }
    wipe_params(params);
    auto reply = read_session_reply(body);
    auth::wipe(body);
    if (!reply) {
        util::log_warn(lastfm_log_target, "last.fm's answer is not the expected JSON",
                       {{"call", std::string(call)}});
        throw util::ServiceError::unavailable();
    }
    if (!reply->key || reply->key->empty()) {
        util::log_warn(lastfm_log_target, "last.fm returned no session key");
        throw util::ServiceError::invalid();
    }
    auth::WipedText key(*reply->key);
    auth::wipe(*reply->key);
    return key;
}

LastFmToken LastFmClient::request_token() const {
    constexpr std::string_view call = "auth.getToken";
    const Params params =
        with_signature({{"method", std::string(call)}, {"api_key", api_key_}}, secret_);
    std::string body;
    try {
        body = signed_call(call, params);
    } catch (const util::ServiceError&) {
        throw util::ServiceError::unavailable(); // a refused call too: the event is written
    }
    const auto reply = read_token_reply(body);
    if (!reply) {
        util::log_warn(lastfm_log_target, "last.fm's answer is not the expected JSON",
                       {{"call", std::string(call)}});
        throw util::ServiceError::unavailable();
    }
    if (!reply->token || reply->token->empty()) {
        util::log_warn(lastfm_log_target, "last.fm returned no request token");
        throw util::ServiceError::unavailable();
    }
    return {*reply->token,
            std::string(authorize_page) + "?" +
                util::form_urlencode({{"api_key", api_key_}, {"token", *reply->token}})};
}

std::shared_ptr<LastFmClient> new_lastfm_client(std::shared_ptr<const http::Client> http,
                                                std::string_view base_url, std::string api_key,
                                                std::string secret,
                                                std::chrono::milliseconds timeout) {
    std::string endpoint = http::join_endpoint(base_url, "2.0");
    endpoint.push_back('/'); // one empty segment after "2.0"
    return std::make_shared<LastFmClient>(std::move(http), std::move(endpoint), std::move(api_key),
                                          std::move(secret), timeout);
}

std::uint64_t drop_expired_journeys(const storage::Database& db, std::int64_t now) {
    auto guard = storage::write_lock(db);
    auto conn = db.acquire();
    auto stmt = conn->cached("DELETE FROM lastfm_authorization WHERE expires_at <= ?");
    stmt.bind(1, now);
    return static_cast<std::uint64_t>(stmt.run());
}

} // namespace tarnwick::remote::scrobbling
