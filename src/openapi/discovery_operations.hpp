#pragma once

#include "openapi/model.hpp"

// The operations of the mixes, similar songs and the listening statistics.
namespace tarnwick::openapi {

OpenApiOperation list_mixes_path_item();
OpenApiOperation get_mix_path_item();
OpenApiOperation list_similar_songs_path_item();
OpenApiOperation get_listening_stats_path_item();

} // namespace tarnwick::openapi
