#include "openapi/track_operations.hpp"

#include "openapi/path_items.hpp"

namespace tarnwick::openapi {

namespace {

OpenApiParameter track_id_parameter() {
    return path_parameter("track_id", uuid_schema());
}

OpenApiParameter format_parameter() {
    auto parameter = path_parameter("format", OpenApiObjectSchema::of(OpenApiType::String));
    parameter.description = "lrc, txt or ttml";
    return parameter;
}

} // namespace

OpenApiOperation list_tracks_path_item() {
    OpenApiOperation operation;
    operation.description =
        "`X-Total-Count` carries the length of the whole list (of the search, when `q` is\n"
        "given), so a client sizes a scrolling list from its first page.";
    operation.add_parameter(path_parameter("library_id", uuid_schema()));
    operation.add_parameter(
        query_parameter("q", OpenApiObjectSchema::of(OpenApiType::String), false));
    for (const auto name : {"offset", "limit"}) {
        operation.add_parameter(query_parameter(
            name, OpenApiObjectSchema::of(OpenApiType::Integer, KnownFormat::Int64), false));
    }
    operation.add_response("200", counted_list_response("TrackRecord"));
    add_error_responses(operation, {"401", "404", "422"});
    return operation;
}

OpenApiOperation get_track_path_item() {
    OpenApiOperation operation;
    operation.add_parameter(track_id_parameter());
    operation.add_response("200", json_response("TrackDetail"));
    add_error_responses(operation, {"401", "404"});
    return operation;
}

OpenApiOperation update_track_path_item() {
    OpenApiOperation operation;
    operation.summary = "Corrects some of a track's tags, leaving the rest as they are.";
    operation.description =
        "A partial patch in three states. A field **absent** from the body leaves\n"
        "that correction alone, **`null`** removes it and hands the field back to the\n"
        "file, and a **value** sets it. `{}` therefore changes nothing. A blank string\n"
        "reads as `null`; `[]` is a value for the two lists, meaning the track credits\n"
        "nobody.\n"
        "\n"
        "It once replaced the whole set, which dropped every correction a\n"
        "client did not mention \u2014 another client's included. The one client that sent\n"
        "it spelled every field out, `null` included, so its requests mean what they\n"
        "meant.\n"
        "\n"
        "The file on disk is never written. `full_hash` therefore does not move, so a\n"
        "client holding a content-based link to this track still holds it afterwards.";
    operation.add_parameter(track_id_parameter());
    operation.set_request_body(json_request_body("TrackMetadataPatch"));
    operation.add_response("200", json_response("SongItem"));
    add_error_responses(operation, {"401", "404", "422"});
    return operation;
}

OpenApiOperation get_track_lyrics_path_item() {
    OpenApiOperation operation;
    operation.add_parameter(track_id_parameter());
    operation.add_response("200", json_response("LyricsList"));
    add_error_responses(operation, {"401", "404"});
    return operation;
}

OpenApiOperation put_track_lyrics_path_item() {
    OpenApiOperation operation;
    operation.summary = "Uploads a lyrics sheet to a track.";
    operation.description =
        "The body is the file, as it was saved: `lrc`, `txt` or `ttml`, at most a\n"
        "mebibyte, in any encoding the server's text decoding reads. Uploading\n"
        "again in the same format replaces it. A sheet with nothing usable in it is\n"
        "refused with `422`. Owners and managers only; anyone else gets the `404` a\n"
        "track they could not see would give.";
    operation.add_parameter(track_id_parameter());
    operation.add_parameter(format_parameter());
    operation.set_request_body(octet_bytes_body());
    operation.add_response("200", json_response("LyricsList"));
    add_error_responses(operation, {"401", "404", "422"});
    operation.add_response("413", OpenApiResponse{});
    return operation;
}

OpenApiOperation delete_track_lyrics_path_item() {
    OpenApiOperation operation;
    operation.summary =
        "Removes an uploaded sheet; the track falls back to what the scanner found.";
    operation.add_parameter(track_id_parameter());
    operation.add_parameter(format_parameter());
    operation.add_response("204", OpenApiResponse{});
    add_error_responses(operation, {"401", "404"});
    return operation;
}

OpenApiOperation get_track_lyrics_file_path_item() {
    OpenApiOperation operation;
    operation.summary = "A track's lyrics as a file to save.";
    operation.description =
        "The sheet the lyrics route puts first, or with `format`, one upload by\n"
        "name. Never rendered: `application/octet-stream`, an attachment, and\n"
        "`nosniff`, whatever the format \u2014 an uploaded `.ttml` is XML somebody else\n"
        "wrote, and inline under an XML type it would be a document running in this\n"
        "server's origin.";
    operation.add_parameter(track_id_parameter());
    auto format = query_parameter("format", OpenApiObjectSchema::of(OpenApiType::String), false);
    format.description = "lrc, txt or ttml: one upload by name";
    operation.add_parameter(std::move(format));
    OpenApiResponse file;
    file.add_content("application/octet-stream", OpenApiMediaType{});
    operation.add_response("200", std::move(file));
    add_error_responses(operation, {"401", "404"});
    return operation;
}

OpenApiOperation get_track_overrides_path_item() {
    OpenApiOperation operation;
    operation.summary = "What the file says and what a correction says instead.";
    operation.description =
        "Separate from `GET /api/v2/tracks/{track_id}`, which answers the effective\n"
        "value and should keep doing so: the catalogue has no use for provenance,\n"
        "and putting it on `SongItem` would weigh down the type every listing\n"
        "returns \u2014 a type the frozen Subsonic fa\u00e7ade also builds from.\n"
        "\n"
        "It is the read half of correcting a tag. The write half, `PATCH\n"
        "/api/v2/tracks/{track_id}`, is a partial patch, so a client no longer needs\n"
        "this route to avoid dropping corrections it did not mean to touch. What it\n"
        "still needs it for is showing them: which fields are corrected, what the\n"
        "file says beneath, and what removing a correction would give back.";
    operation.add_parameter(track_id_parameter());
    operation.add_response("200", json_response("TrackOverrides"));
    add_error_responses(operation, {"401", "404"});
    return operation;
}

} // namespace tarnwick::openapi
