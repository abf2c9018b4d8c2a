#include "openapi/podcast_operations.hpp"

#include "openapi/path_items.hpp"

namespace tarnwick::openapi {

namespace {

OpenApiResponse bodiless() {
    return OpenApiResponse{};
}

constexpr std::string_view station = "RadioStationItem";
constexpr std::string_view episode = "PodcastEpisodeItem";

} // namespace

OpenApiOperation podcast_overview_path_item() {
    OpenApiOperation operation;
    operation.add_response("200", json_response("PodcastOverview"));
    operation.add_response("401", json_response(error_component));
    return operation;
}

OpenApiOperation create_podcast_channel_path_item() {
    OpenApiOperation operation;
    operation.summary = "Subscribes: the feed is fetched and read before anything is stored, so a\n"
                        "typo or an unreachable host leaves nothing behind.";
    operation.set_request_body(json_request_body("CreatePodcastChannelRequest"));
    operation.add_response("201", json_response("PodcastChannelItem"));
    operation.add_response("401", json_response(error_component));
    operation.add_response(
        "404",
        json_response(error_component, "Podcasts are off, or this account may not manage them"));
    operation.add_response(
        "409",
        json_response(error_component,
                      "Already subscribed, or the instance holds as many channels as it may"));
    operation.add_response(
        "422",
        json_response("FeedErrorResponse",
                      "Not an address a feed may be fetched from, or the feed could not be read"));
    return operation;
}

OpenApiOperation refresh_podcasts_path_item() {
    OpenApiOperation operation;
    operation.summary = "Fetches every channel again, in the background.";
    operation.add_response("202", bodiless());
    operation.add_response("401", json_response(error_component));
    operation.add_response("404", json_response(error_component));
    return operation;
}

OpenApiOperation get_podcast_channel_path_item() {
    OpenApiOperation operation;
    operation.add_parameter(uuid_path_parameter("channel_id"));
    operation.add_response("200", json_response("PodcastChannelItem",
                                                "The channel and its episodes, newest first, "
                                                "with this account's position in each"));
    operation.add_response("401", json_response(error_component));
    operation.add_response("404", json_response(error_component));
    return operation;
}

OpenApiOperation delete_podcast_channel_path_item() {
    OpenApiOperation operation;
    operation.add_parameter(uuid_path_parameter("channel_id"));
    operation.add_response("204", bodiless());
    operation.add_response("401", json_response(error_component));
    operation.add_response("404", json_response(error_component));
    return operation;
}

OpenApiOperation newest_podcast_episodes_path_item() {
    OpenApiOperation operation;
    auto count = query_parameter(
        "count", OpenApiObjectSchema::of(OpenApiType::Integer, KnownFormat::Int64), false);
    count.description = "20 by default, at most 500";
    operation.add_parameter(std::move(count));
    operation.add_response("200", json_list_response(episode));
    operation.add_response("401", json_response(error_component));
    return operation;
}

OpenApiOperation get_podcast_episode_path_item() {
    OpenApiOperation operation;
    operation.summary =
        "One episode. A stored one plays through\n"
        "`POST /api/v2/tracks/{episode_id}/stream-ticket`, and its position is kept\n"
        "with `PUT /api/v2/bookmarks/{episode_id}`, as a track's is.";
    operation.add_parameter(uuid_path_parameter("episode_id"));
    operation.add_response("200", json_response(episode));
    operation.add_response("401", json_response(error_component));
    operation.add_response("404", json_response(error_component));
    return operation;
}

OpenApiOperation download_podcast_episode_path_item() {
    OpenApiOperation operation;
    operation.summary =
        "Queues the episode's download. Its status moves to `downloading`, then to\n"
        "`completed` or `error`.";
    operation.add_parameter(uuid_path_parameter("episode_id"));
    operation.add_response("202", bodiless());
    operation.add_response("401", json_response(error_component));
    operation.add_response("404", json_response(error_component));
    return operation;
}

OpenApiOperation delete_podcast_episode_path_item() {
    OpenApiOperation operation;
    operation.summary = "Removes the episode's file and marks it deleted, so a refresh does not\n"
                        "bring it back.";
    operation.add_parameter(uuid_path_parameter("episode_id"));
    operation.add_response("204", bodiless());
    operation.add_response("401", json_response(error_component));
    operation.add_response("404", json_response(error_component));
    return operation;
}

OpenApiOperation list_radio_stations_path_item() {
    OpenApiOperation operation;
    operation.add_response("200", json_list_response(station));
    operation.add_response("401", json_response(error_component));
    return operation;
}

OpenApiOperation get_radio_station_path_item() {
    OpenApiOperation operation;
    operation.add_parameter(uuid_path_parameter("station_id"));
    operation.add_response("200", json_response(station));
    operation.add_response("401", json_response(error_component));
    operation.add_response("404", json_response(error_component));
    return operation;
}

OpenApiOperation create_radio_station_path_item() {
    OpenApiOperation operation;
    operation.summary = "A station the account did not have, so `POST` and a 201. The 409 is the\n"
                        "per-account ceiling: the request is well formed and the list is full.";
    operation.set_request_body(json_request_body("RadioStationRequest"));
    operation.add_response("201", json_response(station));
    operation.add_response("401", json_response(error_component));
    operation.add_response(
        "409",
        json_response(error_component, "The account already holds as many stations as it may"));
    operation.add_response("422", json_response(error_component));
    return operation;
}

OpenApiOperation replace_radio_station_path_item() {
    OpenApiOperation operation;
    operation.summary =
        "`PUT` and not `PATCH`: the body carries every field, and sending it twice\n"
        "leaves the same station. A station the account cannot see answers 404, like\n"
        "one that does not exist.";
    operation.add_parameter(uuid_path_parameter("station_id"));
    operation.set_request_body(json_request_body("RadioStationRequest"));
    operation.add_response("200", json_response(station));
    operation.add_response("401", json_response(error_component));
    operation.add_response("404", json_response(error_component));
    operation.add_response("422", json_response(error_component));
    return operation;
}

OpenApiOperation delete_radio_station_path_item() {
    OpenApiOperation operation;
    operation.add_parameter(uuid_path_parameter("station_id"));
    operation.add_response("204", bodiless());
    operation.add_response("401", json_response(error_component));
    operation.add_response("404", json_response(error_component));
    return operation;
}

} // namespace tarnwick::openapi
