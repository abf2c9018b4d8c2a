#include "openapi/catalog_operations.hpp"

#include "openapi/path_items.hpp"

namespace tarnwick::openapi {

namespace {

OpenApiObjectSchema text_schema() {
    return OpenApiObjectSchema::of(OpenApiType::String);
}

void optional_query(OpenApiOperation& operation, std::string_view name,
                    OpenApiObjectSchema schema) {
    operation.add_parameter(query_parameter(name, std::move(schema), false));
}

OpenApiParameter artist_id_parameter() {
    return path_parameter("artist_id", uuid_schema());
}

OpenApiParameter kind_parameter() {
    auto parameter = path_parameter("kind", text_schema());
    parameter.description = "portrait or banner";
    return parameter;
}

// A refusal documented by its description alone.
OpenApiResponse response_described(std::string_view description) {
    OpenApiResponse response;
    response.description = std::string(description);
    return response;
}

// The query of the album and song lists.
void list_query(OpenApiOperation& operation) {
    optional_query(operation, "library_id", uuid_schema());
    optional_query(operation, "offset", int64_schema());
    optional_query(operation, "limit", int64_schema());
    optional_query(operation, "sort", text_schema());
    optional_query(operation, "genre", text_schema());
    optional_query(operation, "from_year", int64_schema());
    optional_query(operation, "to_year", int64_schema());
}

} // namespace

OpenApiOperation list_albums_path_item() {
    OpenApiOperation operation;
    list_query(operation);
    operation.add_response("200", json_list_response("AlbumItem"));
    add_error_responses(operation, {"401", "422"});
    return operation;
}

OpenApiOperation get_album_path_item() {
    OpenApiOperation operation;
    operation.add_parameter(path_parameter("album_id", uuid_schema()));
    operation.add_response("200", json_response("AlbumDetail"));
    add_error_responses(operation, {"401", "404"});
    return operation;
}

OpenApiOperation list_genres_path_item() {
    OpenApiOperation operation;
    optional_query(operation, "library_id", uuid_schema());
    operation.add_response("200", json_list_response("GenreItem"));
    add_error_responses(operation, {"401"});
    return operation;
}

OpenApiOperation list_artists_path_item() {
    OpenApiOperation operation;
    optional_query(operation, "library_id", uuid_schema());
    optional_query(operation, "offset", int64_schema());
    optional_query(operation, "limit", int64_schema());
    operation.add_response("200", json_list_response("ArtistSummary"));
    add_error_responses(operation, {"401", "422"});
    return operation;
}

OpenApiOperation get_artist_path_item() {
    OpenApiOperation operation;
    operation.add_parameter(artist_id_parameter());
    operation.add_response("200", json_response("ArtistDetail"));
    add_error_responses(operation, {"401", "404"});
    return operation;
}

OpenApiOperation list_artist_albums_path_item() {
    OpenApiOperation operation;
    operation.summary = "The albums credited to an artist, as album artist, that this account can "
                        "see.";
    operation.description =
        "The albums `get_artist` carries, without the rest of its page. That page\n"
        "is the artist's own screen: it asks the enrichment engine, which schedules\n"
        "a fill from every configured provider whose row is missing or stale. An\n"
        "album page that only wants the artist's other records would otherwise send\n"
        "a request to a third party for every album opened \u2014 or page through the\n"
        "whole library to keep six of them.";
    operation.add_parameter(artist_id_parameter());
    operation.add_response("200", json_list_response("AlbumItem"));
    add_error_responses(operation, {"401", "404"});
    return operation;
}

OpenApiOperation list_artist_top_songs_path_item() {
    OpenApiOperation operation;
    operation.summary = "An artist's most played tracks, for this account.";
    operation.description =
        "Its own route rather than a field on `get_artist`: the artist page draws\n"
        "its albums from one answer the cache already holds, and the facade's\n"
        "`getTopSongs` asks this question alone. A field would have made both pay for\n"
        "the other.\n"
        "\n"
        "`limit` defaults to ten, which is a screenful on the artist page; the\n"
        "service refuses anything above the catalogue ceiling.";
    operation.add_parameter(artist_id_parameter());
    optional_query(operation, "limit", int64_schema());
    operation.add_response("200", json_list_response("SongItem"));
    add_error_responses(operation, {"401", "404", "422"});
    return operation;
}

OpenApiOperation list_songs_path_item() {
    OpenApiOperation operation;
    operation.summary = "The catalogue's songs, paged and sorted.";
    operation.description =
        "**The listing that did not exist.** A report once found this path requiring a\n"
        "`genre` and so listing nothing; it was closed by renaming the\n"
        "route to `/songs/by-genre`, which made the contract honest without making\n"
        "the listing exist. What a client had instead was\n"
        "`/libraries/{library_id}/tracks`: it pages and searches, but takes one\n"
        "library at a time, answers the thinner `TrackRecord`, and does not sort.\n"
        "\n"
        "`/songs/by-genre` stays where it is. It is the native form of\n"
        "`getSongsByGenre`, which the facade builds on, and `genre` is required\n"
        "there on purpose. Here a genre is one of eleven orderings, the same way it\n"
        "is for albums.\n"
        "\n"
        "`X-Total-Count` carries the length of the whole list in the ordering, so a\n"
        "client sizes a scrolling list from its first page.";
    list_query(operation);
    operation.add_response("200", counted_list_response("SongItem"));
    add_error_responses(operation, {"401", "422"});
    return operation;
}

OpenApiOperation list_random_songs_path_item() {
    OpenApiOperation operation;
    operation.summary = "The native form of `getRandomSongs`.";
    operation.description =
        "The selection is drawn in SQL, so a request for ten reads ten. `genre`\n"
        "matches the canonical name, like every other genre filter on either\n"
        "surface, and a reversed year range is read as a range rather than as an\n"
        "empty one.";
    optional_query(operation, "library_id", uuid_schema());
    optional_query(operation, "genre", text_schema());
    optional_query(operation, "from_year", int64_schema());
    optional_query(operation, "to_year", int64_schema());
    optional_query(operation, "limit", int64_schema());
    operation.add_response("200", json_list_response("SongItem"));
    add_error_responses(operation, {"401", "422"});
    return operation;
}

OpenApiOperation list_songs_by_genre_path_item() {
    OpenApiOperation operation;
    operation.summary = "The native form of `getSongsByGenre`. `genre` is required: answering an\n"
                        "unfiltered catalogue would drop the filter in silence.";
    operation.description =
        "Served at `/songs/by-genre` and not `/songs`, so the path says what the\n"
        "handler does. Under `/songs` it read as the general listing and answered\n"
        "400 to anyone who took it for one; the general listing is\n"
        "`/libraries/{id}/tracks`, which pages and searches.";
    operation.add_parameter(query_parameter("genre", text_schema(), true));
    optional_query(operation, "library_id", uuid_schema());
    optional_query(operation, "offset", int64_schema());
    optional_query(operation, "limit", int64_schema());
    operation.add_response("200", json_list_response("SongItem"));
    operation.add_response("400", response_described("genre is required"));
    add_error_responses(operation, {"401", "422"});
    return operation;
}

OpenApiOperation search_catalog_path_item() {
    OpenApiOperation operation;
    operation.add_parameter(query_parameter("q", text_schema(), true));
    optional_query(operation, "library_id", uuid_schema());
    for (const auto name : {"offset", "limit", "artist_offset", "album_offset", "song_offset"}) {
        optional_query(operation, name, int64_schema());
    }
    operation.add_response("200", json_response("SearchResult"));
    operation.add_response("400", response_described("q is required"));
    add_error_responses(operation, {"401", "422"});
    return operation;
}

OpenApiOperation put_artist_image_path_item() {
    OpenApiOperation operation;
    operation.summary = "Chooses an artist's `portrait` or `banner` from an image's bytes:\n"
                        "JPEG, PNG or WebP, at most 10 MiB, recognised from the bytes.\n"
                        "Owners and managers; anyone else gets the same `404` as a stranger.";
    operation.add_parameter(artist_id_parameter());
    operation.add_parameter(kind_parameter());
    operation.set_request_body(octet_bytes_body());
    operation.add_response("200", json_response("ArtistDetail"));
    add_error_responses(operation, {"401", "404", "413", "422"});
    return operation;
}

OpenApiOperation delete_artist_image_path_item() {
    OpenApiOperation operation;
    operation.summary = "Goes back to the automatic image: the portrait the files or a provider\n"
                        "gave, or no banner. `404` when nothing was chosen.";
    operation.add_parameter(artist_id_parameter());
    operation.add_parameter(kind_parameter());
    operation.add_response("204", OpenApiResponse{});
    add_error_responses(operation, {"401", "404"});
    return operation;
}

OpenApiOperation list_artist_image_candidates_path_item() {
    OpenApiOperation operation;
    operation.summary = "Deezer's artists for `q`, offered as this artist's portrait: up\n"
                        "to 20, each with a preview the server fetched and holds, and no picture\n"
                        "URL. Stored as a search for an hour, and the same query answered from it\n"
                        "while it lives. Owners and managers; `404` for anyone else and where\n"
                        "Deezer is not configured; `429` while the account's previous search is\n"
                        "still fetching; `503` when Deezer could not be reached.";
    operation.add_parameter(artist_id_parameter());
    operation.add_parameter(query_parameter("q", text_schema(), true));
    operation.add_response("200", json_list_response("ArtistImageCandidate"));
    add_error_responses(operation, {"401", "404", "422", "429", "503"});
    return operation;
}

OpenApiOperation put_artist_deezer_portrait_path_item() {
    OpenApiOperation operation;
    operation.summary = "Chooses as the portrait the preview a live search of this artist offered\n"
                        "for `deezer_id`, never fetched again. `422` for an id no live search of\n"
                        "this artist offered; `404` where Deezer is not configured now.";
    operation.add_parameter(artist_id_parameter());
    operation.set_request_body(json_request_body("DeezerPortraitPick"));
    operation.add_response("200", json_response("ArtistDetail"));
    add_error_responses(operation, {"401", "404", "422"});
    return operation;
}

} // namespace tarnwick::openapi
