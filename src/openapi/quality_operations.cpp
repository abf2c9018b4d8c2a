#include "openapi/quality_operations.hpp"

#include "openapi/path_items.hpp"

namespace tarnwick::openapi {

OpenApiOperation quality_summary_path_item() {
    OpenApiOperation operation;
    operation.summary = "A library's counts per verdict, and how far the analysis has got.";
    operation.add_parameter(uuid_path_parameter("library_id"));
    operation.add_response("200", json_response("QualitySummary"));
    add_error_responses(operation, {"401", "404"});
    return operation;
}

OpenApiOperation quality_tracks_path_item() {
    OpenApiOperation operation;
    operation.summary =
        "One page of a library's files with their verdicts, worst first. `422` for\n"
        "a verdict the server does not know.";
    operation.add_parameter(uuid_path_parameter("library_id"));
    operation.add_parameter(
        query_parameter("verdict", OpenApiObjectSchema::of(OpenApiType::String), false));
    operation.add_parameter(
        query_parameter("codec", OpenApiObjectSchema::of(OpenApiType::String), false));
    operation.add_parameter(query_parameter(
        "offset", OpenApiObjectSchema::of(OpenApiType::Integer, KnownFormat::Int64), false));
    operation.add_parameter(query_parameter(
        "limit", OpenApiObjectSchema::of(OpenApiType::Integer, KnownFormat::Int64), false));
    operation.add_response("200", json_list_response("QualityTrack"));
    add_error_responses(operation, {"401", "404", "422"});
    return operation;
}

OpenApiOperation track_quality_path_item() {
    OpenApiOperation operation;
    operation.summary = "One track's verdict, the numbers behind it, and its averaged spectrum.";
    operation.add_parameter(uuid_path_parameter("track_id"));
    operation.add_response("200", json_response("TrackQualityDetail"));
    add_error_responses(operation, {"401", "404"});
    return operation;
}

OpenApiOperation track_spectrogram_path_item() {
    OpenApiOperation operation;
    operation.summary =
        "The track's spectrogram, drawn by FFmpeg on demand: WebP, or JPEG when\n"
        "FFmpeg has no libwebp. The browser may keep it but asks again before every\n"
        "use; the answer is `304` only once the caller's access has been checked.\n"
        "`429` with `Retry-After` while the caller, or the server, is already drawing\n"
        "as many as it may.";
    operation.add_parameter(uuid_path_parameter("track_id"));
    OpenApiResponse picture;
    picture.description = "The picture";
    picture.add_content("image/webp", OpenApiMediaType{});
    operation.add_response("200", std::move(picture));
    operation.add_response("304", OpenApiResponse{});
    add_error_responses(operation, {"401", "404", "429", "503"});
    return operation;
}

OpenApiOperation request_quality_analysis_path_item() {
    OpenApiOperation operation;
    operation.summary = "Deletes the library's measurements and queues its files. Owners and\n"
                        "managers only.";
    operation.add_parameter(uuid_path_parameter("library_id"));
    operation.add_response("202", OpenApiResponse{});
    add_error_responses(operation, {"401", "404"});
    return operation;
}

} // namespace tarnwick::openapi
