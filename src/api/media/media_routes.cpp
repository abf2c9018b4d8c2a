#include "api/media/media_routes.hpp"

#include <limits>

#include "api/accounts/account_json.hpp"
#include "api/auth/access.hpp"
#include "api/media/canvas.hpp"
#include "api/media/clips.hpp"
#include "catalog/access.hpp"
#include "catalog/media_sources.hpp"
#include "catalog/songs.hpp"
#include "http/api_error.hpp"
#include "http/body.hpp"
#include "media/artwork.hpp"
#include "media/file_answers.hpp"
#include "media/media_headers.hpp"
#include "media/media_source.hpp"
#include "media/stream.hpp"
#include "media/tickets.hpp"
#include "services/user_data/transcoding_profiles.hpp"
#include "storage/database.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"
#include "json/query.hpp"

namespace tarnwick::api::media {

namespace {

constexpr std::string_view stream_target = "tarnwick_server::media::stream";
constexpr std::string_view artwork_target = "tarnwick_server::media::artwork";
constexpr std::string_view stream_ticket_prefix = "/api/v2/stream/";

constexpr json::Member download_members[] = {
    json::member("download", json::Kind::String).optional(),
};
const json::RecordDecl download_query{"DownloadQuery", download_members};

constexpr json::Member artwork_members[] = {
    json::member("size", json::Kind::U32).optional(),
};

// The media source of the id for the account; a failed lookup is logged with `message`.
storage::rows::TrackMediaSource find_source(const state::AppState& state, const util::Uuid& account,
                                            const util::Uuid& id, std::string_view message) {
    std::optional<storage::rows::TrackMediaSource> source;
    try {
        source = tarnwick::media::stored_episode_file(state, account, id);
    } catch (const util::ServiceError& e) {
        util::log_error(stream_target, message, {{"error", std::string_view(e.what())}});
        fail(tarnwick::media::MediaError::Kind::Internal);
    }
    if (!source) {
        fail(tarnwick::media::MediaError::Kind::NotFound);
    }
    return std::move(*source);
}

// The JSON API's transcodes always announce their estimated length, so players seek them.
tarnwick::media::TranscodeRequest transcode_request(const json::StreamQuery& query) {
    return {query.format.value_or(json::TranscodeFormat::Raw), query.bitrate,
            query.offset_ms.value_or(0), true};
}

// The account's default transcoding profile, for a stream that asked for no format and no bit
// rate: a profile sets both, none leaves the stored file. Fails the request (500) when the
// lookup fails.
tarnwick::media::TranscodeRequest
with_default_profile(const state::AppState& state, const storage::rows::TrackMediaSource& source,
                     const util::Uuid& account, tarnwick::media::TranscodeRequest asked) {
    // Without a client name the lookup records nothing.
    auto* seen = state.services ? state.services->seen_clients.get() : nullptr;
    try {
        const auto profile =
            services::user_data::profile_for_client(*state.db, seen, source.bitrate, account, {});
        if (profile) {
            asked.format = profile->format;
            asked.bitrate = profile->bitrate;
        }
        return asked;
    } catch (const util::ServiceError& e) {
        util::log_error(stream_target, "transcoding profile lookup failed",
                        {{"error", std::string_view(e.what())}});
        fail(tarnwick::media::MediaError::Kind::Internal);
    }
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// The extension of a file name: after its last ".", none for a name whose only dot leads.
std::optional<std::string_view> extension_of(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return std::nullopt;
    }
    return name.substr(dot + 1);
}

// The last component of the source's relative path.
std::string_view own_component(const storage::rows::TrackMediaSource& source) {
    std::string_view path = source.relative_path;
    while (!path.empty() && is_separator(path.back())) {
        path.remove_suffix(1);
    }
    const auto slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The file's own name as a download offers it.
std::string own_download_name(std::string_view own) {
    return own.empty() || !util::is_valid_utf8(own) ? "track" : std::string(own);
}

// An uploaded file, kept under a generated name.
bool is_managed(const storage::rows::TrackMediaSource& source) {
    return source.relative_path.substr(0, source.relative_path.find('/')) == ".tarnwick-managed";
}

// The name a ticket download is offered under: the file's own name, or for an uploaded file
// (kept under a generated name) "Artist - Title" with the file's extension.
std::string download_name(const state::AppState& state,
                          const storage::rows::TrackMediaSource& source,
                          const util::Uuid& account) {
    const auto own = own_component(source);
    std::string name = own_download_name(own);
    if (!is_managed(source)) {
        return name;
    }
    try {
        const util::Uuid ids[] = {source.id};
        const auto songs = tarnwick::catalog::songs_by_ids(*state.db, ids, account);
        if (songs.empty()) {
            return name;
        }
        const auto title = util::trim(songs.front().title);
        const auto artist = util::trim(songs.front().artist.value_or(""));
        std::string managed =
            artist.empty() ? std::string(title) : std::string(artist) + " - " + std::string(title);
        if (managed.empty()) {
            return name;
        }
        const auto extension = extension_of(own);
        if (extension && util::is_valid_utf8(*extension)) {
            managed += '.';
            managed += *extension;
        }
        return managed;
    } catch (const std::exception&) {
        // The file's own name serves when the song cannot be read.
        return name;
    }
}

// The stored file for the account's track, answered on the I/O side when the track's media
// source for the account is remembered since the last commit and the file is served as it is
// stored; nothing otherwise (then the route's handler answers on a worker).
std::optional<http::Response> stored_file_at_once(const state::AppState& state,
                                                  const util::Uuid& account, const util::Uuid& id,
                                                  const tarnwick::media::TranscodeRequest& asked,
                                                  const http::Request& request) {
    if (asked.format != json::TranscodeFormat::Raw || asked.bitrate || asked.offset_ms != 0) {
        return std::nullopt;
    }
    const auto source = tarnwick::catalog::remembered_media_source(*state.db, account, id);
    if (!source) {
        return std::nullopt;
    }
    return tarnwick::media::serve_stored_at_once(*source, range_text(request));
}

} // namespace

const json::RecordDecl artwork_query{"ArtworkQuery", artwork_members};

[[noreturn]] void fail(tarnwick::media::MediaError::Kind kind) {
    throw tarnwick::media::MediaError(kind);
}

util::Uuid path_uuid(const http::Request& request, std::string_view name) {
    // The path decoder has refused anything that is no UUID before the handler runs.
    auto id = util::Uuid::parse_any(request.param(name).value_or(""));
    if (!id) {
        fail(tarnwick::media::MediaError::Kind::NotFound);
    }
    return *id;
}

std::optional<std::string_view> range_text(const http::Request& request) {
    auto range = request.headers.get("range");
    if (range && !http::valid_header_value(*range)) {
        return std::nullopt;
    }
    return range;
}

std::string_view ticket_in_path(const http::Request& request, std::string_view prefix) {
    std::string_view ticket = request.path;
    ticket.remove_prefix(std::min(ticket.size(), prefix.size()));
    return ticket;
}

http::Response ticket_answer(const state::AppState& state, tarnwick::media::TicketKind kind,
                             const util::Uuid& account, const util::Uuid& id,
                             std::string_view prefix) {
    const std::int64_t ttl = state.stream_ticket_ttl.count();
    std::int64_t expires_at = 0;
    if (__builtin_add_overflow(util::now_millis(), ttl, &expires_at)) {
        util::log_error(stream_target, "stream ticket TTL does not fit in an epoch timestamp");
        fail(tarnwick::media::MediaError::Kind::Internal);
    }
    if (!state.instance_key) {
        fail(tarnwick::media::MediaError::Kind::Internal);
    }
    std::string ticket;
    try {
        ticket = tarnwick::media::mint_ticket(*state.instance_key, kind, account, id, expires_at);
    } catch (const tarnwick::auth::SecurityError& e) {
        util::log_error(stream_target, "stream ticket minting failed",
                        {{"error", std::string_view(e.what())}});
        fail(tarnwick::media::MediaError::Kind::Internal);
    }
    accounts::StreamTicketResponse body{std::string(prefix) + ticket, expires_at};
    return http::json_response([&](std::string& out) { accounts::to_json(out, body); });
}

tarnwick::auth::Principal require_principal(const state::AppState& state,
                                            const http::Request& request) {
    try {
        const auto token = tarnwick::auth::bearer_token_value(request.headers.get("authorization"));
        if (token && state.db) {
            auto resolution = tarnwick::auth::resolve(
                *state.db, *token, tarnwick::auth::AccessLevel::Read, util::now_millis());
            if (resolution.principal) {
                return std::move(*resolution.principal);
            }
        }
    } catch (const std::exception&) {
        // A failed lookup admits nobody, and says no more than a wrong credential.
    }
    fail(tarnwick::media::MediaError::Kind::Unauthorized);
}

using tarnwick::media::MediaError;

http::Response create_stream_ticket(const state::AppState& state, http::Request& request) {
    return media::answer([&] {
        const auto caller = media::require_principal(state, request);
        const auto track_id = media::path_uuid(request, "track_id");
        media::find_source(state, caller.account_id, track_id,
                           "stream ticket authorization lookup failed");
        return media::ticket_answer(state, tarnwick::media::TicketKind::Stream, caller.account_id,
                                    track_id, media::stream_ticket_prefix);
    });
}

http::Response stream_track(const state::AppState& state, http::Request& request) {
    const auto query = json::StreamQuery::from_query(request.query);
    return media::answer([&] {
        const auto caller = media::require_principal(state, request);
        const auto track_id = media::path_uuid(request, "track_id");
        const auto source = media::find_source(state, caller.account_id, track_id,
                                               "stream authorization lookup failed");
        auto asked = media::transcode_request(query);
        if (!query.format && !query.bitrate) {
            asked = media::with_default_profile(state, source, caller.account_id, asked);
        }
        return tarnwick::media::serve_track(state.media.get(), source, asked, caller.account_id,
                                            media::range_text(request),
                                            tarnwick::media::ReplayGainMode::Off);
    });
}

http::Response stream_with_ticket(const state::AppState& state, http::Request& request) {
    const auto query = json::StreamQuery::from_query(request.query);
    const auto download_value = json::decode_query(media::download_query, request.query);
    const bool download = download_value[0].set() &&
                          (download_value[0].text == "1" || download_value[0].text == "true");
    return media::answer([&] {
        const auto ticket = media::ticket_in_path(request, media::stream_ticket_prefix);
        const auto opened =
            state.instance_key
                ? tarnwick::media::open_ticket(*state.instance_key, ticket, util::now_millis())
                : std::nullopt;
        if (!opened || opened->kind != tarnwick::media::TicketKind::Stream) {
            media::fail(MediaError::Kind::NotFound);
        }
        // Access is judged again at every use, for the account that minted the ticket.
        const auto source = media::find_source(state, opened->a, opened->b,
                                               "ticket stream authorization lookup failed");
        const auto range = media::range_text(request);
        const auto asked = media::transcode_request(query);
        if (!download) {
            return tarnwick::media::serve_track(state.media.get(), source, asked, opened->a, range,
                                                tarnwick::media::ReplayGainMode::Off);
        }
        if (asked.format != json::TranscodeFormat::Raw || asked.bitrate || asked.offset_ms != 0) {
            media::fail(MediaError::Kind::Invalid);
        }
        const auto name = media::download_name(state, source, opened->a);
        auto response = tarnwick::media::serve_track(state.media.get(), source, asked, opened->a,
                                                     range, tarnwick::media::ReplayGainMode::Off);
        response.headers.set("content-disposition", tarnwick::media::attachment_disposition(name));
        return response;
    });
}

std::optional<http::Response> stream_track_at_once(const state::AppState& state,
                                                   http::Request& request) {
    // Only what the handler would answer without a database read: a bearer verified and a media
    // source found since the last commit, the stored file asked for by name, or without a format
    // when the account's default profile is kept and leaves the stored file. The file is opened
    // here only when the kernel has every name of its path in its caches; the file's pages are read
    // on this side anyway, by the body's sendfile.
    if (!state.db) {
        return std::nullopt;
    }
    return media::at_once_or_on_a_worker([&]() -> std::optional<http::Response> {
        const auto query = json::StreamQuery::from_query(request.query);
        const auto caller =
            auth::remembered_bearer(state, request, tarnwick::auth::AccessLevel::Read);
        if (!caller) {
            return std::nullopt;
        }
        const auto track_id = util::Uuid::parse_any(request.param("track_id").value_or(""));
        if (!track_id) {
            return std::nullopt;
        }
        auto asked = media::transcode_request(query);
        if (!query.format && !query.bitrate) {
            // The account's default profile decides, when it is kept: none (or one the source
            // needs no transcode for) leaves the stored file.
            const auto kept = services::user_data::kept_default(*state.db, caller->account_id);
            if (!kept) {
                return std::nullopt;
            }
            if (*kept) {
                const auto source = tarnwick::catalog::remembered_media_source(
                    *state.db, caller->account_id, *track_id);
                if (!source) {
                    return std::nullopt;
                }
                const auto profile = storage::rows::transcoding_profile_choice(
                    (*kept)->format, (*kept)->bitrate, source->bitrate);
                if (profile) {
                    asked.format = profile->format;
                    asked.bitrate = profile->bitrate;
                }
            }
        }
        return media::stored_file_at_once(state, caller->account_id, *track_id, asked, request);
    });
}

std::optional<http::Response> stream_with_ticket_at_once(const state::AppState& state,
                                                         http::Request& request) {
    if (!state.db || !state.instance_key) {
        return std::nullopt;
    }
    return media::at_once_or_on_a_worker([&]() -> std::optional<http::Response> {
        // A player's plain ticket address has no query: nothing in it to decode.
        json::StreamQuery query;
        bool download = false;
        if (!request.query.empty()) {
            query = json::StreamQuery::from_query(request.query);
            const auto download_value = json::decode_query(media::download_query, request.query);
            download = download_value[0].set() &&
                       (download_value[0].text == "1" || download_value[0].text == "true");
        }
        // The ticket is opened (a decode and a cipher check) on every use, here as there.
        const auto opened = tarnwick::media::open_ticket(
            *state.instance_key, media::ticket_in_path(request, media::stream_ticket_prefix),
            util::now_millis());
        if (!opened || opened->kind != tarnwick::media::TicketKind::Stream) {
            return std::nullopt;
        }
        auto answer = media::stored_file_at_once(state, opened->a, opened->b,
                                                 media::transcode_request(query), request);
        if (!answer || !download) {
            return answer;
        }
        // An uploaded file's name comes from its song, which takes a read.
        const auto source =
            tarnwick::catalog::remembered_media_source(*state.db, opened->a, opened->b);
        if (!source || media::is_managed(*source)) {
            return std::nullopt;
        }
        answer->headers.set("content-disposition",
                            tarnwick::media::attachment_disposition(
                                media::own_download_name(media::own_component(*source))));
        return answer;
    });
}

using tarnwick::media::MediaError;

namespace {

// The `size` of the query, which the route's decoder already checked; none when absent or 0.
std::optional<std::uint64_t> asked_size(const http::Request& request) {
    const auto values = json::decode_query(media::artwork_query, request.query);
    if (!values[0].set() || values[0].unsigned_integer == 0) {
        return std::nullopt;
    }
    return values[0].unsigned_integer;
}

// Steps after the lookup: the cache policy, the entity tag, 304 for a matching tag, else the
// stored file, or with a size its copy at the size's step where the stored image is larger.
// Nothing when the file cannot be opened (404 for the caller to give), or, without `may_wait`,
// when the copy at the size is not known at once.
std::optional<http::Response> resolved_answer(const state::AppState& state,
                                              const http::Request& request, std::string_view key,
                                              const tarnwick::catalog::ResolvedArtwork& resolved,
                                              bool may_wait) {
    const auto cache =
        key == resolved.hash ? tarnwick::media::immutable_cache : tarnwick::media::revalidate_cache;
    const auto size = asked_size(request);
    const std::string tag = "\"" + resolved.hash + "\"";
    // A sized ask is answered by the stored image or by one copy, each with its own tag; both
    // are named by content, so either one the client holds is still what it would get.
    const std::string sized_tag =
        size ? tarnwick::media::sized_entity_tag(resolved.hash, *size) : std::string();
    if (!http::valid_header_value(tag) || !http::valid_header_value(sized_tag)) {
        return http::header_value_error();
    }
    const bool tag_hit = tarnwick::media::if_none_match_hits(request.headers, tag);
    if (tag_hit || (size && tarnwick::media::if_none_match_hits(request.headers, sized_tag))) {
        http::Response response(304);
        response.headers.add("cache-control", std::string(cache));
        response.headers.add("etag", tag_hit ? tag : sized_tag);
        return response;
    }
    std::optional<tarnwick::media::SizedArtwork> file;
    if (!size) {
        if (auto stored = tarnwick::media::open_artwork_file(state.artwork_dir, resolved.hash,
                                                             resolved.format)) {
            file = tarnwick::media::SizedArtwork{std::move(*stored), 0};
        }
    } else if (may_wait) {
        file =
            tarnwick::media::open_sized(state.artwork_dir, resolved.hash, resolved.format, *size);
    } else {
        file = tarnwick::media::open_sized_at_once(state.artwork_dir, resolved.hash,
                                                   resolved.format, *size);
    }
    if (!file) {
        return std::nullopt;
    }
    auto response = http::file_response(200, std::move(file->file.body));
    response.headers.add("content-type", std::string(file->file.content_type));
    response.headers.add("cache-control", std::string(cache));
    response.headers.add("etag", file->entity_tag(resolved.hash));
    return response;
}

} // namespace

http::Response artwork(const state::AppState& state, http::Request& request) {
    return media::answer([&] {
        const auto caller = media::require_principal(state, request);
        const auto key = request.param("artwork_id").value_or("");
        std::optional<tarnwick::catalog::ResolvedArtwork> resolved;
        try {
            resolved = tarnwick::catalog::resolve_artwork(*state.db, caller.account_id, key);
        } catch (const std::exception& e) {
            util::log_error(media::artwork_target, "artwork lookup failed",
                            {{"error", std::string_view(e.what())}});
            media::fail(MediaError::Kind::Internal);
        }
        if (!resolved) {
            media::fail(MediaError::Kind::NotFound);
        }
        auto response = resolved_answer(state, request, key, *resolved, true);
        if (!response) {
            media::fail(MediaError::Kind::NotFound);
        }
        return std::move(*response);
    });
}

std::optional<http::Response> artwork_at_once(const state::AppState& state,
                                              http::Request& request) {
    // Only the answer the handler would give from what is known since the last commit: a bearer
    // verified and a cover this account was shown. The store's file is opened here as the file
    // body's bytes are sent here (both are the server's own small files); anything else, a
    // refusal or a missing file included, goes to a worker and is answered there.
    if (!state.db) {
        return std::nullopt;
    }
    const auto caller = auth::remembered_bearer(state, request, tarnwick::auth::AccessLevel::Read);
    if (!caller) {
        return std::nullopt;
    }
    const auto key = request.param("artwork_id").value_or("");
    const auto resolved = tarnwick::catalog::remembered_artwork(*state.db, caller->account_id, key);
    if (!resolved) {
        return std::nullopt;
    }
    return media::at_once_or_on_a_worker(
        [&] { return resolved_answer(state, request, key, *resolved, false); });
}

} // namespace tarnwick::api::media
