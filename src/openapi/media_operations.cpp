#include "openapi/media_operations.hpp"

#include "openapi/path_items.hpp"

namespace tarnwick::openapi {

namespace {

constexpr std::string_view format_with_profile =
    "raw, mp3, opus or aac (ADTS). With neither this nor bitrate, the account's transcoding "
    "profile, if it has one, decides";
constexpr std::string_view format_plain = "raw, mp3, opus or aac (ADTS)";
constexpr std::string_view download_description =
    "1: the original, as an attachment named after the file";

constexpr std::string_view artwork_summary =
    "Serves a cover behind the same bearer as the rest of the native API.";
constexpr std::string_view artwork_description =
    "Catalogue payloads carry `artwork_hash` but nothing resolved it: only the\n"
    "Subsonic facade served images, behind a separate credential. A native client\n"
    "therefore showed a remote catalogue with no covers at all.\n"
    "\n"
    "Access is re-checked per request, so a hash\n"
    "guessed from another tenant's library answers 404 like anything else.";
constexpr std::string_view artwork_id_description =
    "An `artwork_hash` from any catalogue payload, or the id of a track, album or artist that "
    "carries one.";
constexpr std::string_view artwork_size_description =
    "Pixels on the longer side: the cover scaled down to exactly that size, aspect kept, as a "
    "JPEG tagged `\"<hash>_<size>\"`; the stored image, tagged as without a size, when it is no "
    "larger than asked. Absent or 0: the stored image.";

OpenApiResponse described(std::string_view description = {}) {
    OpenApiResponse response;
    response.description = std::string(description);
    return response;
}

OpenApiParameter described(OpenApiParameter parameter, std::string_view description) {
    parameter.description = std::string(description);
    return parameter;
}

OpenApiParameter track_id() {
    return path_parameter("track_id",
                          OpenApiObjectSchema::of(OpenApiType::String, KnownFormat::Uuid));
}

OpenApiParameter integer_query(std::string_view name, KnownFormat format) {
    auto schema = OpenApiObjectSchema::of(OpenApiType::Integer, format);
    schema.minimum = OpenApiNumber(0);
    return query_parameter(name, std::move(schema), false);
}

// The query of both stream routes after the path.
void stream_query(OpenApiOperation& operation, std::string_view format_description) {
    operation.add_parameter(
        described(query_parameter("format", OpenApiObjectSchema::of(OpenApiType::String), false),
                  format_description));
    operation.add_parameter(integer_query("bitrate", KnownFormat::Int32));
    operation.add_parameter(integer_query("offset_ms", KnownFormat::Int64));
}

OpenApiHeader described_header(OpenApiSchema schema, std::string_view description) {
    OpenApiHeader header;
    header.schema = std::move(schema);
    header.description = std::string(description);
    return header;
}

OpenApiSchema media_text_schema() {
    return OpenApiSchema(OpenApiObjectSchema::of(OpenApiType::String));
}

OpenApiSchema length_schema() {
    auto schema = OpenApiObjectSchema::of(OpenApiType::Integer, KnownFormat::Int64);
    schema.minimum = OpenApiNumber(0);
    return OpenApiSchema(std::move(schema));
}

constexpr std::string_view live_audio =
    "Original or live transcoded audio. A transcode not in the cache is answered with its "
    "estimated length (duration x bit rate / 8 plus the container's allowance) and exactly "
    "that many bytes, padded or cut at the end; Opus is then encoded at a constant rate";
constexpr std::string_view ranged_audio =
    "Original, cached transcode or live transcode range. A range of a transcode not in the "
    "cache is laid out against the estimated length: FFmpeg starts at the time its first byte "
    "stands for, and the body is a stream start of the format of its own (never cached)";
constexpr std::string_view beyond_audio =
    "A range that starts past the file, the cached transcode or the estimated length of a live "
    "one; `Content-Range` names that length";

// The answers both stream routes share.
void stream_answers(OpenApiOperation& operation) {
    auto whole = described(live_audio);
    whole.headers.emplace("Content-Length",
                          described_header(length_schema(), "The file's, the cached transcode's "
                                                            "or the estimated length"));
    whole.headers.emplace("Accept-Ranges",
                          described_header(media_text_schema(), "`bytes`; `none` only without an "
                                                                "estimate (a duration of 0)"));
    operation.add_response("200", std::move(whole));
    auto part = described(ranged_audio);
    part.headers.emplace("Content-Range", described_header(media_text_schema(),
                                                           "`bytes N-M/LENGTH`, LENGTH being the "
                                                           "file's, the cached transcode's or the "
                                                           "estimated length"));
    part.headers.emplace("Content-Length",
                         described_header(length_schema(), "The bytes of the range"));
    operation.add_response("206", std::move(part));
    operation.add_response("404", described());
    auto beyond = described(beyond_audio);
    beyond.headers.emplace("Content-Range",
                           described_header(media_text_schema(), "`bytes */LENGTH`"));
    operation.add_response("416", std::move(beyond));
    operation.add_response("429", described());
}

// The answers of a stored video: whole, one range, or not modified where it carries a tag.
void video_answers(OpenApiOperation& operation, bool tagged) {
    operation.add_response("200", described("The video"));
    operation.add_response("206", described("One range of the video"));
    if (tagged) {
        operation.add_response("304", described("The tag the client holds still names it"));
    }
}

OpenApiParameter ticket_parameter() {
    return path_parameter("ticket", OpenApiObjectSchema::of(OpenApiType::String));
}

} // namespace

OpenApiOperation stream_track_path_item() {
    OpenApiOperation operation;
    operation.add_parameter(track_id());
    stream_query(operation, format_with_profile);
    stream_answers(operation);
    operation.add_response("401", described());
    return operation;
}

OpenApiOperation create_stream_ticket_path_item() {
    OpenApiOperation operation;
    operation.add_parameter(track_id());
    operation.add_response("200", json_response("StreamTicketResponse"));
    operation.add_response("401", described());
    operation.add_response("404", described());
    return operation;
}

OpenApiOperation stream_with_ticket_path_item() {
    OpenApiOperation operation;
    operation.add_parameter(ticket_parameter());
    stream_query(operation, format_plain);
    operation.add_parameter(
        described(query_parameter("download", OpenApiObjectSchema::of(OpenApiType::String), false),
                  download_description));
    stream_answers(operation);
    operation.add_response("422", described("A download asked for together with a transcode or "
                                            "an offset"));
    return operation;
}

OpenApiOperation artwork_path_item() {
    OpenApiOperation operation;
    operation.summary = std::string(artwork_summary);
    operation.description = std::string(artwork_description);
    operation.add_parameter(
        described(path_parameter("artwork_id", OpenApiObjectSchema::of(OpenApiType::String)),
                  artwork_id_description));
    operation.add_parameter(
        described(integer_query("size", KnownFormat::Int32), artwork_size_description));
    auto image = described("Cover image");
    image.add_content("image/jpeg", OpenApiMediaType{});
    operation.add_response("200", std::move(image));
    operation.add_response("401", described());
    operation.add_response("404", described());
    operation.add_response("422", described());
    operation.add_response("429", described("The copy at the size was not made in time"));
    return operation;
}

OpenApiOperation canvas_by_hash_path_item() {
    OpenApiOperation operation;
    operation.summary = "Serves a canvas by its content hash to members of a library that uses it.";
    operation.add_parameter(
        described(path_parameter("canvas_hash", OpenApiObjectSchema::of(OpenApiType::String)),
                  "The `hash` a placed canvas answered with: 64 lower-case hex digits."));
    video_answers(operation, true);
    operation.add_response("401", described());
    operation.add_response("404", described());
    operation.add_response("416", described());
    return operation;
}

OpenApiOperation canvas_for_track_path_item() {
    OpenApiOperation operation;
    operation.summary = "Serves the canvas of a track.";
    operation.add_parameter(track_id());
    video_answers(operation, true);
    operation.add_response("401", described());
    operation.add_response("404", described());
    operation.add_response("416", described());
    return operation;
}

OpenApiOperation put_canvas_path_item() {
    OpenApiOperation operation;
    operation.summary = "Places a short looping video (MP4 or WebM) as the canvas of a track.";
    operation.description =
        "For owners and managers of a library that accepts canvases. The bytes are\n"
        "the request body, whatever its content type; the video must be no longer\n"
        "than the configured limit, hold exactly one video track, and the library's\n"
        "canvases must stay within its quota. The video is checked by ffprobe, a few\n"
        "at a time: a check that finds no turn before the request's deadline is\n"
        "answered 503.";
    operation.add_parameter(track_id());
    operation.set_request_body(octet_bytes_body());
    operation.add_response("200", json_response("CanvasResponse"));
    operation.add_response("401", described());
    operation.add_response("403", described());
    operation.add_response("404", described());
    operation.add_response("409", described());
    operation.add_response("413", described());
    operation.add_response("422", described());
    operation.add_response("503", described());
    return operation;
}

OpenApiOperation delete_canvas_path_item() {
    OpenApiOperation operation;
    operation.summary = "Takes the canvas away from a track.";
    operation.add_parameter(track_id());
    operation.add_response("204", described());
    operation.add_response("401", described());
    operation.add_response("403", described());
    operation.add_response("404", described());
    return operation;
}

OpenApiOperation create_canvas_ticket_path_item() {
    OpenApiOperation operation;
    operation.summary = "Mints a ticket that plays the canvas of a track without a credential.";
    operation.add_parameter(track_id());
    operation.add_response("200", json_response("StreamTicketResponse"));
    operation.add_response("401", described());
    operation.add_response("404", described());
    return operation;
}

OpenApiOperation canvas_with_ticket_path_item() {
    OpenApiOperation operation;
    operation.summary = "Serves the canvas a ticket names.";
    operation.add_parameter(ticket_parameter());
    video_answers(operation, true);
    operation.add_response("404", described());
    operation.add_response("416", described());
    return operation;
}

OpenApiOperation clip_for_track_path_item() {
    OpenApiOperation operation;
    operation.summary = "Serves the music video the scan found for a track.";
    operation.add_parameter(track_id());
    video_answers(operation, false);
    operation.add_response("401", described());
    operation.add_response("404", described());
    operation.add_response("416", described());
    return operation;
}

OpenApiOperation create_clip_ticket_path_item() {
    OpenApiOperation operation;
    operation.summary =
        "Mints a ticket that plays the music video of a track without a credential.";
    operation.add_parameter(track_id());
    operation.add_response("200", json_response("StreamTicketResponse"));
    operation.add_response("401", described());
    operation.add_response("404", described());
    return operation;
}

OpenApiOperation clip_with_ticket_path_item() {
    OpenApiOperation operation;
    operation.summary = "Serves the music video a ticket names.";
    operation.add_parameter(ticket_parameter());
    video_answers(operation, false);
    operation.add_response("404", described());
    operation.add_response("416", described());
    return operation;
}

} // namespace tarnwick::openapi
