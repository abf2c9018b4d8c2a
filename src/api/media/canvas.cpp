#include "api/media/canvas.hpp"

#include "api/auth/access.hpp"
#include "api/media/media_routes.hpp"
#include "core/hashing.hpp"
#include "media/file_answers.hpp"
#include "media/media_headers.hpp"
#include "media/tickets.hpp"
#include "services/artwork/canvas_store.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "json/writer.hpp"

namespace tarnwick::api::media {

namespace {

using tarnwick::media::MediaError;

constexpr std::string_view canvas_log_target = "tarnwick_server::media::canvas";
constexpr std::string_view canvas_ticket_prefix = "/api/v2/canvas-stream/";

const services::DomainServices& domain(const state::AppState& state) {
    if (!state.services) {
        media::fail(MediaError::Kind::Internal);
    }
    return *state.services;
}

// Runs a service step; its failure becomes the media answer's kind.
template <class Step>
decltype(auto) service(std::string_view message, Step&& step) {
    try {
        return std::forward<Step>(step)();
    } catch (const util::ServiceError& e) {
        fail_with(e, canvas_log_target, message);
    }
}

// The stored file of a canvas, with its cache rule and its content hash as the entity tag; a
// matching `if-none-match` is answered 304 without opening the file.
http::Response canvas_answer(const state::AppState& state, const http::Request& request,
                             const services::artwork::StoredCanvas& canvas,
                             std::string_view cache) {
    const auto content_type = services::artwork::canvas_content_type(canvas.format);
    if (!content_type || !core::extract::is_hash_text(canvas.hash)) {
        media::fail(MediaError::Kind::NotFound);
    }
    const std::string tag = "\"" + canvas.hash + "\"";
    if (tarnwick::media::if_none_match_hits(request.headers, tag)) {
        http::Response response(304);
        response.headers.add("cache-control", std::string(cache));
        response.headers.add("etag", tag);
        return response;
    }
    const auto path = domain(state).canvas_dir / (canvas.hash + "." + canvas.format);
    auto response = tarnwick::media::serve_file(path, *content_type, media::range_text(request));
    response.headers.set("cache-control", std::string(cache));
    response.headers.add("etag", tag);
    return response;
}

std::optional<services::artwork::StoredCanvas>
track_canvas(const state::AppState& state, const util::Uuid& account, const util::Uuid& track_id) {
    return service("canvas lookup failed", [&] {
        return services::artwork::canvas_of_track(*state.db, account, track_id);
    });
}

// The caller of a change: any credential, whose scopes must allow writing.
tarnwick::auth::Principal writer(const state::AppState& state, const http::Request& request) {
    auto caller = media::require_principal(state, request);
    if (!tarnwick::auth::scopes_admit(tarnwick::auth::AccessLevel::Write, caller.scopes)) {
        media::fail(MediaError::Kind::Forbidden);
    }
    return caller;
}

void write_placed(std::string& out, const services::artwork::PlacedCanvas& placed) {
    using json::Object, json::begin_object, json::end_object, json::field_i64, json::field_str;
    Object obj = begin_object(out, 4);
    field_str(obj, "url", "/api/v2/canvas/" + placed.hash);
    field_str(obj, "hash", placed.hash);
    field_str(obj, "format", placed.format);
    field_i64(obj, "byte_size", placed.byte_size);
    end_object(obj);
}

} // namespace

void fail_with(const util::ServiceError& error, std::string_view target, std::string_view message) {
    switch (error.kind()) {
    case util::ServiceError::Kind::NotFound:
        media::fail(MediaError::Kind::NotFound);
    case util::ServiceError::Kind::Forbidden:
        media::fail(MediaError::Kind::Forbidden);
    case util::ServiceError::Kind::Invalid:
        media::fail(MediaError::Kind::Invalid);
    case util::ServiceError::Kind::Conflict:
        media::fail(MediaError::Kind::Conflict);
    case util::ServiceError::Kind::Busy:
        media::fail(MediaError::Kind::Busy);
    case util::ServiceError::Kind::Unavailable:
        media::fail(MediaError::Kind::Unavailable);
    default:
        util::log_error(target, message, {{"error", error.debug()}});
        media::fail(MediaError::Kind::Internal);
    }
}

http::Response canvas_by_hash(const state::AppState& state, http::Request& request) {
    return media::answer([&] {
        // A malformed hash names no file: refused before any read.
        const std::string hash(request.param("canvas_hash").value_or(""));
        if (!core::extract::is_hash_text(hash)) {
            media::fail(MediaError::Kind::NotFound);
        }
        const auto caller = media::require_principal(state, request);
        const auto format = service("canvas lookup failed", [&] {
            return services::artwork::canvas_format_for_member(*state.db, caller.account_id, hash);
        });
        if (!format) {
            media::fail(MediaError::Kind::NotFound);
        }
        return canvas_answer(state, request, {hash, *format}, tarnwick::media::immutable_cache);
    });
}

http::Response canvas_for_track(const state::AppState& state, http::Request& request) {
    return media::answer([&] {
        const auto caller = media::require_principal(state, request);
        const auto track_id = media::path_uuid(request, "track_id");
        const auto canvas = track_canvas(state, caller.account_id, track_id);
        if (!canvas) {
            media::fail(MediaError::Kind::NotFound);
        }
        return canvas_answer(state, request, *canvas, tarnwick::media::revalidate_cache);
    });
}

std::optional<http::Response> admit_canvas(const state::AppState& state, http::Request& request) {
    bool admitted = false;
    auto answer = media::answer([&] {
        const auto caller = writer(state, request);
        // The body's share of the spool is counted under the caller's account.
        request.context.principal = std::make_shared<const tarnwick::auth::Principal>(caller);
        admitted = true;
        return http::Response(204);
    });
    if (admitted) {
        return std::nullopt;
    }
    return answer;
}

http::Response put_canvas(const state::AppState& state, http::Request& request) {
    return media::answer([&] {
        const auto caller = writer(state, request);
        const auto track_id = media::path_uuid(request, "track_id");
        const auto device = auth::device_id(state, request, caller.account_id);
        const auto& services = domain(state);
        services::artwork::StoreSettings settings;
        settings.canvas_dir = services.canvas_dir;
        settings.library_quota_bytes = services.canvas_library_quota_bytes;
        settings.probe.ffprobe = services.ffprobe_path;
        settings.probe.max_duration_secs = services.canvas_max_duration_secs;
        settings.probe.memory_bytes = services.canvas_probe_memory_bytes;
        settings.probe.permits = services.canvas_probes;
        const auto placed = service("canvas placement failed", [&] {
            return services::artwork::place_canvas(*state.db, settings, caller.account_id, track_id,
                                                   http::body_content(request), device,
                                                   request.context.deadline);
        });
        return http::json_response([&](std::string& out) { write_placed(out, placed); });
    });
}

http::Response delete_canvas(const state::AppState& state, http::Request& request) {
    return media::answer([&] {
        const auto caller = writer(state, request);
        const auto track_id = media::path_uuid(request, "track_id");
        const auto device = auth::device_id(state, request, caller.account_id);
        service("canvas removal failed", [&] {
            services::artwork::remove_canvas(*state.db, domain(state).canvas_dir, caller.account_id,
                                             track_id, device, request.context.deadline);
        });
        return http::Response(204);
    });
}

http::Response create_canvas_ticket(const state::AppState& state, http::Request& request) {
    return media::answer([&] {
        const auto caller = media::require_principal(state, request);
        const auto track_id = media::path_uuid(request, "track_id");
        if (!track_canvas(state, caller.account_id, track_id)) {
            media::fail(MediaError::Kind::NotFound);
        }
        return media::ticket_answer(state, tarnwick::media::TicketKind::Canvas, caller.account_id,
                                    track_id, canvas_ticket_prefix);
    });
}

http::Response canvas_with_ticket(const state::AppState& state, http::Request& request) {
    return media::answer([&] {
        const auto ticket = media::ticket_in_path(request, canvas_ticket_prefix);
        const auto opened =
            state.instance_key
                ? tarnwick::media::open_ticket(*state.instance_key, ticket, util::now_millis())
                : std::nullopt;
        if (!opened || opened->kind != tarnwick::media::TicketKind::Canvas) {
            media::fail(MediaError::Kind::NotFound);
        }
        // The minting account's access is judged again at every use.
        const auto canvas = track_canvas(state, opened->a, opened->b);
        if (!canvas) {
            media::fail(MediaError::Kind::NotFound);
        }
        return canvas_answer(state, request, *canvas, tarnwick::media::revalidate_cache);
    });
}

} // namespace tarnwick::api::media
