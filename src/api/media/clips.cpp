#include "api/media/clips.hpp"

#include "api/media/canvas.hpp"
#include "api/media/media_routes.hpp"
#include "media/file_answers.hpp"
#include "media/media_paths.hpp"
#include "media/tickets.hpp"
#include "media/tools.hpp"
#include "services/artwork/canvas_store.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"

namespace tarnwick::api::media {

namespace {

using tarnwick::media::MediaError;

constexpr std::string_view clip_log_target = "tarnwick_server::media::clip";
constexpr std::string_view clip_ticket_prefix = "/api/v2/clip-stream/";

std::optional<services::artwork::ClipSource>
track_clip(const state::AppState& state, const util::Uuid& account, const util::Uuid& track_id) {
    try {
        return services::artwork::clip_of_track(*state.db, account, track_id);
    } catch (const util::ServiceError& e) {
        fail_with(e, clip_log_target, "clip lookup failed");
    }
}

// The clip's file under its library's root, links as the library allows, with one range.
http::Response clip_answer(const state::AppState& state, const http::Request& request,
                           const services::artwork::ClipSource& clip) {
    const auto content_type = services::artwork::clip_content_type(clip.format);
    if (!content_type) {
        media::fail(MediaError::Kind::NotFound);
    }
    static const std::vector<std::filesystem::path> no_link_roots;
    const auto& link_roots =
        state.media && state.media->link_roots ? *state.media->link_roots : no_link_roots;
    std::filesystem::path path;
    try {
        path = tarnwick::media::resolve_media_path(
            clip.track.root_path, clip.relative_path, link_roots,
            tarnwick::media::LinkScope{clip.track.other_roots, clip.track.follow_links});
    } catch (const tarnwick::media::MediaPathError& e) {
        util::log_warn(clip_log_target, "media path rejected",
                       {{"track_id", clip.track.id.to_string()},
                        {"library_id", clip.track.library_id.to_string()},
                        {"error", std::string_view(e.what())}});
        media::fail(MediaError::Kind::NotFound);
    }
    return tarnwick::media::serve_file(path, *content_type, media::range_text(request));
}

http::Response serve_clip(const state::AppState& state, const http::Request& request,
                          const util::Uuid& account, const util::Uuid& track_id) {
    const auto clip = track_clip(state, account, track_id);
    if (!clip) {
        media::fail(MediaError::Kind::NotFound);
    }
    return clip_answer(state, request, *clip);
}

} // namespace

http::Response clip_for_track(const state::AppState& state, http::Request& request) {
    return media::answer([&] {
        const auto caller = media::require_principal(state, request);
        const auto track_id = media::path_uuid(request, "track_id");
        return serve_clip(state, request, caller.account_id, track_id);
    });
}

http::Response create_clip_ticket(const state::AppState& state, http::Request& request) {
    return media::answer([&] {
        const auto caller = media::require_principal(state, request);
        const auto track_id = media::path_uuid(request, "track_id");
        if (!track_clip(state, caller.account_id, track_id)) {
            media::fail(MediaError::Kind::NotFound);
        }
        return media::ticket_answer(state, tarnwick::media::TicketKind::Clip, caller.account_id,
                                    track_id, clip_ticket_prefix);
    });
}

http::Response clip_with_ticket(const state::AppState& state, http::Request& request) {
    return media::answer([&] {
        const auto ticket = media::ticket_in_path(request, clip_ticket_prefix);
        const auto opened =
            state.instance_key
                ? tarnwick::media::open_ticket(*state.instance_key, ticket, util::now_millis())
                : std::nullopt;
        if (!opened || opened->kind != tarnwick::media::TicketKind::Clip) {
            media::fail(MediaError::Kind::NotFound);
        }
        // The minting account's access is judged again at every use.
        return serve_clip(state, request, opened->a, opened->b);
    });
}

} // namespace tarnwick::api::media
