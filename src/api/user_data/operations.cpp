#include "api/user_data/operations.hpp"

#include "api/operations.hpp"
#include "api/user_data/bookmarks.hpp"
#include "api/user_data/favorites.hpp"
#include "openapi/user_data_operations.hpp"
#include "json/user_data_requests.hpp"

namespace tarnwick::api::user_data {

std::span<const Operation> operations() {
    static const Operation table[] = {
        {.method = "GET",
         .path = "/api/v2/favorites",
         .id = "list_favorites",
         .tag = "user-data",
         .access = Access::Read,
         .handler = list_favorites,
         .quick = list_favorites_at_once,
         .openapi = openapi::list_favorites_path_item},
        // `entity_type` is routed as text and judged by the service.
        {.method = "PUT",
         .path = "/api/v2/favorites/{entity_type}/{entity_id}",
         .id = "add_favorite",
         .tag = "user-data",
         .access = Access::Write,
         .handler = add_favorite,
         .params = {{"entity_id"}},
         .openapi = openapi::add_favorite_path_item},
        {.method = "DELETE",
         .path = "/api/v2/favorites/{entity_type}/{entity_id}",
         .id = "remove_favorite",
         .tag = "user-data",
         .access = Access::Write,
         .handler = remove_favorite,
         .params = {{"entity_id"}},
         .openapi = openapi::remove_favorite_path_item},
        {.method = "GET",
         .path = "/api/v2/ratings",
         .id = "list_ratings",
         .tag = "user-data",
         .access = Access::Read,
         .handler = list_ratings,
         .quick = list_ratings_at_once,
         .openapi = openapi::list_ratings_path_item},
        {.method = "PUT",
         .path = "/api/v2/ratings/{entity_type}/{entity_id}",
         .id = "set_rating",
         .tag = "user-data",
         .access = Access::Write,
         .handler = set_rating,
         .params = {{"entity_id"}},
         .body = json_body<json::RatingRequest>,
         .openapi = openapi::set_rating_path_item},
        {.method = "GET",
         .path = "/api/v2/bookmarks",
         .id = "list_bookmarks",
         .tag = "user-data",
         .access = Access::Read,
         .handler = list_bookmarks,
         .openapi = openapi::list_bookmarks_path_item},
        {.method = "PUT",
         .path = "/api/v2/bookmarks/{track_id}",
         .id = "set_bookmark",
         .tag = "user-data",
         .access = Access::Write,
         .handler = set_bookmark,
         .params = {{"track_id"}},
         .body = json_body<json::BookmarkRequest>,
         .openapi = openapi::set_bookmark_path_item},
        {.method = "DELETE",
         .path = "/api/v2/bookmarks/{track_id}",
         .id = "delete_bookmark",
         .tag = "user-data",
         .access = Access::Write,
         .handler = delete_bookmark,
         .params = {{"track_id"}},
         .openapi = openapi::delete_bookmark_path_item},
    };
    return table;
}

} // namespace tarnwick::api::user_data
