#include "openapi/scrobbling_operations.hpp"

#include "openapi/path_items.hpp"

namespace tarnwick::openapi {

namespace {

OpenApiParameter text_path_parameter(std::string_view name) {
    return path_parameter(name, OpenApiObjectSchema::of(OpenApiType::String));
}

// The provider word and the declared destination name of the link routes.
void add_link_parameters(OpenApiOperation& operation) {
    operation.add_parameter(text_path_parameter("provider"));
    operation.add_parameter(text_path_parameter("destination"));
}

} // namespace

OpenApiOperation list_scrobble_links_path_item() {
    OpenApiOperation operation;
    operation.add_response("200", json_list_response("ScrobbleLinkState"));
    operation.add_response("401", json_response(error_component));
    return operation;
}

OpenApiOperation list_scrobble_destinations_path_item() {
    OpenApiOperation operation;
    operation.summary = "Every instance this server knows, by recipient.";
    operation.description =
        "The barrier from the inside: a member picks a name here and never\n"
        "describes a URL. The addresses are not published \u2014 nobody needs one, and a\n"
        "link holds none either.";
    operation.add_response("200", json_list_response("ScrobbleDestinationName"));
    operation.add_response("401", json_response(error_component));
    return operation;
}

OpenApiOperation link_scrobble_path_item() {
    OpenApiOperation operation;
    operation.summary =
        "Links a destination, replacing any authorisation this account already had\n"
        "there.";
    operation.description =
        "`PUT` because the destination names the resource: presenting a second token\n"
        "leaves one link, not two. Listens already queued stay attached to the\n"
        "authorisation they were queued under, and are never submitted under the new\n"
        "one.";
    add_link_parameters(operation);
    operation.set_request_body(json_request_body("LinkScrobbleRequest"));
    operation.add_response("204", OpenApiResponse{});
    add_error_responses(operation, {"401", "404", "422"});
    return operation;
}

OpenApiOperation unlink_scrobble_path_item() {
    OpenApiOperation operation;
    operation.summary =
        "Unlinking a destination that is not linked succeeds: the caller asked for\n"
        "this account to have no authorisation there, and it has none.";
    add_link_parameters(operation);
    operation.add_response("204", OpenApiResponse{});
    add_error_responses(operation, {"401", "422"});
    return operation;
}

OpenApiOperation authorize_lastfm_path_item() {
    OpenApiOperation operation;
    operation.summary = "Opens a Last.fm authorisation and says where to send the person.";
    operation.description =
        "Last.fm hands out no secret that can be pasted, so linking it takes a round\n"
        "trip through the browser. This opens one: it answers the address to go to,\n"
        "and sets the cookie that the return will be checked against.\n"
        "\n"
        "Answers `503` when this server carries no Last.fm application, or when its\n"
        "public address is not `https` \u2014 `GET /api/v2/scrobble-destinations` says\n"
        "which of the two.";
    operation.add_parameter(text_path_parameter("destination"));
    operation.add_response("200", json_response("LastFmAuthorizationResponse"));
    add_error_responses(operation, {"401", "404", "503"});
    return operation;
}

OpenApiOperation lastfm_callback_path_item() {
    OpenApiOperation operation;
    operation.summary = "Finishes a Last.fm authorisation and redirects, carrying no token.";
    operation.description =
        "The token Last.fm appends here is worth an hour and worth a profile, so the\n"
        "answer is `no-store`, sends no referrer, and redirects at once to an address\n"
        "without it \u2014 that is the one a history keeps.";
    operation.add_parameter(text_path_parameter("state"));
    operation.add_response("303", OpenApiResponse{});
    add_error_responses(operation, {"404", "503"});
    return operation;
}

OpenApiOperation list_uncertain_scrobbles_path_item() {
    OpenApiOperation operation;
    operation.summary = "Every listen whose fate nobody knows, and which is still asking.";
    operation.add_response("200", json_list_response("UncertainScrobble"));
    operation.add_response("401", json_response(error_component));
    return operation;
}

OpenApiOperation discard_uncertain_scrobble_path_item() {
    OpenApiOperation operation;
    operation.summary =
        "Throws the entry away. The listen is never submitted, and the queue stops\n"
        "asking about it.";
    operation.add_parameter(uuid_path_parameter("entry_id"));
    operation.add_response("204", OpenApiResponse{});
    add_error_responses(operation, {"401", "404"});
    return operation;
}

OpenApiOperation retry_uncertain_scrobble_path_item() {
    OpenApiOperation operation;
    operation.summary =
        "Sends one ambiguous listen again, accepting that the destination may already\n"
        "hold it. Granted once per entry.";
    operation.description =
        "A second attempt answers `404`, and so does an entry belonging to somebody\n"
        "else: once the single acceptance is spent, the entry stops being findable at\n"
        "all, and this route does not distinguish \"already answered\" from \"not yours\".";
    operation.add_parameter(uuid_path_parameter("entry_id"));
    operation.add_response("200", json_response("RetriedScrobbleResponse"));
    add_error_responses(operation, {"401", "404"});
    return operation;
}

} // namespace tarnwick::openapi
