#include "remote/scrobbling/maloja.hpp"

#include "auth/security.hpp"
#include "util/logging.hpp"
#include "json/writer.hpp"

namespace tarnwick::remote::scrobbling {

namespace {

const Voice maloja_voice{maloja_log_target, "maloja", "key"};

} // namespace

std::string maloja_payload(const ScrobbleListen& listen, std::string_view key) {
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
        json::field_i64(body, "length", floor_seconds(*listen.duration_ms));
    }
    json::field_i64(body, "time", floor_seconds(listen.played_at));
    json::end_object(body);
    return out;
}

Submission MalojaClient::submit(const ScrobbleListen& listen, std::string_view credential,
                                const Cancel& cancel) const {
    http::Request request{.url = endpoint_,
                          .headers = {{"Content-Type", "application/json"}},
                          .body = maloja_payload(listen, credential)};
    const http::CappedBody answer = http_->send(request, {.time_limit = unbounded,
                                                          .cap = maloja_reply_cap,
                                                          .stop = cancel.stop,
                                                          .deadline = cancel.deadline,
                                                          .body = http::BodyWanted::Always});
    auth::wipe(*request.body);
    if (answer.cancelled || answer.timed_out || answer.status == 0) {
        return unanswered(maloja_voice, answer);
    }
    const auto delay = http::retry_after(answer);
    bool refused = false;
    if (answer.error) {
        util::log_warn(maloja_log_target, "maloja's answer was not read; its status line decides",
                       {{"error", http::display_text(*answer.error)}});
    } else {
        refused = reply_refuses(answer.body);
    }
    if (refused && answer.status >= 200 && answer.status <= 299) {
        util::log_warn(maloja_log_target, "maloja read the submission and refused it");
        return {ScrobbleVerdict::rejected()};
    }
    return {verdict_from_status(maloja_voice, answer.status, delay)};
}

std::shared_ptr<MalojaClient> new_maloja_client(std::shared_ptr<const http::Client> http,
                                                std::string_view base_url) {
    return std::make_shared<MalojaClient>(std::move(http),
                                          http::join_endpoint(base_url, "apis/mlj_1/newscrobble"));
}

} // namespace tarnwick::remote::scrobbling
