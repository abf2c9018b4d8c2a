#include "remote/scrobbling/maloja.hpp"

#include "auth/security.hpp"
#include "util/logging.hpp"
#include "json/writer.hpp"

namespace tarnwick::remote::scrobbling::maloja {

namespace {

const scrobblers::Voice voice{log_target, "maloja", "key"};

} // namespace

std::string payload(const scrobblers::ScrobbleListen& listen, std::string_view key) {
    std::string out = json::new_buffer();
    const std::size_t members =
        4 + (listen.album ? 1 : 0) + (listen.album_artist ? 1 : 0) + (listen.duration_ms ? 1 : 0);
    auto body = json::begin_object(out, members);
    json::field_str(body, "key", key);
    json::field_str(body, "title", listen.title);
    json::field_string_list(body, "artists", listen.artists);
    if (listen.album) {
        json::field_str(body, "album", *listen.album);
    }
    if (listen.album_artist) {
        const std::string one[] = {*listen.album_artist};
        json::field_string_list(body, "albumartists", one);
    }
    if (listen.duration_ms) {
        json::field_i64(body, "length", scrobblers::floor_seconds(*listen.duration_ms));
    }
    json::field_i64(body, "time", scrobblers::floor_seconds(listen.played_at));
    json::end_object(body);
    return out;
}

scrobblers::Submission MalojaClient::submit(const scrobblers::ScrobbleListen& listen,
                                            std::string_view credential,
                                            const scrobblers::Cancel& cancel) const {
    http::outbound::Request request{.url = endpoint_,
                                    .headers = {{"Content-Type", "application/json"}},
                                    .body = payload(listen, credential)};
    const http::outbound::CappedBody answer =
        http_->send(request, {.time_limit = scrobblers::unbounded,
                              .cap = reply_cap,
                              .stop = cancel.stop,
                              .deadline = cancel.deadline,
                              .body = http::outbound::BodyWanted::Always});
    auth::wipe(*request.body);
    if (answer.cancelled || answer.timed_out || answer.status == 0) {
        return scrobblers::unanswered(voice, answer);
    }
    const auto delay = http::outbound::retry_after(answer);
    bool refused = false;
    if (answer.error) {
        util::log_warn(log_target, "maloja's answer was not read; its status line decides",
                       {{"error", http::outbound::display_text(*answer.error)}});
    } else {
        refused = reply_refuses(answer.body);
    }
    if (refused && answer.status >= 200 && answer.status <= 299) {
        util::log_warn(log_target, "maloja read the submission and refused it");
        return {scrobblers::ScrobbleVerdict::rejected()};
    }
    return {scrobblers::verdict_from_status(voice, answer.status, delay)};
}

std::shared_ptr<MalojaClient> new_client(std::shared_ptr<const http::outbound::Client> http,
                                         std::string_view base_url) {
    return std::make_shared<MalojaClient>(
        std::move(http), http::outbound::join_endpoint(base_url, "apis/mlj_1/newscrobble"));
}

} // namespace tarnwick::remote::scrobbling::maloja
