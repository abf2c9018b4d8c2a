#include "openapi/podcast_operations.hpp"

#include "openapi/path_items.hpp"

namespace tarnwick::openapi {

namespace {

constexpr std::string_view error = "ErrorResponse";

OpenApiResponse bodiless() {
    return OpenApiResponse{};
}

} // namespace

namespace podcast_overview {
OpenApiOperation path_item() {
    OpenApiOperation operation = named_operation("podcast_overview");
    operation.add_response("200", json_response("PodcastOverview"));
    operation.add_response("401", json_response(error));
    return operation;
}
} // namespace podcast_overview

namespace create_podcast_channel {
OpenApiOperation path_item() {
    OpenApiOperation operation = named_operation("create_podcast_channel");
    operation.summary = "Subscribes: the feed is fetched and read before anything is stored, so a\n"
                        "typo or an unreachable host leaves nothing behind.";
    operation.set_request_body(json_request_body("CreatePodcastChannelRequest"));
    operation.add_response("201", json_response("PodcastChannelItem"));
    operation.add_response("401", json_response(error));
    operation.add_response(
        "404", json_response(error, "Podcasts are off, or this account may not manage them"));
    operation.add_response(
        "409", json_response(
                   error, "Already subscribed, or the instance holds as many channels as it may"));
    operation.add_response(
        "422",
        json_response("FeedErrorResponse",
                      "Not an address a feed may be fetched from, or the feed could not be read"));
    return operation;
}
} // namespace create_podcast_channel

namespace refresh_podcasts {
OpenApiOperation path_item() {
    OpenApiOperation operation = named_operation("refresh_podcasts");
    operation.summary = "Fetches every channel again, in the background.";
    operation.add_response("202", bodiless());
    operation.add_response("401", json_response(error));
    operation.add_response("404", json_response(error));
    return operation;
}
} // namespace refresh_podcasts

namespace get_podcast_channel {
OpenApiOperation path_item() {
    OpenApiOperation operation = named_operation("get_podcast_channel");
    operation.add_parameter(uuid_path_parameter("channel_id"));
    operation.add_response("200", json_response("PodcastChannelItem",
                                                "The channel and its episodes, newest first, "
                                                "with this account's position in each"));
    operation.add_response("401", json_response(error));
    operation.add_response("404", json_response(error));
    return operation;
}
} // namespace get_podcast_channel

namespace delete_podcast_channel {
OpenApiOperation path_item() {
    OpenApiOperation operation = named_operation("delete_podcast_channel");
    operation.add_parameter(uuid_path_parameter("channel_id"));
    operation.add_response("204", bodiless());
    operation.add_response("401", json_response(error));
    operation.add_response("404", json_response(error));
    return operation;
}
} // namespace delete_podcast_channel

} // namespace tarnwick::openapi
