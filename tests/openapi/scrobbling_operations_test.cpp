// The scrobbling operations and components as the served document writes them.
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "openapi/served_document.hpp"

namespace tarnwick::openapi {
namespace {

namespace bj = boost::json;

std::string serialized(const bj::value& value) {
    return bj::serialize(value);
}

TEST(ScrobblingOperations, NineOperationsWithTheirResponsesAndParameters) {
    const struct {
        std::string path;
        std::string method;
        std::string id;
        std::string statuses;
        std::string parameters; // name:in:format, in order
        std::string body;       // request body component, empty for none
    } cases[] = {
        {"/api/v2/scrobble-links", "get", "list_scrobble_links", "200 401 ", "", ""},
        {"/api/v2/scrobble-destinations", "get", "list_scrobble_destinations", "200 401 ", "", ""},
        {"/api/v2/scrobble-links/{provider}/{destination}", "put", "link_scrobble",
         "204 401 403 404 422 ", "provider:path: destination:path: ", "LinkScrobbleRequest"},
        {"/api/v2/scrobble-links/{provider}/{destination}", "delete", "unlink_scrobble",
         "204 401 403 422 ", "provider:path: destination:path: ", ""},
        {"/api/v2/scrobble-links/lastfm/authorize/{destination}", "post", "authorize_lastfm",
         "200 401 403 404 503 ", "destination:path: ", ""},
        {"/api/v2/scrobble-links/lastfm/callback/{state}", "get", "lastfm_callback", "303 404 503 ",
         "state:path: ", ""},
        {"/api/v2/scrobble-queue/uncertain", "get", "list_uncertain_scrobbles", "200 401 ", "", ""},
        {"/api/v2/scrobble-queue/uncertain/{entry_id}", "delete", "discard_uncertain_scrobble",
         "204 401 403 404 ", "entry_id:path:uuid ", ""},
        {"/api/v2/scrobble-queue/uncertain/{entry_id}/retry", "post", "retry_uncertain_scrobble",
         "200 401 403 404 ", "entry_id:path:uuid ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto& operation = served::document().at("paths").at(c.path).at(c.method).as_object();
        EXPECT_EQ(operation.at("operationId").as_string(), c.id);
        EXPECT_EQ(serialized(operation.at("tags")), R"(["scrobbling"])");
        std::string statuses;
        for (const auto& response : operation.at("responses").as_object()) {
            statuses += std::string(response.key()) + " ";
            // Every documented response has a description, empty unless the document adds one.
            EXPECT_TRUE(response.value().as_object().contains("description"));
            if (response.key() != "403") {
                EXPECT_EQ(response.value().at("description").as_string(), "");
            }
        }
        EXPECT_EQ(statuses, c.statuses);
        std::string parameters;
        if (operation.contains("parameters")) {
            for (const auto& parameter : operation.at("parameters").as_array()) {
                const auto& schema = parameter.at("schema").as_object();
                EXPECT_TRUE(parameter.at("required").as_bool());
                EXPECT_FALSE(parameter.as_object().contains("description"));
                parameters +=
                    std::string(parameter.at("name").as_string()) + ":" +
                    std::string(parameter.at("in").as_string()) + ":" +
                    (schema.contains("format") ? std::string(schema.at("format").as_string())
                                               : std::string()) +
                    " ";
            }
        }
        EXPECT_EQ(parameters, c.parameters);
        EXPECT_EQ(operation.contains("requestBody") ? serialized(operation.at("requestBody")
                                                                     .at("content")
                                                                     .at("application/json")
                                                                     .at("schema")
                                                                     .at("$ref"))
                                                    : "",
                  c.body.empty() ? "" : "\"#/components/schemas/" + c.body + "\"");
    }
    const auto& callback = served::document()
                               .at("paths")
                               .at("/api/v2/scrobble-links/lastfm/callback/{state}")
                               .at("get");
    EXPECT_EQ(serialized(callback.at("security")), "[]");
    EXPECT_FALSE(served::document().at("paths").as_object().contains(
        "/api/v2/scrobble-links/lastfm/callback/{state}/"));
}

TEST(ScrobblingOperations, SummariesAndDescriptionsAreWrittenWhole) {
    const auto& paths = served::document().at("paths");
    const auto& destinations = paths.at("/api/v2/scrobble-destinations").at("get");
    EXPECT_EQ(destinations.at("summary").as_string(),
              "Every instance this server knows, by recipient.");
    EXPECT_EQ(destinations.at("description").as_string(),
              "The barrier from the inside: a member picks a name here and never\n"
              "describes a URL. The addresses are not published \u2014 nobody needs one, and a\n"
              "link holds none either.");
    const auto& retry = paths.at("/api/v2/scrobble-queue/uncertain/{entry_id}/retry").at("post");
    EXPECT_EQ(retry.at("description").as_string(),
              "A second attempt answers `404`, and so does an entry belonging to somebody\n"
              "else: once the single acceptance is spent, the entry stops being findable at\n"
              "all, and this route does not distinguish \"already answered\" from \"not yours\".");
    const auto& authorize =
        paths.at("/api/v2/scrobble-links/lastfm/authorize/{destination}").at("post");
    EXPECT_NE(authorize.at("description").as_string().find("round\ntrip"), bj::string::npos);
    EXPECT_NE(authorize.at("description").as_string().find("against.\n\nAnswers `503`"),
              bj::string::npos);
    EXPECT_FALSE(paths.at("/api/v2/scrobble-links").at("get").as_object().contains("summary"));
    EXPECT_FALSE(paths.at("/api/v2/scrobble-queue/uncertain/{entry_id}")
                     .at("delete")
                     .as_object()
                     .contains("description"));
}

TEST(ScrobblingOperations, ComponentsKeepTheirOrderRequiredListsAndChoices) {
    const auto& schemas = served::document().at("components").at("schemas");
    const struct {
        std::string name;
        std::string properties; // in written order
        std::string required;
    } cases[] = {
        {"ScrobbleLinkState",
         "destination health last_failure last_success_at oldest_pending_at pending provider "
         "retrying uncertain ",
         R"(["provider","destination","health","pending","retrying","uncertain"])"},
        {"UncertainScrobble", "attempts destination id last_failure played_at provider updated_at ",
         R"(["id","provider","destination","played_at","attempts","updated_at"])"},
        {"ScrobbleDestinationName", "available destination provider unavailable ",
         R"(["provider","destination","available"])"},
        {"RetriedScrobbleResponse", "id ", R"(["id"])"},
        {"LinkScrobbleRequest", "secret ", R"(["secret"])"},
        {"LastFmAuthorizationResponse", "authorize_url expires_in ",
         R"(["authorize_url","expires_in"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& schema = schemas.at(c.name).as_object();
        std::string properties;
        for (const auto& property : schema.at("properties").as_object()) {
            properties += std::string(property.key()) + " ";
        }
        EXPECT_EQ(properties, c.properties);
        EXPECT_EQ(serialized(schema.at("required")), c.required);
    }
    EXPECT_EQ(serialized(schemas.at("ScrobbleProvider").at("enum")),
              R"(["listenbrainz","maloja","lastfm"])");
    EXPECT_EQ(serialized(schemas.at("ScrobbleUnavailable").at("enum")),
              R"(["no_application_configured","browser_journey_needs_https"])");
    const auto& unavailable =
        schemas.at("ScrobbleDestinationName").at("properties").at("unavailable").as_object();
    EXPECT_FALSE(unavailable.contains("description"));
    const auto& choices = unavailable.at("oneOf").as_array();
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[0].at("$ref").as_string(), "#/components/schemas/ScrobbleUnavailable");
    EXPECT_EQ(std::string(choices[0].at("description").as_string()).substr(0, 25),
              "And when it cannot, why.\n");
    EXPECT_EQ(serialized(choices[1]), R"({"type":"null"})");
    EXPECT_EQ(serialized(schemas.at("ScrobbleLinkState").at("properties").at("oldest_pending_at")),
              R"({"type":["integer","null"],"format":"int64"})");
    EXPECT_NE(schemas.at("ScrobbleLinkState")
                  .at("properties")
                  .at("health")
                  .at("description")
                  .as_string()
                  .find("**`healthy` cannot mean \"the token is still good\".**"),
              bj::string::npos);
}

} // namespace
} // namespace tarnwick::openapi
