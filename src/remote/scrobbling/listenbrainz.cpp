#include "remote/scrobbling/listenbrainz.hpp"

#include "auth/security.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"
#include "json/writer.hpp"

namespace tarnwick::remote::scrobbling {

namespace {

const Voice listenbrainz_voice{listenbrainz_log_target, "listenbrainz", "token"};

// A header value may hold bytes 0x80 and above and tabs, but no other control byte.
bool usable_header_value(std::string_view value) {
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            return false;
        }
    }
    return true;
}

std::optional<std::uint64_t> reset_in(const std::optional<std::string>& value) {
    if (!value || !http::header_text_usable(*value)) {
        return std::nullopt;
    }
    std::string_view text = *value;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    return util::decimal_u64(text);
}

} // namespace

std::string listenbrainz_payload(const ScrobbleListen& listen) {
    std::string out = json::new_buffer();
    auto top = json::begin_object(out, 2);
    json::field_str(top, "listen_type", "single");
    top.key("payload");
    auto list = json::begin_array(out, 1);
    list.next();
    auto entry = json::begin_object(out, 2);
    json::field_i64(entry, "listened_at", floor_seconds(listen.played_at));
    entry.key("track_metadata");
    auto metadata = json::begin_object(out, listen.album ? 4 : 3);
    json::field_str(metadata, "artist_name", joined_artists(listen.artists));
    json::field_str(metadata, "track_name", listen.title);
    if (listen.album) {
        json::field_str(metadata, "release_name", *listen.album);
    }
    metadata.key("additional_info");
    const std::size_t extra =
        (listen.duration_ms ? 1 : 0) + (listen.musicbrainz_recording_id ? 1 : 0);
    auto info = json::begin_object(out, 2 + extra);
    if (listen.duration_ms) {
        json::field_i64(info, "duration_ms", *listen.duration_ms);
    }
    if (listen.musicbrainz_recording_id) {
        json::field_str(info, "recording_mbid", *listen.musicbrainz_recording_id);
    }
    json::field_str(info, "submission_client", "Tarnwick Server");
    json::field_str(info, "submission_client_version", "2.4.0");
    json::end_object(info);
    json::end_object(metadata);
    json::end_object(entry);
    json::end_array(list);
    json::end_object(top);
    return out;
}

std::optional<std::uint64_t> requested_delay(const http::CappedBody& answer,
                                             std::int64_t now_millis) {
    if (const auto seconds = reset_in(answer.header("x-ratelimit-reset-in"))) {
        return seconds;
    }
    return http::retry_after(answer.header("retry-after"), now_millis);
}

Submission ListenBrainzClient::submit(const ScrobbleListen& listen, std::string_view credential,
                                      const Cancel& cancel) const {
    http::Request request{.url = endpoint_, .headers = {}, .body = listenbrainz_payload(listen)};
    request.headers.emplace_back("Authorization", "Token " + std::string(credential));
    if (!usable_header_value(request.headers.back().second)) {
        auth::wipe(request.headers.back().second);
        util::log_warn(listenbrainz_log_target,
                       "the stored listenbrainz token is not a usable header value");
        return {ScrobbleVerdict::auth_broken()};
    }
    request.headers.emplace_back("Content-Type", "application/json");
    const http::CappedBody answer = http_->send(request, {.time_limit = unbounded,
                                                          .cap = 0,
                                                          .stop = cancel.stop,
                                                          .deadline = cancel.deadline,
                                                          .body = http::BodyWanted::Never});
    auth::wipe(request.headers.front().second);
    if (answer.cancelled || answer.timed_out || answer.status == 0) {
        return unanswered(listenbrainz_voice, answer);
    }
    return {verdict_from_status(listenbrainz_voice, answer.status,
                                requested_delay(answer, util::now_millis()))};
}

std::shared_ptr<ListenBrainzClient>
new_listenbrainz_client(std::shared_ptr<const http::Client> http, std::string_view base_url) {
    return std::make_shared<ListenBrainzClient>(std::move(http),
                                                http::join_endpoint(base_url, "1/submit-listens"));
}

} // namespace tarnwick::remote::scrobbling
