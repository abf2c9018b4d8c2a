#include "api/quality/operations.hpp"

#include "api/operations.hpp"
#include "api/quality/quality.hpp"
#include "openapi/quality_operations.hpp"
#include "json/quality_requests.hpp"

namespace tarnwick::api::quality {

std::span<const Operation> operations() {
    static const Operation table[] = {
        {.method = "GET",
         .path = "/api/v2/libraries/{library_id}/quality",
         .id = "quality_summary",
         .tag = "catalog",
         .access = Access::Read,
         .handler = quality_summary,
         .params = {{"library_id"}},
         .openapi = openapi::quality_summary_path_item},
        {.method = "GET",
         .path = "/api/v2/libraries/{library_id}/quality/tracks",
         .id = "quality_tracks",
         .tag = "catalog",
         .access = Access::Read,
         .handler = quality_tracks,
         .params = {{"library_id"}},
         .query = &json::QualityTracksQuery::declaration,
         .openapi = openapi::quality_tracks_path_item},
        {.method = "POST",
         .path = "/api/v2/libraries/{library_id}/quality/analysis",
         .id = "request_quality_analysis",
         .tag = "catalog",
         .access = Access::Write,
         .handler = request_quality_analysis,
         .params = {{"library_id"}},
         .openapi = openapi::request_quality_analysis_path_item},
        {.method = "GET",
         .path = "/api/v2/tracks/{track_id}/quality",
         .id = "track_quality",
         .tag = "catalog",
         .access = Access::Read,
         .handler = track_quality,
         .params = {{"track_id"}},
         .openapi = openapi::track_quality_path_item},
        {.method = "GET",
         .path = "/api/v2/tracks/{track_id}/spectrogram",
         .id = "track_spectrogram",
         .tag = "catalog",
         .access = Access::Read,
         .handler = track_spectrogram,
         .params = {{"track_id"}},
         .openapi = openapi::track_spectrogram_path_item},
    };
    return table;
}

} // namespace tarnwick::api::quality
