#pragma once

#include "openapi/model.hpp"

// The quality analysis operations.
namespace tarnwick::openapi {

OpenApiOperation request_quality_analysis_path_item();

OpenApiOperation quality_summary_path_item();
OpenApiOperation quality_tracks_path_item();
OpenApiOperation track_quality_path_item();
OpenApiOperation track_spectrogram_path_item();

} // namespace tarnwick::openapi
