#pragma once

#include "openapi/model.hpp"

// The operations of an account's stars, ratings and bookmarks.
namespace tarnwick::openapi {

OpenApiOperation list_favorites_path_item();
OpenApiOperation add_favorite_path_item();
OpenApiOperation remove_favorite_path_item();
OpenApiOperation list_ratings_path_item();
OpenApiOperation set_rating_path_item();
OpenApiOperation list_bookmarks_path_item();
OpenApiOperation set_bookmark_path_item();
OpenApiOperation delete_bookmark_path_item();

} // namespace tarnwick::openapi
