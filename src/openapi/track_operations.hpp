#pragma once

#include "openapi/model.hpp"

// The operations of a track's endpoints: the library's track list, one track, its metadata
// correction, and its lyrics.
namespace tarnwick::openapi {

OpenApiOperation list_tracks_path_item();
OpenApiOperation get_track_path_item();
OpenApiOperation update_track_path_item();
OpenApiOperation get_track_lyrics_path_item();
OpenApiOperation put_track_lyrics_path_item();
OpenApiOperation delete_track_lyrics_path_item();
OpenApiOperation get_track_lyrics_file_path_item();
OpenApiOperation get_track_overrides_path_item();

} // namespace tarnwick::openapi
