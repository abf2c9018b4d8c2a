#include "api/media/operations.hpp"

#include "api/media/canvas.hpp"
#include "api/media/clips.hpp"
#include "api/media/media_routes.hpp"
#include "api/operations.hpp"
#include "api/routes.hpp"
#include "openapi/media_operations.hpp"
#include "json/requests.hpp"

// The media routes take their credential themselves (no access level), so that every refusal is
// a bodiless media answer; only the canvas upload reads a body, into a file, since the video is
// written to disk and probed there anyway.
namespace tarnwick::api::media {

std::span<const Operation> operations() {
    static const Operation table[] = {
        {.method = "GET",
         .path = "/api/v2/artwork/{artwork_id}",
         .id = "artwork",
         .tag = "media",
         .handler = artwork,
         .quick = artwork_at_once,
         .query = &artwork_query,
         .openapi = openapi::artwork_path_item},
        {.method = "GET",
         .path = "/api/v2/canvas/{canvas_hash}",
         .id = "canvas_by_hash",
         .tag = "media",
         .handler = canvas_by_hash,
         .openapi = openapi::canvas_by_hash_path_item},
        {.method = "GET",
         .path = "/api/v2/tracks/{track_id}/canvas",
         .id = "canvas_for_track",
         .tag = "media",
         .handler = canvas_for_track,
         .params = {{"track_id"}},
         .openapi = openapi::canvas_for_track_path_item},
        // The caller may change the track's canvas before a byte of the video is read.
        {.method = "PUT",
         .path = "/api/v2/tracks/{track_id}/canvas",
         .id = "put_canvas",
         .tag = "media",
         .handler = put_canvas,
         .params = {{"track_id"}},
         .body_in = BodyIn::File,
         .body_limit_setting = &state::AppState::canvas_body_limit,
         .admit = admit_canvas,
         .openapi = openapi::put_canvas_path_item},
        {.method = "DELETE",
         .path = "/api/v2/tracks/{track_id}/canvas",
         .id = "delete_canvas",
         .tag = "media",
         .handler = delete_canvas,
         .params = {{"track_id"}},
         .body_in = BodyIn::None,
         .openapi = openapi::delete_canvas_path_item},
        {.method = "POST",
         .path = "/api/v2/tracks/{track_id}/canvas-ticket",
         .id = "create_canvas_ticket",
         .tag = "media",
         .handler = create_canvas_ticket,
         .params = {{"track_id"}},
         .body_in = BodyIn::None,
         .openapi = openapi::create_canvas_ticket_path_item},
        {.method = "GET",
         .path = "/api/v2/canvas-stream/{ticket}",
         .id = "canvas_with_ticket",
         .tag = "media",
         .handler = canvas_with_ticket,
         .openapi = openapi::canvas_with_ticket_path_item},
        {.method = "GET",
         .path = "/api/v2/tracks/{track_id}/clip",
         .id = "clip_for_track",
         .tag = "media",
         .handler = clip_for_track,
         .params = {{"track_id"}},
         .openapi = openapi::clip_for_track_path_item},
        {.method = "POST",
         .path = "/api/v2/tracks/{track_id}/clip-ticket",
         .id = "create_clip_ticket",
         .tag = "media",
         .handler = create_clip_ticket,
         .params = {{"track_id"}},
         .body_in = BodyIn::None,
         .openapi = openapi::create_clip_ticket_path_item},
        {.method = "GET",
         .path = "/api/v2/clip-stream/{ticket}",
         .id = "clip_with_ticket",
         .tag = "media",
         .handler = clip_with_ticket,
         .openapi = openapi::clip_with_ticket_path_item},
        {.method = "GET",
         .path = "/api/v2/tracks/{track_id}/stream",
         .id = "stream_track",
         .tag = "media",
         .handler = stream_track,
         .quick = stream_track_at_once,
         .params = {{"track_id"}},
         .query = &json::StreamQuery::declaration,
         .openapi = openapi::stream_track_path_item},
        {.method = "POST",
         .path = "/api/v2/tracks/{track_id}/stream-ticket",
         .id = "create_stream_ticket",
         .tag = "media",
         .handler = create_stream_ticket,
         .params = {{"track_id"}},
         .body_in = BodyIn::None,
         .openapi = openapi::create_stream_ticket_path_item},
        {.method = "GET",
         .path = "/api/v2/stream/{ticket}",
         .id = "stream_with_ticket",
         .tag = "media",
         .handler = stream_with_ticket,
         .quick = stream_with_ticket_at_once,
         .query = &json::StreamQuery::declaration,
         .openapi = openapi::stream_with_ticket_path_item},
    };
    return table;
}

http::Router router(const state::AppState& state) {
    http::Router table;
    RouteContext ctx;
    ctx.state = state;
    add_operations(table, "media", operations(), ctx, Layers{.compress = false});
    return table;
}

} // namespace tarnwick::api::media
