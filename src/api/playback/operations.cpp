#include "api/playback/operations.hpp"

#include "api/operations.hpp"
#include "api/playback/playback.hpp"
#include "openapi/playback_operations.hpp"
#include "json/user_data_requests.hpp"

namespace tarnwick::api::playback {

std::span<const Operation> operations() {
    static const Operation table[] = {
        {.method = "POST",
         .path = "/api/v2/scrobbles",
         .id = "create_scrobble",
         .tag = "user-data",
         .access = Access::Write,
         .handler = create_scrobble,
         .body = json_body<json::ScrobbleRequest>,
         .openapi = openapi::create_scrobble_path_item},
        {.method = "GET",
         .path = "/api/v2/now-playing",
         .id = "list_now_playing",
         .tag = "user-data",
         .access = Access::Read,
         .handler = list_now_playing,
         .openapi = openapi::list_now_playing_path_item},
        {.method = "GET",
         .path = "/api/v2/history",
         .id = "list_history",
         .tag = "user-data",
         .access = Access::Read,
         .handler = list_history,
         .query = &json::HistoryQuery::declaration,
         .openapi = openapi::list_history_path_item},
        {.method = "GET",
         .path = "/api/v2/queue",
         .id = "get_queue",
         .tag = "user-data",
         .access = Access::Read,
         .handler = get_queue,
         .openapi = openapi::get_queue_path_item},
        {.method = "PUT",
         .path = "/api/v2/queue",
         .id = "save_queue",
         .tag = "user-data",
         .access = Access::Write,
         .handler = save_queue,
         .body = json_body<json::SaveQueueRequest>,
         .body_limit = queue_body_limit,
         .openapi = openapi::save_queue_path_item},
        {.method = "GET",
         .path = "/api/v2/transcode/status",
         .id = "transcode_status",
         .tag = "catalog",
         .access = Access::Read,
         .handler = transcode_status,
         .quick = never_blocks<transcode_status>,
         .openapi = openapi::transcode_status_path_item},
    };
    return table;
}

} // namespace tarnwick::api::playback
