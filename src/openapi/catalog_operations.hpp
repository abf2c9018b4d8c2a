#pragma once

#include "openapi/model.hpp"

// The operations of the catalogue browse endpoints: albums, genres, artists and their images,
// songs and search.
namespace tarnwick::openapi {

OpenApiOperation list_albums_path_item();
OpenApiOperation get_album_path_item();
OpenApiOperation list_genres_path_item();
OpenApiOperation list_artists_path_item();
OpenApiOperation get_artist_path_item();
OpenApiOperation list_artist_albums_path_item();
OpenApiOperation list_artist_top_songs_path_item();
OpenApiOperation list_songs_path_item();
OpenApiOperation list_random_songs_path_item();
OpenApiOperation list_songs_by_genre_path_item();
OpenApiOperation search_catalog_path_item();
OpenApiOperation put_artist_image_path_item();
OpenApiOperation delete_artist_image_path_item();
OpenApiOperation list_artist_image_candidates_path_item();
OpenApiOperation put_artist_deezer_portrait_path_item();

} // namespace tarnwick::openapi
