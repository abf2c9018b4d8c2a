#pragma once

// The catalogue browse endpoints of the JSON API: albums, genres, artists, songs, random songs,
// songs of a genre and search. Each takes its path and query as the route declares them
// (decoded, and refused with 400, before the caller is authenticated), then its caller at the
// read level, then checks its own values (422) and answers one catalogue read.

#include "http/message.hpp"
#include "state/app_state.hpp"
#include "json/fit.hpp"

namespace tarnwick::api::catalog {

// The query records, one per operation that reads a query; the OpenAPI parameters follow the
// same order.
extern const json::RecordDecl album_list_query; // also the song list
extern const json::RecordDecl genre_list_query;
extern const json::RecordDecl artist_list_query;
extern const json::RecordDecl top_songs_query;
extern const json::RecordDecl random_songs_query;
extern const json::RecordDecl genre_songs_query;
extern const json::RecordDecl search_query;

http::Response list_albums(const state::AppState& state, http::Request& request);
http::Response get_album(const state::AppState& state, http::Request& request);
http::Response list_genres(const state::AppState& state, http::Request& request);
http::Response list_artists(const state::AppState& state, http::Request& request);
http::Response get_artist(const state::AppState& state, http::Request& request);
http::Response list_artist_albums(const state::AppState& state, http::Request& request);
http::Response list_artist_top_songs(const state::AppState& state, http::Request& request);
http::Response list_songs(const state::AppState& state, http::Request& request);
http::Response list_random_songs(const state::AppState& state, http::Request& request);
http::Response list_songs_by_genre(const state::AppState& state, http::Request& request);
http::Response search_catalog(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::catalog
