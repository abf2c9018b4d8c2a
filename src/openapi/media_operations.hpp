#pragma once

#include "openapi/model.hpp"

// The operations of the media routes: covers, canvases, music videos, streams and their tickets.
namespace tarnwick::openapi {

OpenApiOperation stream_track_path_item();
OpenApiOperation create_stream_ticket_path_item();
OpenApiOperation stream_with_ticket_path_item();
OpenApiOperation artwork_path_item();
OpenApiOperation canvas_by_hash_path_item();
OpenApiOperation canvas_for_track_path_item();
OpenApiOperation put_canvas_path_item();
OpenApiOperation delete_canvas_path_item();
OpenApiOperation create_canvas_ticket_path_item();
OpenApiOperation canvas_with_ticket_path_item();
OpenApiOperation clip_for_track_path_item();
OpenApiOperation create_clip_ticket_path_item();
OpenApiOperation clip_with_ticket_path_item();

} // namespace tarnwick::openapi
