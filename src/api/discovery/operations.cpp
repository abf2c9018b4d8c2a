#include "api/discovery/operations.hpp"

#include "api/discovery/discovery.hpp"
#include "api/operations.hpp"
#include "openapi/discovery_operations.hpp"
#include "json/requests.hpp"

namespace tarnwick::api::discovery {

std::span<const Operation> operations() {
    static const Operation table[] = {
        {.method = "GET",
         .path = "/api/v2/mixes",
         .id = "list_mixes",
         .tag = "catalog",
         .access = Access::Read,
         .handler = list_mixes,
         .query = &json::MixQuery::declaration,
         .openapi = openapi::list_mixes_path_item},
        // Mixes are named by text ids ("genre:rock"), so `mix_id` is routed as text and judged by
        // the service.
        {.method = "GET",
         .path = "/api/v2/mixes/{mix_id}",
         .id = "get_mix",
         .tag = "catalog",
         .access = Access::Read,
         .handler = get_mix,
         .query = &json::MixQuery::declaration,
         .openapi = openapi::get_mix_path_item},
        {.method = "GET",
         .path = "/api/v2/similar-songs/{id}",
         .id = "list_similar_songs",
         .tag = "catalog",
         .access = Access::Read,
         .handler = list_similar_songs,
         .params = {{"id"}},
         .query = &json::SimilarSongsQuery::declaration,
         .openapi = openapi::list_similar_songs_path_item},
        {.method = "GET",
         .path = "/api/v2/stats",
         .id = "get_listening_stats",
         .tag = "user-data",
         .access = Access::Read,
         .handler = get_listening_stats,
         .query = &json::StatsQuery::declaration,
         .openapi = openapi::get_listening_stats_path_item},
    };
    return table;
}

} // namespace tarnwick::api::discovery
