#include "openapi/discovery_operations.hpp"

#include "openapi/path_items.hpp"

namespace tarnwick::openapi {

namespace {

// Every query key is listed as required, although each has a default when absent.
OpenApiParameter query_key(std::string_view name, OpenApiObjectSchema schema,
                           std::string_view description = {}) {
    auto parameter = query_parameter(name, std::move(schema), true);
    if (!description.empty()) {
        parameter.description = std::string(description);
    }
    return parameter;
}

OpenApiObjectSchema int32_schema() {
    return OpenApiObjectSchema::of(OpenApiType::Integer, KnownFormat::Int32);
}

// The query of both mixes operations.
void mix_query(OpenApiOperation& operation) {
    operation.add_parameter(query_key("library_id", uuid_schema()));
    operation.add_parameter(query_key("limit", int64_schema(), "1 to 100, default 50"));
    operation.add_parameter(query_key("utc_offset_minutes", int32_schema()));
}

} // namespace

OpenApiOperation list_mixes_path_item() {
    OpenApiOperation operation;
    operation.summary = "The mixes the caller has today. A mix with no track\n"
                        "is left out.";
    mix_query(operation);
    operation.add_response("200", json_list_response("MixSummary"));
    operation.add_response("401", json_response(error_component));
    operation.add_response("422", json_response(error_component));
    return operation;
}

OpenApiOperation get_mix_path_item() {
    OpenApiOperation operation;
    operation.summary =
        "One mix and its tracks. An unknown mix, a genre the caller cannot see and\n"
        "a mix with no track all answer `404`.";
    operation.add_parameter(path_parameter("mix_id", OpenApiObjectSchema::of(OpenApiType::String)));
    mix_query(operation);
    operation.add_response("200", json_response("Mix"));
    add_error_responses(operation, {"401", "404", "422"});
    return operation;
}

OpenApiOperation list_similar_songs_path_item() {
    OpenApiOperation operation;
    operation.summary = "The native form of `getSimilarSongs`: a draw from\n"
                        "the artist behind `id` — an artist, an album or a track — and from its\n"
                        "neighbours, a provider's when one names any, the catalogue's otherwise.";
    auto id = uuid_path_parameter("id");
    id.description = "an artist, album or track id";
    operation.add_parameter(std::move(id));
    operation.add_parameter(query_key("limit", int64_schema(), "0 to 500, default 50"));
    operation.add_response("200", json_list_response("SongItem"));
    add_error_responses(operation, {"401", "404", "422"});
    return operation;
}

OpenApiOperation get_listening_stats_path_item() {
    OpenApiOperation operation;
    operation.summary = "One account's listening over a period.";
    operation.description =
        "`period` is `7d`, `30d` (the default), `365d` or `all`;\n"
        "`utc_offset_minutes` makes a day the listener's day; `limit` bounds each\n"
        "top list, 1 to 50. Only the caller's own listens, on tracks they can still\n"
        "reach, are counted.";
    operation.add_parameter(
        query_key("period", OpenApiObjectSchema::of(OpenApiType::String), "7d, 30d, 365d or all"));
    operation.add_parameter(query_key("utc_offset_minutes", int32_schema()));
    operation.add_parameter(query_key("limit", int64_schema()));
    operation.add_response("200", json_response("ListeningStats"));
    add_error_responses(operation, {"401", "422"});
    return operation;
}

} // namespace tarnwick::openapi
