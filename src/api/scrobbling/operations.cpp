#include "api/scrobbling/operations.hpp"

#include "api/operations.hpp"
#include "api/scrobbling/scrobbling.hpp"
#include "openapi/scrobbling_operations.hpp"
#include "json/scrobble_requests.hpp"

namespace tarnwick::api::scrobbling {

std::span<const Operation> operations() {
    static const Operation table[] = {
        {.method = "GET",
         .path = "/api/v2/scrobble-links",
         .id = "list_scrobble_links",
         .tag = "scrobbling",
         .access = Access::Read,
         .handler = list_scrobble_links,
         .openapi = openapi::list_scrobble_links_path_item},
        {.method = "GET",
         .path = "/api/v2/scrobble-destinations",
         .id = "list_scrobble_destinations",
         .tag = "scrobbling",
         .access = Access::Read,
         .handler = list_scrobble_destinations,
         .openapi = openapi::list_scrobble_destinations_path_item},
        {.method = "PUT",
         .path = "/api/v2/scrobble-links/{provider}/{destination}",
         .id = "link_scrobble",
         .tag = "scrobbling",
         .access = Access::Write,
         .handler = link_scrobble,
         .body = json_body<json::LinkScrobbleRequest>,
         .openapi = openapi::link_scrobble_path_item},
        {.method = "DELETE",
         .path = "/api/v2/scrobble-links/{provider}/{destination}",
         .id = "unlink_scrobble",
         .tag = "scrobbling",
         .access = Access::Write,
         .handler = unlink_scrobble,
         .openapi = openapi::unlink_scrobble_path_item},
        {.method = "POST",
         .path = "/api/v2/scrobble-links/lastfm/authorize/{destination}",
         .id = "authorize_lastfm",
         .tag = "scrobbling",
         .access = Access::Write,
         .handler = authorize_lastfm,
         .openapi = openapi::authorize_lastfm_path_item},
        // The callback carries no bearer credential: the journey cookie names its browser, and
        // Last.fm may come back with or without the trailing "/".
        {.method = "GET",
         .path = "/api/v2/scrobble-links/lastfm/callback/{state}",
         .id = "lastfm_callback",
         .tag = "scrobbling",
         .handler = lastfm_callback,
         .also_at = "/api/v2/scrobble-links/lastfm/callback/{state}/",
         .openapi = openapi::lastfm_callback_path_item},
        {.method = "GET",
         .path = "/api/v2/scrobble-queue/uncertain",
         .id = "list_uncertain_scrobbles",
         .tag = "scrobbling",
         .access = Access::Read,
         .handler = list_uncertain_scrobbles,
         .openapi = openapi::list_uncertain_scrobbles_path_item},
        {.method = "POST",
         .path = "/api/v2/scrobble-queue/uncertain/{entry_id}/retry",
         .id = "retry_uncertain_scrobble",
         .tag = "scrobbling",
         .access = Access::Write,
         .handler = retry_uncertain_scrobble,
         .params = {{"entry_id"}},
         .openapi = openapi::retry_uncertain_scrobble_path_item},
        {.method = "DELETE",
         .path = "/api/v2/scrobble-queue/uncertain/{entry_id}",
         .id = "discard_uncertain_scrobble",
         .tag = "scrobbling",
         .access = Access::Write,
         .handler = discard_uncertain_scrobble,
         .params = {{"entry_id"}},
         .openapi = openapi::discard_uncertain_scrobble_path_item},
    };
    return table;
}

} // namespace tarnwick::api::scrobbling
