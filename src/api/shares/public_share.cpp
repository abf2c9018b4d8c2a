#include "api/shares/public_share.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "api/shares/share_json.hpp"
#include "catalog/media_sources.hpp"
#include "catalog/songs.hpp"
#include "http/etag_match.hpp"
#include "http/security_headers.hpp"
#include "media/artwork.hpp"
#include "media/file_answers.hpp"
#include "media/stream.hpp"
#include "media/tickets.hpp"
#include "services/shares/shares.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "util/service_error.hpp"
#include "util/text.hpp"
#include "json/query.hpp"
#include "json/writer.hpp"

namespace tarnwick::api::shares {

namespace {

constexpr std::uint32_t share_mp3_kbps = 192;

constexpr json::Member cover_members[] = {
    json::member("visit", json::Kind::String).optional(),
};
const json::RecordDecl cover_query{"ShareCoverQuery", cover_members};

constexpr json::Member stream_members[] = {
    json::member("visit", json::Kind::String).optional(),
    json::member("format", json::Kind::String).optional(),
};
const json::RecordDecl stream_query{"ShareStreamQuery", stream_members};

http::Response bodiless(int status) {
    return http::Response(status);
}

void log_failure(std::string_view message, std::string_view error) {
    util::log_error(log_target, message, {{"error", error}});
}

std::optional<std::string_view> first_visible(const http::Headers& headers, std::string_view name) {
    const auto value = headers.get(name);
    if (!value || !http::visible_ascii(*value)) {
        return std::nullopt;
    }
    return value;
}

std::string share_base(const state::AppState& state, std::string_view token,
                       const util::Uuid& track) {
    return state.public_url.value_or(std::string()) + "/share/" + std::string(token) + "/tracks/" +
           track.to_string();
}

} // namespace

http::Response page_headers(http::Response response) {
    response.headers.set("vary", "accept");
    response.headers.set("cache-control", "no-store");
    return response;
}

http::Response share_page(const state::AppState& state, http::WebClient& web_client,
                          std::string_view token, const http::Request& request) {
    if (request.method != "HEAD" && !http::accepts_html(request.headers)) {
        return page_headers(share_payload(state, token, request.context.deadline));
    }
    const auto hash = services::shares::token_hash(token);
    bool open = false;
    try {
        auto conn = state.db->acquire(request.context.deadline);
        open = services::shares::share_is_open(*conn, hash, util::now_millis());
    } catch (const std::exception& e) {
        log_failure("public share page lookup failed", e.what());
        return page_headers(bodiless(500));
    }
    http::Response page = web_client.index();
    if (!open && page.status == 200) {
        page.status = 404;
    }
    return page_headers(std::move(page));
}

http::Response share_payload(const state::AppState& state, std::string_view token,
                             Deadline deadline) {
    const auto hash = services::shares::token_hash(token);
    std::optional<services::shares::VisitedShare> visited;
    try {
        // The test against the cap and the count happen in one statement under the lock, so
        // simultaneous visits of a share with one visit left count exactly one; the lock goes
        // as soon as the statement has run.
        auto guard = storage::write_lock(*state.db, deadline);
        auto conn = state.db->acquire(deadline);
        visited = services::shares::record_visit(*conn, hash, util::now_millis());
    } catch (const std::exception& e) {
        log_failure("public share lookup failed", e.what());
        return bodiless(500);
    }
    if (!visited) {
        return bodiless(404);
    }
    // From here the visit stays counted whatever fails.
    util::Uuid share_id;
    util::Uuid owner;
    std::vector<storage::rows::SongItem> songs;
    try {
        share_id = storage::decode_uuid(visited->id);
        owner = storage::decode_uuid(visited->owner_user_id);
        auto conn = state.db->acquire(deadline);
        const auto track_ids = services::shares::share_track_list(*conn, share_id);
        songs = tarnwick::catalog::load_songs(*conn, track_ids, owner);
    } catch (const std::exception& e) {
        log_failure("public share lookup failed", e.what());
        return bodiless(500);
    }

    const std::int64_t expires_at = util::now_millis() + tarnwick::media::share_visit_ticket_ms;
    boost::json::array tracks;
    tracks.reserve(songs.size());
    for (const storage::rows::SongItem& song : songs) {
        std::string pass;
        try {
            if (!state.instance_key) {
                throw std::runtime_error("no instance key");
            }
            pass = tarnwick::media::mint_ticket(*state.instance_key,
                                                tarnwick::media::TicketKind::ShareVisit, share_id,
                                                song.id, expires_at);
        } catch (const std::exception& e) {
            log_failure("share visit pass minting failed", e.what());
            return bodiless(500);
        }
        boost::json::object track = public_song_value(song);
        const std::string base = share_base(state, token, song.id);
        track["streamUrl"] = base + "/stream?visit=" + pass;
        if (song.artwork_hash) {
            track["coverUrl"] = base + "/cover?visit=" + pass;
        }
        tracks.emplace_back(std::move(track));
    }
    boost::json::object payload;
    payload["id"] = visited->id;
    payload["description"] =
        visited->description ? boost::json::value(*visited->description) : boost::json::value();
    payload["expiresAt"] =
        visited->expires_at ? boost::json::value(*visited->expires_at) : boost::json::value();
    payload["visitCount"] = visited->visit_count;
    payload["tracks"] = std::move(tracks);
    http::Response response(200);
    response.headers.set("content-type", "application/json");
    json::write_sorted(response.body, payload);
    return response;
}

PassCheck check_visit_pass(const state::AppState& state, std::string_view token,
                           const util::Uuid& track_id, std::optional<std::string_view> visit) {
    if (!visit || !state.instance_key) {
        return {};
    }
    const std::int64_t now = util::now_millis();
    const auto opened = tarnwick::media::open_ticket(*state.instance_key, *visit, now);
    if (!opened || opened->kind != tarnwick::media::TicketKind::ShareVisit ||
        opened->b != track_id) {
        return {};
    }
    try {
        auto conn = state.db->acquire();
        const auto owner = services::shares::visit_owner(*conn, services::shares::token_hash(token),
                                                         opened->a, now, track_id);
        if (!owner) {
            return {};
        }
        return {storage::decode_uuid(*owner), 0};
    } catch (const std::exception& e) {
        log_failure("public share visit lookup failed", e.what());
        return {std::nullopt, 500};
    }
}

http::Response share_cover(const state::AppState& state, http::Request& request) {
    const auto query = json::decode_query(cover_query, request.query);
    const auto token = request.param("token").value_or("");
    const auto track_id = util::Uuid::parse_any(request.param("track_id").value_or(""));
    if (!track_id) {
        return bodiless(404);
    }
    const auto visit =
        query[0].set() ? std::optional<std::string_view>(query[0].text) : std::nullopt;
    const auto pass = check_visit_pass(state, token, *track_id, visit);
    if (!pass.owner) {
        return bodiless(pass.status);
    }
    std::optional<services::shares::CoverArtwork> artwork;
    try {
        auto conn = state.db->acquire();
        artwork = services::shares::cover_artwork(*conn, *track_id, *pass.owner);
    } catch (const std::exception& e) {
        log_failure("public share cover lookup failed", e.what());
        return bodiless(500);
    }
    if (!artwork) {
        return bodiless(404);
    }
    const std::string tag = "\"" + artwork->hash + "\"";
    if (!http::valid_header_value(tag)) {
        return bodiless(404);
    }
    const auto cached = [&](http::Response response) {
        response.headers.set("cache-control", "private, no-cache");
        response.headers.set("etag", tag);
        return response;
    };
    if (http::if_none_match_lists(request.headers, tag,
                                  {.weak_matches = false, .star_matches = false})) {
        return cached(bodiless(304));
    }
    auto file =
        tarnwick::media::read_artwork_file(state.artwork_dir, artwork->hash, artwork->format);
    if (!file) {
        return bodiless(404);
    }
    http::Response response(200);
    response.headers.set("content-type", std::string(file->content_type));
    response.body = std::move(file->bytes);
    return cached(std::move(response));
}

http::Response share_stream(const state::AppState& state, http::Request& request) {
    const auto query = json::decode_query(stream_query, request.query);
    json::TranscodeFormat format = json::TranscodeFormat::Raw;
    if (query[1].set()) {
        if (query[1].text == "mp3") {
            format = json::TranscodeFormat::Mp3;
        } else if (query[1].text != "raw") {
            return bodiless(400);
        }
    }
    const auto token = request.param("token").value_or("");
    const auto track_id = util::Uuid::parse_any(request.param("track_id").value_or(""));
    if (!track_id) {
        return bodiless(404);
    }
    const auto visit =
        query[0].set() ? std::optional<std::string_view>(query[0].text) : std::nullopt;
    const auto pass = check_visit_pass(state, token, *track_id, visit);
    if (!pass.owner) {
        return bodiless(pass.status);
    }
    std::optional<storage::rows::TrackMediaSource> source;
    try {
        source = tarnwick::catalog::media_source(*state.db, *pass.owner, *track_id);
    } catch (const std::exception& e) {
        log_failure("public share media lookup failed", e.what());
        return bodiless(500);
    }
    if (!source) {
        return bodiless(404);
    }
    std::optional<std::string_view> range = first_visible(request.headers, "range");
    tarnwick::media::TranscodeRequest asked;
    asked.format = format;
    if (format == json::TranscodeFormat::Mp3) {
        asked.bitrate = share_mp3_kbps;
    }
    try {
        return tarnwick::media::serve_track(state.media.get(), *source, asked, *pass.owner, range,
                                            tarnwick::media::ReplayGainMode::Off);
    } catch (const tarnwick::media::MediaError& e) {
        return e.into_response();
    }
}

http::Router router(const state::AppState& state, std::shared_ptr<http::WebClient> web_client,
                    std::chrono::milliseconds request_timeout) {
    http::Router table;
    const auto options = [](std::string name, const json::RecordDecl* query,
                            std::vector<http::PathParam> params) {
        http::RouteOptions o;
        o.access = http::AccessLevel::None;
        o.reads_body = false;
        o.compress = false;
        o.name = std::move(name);
        o.query = query;
        o.path_params = std::move(params);
        return o;
    };
    // The page route, under the request time-out.
    auto page = options("public_share::share_page", nullptr, {});
    page.timeout = request_timeout;
    table.add(
        "GET", "/share/{token}",
        [state, web_client](http::Request& request) {
            auto response =
                share_page(state, *web_client, request.param("token").value_or(""), request);
            http::apply_strict_headers(response);
            return response;
        },
        std::move(page));
    // The media routes, without a time-out: a stream lasts as long as the listener.
    const http::PathParam track_id{"track_id", json::Kind::Uuid};
    using Handler = http::Response (*)(const state::AppState&, http::Request&);
    const auto media_route = [&](std::string_view pattern, std::string name, Handler handler,
                                 const json::RecordDecl* query) {
        table.add(
            "GET", pattern,
            [state, handler](http::Request& request) {
                auto response = handler(state, request);
                http::apply_strict_headers(response);
                return response;
            },
            options(std::move(name), query, {track_id}));
    };
    media_route("/share/{token}/tracks/{track_id}/stream", "public_share::share_stream",
                share_stream, &stream_query);
    media_route("/share/{token}/tracks/{track_id}/cover", "public_share::share_cover", share_cover,
                &cover_query);
    return table;
}

} // namespace tarnwick::api::shares
